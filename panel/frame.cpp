// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/frame.h"

#include <QPainter>

namespace {
constexpr int kCaptionIndent = 8;   // pixels from the frame's left edge
const QColor kEdge{160, 160, 160};
}   // namespace

void Frame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    const int captionHeight = fm.height();
    const int edgeTop = captionHeight / 2;

    p.setPen(kEdge);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(0, edgeTop, width() - 1, height() - 1 - edgeTop));

    // The caption's own blanks keep the edge away from its text.
    const QString caption = title();
    const QRect captionRect(kCaptionIndent, 0, fm.horizontalAdvance(caption), captionHeight);
    p.fillRect(captionRect, palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}
