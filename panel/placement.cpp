// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>

namespace placement {
namespace {

enum class Side { Right, Left, Below };
constexpr std::array kSides{Side::Right, Side::Left, Side::Below};

// The free part of the screen on one side of the main window.
QRect FreeRegion(Side side, const QRect& main, const QRect& a)
{
    switch (side) {
    case Side::Right: return QRect(QPoint(main.right() + 1 + kGap, a.top()), a.bottomRight());
    case Side::Left: return QRect(a.topLeft(), QPoint(main.left() - 1 - kGap, a.bottom()));
    case Side::Below: return QRect(QPoint(a.left(), main.bottom() + 1 + kGap), a.bottomRight());
    }
    return {};
}

// A window of `size` in `region`: level with the main window's top (beside
// it) or its left edge (below it), moved only as far as the region needs.
QRect Within(Side side, const QRect& main, QSize size, const QRect& region)
{
    QRect r(QPoint(0, 0), size);
    if (side == Side::Below) {
        r.moveTopLeft({main.left(), region.top()});
        r.moveLeft(std::clamp(r.left(), region.left(), std::max(region.left(), region.right() + 1 - size.width())));
    } else {
        r.moveTopLeft({side == Side::Right ? region.left() : region.right() + 1 - size.width(), main.top()});
        r.moveTop(std::clamp(r.top(), region.top(), std::max(region.top(), region.bottom() + 1 - size.height())));
    }
    return r;
}

bool Fits(QSize size, const QRect& region)
{
    return region.width() >= size.width() && region.height() >= size.height();
}

qint64 Area(const QRect& r) { return r.isEmpty() ? 0 : qint64(r.width()) * r.height(); }

}   // namespace

QRect Beside(const QRect& main, QSize wanted, QSize minimum, const QRect& available)
{
    minimum = minimum.boundedTo(wanted);
    // At its own size, on the first side with room.
    for (Side side : kSides) {
        const QRect region = FreeRegion(side, main, available);
        if (Fits(wanted, region))
            return Within(side, main, wanted, region);
    }
    // Smaller, as large as the first side with room for its minimum allows.
    for (Side side : kSides) {
        const QRect region = FreeRegion(side, main, available);
        if (Fits(minimum, region))
            return Within(side, main, wanted.boundedTo(region.size()), region);
    }
    // Nowhere: at its minimum inside the screen, where it covers the least of the main window.
    QRect best;
    qint64 bestCover = -1;
    for (Side side : kSides) {
        QRect r = Within(side, main, minimum, FreeRegion(side, main, available));
        r.moveLeft(
            std::clamp(r.left(), available.left(), std::max(available.left(), available.right() + 1 - r.width())));
        r.moveTop(std::clamp(r.top(), available.top(), std::max(available.top(), available.bottom() + 1 - r.height())));
        const qint64 cover = Area(r.intersected(main));
        if (bestCover < 0 || cover < bestCover) {
            best = r;
            bestCover = cover;
        }
    }
    return best;
}

void PlaceBeside(QWidget& window, const QWidget& main)
{
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    const QRect mainFrame = main.frameGeometry();
    const QSize frame = mainFrame.size() - main.geometry().size();   // the decorations' share
    const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
    const QRect r = Beside(mainFrame, window.size() + frame, minimum + frame, screen->availableGeometry());
    window.resize(r.size() - frame);
    window.move(r.topLeft());   // a top-level window's position is its frame's
}

}   // namespace placement
