// SPDX-License-Identifier: GPL-3.0-or-later
// The picture in Picture1: a small mark of the supply, drawn here.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// A yellow bolt across a blue disc, on white, the size of the picture box's inside.
QPixmap DrawLogo(QSize size, qreal devicePixelRatio = 1.0);

// The same mark on a transparent ground, at the sizes title bars, task bars
// and docks ask for: the program's window icon (packaging/psu-panel.svg is
// this drawing, for the desktop entry and the Windows icon).
QIcon LogoIcon();
