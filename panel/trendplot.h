// SPDX-License-Identifier: GPL-3.0-or-later
// TrendPlot: the trend window's chart, drawn with QPainter: the lines from
// the ring, broken where a check failed, a value axis on each side, the time
// axis, the grid and the legend. Between steps of the time axis only the
// strip of the newest readings is drawn again.
#pragma once

#include "panel/trendring.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class TrendPlot : public QWidget {
public:
    enum class Side { Left, Right };

    // A value axis from 0 to max, labelled every step.
    struct Axis {
        QString title;
        int decimals = 1;   // of its labels
        bool grid = true;   // grid lines across the plot at its labels
        double max = 1;
        double step = 1;
    };

    struct Line {
        QString name;   // in the legend
        QColor colour;
        Side side;   // the axis it is read against
        TrendRing::Quantity quantity;
        bool visible = true;
        const TrendRing* ring = nullptr;   // another ring than the plot's (a sequence's profile)
        Qt::PenStyle style = Qt::SolidLine;
        bool steps = false;   // each value holds until the next (a staircase)
    };

    explicit TrendPlot(const TrendRing& ring, QWidget* parent = nullptr);

    void setAxis(Side side, const Axis& axis);
    const Axis& axis(Side side) const { return axes_[std::size_t(side)]; }
    // The axis goes from 0 to max, labelled every step (both above 0); true
    // when that changed.
    bool setRange(Side side, double max, double step);
    void setTimeAxis(const QString& title, const QString& format);
    void setTimeFormat(const QString& format);
    void setLines(std::vector<Line> lines);
    void setLineVisible(TrendRing::Quantity quantity, bool visible);

    // The time window shown, milliseconds since the epoch; all drawn again.
    void setWindow(qint64 fromMs, qint64 toMs);
    // Readings (or gaps) added between these times, in the same window: only
    // their strip is drawn again.
    void updateStrip(qint64 fromMs, qint64 toMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The plot area from the widget's size, the fonts and the labels' widths.
    void layOut();
    double xOf(qint64 ms) const;
    double yOf(double value, Side side) const;
    int timeTickX(int i) const;   // of the i-th of the time axis' labels
    QString valueLabel(double value, Side side) const;

    void drawGrid(QPainter& p) const;
    void drawValueAxis(QPainter& p, Side side, const QRect& dirty) const;
    void drawTimeAxis(QPainter& p, const QRect& dirty) const;
    void drawLegend(QPainter& p, const QRect& dirty) const;
    void drawLines(QPainter& p, const QRect& dirty) const;

    const TrendRing& ring_;
    std::array<Axis, 2> axes_;
    QString timeTitle_;
    QString timeFormat_;
    std::vector<Line> lines_;
    qint64 fromMs_ = 0;
    qint64 toMs_ = 1;

    QRect chart_;                        // the white card
    QRect plot_;                         // inside it, the lines' area
    std::array<int, 2> labelWidths_{};   // of each value axis' widest label
};
