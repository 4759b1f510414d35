// SPDX-License-Identifier: GPL-3.0-or-later
// Shape1: the connection lamp, a filled circle.
#pragma once
#include <QColor>
#include <QWidget>

class Lamp : public QWidget {
    Q_OBJECT
public:
    explicit Lamp(QWidget* parent = nullptr);
    void setFillColor(const QColor& c);
    QColor fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_{0, 0, 0};
};
