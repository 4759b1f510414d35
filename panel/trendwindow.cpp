// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/trendwindow.h"

#include "panel/trendplot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Collects readings in a ring and shows them as a live chart with the latest, smallest and largest
// figures beside it. addReading and addGap store a point and then call refresh; the controls call
// refresh with whole set. refresh picks the time window, updates the figures, fits both value
// axes, and then either has the whole chart redrawn or starts a timer that repaints a narrow
// strip. While the window is paused or hidden the ring goes on filling, and the next drawing is a
// full one.
const QString kTitle = QStringLiteral("趋势图");
constexpr int kMsPerSecond = 1000;
constexpr int kDefaultSpanIndex = 0;   // one minute
constexpr double kHeadroom = 1.05;
// Labels wanted on a value axis, the one at 0 included, hence five steps; rounding the step up can
// leave fewer.
constexpr int kWantedTicks = 6;
constexpr double kSmallestVolts = 5.0;   // the axes' least range
constexpr double kSmallestAmps = 0.5;
const QColor kVoutColour(0x1f, 0x5f, 0xd0);
const QColor kIoutColour(0xd0, 0x30, 0x20);
const QColor kVinColour(0x20, 0x90, 0x40);
// A sequence's setpoints: the measured lines' colours, lighter.
const QColor kSetVoltsColour(0x70, 0x9c, 0xf0);
const QColor kSetAmpsColour(0xf0, 0x80, 0x70);
const QString kTimeFormat = QStringLiteral("HH:mm:ss");
const QString kHourFormat = QStringLiteral("HH:mm");   // in the one-hour view
constexpr qint64 kAxisSteps = 3;                       // the time axis moves a third of the span at a time
// The lines are drawn on every 1.5 s at most: a trend needs no more, and
// each drawing of a window costs the panel's thread and the display.
constexpr int kDrawIntervalMs = 1500;

// The smallest 1, 2 or 5 times a power of ten that is at least x.
double NiceStep(double x)
{
    // Written as a negation so that NaN ends here too, not only 0 and negative values.
    if (!(x > 0))
        return 1;
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        // The tolerance keeps rounding in log10 and pow from skipping an exact step: 0.1 has to
        // give 0.1, not 0.2. For 2.52 the power is 1, and 5 is the first multiple that reaches it.
        if (m * p >= x * (1 - 1e-9))
            return m * p;
    }
    return 10 * p;
}

// The axis goes from 0 to a whole number of nice steps above the largest value.
// True when the range changed.
bool FitAxis(TrendPlot& plot, TrendPlot::Side side, float largest, double smallestTop)
{
    // A NaN, meaning no readings, counts as 0, so the least range applies. With 12 V the top is
    // 12.6, the step 5 and the axis ends at 15.
    const double top = std::max(std::isnan(largest) ? 0.0 : double(largest) * kHeadroom, smallestTop);
    const double step = NiceStep(top / (kWantedTicks - 1));
    // Without the 1e-9 a quotient a hair above a whole number would add an empty step at the top.
    return plot.setRange(side, std::ceil(top / step - 1e-9) * step, step);
}

QString Number(float v, const char* unit)
{
    if (std::isnan(v))
        return QStringLiteral("—");
    return QString::number(double(v), 'f', 2) + QLatin1Char(' ') + QLatin1String(unit);
}

}   // namespace

TrendWindow::TrendWindow(QWidget* parent) : TrendWindow(std::make_unique<TrendRing>(), nullptr, parent) {}

// The ring is borrowed: it has to outlive the window, whose chart reads it at every paint.
TrendWindow::TrendWindow(TrendRing& ring, QWidget* parent) : TrendWindow(nullptr, &ring, parent) {}

// The two constructors above each pass one ring and leave the other null. ring_ is bound through
// ownRing_, so ownRing_ has to be declared before it in the class.
TrendWindow::TrendWindow(std::unique_ptr<TrendRing> own, TrendRing* shared, QWidget* parent)
    : QWidget(parent, Qt::Window), ownRing_(std::move(own)), ring_(shared ? *shared : *ownRing_)
{
    setObjectName(QStringLiteral("TrendWindow"));
    setAttribute(Qt::WA_QuitOnClose, false);   // closing it never ends the program
    resize(900, 480);

    makePlot();
    // Beside the chart: the figures over the span, then the controls.
    auto* side = new QVBoxLayout;
    side->addWidget(makeFigures());
    side->addSpacing(8);
    addControls(side);
    side->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addWidget(plot_, 1);
    top->addLayout(side);

    if (!ring_.empty())
        lastMs_ = ring_.back().ms;   // readings gathered before the window was made
    updateTitle();
    // The window is not visible yet, so this only clears drawnLatest_; showEvent does the first
    // drawing.
    refresh();
}

void TrendWindow::makePlot()
{
    plot_ = new TrendPlot(ring_);
    plot_->setObjectName(QStringLiteral("TrendChart"));
    plot_->setMinimumSize(480, 300);
    plot_->setTimeAxis(QStringLiteral("时间"), kTimeFormat);
    // Only the voltage axis draws grid lines, as the two axes' steps seldom coincide. Both ranges
    // keep their defaults until refresh fits them.
    plot_->setAxis(TrendPlot::Side::Left, {QStringLiteral("电压 (V)"), 1, true});
    plot_->setAxis(TrendPlot::Side::Right, {QStringLiteral("电流 (A)"), 2, false});
    plot_->setLines(lineList(false));

    drawTimer_ = new QTimer(this);
    // One shot at a time: readings that arrive while it runs share the strip drawn at its end.
    drawTimer_->setSingleShot(true);
    drawTimer_->setInterval(kDrawIntervalMs);
    connect(drawTimer_, &QTimer::timeout, this, [this] {
        // The ring may have been emptied since the timer started, and back() needs a point.
        if (!ring_.empty())
            plot_->updateStrip(undrawnFromMs_, ring_.back().ms);
    });
}

// The Vin state is a parameter because makePlot calls this before the check box exists.
std::vector<TrendPlot::Line> TrendWindow::lineList(bool vin) const
{
    std::vector<TrendPlot::Line> lines{
        {QStringLiteral("输出电压 Vout (V)"), kVoutColour, TrendPlot::Side::Left, TrendRing::Quantity::Vout},
        {QStringLiteral("输出电流 Iout (A)"), kIoutColour, TrendPlot::Side::Right, TrendRing::Quantity::Iout},
        {QStringLiteral("输入电压 Vin (V)"), kVinColour, TrendPlot::Side::Left, TrendRing::Quantity::Vin, vin},
    };
    // The setpoints use the quantities Vout and Iout from the profile's own ring, so the Vin check
    // box does not touch them. They are dashed, and each value holds until the next.
    if (profile_) {
        lines.push_back({QStringLiteral("设定电压 (V)"), kSetVoltsColour, TrendPlot::Side::Left,
                         TrendRing::Quantity::Vout, true, profile_, Qt::DashLine, true});
        lines.push_back({QStringLiteral("设定电流 (A)"), kSetAmpsColour, TrendPlot::Side::Right,
                         TrendRing::Quantity::Iout, true, profile_, Qt::DashLine, true});
    }
    return lines;
}

// Keeps the pointer without owning it: the profile must live until another one, or null, is set.
// Null takes the setpoint lines away.
void TrendWindow::setProfile(const TrendRing* profile)
{
    profile_ = profile;
    plot_->setLines(lineList(vinShown()));
    refresh(true);
}

QGroupBox* TrendWindow::makeFigures()
{
    auto* figures = new QGroupBox(QStringLiteral("跨度内"));
    auto* grid = new QGridLayout(figures);
    const QString heads[] = {QStringLiteral("最新"), QStringLiteral("最小"), QStringLiteral("最大")};
    const QString names[] = {QStringLiteral("Vin"), QStringLiteral("Vout"), QStringLiteral("Iout")};
    for (int c = 0; c < 3; ++c)
        grid->addWidget(new QLabel(heads[c]), 0, c + 1, Qt::AlignRight);
    // Rows follow the order of TrendRing::Quantity, because refresh and statText use its values as
    // the row index.
    for (int q = 0; q < 3; ++q) {
        grid->addWidget(new QLabel(names[q]), q + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto* l = new QLabel(QStringLiteral("—"));
            // For example, stat_Vout_1 is the minimum of Vout.
            l->setObjectName(QStringLiteral("stat_%1_%2").arg(names[q]).arg(c));
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->setMinimumWidth(64);
            stats_[q][c] = l;
            grid->addWidget(l, q + 1, c + 1);
        }
    }
    return figures;
}

void TrendWindow::addControls(QVBoxLayout* side)
{
    spanBox_ = new QComboBox;
    spanBox_->setObjectName(QStringLiteral("span"));
    spanBox_->addItems({QStringLiteral("1 分钟"), QStringLiteral("10 分钟"), QStringLiteral("1 小时")});
    spanBox_->setCurrentIndex(kDefaultSpanIndex);
    // Connected after the items and the index are set, so filling the box does not run the
    // handler.
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this] {
        plot_->setTimeFormat(spanSeconds() >= 3600 ? kHourFormat : kTimeFormat);
        refresh(true);
    });
    vinBox_ = new QCheckBox(QStringLiteral("显示输入电压 Vin"));
    vinBox_->setObjectName(QStringLiteral("vin"));
    connect(vinBox_, &QCheckBox::toggled, this, [this](bool on) {
        plot_->setLineVisible(TrendRing::Quantity::Vin, on);
        refresh(true);
    });
    pauseButton_ = new QPushButton(QStringLiteral("暂停"));
    pauseButton_->setObjectName(QStringLiteral("pause"));
    pauseButton_->setCheckable(true);
    connect(pauseButton_, &QPushButton::toggled, this, [this](bool on) { setPaused(on); });
    clearButton_ = new QPushButton(QStringLiteral("清除"));
    clearButton_->setObjectName(QStringLiteral("clear"));
    connect(clearButton_, &QPushButton::clicked, this, [this] { clear(); });
    saveButton_ = new QPushButton(QStringLiteral("保存 PNG…"));
    saveButton_->setObjectName(QStringLiteral("save"));
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveClicked(); });

    side->addWidget(new QLabel(QStringLiteral("跨度")));
    side->addWidget(spanBox_);
    side->addWidget(vinBox_);
    side->addWidget(pauseButton_);
    side->addWidget(clearButton_);
    side->addWidget(saveButton_);
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::addReading(qint64 ms, double vin, double vout, double iout)
{
    TrendPoint p;
    p.ms = ms;
    p.vin = float(vin);
    p.vout = float(vout);
    p.iout = float(iout);
    ring_.push(p);
    ringGrew(ms);
}

void TrendWindow::addGap(qint64 ms)
{
    ring_.pushGap(ms);
    ringGrew(ms);
}

// A gap counts as the newest time as well, so the time axis keeps moving while checks fail.
void TrendWindow::ringGrew(qint64 ms)
{
    lastMs_ = ms;
    refresh();
}

// The box's entries must stand in the order of kSpansSeconds. An index of -1, nothing selected, is
// read as the first.
int TrendWindow::spanSeconds() const { return kSpansSeconds[std::size_t(std::max(0, spanBox_->currentIndex()))]; }

// A length that is not in kSpansSeconds leaves the span as it is.
void TrendWindow::setSpanSeconds(int seconds)
{
    for (std::size_t i = 0; i < kSpansSeconds.size(); ++i) {
        if (kSpansSeconds[i] == seconds)
            spanBox_->setCurrentIndex(int(i));
    }
}

// Goes through the check box, whose handler then updates the chart.
void TrendWindow::setVinShown(bool shown) { vinBox_->setChecked(shown); }
bool TrendWindow::vinShown() const { return vinBox_->isChecked(); }

void TrendWindow::setPaused(bool paused)
{
    paused_ = paused;
    // setChecked emits toggled, which calls this method again with the same value; the test ends
    // the recursion there, since the button already agrees.
    if (pauseButton_->isChecked() != paused)
        pauseButton_->setChecked(paused);
    pauseButton_->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    updateTitle();
    refresh(true);
}

bool TrendWindow::isPaused() const { return paused_; }

void TrendWindow::clear()
{
    // A shared ring is emptied for its other users too. lastMs_ stays, so the time window keeps
    // its place.
    ring_.clear();
    plot_->update();
    const bool wasPaused = paused_;
    // refresh does nothing while paused, so the pause is lifted for one call; otherwise the old
    // figures would stay beside an empty chart.
    paused_ = false;
    refresh(true);
    paused_ = wasPaused;
}

bool TrendWindow::savePng(const QString& path, QString* error)
{
    // Renders the chart alone, without the figures and controls.
    const QPixmap picture = plot_->grab();
    if (picture.save(path, "PNG"))
        return true;
    if (error)
        *error = QStringLiteral("无法保存 %1").arg(path);
    return false;
}

void TrendWindow::saveClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存趋势图"), QStringLiteral("trend.png"),
                                                      QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!savePng(path, &error))
        QMessageBox::warning(this, windowTitle(), error);
}

void TrendWindow::setRecordingSign(const QString& path)
{
    recordingPath_ = path;
    updateTitle();
}

void TrendWindow::updateTitle()
{
    QString title = kTitle;
    if (paused_)
        title += QStringLiteral("（已暂停）");
    if (!recordingPath_.isEmpty())
        title += QStringLiteral(" — 记录中：") + recordingPath_;
    setWindowTitle(title);
}

// Column 0 is the latest value, 1 the minimum, 2 the maximum. The text is the one on screen, which
// lags behind the ring while paused or hidden.
QString TrendWindow::statText(TrendRing::Quantity q, int column) const
{
    return stats_[std::size_t(q)][std::size_t(column)]->text();
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh(true);
}

void TrendWindow::refresh(bool whole)
{
    // Paused or hidden: the readings go into the ring, nothing is drawn, and
    // the next time all is drawn again.
    if (paused_ || !isVisible()) {
        drawnLatest_ = false;
        return;
    }

    // The time axis moves in steps of a third of the span, the newest reading
    // then at two thirds of the width: between steps only the lines are drawn
    // on, not the axes, labels and grid.
    const qint64 span = qint64(spanSeconds()) * kMsPerSecond;
    // Before the first reading the window is placed around the current time.
    const qint64 latest = lastMs_ > 0 ? lastMs_ : QDateTime::currentMSecsSinceEpoch();
    bool redraw = whole || !drawnLatest_;
    // With a span of 60 s and a reading at second 100, the view runs from 60 to 120 and stays
    // until a reading passes 120. A time before the view, as after the clock was set back, moves
    // it too.
    if (span != viewToMs_ - viewFromMs_ || latest > viewToMs_ || latest < viewFromMs_) {
        viewToMs_ = latest + span / kAxisSteps;
        viewFromMs_ = viewToMs_ - span;
        redraw = true;
    }
    const qint64 from = viewFromMs_;

    const char* units[] = {"V", "V", "A"};
    std::array<TrendStats, 3> s;
    for (int q = 0; q < 3; ++q) {
        // Counted from the left edge of the view, so just after a move the figures cover two
        // thirds of the span.
        s[q] = ring_.stats(TrendRing::Quantity(q), from);
        const float figures[] = {s[q].latest, s[q].min, s[q].max};
        for (int c = 0; c < 3; ++c) {
            const QString text = Number(figures[c], units[q]);
            if (stats_[q][c]->text() != text)
                stats_[q][c]->setText(text);
        }
    }
    const std::size_t vin = std::size_t(TrendRing::Quantity::Vin);
    const std::size_t vout = std::size_t(TrendRing::Quantity::Vout);
    const std::size_t iout = std::size_t(TrendRing::Quantity::Iout);
    float volts = s[vout].max;
    // A hidden Vin does not stretch the axis. NaN is tested first because std::max returns its
    // first argument when that is NaN.
    if (vinShown() && !std::isnan(s[vin].max))
        volts = std::isnan(volts) ? s[vin].max : std::max(volts, s[vin].max);
    float amps = s[iout].max;
    if (profile_) {
        // The setpoints of the whole profile: the axes do not jump as it goes on.
        const TrendStats pv = profile_->stats(TrendRing::Quantity::Vout, 0);
        const TrendStats pi = profile_->stats(TrendRing::Quantity::Iout, 0);
        if (pv.count > 0)
            volts = std::isnan(volts) ? pv.max : std::max(volts, pv.max);
        if (pi.count > 0)
            amps = std::isnan(amps) ? pi.max : std::max(amps, pi.max);
    }
    // FitAxis stands left of the || so that it runs even when redraw is already true; the other
    // way round the axis would keep its old range.
    redraw = FitAxis(*plot_, TrendPlot::Side::Left, volts, kSmallestVolts) || redraw;
    redraw = FitAxis(*plot_, TrendPlot::Side::Right, amps, kSmallestAmps) || redraw;
    if (redraw) {
        plot_->setWindow(viewFromMs_, viewToMs_);
        // The full drawing includes whatever the pending strip would have shown.
        drawTimer_->stop();
    } else if (!drawTimer_->isActive() && ring_.size() >= 2) {
        // The lines move on every 1.5 s: from the last reading drawn to the
        // newest, only their strip.
        undrawnFromMs_ = ring_.at(ring_.size() - 2).ms;
        // The strip starts at the reading before the newest, as the segment between them is not
        // drawn yet. Until the timer fires the start stays put, so later readings fall within the
        // strip.
        drawTimer_->start();
    }
    drawnLatest_ = true;
}
