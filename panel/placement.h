// SPDX-License-Identifier: GPL-3.0-or-later
// Where a window of the panel's tools (the trend window, the serial-devices
// dialog) opens: beside the main window, never over its controls. Right of
// it when the screen has room, else left of it, else below it; a window that
// fits nowhere at its size is made smaller down to its minimum, and only
// when even that fits nowhere does it lie over the main window as little as
// the screen allows, at its minimum size.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace placement {

// Pixels between the main window's frame and the new one's.
inline constexpr int kGap = 8;

// The frame rectangle for a window of frame size `wanted` (at least
// `minimum`) beside the frame `main`, inside the screen's available area.
QRect Beside(const QRect& main, QSize wanted, QSize minimum, const QRect& available);

// Moves and sizes the top-level `window` (not yet shown, or hidden) beside
// `main`'s frame on main's screen. Its frame is taken to be as thick as
// main's, which the window manager has drawn by then.
void PlaceBeside(QWidget& window, const QWidget& main);

}   // namespace placement
