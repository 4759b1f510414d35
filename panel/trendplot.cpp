// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/trendplot.h"

#include <QChart>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QValueAxis>

#include <cmath>

namespace {
constexpr double kStripMargin = 3;   // pen width, the dot of a lone reading, rounding
}

TrendPlot::TrendPlot(QChart* chart, const TrendRing& ring) : QGraphicsItem(chart), chart_(chart), ring_(ring)
{
    setZValue(10);   // above the grid
    area_ = chart_->plotArea();
}

void TrendPlot::setWindow(qint64 fromMs, qint64 toMs)
{
    fromMs_ = fromMs;
    toMs_ = std::max(toMs, fromMs + 1);
    area_ = chart_->plotArea();
    update();
}

void TrendPlot::updateStrip(qint64 fromMs, qint64 toMs)
{
    const QRectF area = chart_->plotArea();
    if (area != area_) {
        relayout();
        return;
    }
    const auto x = [&](qint64 ms) { return area.left() + double(ms - fromMs_) / double(toMs_ - fromMs_) * area.width(); };
    const double x0 = std::max(area.left(), x(std::min(fromMs, toMs)));
    const double x1 = std::min(area.right(), x(std::max(fromMs, toMs)));
    update(QRectF(x0 - kStripMargin, area.top() - kStripMargin, std::max(0.0, x1 - x0) + 2 * kStripMargin,
                  area.height() + 2 * kStripMargin));
}

void TrendPlot::relayout()
{
    prepareGeometryChange();
    area_ = chart_->plotArea();
    update();
}

QRectF TrendPlot::boundingRect() const
{
    return area_.adjusted(-2, -2, 2, 2);
}

void TrendPlot::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF area = chart_->plotArea();
    if (area.isEmpty() || ring_.empty())
        return;
    painter->save();
    painter->setClipRect(area.adjusted(-1, -1, 1, 1));
    painter->setRenderHint(QPainter::Antialiasing, false);

    const double spanMs = double(toMs_ - fromMs_);
    // One point before the window, so a line enters from the left edge.
    std::size_t first = ring_.lowerBound(fromMs_);
    if (first > 0)
        --first;

    for (const Line& line : lines_) {
        if (!line.series->isVisible())
            continue;
        const double lo = line.axis->min();
        const double range = line.axis->max() - lo;
        if (!(range > 0))
            continue;
        QPainterPath path;
        bool down = false;        // inside a run of readings
        std::size_t runLength = 0;
        QPointF last;
        // Many readings to one pixel column: only those that leave the
        // column's drawn extent add to the path.
        int column = 0;
        double columnMin = 0, columnMax = 0;
        bool pending = false;
        QPointF pendingPoint;
        const auto endRun = [&] {
            if (pending)
                path.lineTo(pendingPoint);
            if (down && runLength == 1)   // a lone reading between two failures: a dot
                path.addRect(QRectF(last.x() - 1.5, last.y() - 1.5, 3, 3));
            down = false;
            pending = false;
            runLength = 0;
        };
        for (std::size_t i = first; i < ring_.size(); ++i) {
            const TrendPoint& p = ring_.at(i);
            const float v = TrendRing::valueOf(p, line.quantity);
            if (std::isnan(v)) {
                endRun();
                continue;
            }
            const QPointF pos(area.left() + double(p.ms - fromMs_) / spanMs * area.width(),
                              area.bottom() - (double(v) - lo) / range * area.height());
            const int c = int(std::floor(pos.x()));
            ++runLength;
            last = pos;
            if (!down) {
                path.moveTo(pos);
                down = true;
                column = c;
                columnMin = columnMax = pos.y();
                continue;
            }
            if (c == column && pos.y() >= columnMin && pos.y() <= columnMax) {
                pending = true;
                pendingPoint = pos;
                continue;
            }
            if (pending && c != column)
                path.lineTo(pendingPoint);
            pending = false;
            path.lineTo(pos);
            if (c != column) {
                column = c;
                columnMin = columnMax = pos.y();
            } else {
                columnMin = std::min(columnMin, pos.y());
                columnMax = std::max(columnMax, pos.y());
            }
        }
        endRun();
        const QPen pen = line.series->pen();
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    }
    painter->restore();
}
