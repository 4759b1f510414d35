// SPDX-License-Identifier: GPL-3.0-or-later
// TrendPlot: draws the trend lines over a chart's plot area, straight from
// the ring, breaking each line where a check failed (a Qt Charts line series
// would join across the gap). The chart's own series stay empty and carry
// the legend, the pens and the axes.
#pragma once

#include "panel/trendring.h"

#include <QGraphicsItem>
#include <vector>

class QXYSeries;
class QChart;
class QValueAxis;

class TrendPlot : public QGraphicsItem {
public:
    struct Line {
        QXYSeries* series;   // its pen and visibility (and the legend)
        QValueAxis* axis;
        TrendRing::Quantity quantity;
    };

    TrendPlot(QChart* chart, const TrendRing& ring);

    void setLines(std::vector<Line> lines) { lines_ = std::move(lines); }
    // The time window shown, milliseconds since the epoch; all drawn again.
    void setWindow(qint64 fromMs, qint64 toMs);
    // Readings (or gaps) added between these times, in the same window: only
    // their strip is drawn again.
    void updateStrip(qint64 fromMs, qint64 toMs);
    // Call when the plot area moved or an axis changed.
    void relayout();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QChart* chart_;
    const TrendRing& ring_;
    std::vector<Line> lines_;
    qint64 fromMs_ = 0;
    qint64 toMs_ = 1;
    QRectF area_;
};
