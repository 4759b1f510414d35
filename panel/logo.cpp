// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/logo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <initializer_list>

namespace {

// The disc and the bolt, centred in a w x h area.
void PaintLogo(QPainter& p, qreal w, qreal h)
{
    p.setRenderHint(QPainter::Antialiasing);
    const qreal d = qMin(w, h) - 4;
    const QRectF disc((w - d) / 2, (h - d) / 2, d, d);

    // A blue disc with a light rim ...
    p.setPen(QPen(QColor(0, 60, 140), 1.5));
    p.setBrush(QColor(0, 90, 180));
    p.drawEllipse(disc);

    // ... and a yellow bolt across it, corner points in units of the disc.
    const QPointF c = disc.center();
    const qreal u = d / 2;
    const QPolygonF bolt{
        c + QPointF(0.12 * u, -0.80 * u), c + QPointF(-0.42 * u, 0.10 * u), c + QPointF(-0.04 * u, 0.10 * u),
        c + QPointF(-0.16 * u, 0.80 * u), c + QPointF(0.44 * u, -0.14 * u), c + QPointF(0.05 * u, -0.14 * u),
    };
    p.setPen(QPen(QColor(120, 80, 0), 1.0));
    p.setBrush(QColor(255, 210, 0));
    p.drawPolygon(bolt);
}

}   // namespace

QPixmap DrawLogo(QSize size, qreal devicePixelRatio)
{
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    PaintLogo(p, size.width(), size.height());
    return pixmap;
}

QIcon LogoIcon()
{
    QIcon icon;
    for (const int side : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        PaintLogo(p, side, side);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
