// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/trendplot.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The look: a white card on the window's background, grey axes with their
// ticks outside the plot, a lighter grid, dark grey text.
constexpr QRgb kCardColour = 0xffffff;
constexpr QRgb kAxisColour = 0xd6d6d6;
constexpr QRgb kGridColour = 0xe2e2e2;
constexpr QRgb kTextColour = 0x404044;
constexpr QRgb kMarkerBorderColour = 0x000000;
constexpr double kLineWidth = 1.5;

// Geometry, in pixels.
constexpr int kCardInset = 9;             // window background around the card
constexpr int kCardPadding = 4;           // inside the card, around everything
constexpr double kLegendPadding = 13.5;   // above and below the legend's row
constexpr int kMarkerSize = 8;            // a legend entry's square, border included
constexpr double kMarkerGap = 5;          // square to name
constexpr double kEntryGap = 9;           // one legend entry to the next
constexpr int kTick = 5;                  // tick marks, outside the plot
constexpr double kLabelGap = 1;           // tick to value label
constexpr double kTitleGap = 5;           // labels to the axis title
constexpr double kTitleMargin = 3.5;      // axis title to the card's padding
constexpr int kTimeTicks = 7;             // labels on the time axis, both ends included
constexpr double kLabelSpacing = 4;       // the least room between two time labels
constexpr double kStripMargin = 3;        // pen width, the dot of a lone reading, rounding
constexpr double kDotSize = 3;            // a lone reading between two failed checks

// One line's path, reading by reading. Breaks at a failed check; a lone
// reading between two failures is a dot. Many readings to one pixel column:
// only those that leave the column's drawn extent add to the path.
class LinePath {
public:
    void add(const QPointF& pos)
    {
        const int c = int(std::floor(pos.x()));
        ++runLength_;
        last_ = pos;
        if (!down_) {
            path_.moveTo(pos);
            down_ = true;
            startColumn(c, pos.y());
            return;
        }
        if (c == column_ && pos.y() >= columnMin_ && pos.y() <= columnMax_) {
            pending_ = true;
            pendingPoint_ = pos;
            return;
        }
        if (pending_ && c != column_)
            path_.lineTo(pendingPoint_);
        pending_ = false;
        path_.lineTo(pos);
        if (c != column_) {
            startColumn(c, pos.y());
        } else {
            columnMin_ = std::min(columnMin_, pos.y());
            columnMax_ = std::max(columnMax_, pos.y());
        }
    }

    void breakLine()
    {
        if (pending_)
            path_.lineTo(pendingPoint_);
        if (down_ && runLength_ == 1)
            path_.addRect(QRectF(last_.x() - kDotSize / 2, last_.y() - kDotSize / 2, kDotSize, kDotSize));
        down_ = false;
        pending_ = false;
        runLength_ = 0;
    }

    const QPainterPath& finish()
    {
        breakLine();
        return path_;
    }

private:
    void startColumn(int c, double y)
    {
        column_ = c;
        columnMin_ = columnMax_ = y;
    }

    QPainterPath path_;
    bool down_ = false;   // inside a run of readings
    std::size_t runLength_ = 0;
    QPointF last_;
    int column_ = 0;
    double columnMin_ = 0;
    double columnMax_ = 0;
    bool pending_ = false;
    QPointF pendingPoint_;
};

// The labelled steps of an axis above 0.
int Steps(const TrendPlot::Axis& a) { return a.step > 0 ? int(std::lround(a.max / a.step)) : 0; }

QFont BoldOf(QFont font)
{
    font.setBold(true);
    return font;
}

// Height of a text as drawn: CJK falls back to a taller face than the digits'.
double TextHeight(const QFontMetricsF& fm, const QString& text)
{
    return std::max(fm.height(), fm.boundingRect(text).height());
}

// Draws text turned a quarter to the left (read from bottom to top), centred in box.
void DrawUpwards(QPainter& p, const QRectF& box, const QString& text)
{
    p.save();
    p.translate(box.center());
    p.rotate(-90);
    p.drawText(QRectF(-box.height() / 2, -box.width() / 2, box.height(), box.width()), Qt::AlignCenter, text);
    p.restore();
}

}   // namespace

TrendPlot::TrendPlot(const TrendRing& ring, QWidget* parent) : QWidget(parent), ring_(ring)
{
    // Every pixel is painted here: nothing needs to be drawn under it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    layOut();
}

void TrendPlot::setAxis(Side side, const Axis& axis)
{
    axes_[std::size_t(side)] = axis;
    layOut();
    update();
}

bool TrendPlot::setRange(Side side, double max, double step)
{
    Axis& a = axes_[std::size_t(side)];
    if (!(max > 0) || !(step > 0) || (a.max == max && a.step == step))
        return false;
    a.max = max;
    a.step = step;
    layOut();
    update();
    return true;
}

void TrendPlot::setTimeAxis(const QString& title, const QString& format)
{
    timeTitle_ = title;
    timeFormat_ = format;
    layOut();
    update();
}

void TrendPlot::setTimeFormat(const QString& format)
{
    timeFormat_ = format;
    update();
}

void TrendPlot::setLines(std::vector<Line> lines)
{
    lines_ = std::move(lines);
    layOut();
    update();
}

void TrendPlot::setLineVisible(TrendRing::Quantity quantity, bool visible)
{
    for (Line& line : lines_) {
        if (line.quantity == quantity)
            line.visible = visible;
    }
    update();
}

void TrendPlot::setWindow(qint64 fromMs, qint64 toMs)
{
    fromMs_ = fromMs;
    toMs_ = std::max(toMs, fromMs + 1);
    update();
}

void TrendPlot::updateStrip(qint64 fromMs, qint64 toMs)
{
    const double x0 = std::max(double(plot_.left()), xOf(std::min(fromMs, toMs)));
    const double x1 = std::min(double(plot_.right()), xOf(std::max(fromMs, toMs)));
    update(QRectF(x0 - kStripMargin, plot_.top() - kStripMargin, std::max(0.0, x1 - x0) + 2 * kStripMargin,
                  plot_.height() + 2 * kStripMargin)
               .toAlignedRect());
}

void TrendPlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void TrendPlot::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        layOut();
        update();
    }
}

void TrendPlot::layOut()
{
    const QFontMetricsF label(font());
    const QFontMetricsF title(BoldOf(font()));
    chart_ = rect().adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
    const QRectF inner = QRectF(chart_).adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);

    double legendHeight = label.height();
    for (const Line& line : lines_)
        legendHeight = std::max(legendHeight, TextHeight(label, line.name));

    // Each side: ticks, labels and the axis title, as wide as the widest label needs.
    std::array<double, 2> sides{};
    for (Side side : {Side::Left, Side::Right}) {
        const Axis& a = axis(side);
        double widest = 0;
        for (int i = 0; i <= Steps(a); ++i)
            widest = std::max(widest, label.horizontalAdvance(valueLabel(i * a.step, side)));
        labelWidths_[std::size_t(side)] = int(std::ceil(widest));
        sides[std::size_t(side)] = kTick + kLabelGap + widest + kTitleGap + TextHeight(title, a.title) + kTitleMargin;
    }
    const double top = inner.top() + 2 * kLegendPadding + legendHeight + label.height() / 2 + 1;
    const double bottom = inner.bottom() - kTick - label.height() - kTitleGap - TextHeight(title, timeTitle_)
        - kTitleMargin;
    plot_ = QRect(QPoint(int(inner.left() + sides[0]), int(top)), QPoint(int(inner.right() - sides[1]), int(bottom)));
}

double TrendPlot::xOf(qint64 ms) const
{
    return plot_.left() + double(ms - fromMs_) / double(toMs_ - fromMs_) * (plot_.right() - plot_.left());
}

double TrendPlot::yOf(double value, Side side) const
{
    return plot_.bottom() - value / axis(side).max * (plot_.bottom() - plot_.top());
}

int TrendPlot::timeTickX(int i) const { return plot_.left() + (plot_.right() - plot_.left()) * i / (kTimeTicks - 1); }

QString TrendPlot::valueLabel(double value, Side side) const
{
    return QString::number(value, 'f', axis(side).decimals);
}

void TrendPlot::paintEvent(QPaintEvent* event)
{
    const QRect dirty = event->rect();
    QPainter p(this);
    p.fillRect(dirty, palette().window());
    p.fillRect(chart_, QColor(kCardColour));
    if (plot_.width() < 2 || plot_.height() < 2)
        return;
    drawGrid(p);
    p.setFont(font());
    drawValueAxis(p, Side::Left, dirty);
    drawValueAxis(p, Side::Right, dirty);
    drawTimeAxis(p, dirty);
    drawLegend(p, dirty);
    drawLines(p, dirty);
}

void TrendPlot::drawGrid(QPainter& p) const
{
    p.setPen(QColor(kGridColour));
    for (int i = 0; i < kTimeTicks; ++i) {
        const int x = timeTickX(i);
        p.drawLine(x, plot_.top(), x, plot_.bottom());
    }
    for (Side side : {Side::Left, Side::Right}) {
        const Axis& a = axis(side);
        if (!a.grid)
            continue;
        for (int i = 0; i <= Steps(a); ++i) {
            const int y = int(yOf(i * a.step, side));
            p.drawLine(plot_.left(), y, plot_.right(), y);
        }
    }
}

void TrendPlot::drawValueAxis(QPainter& p, Side side, const QRect& dirty) const
{
    const Axis& a = axis(side);
    const bool left = side == Side::Left;
    const int x = left ? plot_.left() : plot_.right();
    const int outwards = left ? -kTick : kTick;
    p.setPen(QColor(kAxisColour));
    p.drawLine(x, plot_.top(), x, plot_.bottom());
    for (int i = 0; i <= Steps(a); ++i) {
        const int y = int(yOf(i * a.step, side));
        p.drawLine(x, y, x + outwards, y);
    }

    // The labels beside the ticks, the title beyond them.
    const QFontMetricsF fm(font());
    const double width = labelWidths_[std::size_t(side)];
    const double labelX = left ? x - kTick - kLabelGap - width : x + kTick + kLabelGap;
    const QRectF labels(labelX, plot_.top() - fm.height(), width, plot_.height() + 2 * fm.height());
    const QFont bold = BoldOf(font());
    const double titleWidth = TextHeight(QFontMetricsF(bold), a.title);
    const double titleX = left ? labelX - kTitleGap - titleWidth : labelX + width + kTitleGap;
    const QRectF title(titleX, plot_.top(), titleWidth, plot_.height());
    p.setPen(QColor(kTextColour));
    if (dirty.intersects(labels.toAlignedRect())) {
        for (int i = 0; i <= Steps(a); ++i) {
            const double v = i * a.step;
            const QRectF box(labelX, yOf(v, side) - fm.height() / 2, width, fm.height());
            p.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, valueLabel(v, side));
        }
    }
    if (dirty.intersects(title.toAlignedRect())) {
        p.setFont(bold);
        DrawUpwards(p, title, a.title);
        p.setFont(font());
    }
}

void TrendPlot::drawTimeAxis(QPainter& p, const QRect& dirty) const
{
    p.setPen(QColor(kAxisColour));
    p.drawLine(plot_.left(), plot_.bottom(), plot_.right(), plot_.bottom());
    for (int i = 0; i < kTimeTicks; ++i) {
        const int x = timeTickX(i);
        p.drawLine(x, plot_.bottom(), x, plot_.bottom() + kTick);
    }

    // The labels under the ticks, the title under them.
    const QFontMetricsF fm(font());
    const double labelTop = plot_.bottom() + kTick;
    if (!dirty.intersects(QRectF(chart_.left(), labelTop, chart_.width(), chart_.bottom() - labelTop).toAlignedRect()))
        return;
    p.setPen(QColor(kTextColour));
    double drawnTo = -1e9;   // a label that would touch the one before is left out (a narrow window)
    for (int i = 0; i < kTimeTicks; ++i) {
        const qint64 ms = fromMs_ + (toMs_ - fromMs_) * i / (kTimeTicks - 1);
        const QString text = QDateTime::fromMSecsSinceEpoch(ms).toString(timeFormat_);
        const double w = fm.horizontalAdvance(text);
        const QRectF box(timeTickX(i) - w / 2, labelTop, w, fm.height());
        if (box.left() < drawnTo + kLabelSpacing)
            continue;
        p.drawText(box, Qt::AlignCenter, text);
        drawnTo = box.right();
    }
    const QFont bold = BoldOf(font());
    const double h = TextHeight(QFontMetricsF(bold), timeTitle_);
    p.setFont(bold);
    p.drawText(QRectF(plot_.left(), labelTop + fm.height() + kTitleGap, plot_.width(), h), Qt::AlignCenter, timeTitle_);
    p.setFont(font());
}

void TrendPlot::drawLegend(QPainter& p, const QRect& dirty) const
{
    // The shown lines' entries in one row above the plot, each with its gap
    // after it, the row centred.
    const QFontMetricsF fm(font());
    const QRectF inner = QRectF(chart_).adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    double height = fm.height();
    double width = 0;
    for (const Line& line : lines_) {
        if (!line.visible)
            continue;
        height = std::max(height, TextHeight(fm, line.name));
        width += kMarkerSize + kMarkerGap + fm.horizontalAdvance(line.name) + kEntryGap;
    }
    if (!dirty.intersects(
            QRectF(inner.left(), inner.top(), inner.width(), height + 2 * kLegendPadding).toAlignedRect()))
        return;
    const double centre = inner.top() + kLegendPadding + height / 2;
    double x = inner.center().x() - width / 2;
    for (const Line& line : lines_) {
        if (!line.visible)
            continue;
        p.setPen(QColor(kMarkerBorderColour));
        p.setBrush(line.colour);
        p.drawRect(QRect(int(x), int(std::ceil(centre - kMarkerSize / 2.0)), kMarkerSize - 1, kMarkerSize - 1));
        x += kMarkerSize + kMarkerGap;
        const double w = fm.horizontalAdvance(line.name);
        p.setPen(QColor(kTextColour));
        p.drawText(QRectF(x, centre - height / 2, w, height), Qt::AlignLeft | Qt::AlignVCenter, line.name);
        x += w + kEntryGap;
    }
    p.setBrush(Qt::NoBrush);
}

void TrendPlot::drawLines(QPainter& p, const QRect& dirty) const
{
    // A line at 0 or at the top of its axis stays whole, one leaving the plot
    // on the left starts at the axis.
    const QRect area = plot_.adjusted(0, -1, 1, 1) & dirty;
    if (area.isEmpty())
        return;
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);

    // Only the readings of the columns being drawn, and one on either side,
    // so that a line enters and leaves them.
    const double spanMs = double(toMs_ - fromMs_);
    const double msPerPixel = spanMs / std::max(1, plot_.right() - plot_.left());
    const auto timeAt = [&](double x) { return fromMs_ + qint64((x - plot_.left()) * msPerPixel); };

    for (const Line& line : lines_) {
        const Axis& a = axis(line.side);
        const TrendRing& ring = line.ring ? *line.ring : ring_;
        if (!line.visible || !(a.max > 0) || ring.empty())
            continue;
        std::size_t first = ring.lowerBound(std::max(fromMs_, timeAt(area.left() - kStripMargin)));
        if (first > 0)
            --first;
        const std::size_t end = std::min(ring.size(), ring.lowerBound(timeAt(area.right() + kStripMargin)) + 1);
        LinePath path;
        double lastY = 0;
        bool have = false;
        for (std::size_t i = first; i < end; ++i) {
            const TrendPoint& point = ring.at(i);
            const float v = TrendRing::valueOf(point, line.quantity);
            if (std::isnan(v)) {
                path.breakLine();
                have = false;
                continue;
            }
            const double x = xOf(point.ms);
            const double y = yOf(double(v), line.side);
            if (line.steps && have)
                path.add(QPointF(x, lastY));   // the value before holds until here
            path.add(QPointF(x, y));
            lastY = y;
            have = true;
        }
        QPen pen(line.colour);
        pen.setWidthF(kLineWidth);
        pen.setStyle(line.style);
        p.setPen(pen);
        p.drawPath(path.finish());
    }
    p.restore();
}
