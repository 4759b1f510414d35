// SPDX-License-Identifier: GPL-3.0-or-later
// A group frame drawn the classic way: a thin rectangle whose top edge runs
// through the middle of the caption, the caption on the window's background.
#pragma once

#include <QGroupBox>

class Frame : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override;
};
