// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/sequencedialog.h"

#include "panel/trendplot.h"
#include "psu/reading.h"
#include "seq/schedule.h"
#include "seq/sequencefile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Turns an editable table of steps, or five charge fields, into a profile that is previewed and
// then run by a seq::Runner. Edits, imports and generated ramps land in the table, and sequence()
// reads it back for the preview, the export and the run. start() makes a new runner and fills
// profile_ with absolute times; a timer then polls the runner for progress until onFinished()
// restores the buttons. profile_ is shared with whoever receives profileRunning(), so
// refreshPreview() leaves it alone during a run. totalMs_ carries the planned length to onTick(),
// empty when there is no end to count down to.
enum Column { kVolts, kAmps, kSeconds, kOutput, kRamp, kColumns };
const QColor kVoltsColour(0x1f, 0x5f, 0xd0);   // as the trend window's Vout
const QColor kAmpsColour(0xd0, 0x30, 0x20);    // and Iout
// The status shows whole seconds, so five polls a second keep the displayed second at most about
// 0.2 s late.
constexpr int kTickMs = 200;
constexpr std::size_t kPreviewPoints = 4000;
// The cells sequence() reads per row. The Column values up to kRamp double as the field order of
// the CSV, so reordering the enum means changing the header line there too.
constexpr int kCsvPreviewColumns = 5;

QString hundredths(std::uint16_t v) { return QString::fromStdString(psu::FormatHundredths(v)); }

// Milliseconds as seconds with no trailing zeros: 2000 gives "2", 1500 gives "1.5", and 50 is
// padded to "050" and cut to "0.05". The cutting loop runs only for a remainder other than zero,
// so it stops at a digit of the fraction and never eats into the whole seconds.
QString seconds(std::int64_t ms)
{
    QString s = QString::number(ms / 1000);
    if (ms % 1000) {
        s += u'.' + QString::number(ms % 1000).rightJustified(3, u'0');
        while (s.endsWith(u'0'))
            s.chop(1);
    }
    return s;
}

// The flags leave out ItemIsEditable: the cell can be ticked but not typed into, as sequence()
// reads only its check state.
QTableWidgetItem* checkItem(bool on)
{
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

// The smallest 1, 2 or 5 times a power of ten at least x.
double niceStep(double x)
{
    // p is the power of ten at or below x: 0.3 gives 0.1, and of 0.1, 0.2 and 0.5 the last is the
    // first to reach it. The floor of 1e-3 keeps the logarithm defined when x is zero.
    const double p = std::pow(10.0, std::floor(std::log10(std::max(x, 1e-3))));
    // The tolerance lets an x that rounding has put a hair above a candidate still take it,
    // instead of jumping to the next step.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= x * (1 - 1e-9))
            return m * p;
    return 10 * p;
}

// Leaves a tenth of headroom above the highest value and ends the axis on a whole step, about five
// steps up. For 12 the aim is 13.2, a fifth of it is 2.64, the step becomes 5 and the axis ends at
// 15. The minimum of 0.1 keeps a profile of zeros from giving an axis of no height.
void fitAxis(TrendPlot& plot, TrendPlot::Side side, double top)
{
    const double step = niceStep(std::max(top * 1.1, 0.1) / 5);
    plot.setRange(side, std::ceil(std::max(top * 1.1, 0.1) / step) * step, step);
}

// Whole seconds, rounded down, with hours that do not wrap at 24: 3725000 ms gives 1:02:05. A
// negative time counts as zero, which onTick() relies on when a run goes past its planned length.
QString duration(std::int64_t ms)
{
    const std::int64_t s = std::max<std::int64_t>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

}   // namespace

SequenceDialog::SequenceDialog(QWidget* parent) : QDialog(parent), profile_(kPreviewPoints * 2)
{
    setWindowTitle(QStringLiteral("序列"));
    setObjectName(QStringLiteral("SequenceDialog"));
    showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    chooseImportFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("导入 CSV"), QString(),
                                            QStringLiteral("CSV (*.csv);;所有文件 (*)"));
    };
    chooseExportFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出 CSV"), QString(), QStringLiteral("CSV (*.csv)"));
    };
    // The widgets have to exist before setSteps() below, which writes to the table and then
    // refreshes the preview and the status.
    buildUi();
    tick_ = new QTimer(this);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, &SequenceDialog::onTick);
    setSteps({{500, 100, 2000, true, false}, {1200, 200, 3000, true, true}, {330, 50, 2000, true, false}});
    // No lineProvider can be set yet at this point, so Start begins disabled. Whoever sets
    // lineProvider later has to call updateStartable() again.
    updateStartable();
}

SequenceDialog::~SequenceDialog()
{
    // A run goes on to its output-off write: the runner outlives the dialog
    // until it has finished (the line is the window's, and outlives both).
    if (runner_ && runner_->isRunning()) {
        // Ownership passes from the dialog to the runner itself. Its signals to the dialog are cut
        // first, as their receiver is being destroyed, and deleteLater is connected before stop()
        // so that a finish reported within that call is caught as well.
        seq::Runner* r = runner_.release();
        r->disconnect(this);
        connect(r, &seq::Runner::finished, r, &QObject::deleteLater);
        r->stop(seq::StopReason::Stopped, QStringLiteral("the dialog closed"));
    }
}

// Discards the runner without asking it to stop, so the dialog reports no outcome. The disconnect
// comes first because reset() empties runner_ before deleting the object, and onFinished() reads
// through runner_. A tick that still fires finds running() false and returns.
void SequenceDialog::dropRun()
{
    if (!runner_)
        return;
    runner_->disconnect(this);
    runner_.reset();
}

void SequenceDialog::buildUi()
{
    auto* top = new QVBoxLayout(this);

    auto* steps = new QGroupBox(QStringLiteral("步骤"));
    auto* stepsLayout = new QVBoxLayout(steps);
    table_ = new QTableWidget(0, kColumns);
    table_->setObjectName(QStringLiteral("StepTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("电压 (V)"), QStringLiteral("电流 (A)"),
                                       QStringLiteral("时间 (s)"), QStringLiteral("输出"), QStringLiteral("斜坡")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setMinimumHeight(160);
    // Reacts to each cell the user edits or ticks. Code that fills many cells blocks this signal
    // and refreshes once, as setSteps() does.
    connect(table_, &QTableWidget::itemChanged, this, [this] { refreshPreview(); });
    stepsLayout->addWidget(table_);
    auto* rowButtons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("添加"));
    auto* remove = new QPushButton(QStringLiteral("删除"));
    auto* import = new QPushButton(QStringLiteral("导入 CSV…"));
    auto* exportButton = new QPushButton(QStringLiteral("导出 CSV…"));
    for (QPushButton* b : {add, remove, import, exportButton})
        rowButtons->addWidget(b);
    connect(add, &QPushButton::clicked, this, [this] {
        auto seqNow = sequence();
        std::vector<seq::Step> s = seqNow ? seqNow->steps : std::vector<seq::Step>{};
        // The new row repeats the last step that sequence() returned, so a series is extended from
        // its end. An empty table starts with 500 and 100 hundredths (5 V, 1 A) for 1000 ms.
        s.push_back(s.empty() ? seq::Step{500, 100, 1000, true, false} : s.back());
        setSteps(s);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // With no current row, currentRow() is -1 and the last row goes instead.
        if (table_->rowCount() > 0)
            table_->removeRow(table_->currentRow() >= 0 ? table_->currentRow() : table_->rowCount() - 1);
        // Removing a row emits no itemChanged, so the preview has to be refreshed by hand.
        refreshPreview();
    });
    connect(import, &QPushButton::clicked, this, [this] {
        // The hook is looked up at the click, so one that was replaced after construction is used.
        // An empty path means the choice was cancelled.
        if (const QString path = chooseImportFile ? chooseImportFile() : QString(); !path.isEmpty())
            importCsv(path);
    });
    connect(exportButton, &QPushButton::clicked, this, [this] {
        if (const QString path = chooseExportFile ? chooseExportFile() : QString(); !path.isEmpty())
            exportCsv(path);
    });
    stepsLayout->addLayout(rowButtons);
    auto* runOptions = new QHBoxLayout;
    repeats_ = new QSpinBox;
    repeats_->setRange(0, int(std::min<std::int64_t>(seq::kMaxRepeats, 1'000'000)));
    repeats_->setValue(1);
    // A spin box shows its special text at its minimum, so the range must start at 0, the value
    // that sequence() passes on as endless.
    repeats_->setSpecialValueText(QStringLiteral("无限"));
    endState_ = new QComboBox;
    // The order matters: sequence() takes index 1 as HoldLast and any other index as OutputOff.
    endState_->addItems({QStringLiteral("结束后关闭输出"), QStringLiteral("结束后保持最后一步")});
    rampStep_ = new QSpinBox;
    rampStep_->setRange(50, 3'600'000);
    rampStep_->setValue(psu::kPollPeriodMs);
    rampStep_->setSuffix(QStringLiteral(" ms"));
    runOptions->addWidget(new QLabel(QStringLiteral("重复")));
    runOptions->addWidget(repeats_);
    runOptions->addWidget(endState_);
    runOptions->addWidget(new QLabel(QStringLiteral("斜坡步长")));
    runOptions->addWidget(rampStep_);
    for (QObject* o : {static_cast<QObject*>(repeats_), static_cast<QObject*>(rampStep_)})
        connect(static_cast<QSpinBox*>(o), &QSpinBox::valueChanged, this, [this] { refreshPreview(); });
    stepsLayout->addLayout(runOptions);

    auto* tools = new QHBoxLayout;
    auto* ramp = new QGroupBox(QStringLiteral("斜坡生成"));
    auto* rampForm = new QFormLayout(ramp);
    const auto spin = [](double min, double max, double value, int decimals, const QString& suffix) {
        auto* b = new QDoubleSpinBox;
        b->setRange(min, max);
        b->setDecimals(decimals);
        b->setValue(value);
        b->setSuffix(suffix);
        return b;
    };
    rampFrom_ = spin(0.1, 32, 1, 2, QStringLiteral(" V"));
    rampTo_ = spin(0.1, 32, 12, 2, QStringLiteral(" V"));
    rampCount_ = new QSpinBox;
    rampCount_->setRange(1, 1000);
    rampCount_->setValue(10);
    rampTime_ = spin(0.1, 864000, 10, 1, QStringLiteral(" s"));
    rampAmps_ = spin(0.03, 5, 1, 2, QStringLiteral(" A"));
    rampForm->addRow(QStringLiteral("从"), rampFrom_);
    rampForm->addRow(QStringLiteral("到"), rampTo_);
    rampForm->addRow(QStringLiteral("步数"), rampCount_);
    rampForm->addRow(QStringLiteral("总时间"), rampTime_);
    rampForm->addRow(QStringLiteral("电流"), rampAmps_);
    auto* generate = new QPushButton(QStringLiteral("生成"));
    connect(generate, &QPushButton::clicked, this, [this] {
        generateRamp(rampFrom_->value(), rampTo_->value(), rampCount_->value(), rampTime_->value(), rampAmps_->value());
    });
    rampForm->addRow(generate);
    tools->addWidget(ramp);

    auto* charge = new QGroupBox(QStringLiteral("充电 (恒流后恒压)"));
    auto* chargeForm = new QFormLayout(charge);
    chargeOn_ = new QCheckBox(QStringLiteral("按充电运行"));
    chargeForm->addRow(chargeOn_);
    // Labels, defaults and the keys in chargeSpec() are matched by index alone. Index 2, for
    // example, is the cut-off current with default 0.1, sent as taper=0.1; a change of order must
    // be made in all three.
    const QString labels[] = {QStringLiteral("恒压 V"), QStringLiteral("恒流 A"), QStringLiteral("截止电流 A"),
                              QStringLiteral("截止持续 s"), QStringLiteral("最长 s")};
    const QString defaults[] = {QStringLiteral("14.4"), QStringLiteral("1"), QStringLiteral("0.1"),
                                QStringLiteral("60"), QStringLiteral("36000")};
    for (int i = 0; i < 5; ++i) {
        chargeFields_[i] = new QLineEdit(defaults[i]);
        chargeForm->addRow(labels[i], chargeFields_[i]);
    }
    tools->addWidget(charge);
    stepsLayout->addLayout(tools);
    top->addWidget(steps);

    preview_ = new TrendPlot(profile_);
    preview_->setObjectName(QStringLiteral("ProfilePreview"));
    preview_->setMinimumSize(480, 220);
    preview_->setTimeAxis(QStringLiteral("时间"), QStringLiteral("HH:mm:ss"));
    preview_->setAxis(TrendPlot::Side::Left, {QStringLiteral("电压 (V)"), 1, true});
    preview_->setAxis(TrendPlot::Side::Right, {QStringLiteral("电流 (A)"), 2, false});
    // The setpoints are drawn through the ring's Vout and Iout, the quantities that fillProfile()
    // fills with the set voltage and current.
    preview_->setLines({{QStringLiteral("设定电压 (V)"), kVoltsColour, TrendPlot::Side::Left, TrendRing::Quantity::Vout,
                         true, nullptr, Qt::SolidLine, true},
                        {QStringLiteral("设定电流 (A)"), kAmpsColour, TrendPlot::Side::Right, TrendRing::Quantity::Iout,
                         true, nullptr, Qt::SolidLine, true}});
    top->addWidget(preview_, 1);

    auto* run = new QHBoxLayout;
    startButton_ = new QPushButton(QStringLiteral("开始"));
    startButton_->setObjectName(QStringLiteral("StartButton"));
    pauseButton_ = new QPushButton(QStringLiteral("暂停"));
    stopButton_ = new QPushButton(QStringLiteral("停止"));
    progress_ = new QProgressBar;
    // The bar counts thousandths of the planned time, the scale onTick() computes.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    status_ = new QLabel(QStringLiteral("就绪"));
    status_->setObjectName(QStringLiteral("SequenceStatus"));
    connect(startButton_, &QPushButton::clicked, this, [this] { start(); });
    connect(pauseButton_, &QPushButton::clicked, this, [this] { pauseOrResume(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { stop(); });
    pauseButton_->setEnabled(false);
    stopButton_->setEnabled(false);
    for (QWidget* w :
         {static_cast<QWidget*>(startButton_), static_cast<QWidget*>(pauseButton_), static_cast<QWidget*>(stopButton_)})
        run->addWidget(w);
    run->addWidget(progress_, 1);
    top->addLayout(run);
    top->addWidget(status_);
}

// Looks only at whether lineProvider is set, without calling it. A provider that returns nullptr
// therefore leaves Start enabled, and start() reports the closed port when it is pressed.
void SequenceDialog::updateStartable()
{
    const bool line = bool(lineProvider);
    startButton_->setEnabled(line && !running());
    startButton_->setToolTip(line ? QString() : QStringLiteral("串口未打开或尚未共享给序列"));
}

void SequenceDialog::setSteps(const std::vector<seq::Step>& steps)
{
    // Without the blocker each setItem() would emit itemChanged and make refreshPreview() read a
    // table that is only partly filled. The single refresh at the end does that work once.
    const QSignalBlocker block(table_);
    table_->setRowCount(int(steps.size()));
    for (int r = 0; r < int(steps.size()); ++r) {
        const seq::Step& s = steps[std::size_t(r)];
        table_->setItem(r, kVolts, new QTableWidgetItem(hundredths(s.voltage)));
        table_->setItem(r, kAmps, new QTableWidgetItem(hundredths(s.current)));
        table_->setItem(r, kSeconds, new QTableWidgetItem(seconds(s.dwellMs)));
        table_->setItem(r, kOutput, checkItem(s.output));
        table_->setItem(r, kRamp, checkItem(s.ramp));
    }
    refreshPreview();
}

std::optional<seq::Sequence> SequenceDialog::sequence(QString* why) const
{
    // The table as a sequence file, checked by the file's own rules: the
    // same values are taken or refused as from a file.
    QByteArray csv = "voltage_V,current_A,dwell_s,output,ramp\n";
    for (int r = 0; r < table_->rowCount(); ++r) {
        QStringList fields;
        for (int c = 0; c < kCsvPreviewColumns; ++c) {
            // A cell may have no item: it then counts as unticked, or as an empty value for the
            // parser to judge.
            const QTableWidgetItem* item = table_->item(r, c);
            if (c == kOutput || c == kRamp)
                fields << QString::fromLatin1(item && item->checkState() == Qt::Checked ? "1" : "0");
            else
                // A comma typed into a cell is no column of the file: it stays in
                // the value, which is then refused as not a number.
                fields << (item ? item->text().trimmed().replace(u',', u';') : QString());
        }
        csv += fields.join(u',').toUtf8() + '\n';
    }
    const seq::SequenceFile f = seq::ParseSequenceCsv(csv);
    if (f.error) {
        if (why)
            *why = f.error->line > 1 ? QStringLiteral("第 %1 行: %2").arg(f.error->line - 1).arg(f.error->message)
                                     : QStringLiteral("没有步骤");
        return std::nullopt;
    }
    seq::Sequence s;
    // Only the steps come from the parsed text; repeats, end state and ramp step are read from
    // their own widgets.
    s.steps = f.steps;
    s.repeats = repeats_->value();   // 0: for ever
    s.end = endState_->currentIndex() == 1 ? seq::EndState::HoldLast : seq::EndState::OutputOff;
    s.rampStepMs = rampStep_->value();
    return s;
}

// The table is replaced only after the whole file has been read without error, so a refused file
// leaves the present steps as they are.
bool SequenceDialog::importCsv(const QString& path)
{
    const seq::SequenceFile f = seq::ReadSequenceFile(path);
    if (f.error) {
        if (showMessage)
            showMessage(QStringLiteral("无法导入：") + seq::ErrorText(path, *f.error));
        return false;
    }
    setSteps(f.steps);
    return true;
}

bool SequenceDialog::exportCsv(const QString& path)
{
    QString why;
    const auto s = sequence(&why);
    QSaveFile file(path);
    // The order of the tests matters: without a valid sequence the file is never opened and s is
    // not dereferenced. QSaveFile puts the new content in place only at commit(), so a failure
    // before that keeps an existing file whole.
    if (!s || !file.open(QIODevice::WriteOnly) || file.write(seq::FormatSequenceCsv(s->steps)) < 0 || !file.commit()) {
        if (showMessage)
            showMessage(QStringLiteral("无法导出：") + (s ? file.errorString() : why));
        return false;
    }
    return true;
}

// count must be at least 1, and the values must fit a 16-bit register once scaled; the dialog's
// spin boxes keep to both.
void SequenceDialog::generateRamp(double from, double to, int count, double secondsTotal, double amps)
{
    auto current = sequence();
    std::vector<seq::Step> steps = current ? current->steps : std::vector<seq::Step>{};
    const auto reg = [](double v) { return std::uint16_t(std::lround(v * psu::kScale)); };
    // The total is shared evenly, 10 s over 10 steps giving 1000 ms each. A share below
    // kMinDwellMs is raised to it, so many steps in a short time last longer than asked.
    const std::int64_t dwell = std::max<std::int64_t>(seq::kMinDwellMs, std::llround(secondsTotal * 1000.0 / count));
    for (int k = 0; k < count; ++k) {
        // Both ends are included: 1 V to 12 V in 10 steps rises by 11/9 V, giving 1.00, 2.22, 3.44
        // and so on to exactly 12.00. A single step takes the end value, as count - 1 would divide
        // by zero.
        const double v = count == 1 ? to : from + (to - from) * k / (count - 1);
        steps.push_back({reg(v), reg(amps), dwell, true, false});
    }
    setSteps(steps);
}

// Joins the fields into the text form that ParseChargeSpec() reads; the defaults give
// cv=14.4,cc=1,taper=0.1,taper-s=60,max-s=36000. A blank field is left out altogether, so the
// parser decides whether that key may be missing.
std::optional<seq::ChargeSpec> SequenceDialog::chargeSpec(QString* why) const
{
    const char* keys[] = {"cv", "cc", "taper", "taper-s", "max-s"};
    QStringList parts;
    for (int i = 0; i < 5; ++i)
        if (!chargeFields_[i]->text().trimmed().isEmpty())
            parts << QLatin1String(keys[i]) + u'=' + chargeFields_[i]->text().trimmed();
    return seq::ParseChargeSpec(parts.join(u','), why);
}

// Needs at least one step, since the initial setting is the first step's voltage and current with
// the output off. The highest values are gathered while the ring is filled, so both axes fit what
// is drawn.
void SequenceDialog::fillProfile(const seq::Sequence& s, qint64 startMs)
{
    profile_.clear();
    const seq::Setting initial{s.steps.front().voltage, s.steps.front().current, false};
    const auto points = seq::ProfileOf(s, initial, TrendRing::kKeptMs, kPreviewPoints);
    double topV = 0, topA = 0;
    for (const seq::ProfilePoint& p : points) {
        const float v = float(psu::InUnits(p.setting.voltage));
        const float a = float(psu::InUnits(p.setting.current));
        profile_.push({startMs + p.ms, NAN, v, a});
        topV = std::max(topV, double(v));
        topA = std::max(topA, double(a));
    }
    fitAxis(*preview_, TrendPlot::Side::Left, topV);
    fitAxis(*preview_, TrendPlot::Side::Right, topA);
    // The window is never narrower than one second: a last point at 400 ms still gives 1000 ms,
    // and one at 7000 ms gives 7000.
    const qint64 endMs = points.empty() ? startMs + 1000 : startMs + std::max<std::int64_t>(1000, points.back().ms);
    preview_->setWindow(startMs, endMs);
}

void SequenceDialog::refreshPreview()
{
    if (running())
        return;   // the profile of the run stays
    QString why;
    std::optional<seq::Sequence> s = sequence(&why);
    if (chargeOn_ && chargeOn_->isChecked()) {
        if (const auto profile = chargeSpec(&why)) {
            seq::Sequence c;
            // A charge is previewed as one held step at its voltage and current, lasting its time
            // limit or, without one, kMaxDwellMs.
            c.steps = {
                seq::Step{profile->voltage, profile->current, profile->maxMs.value_or(seq::kMaxDwellMs), true, false}};
            s = c;
        }
    }
    // With nothing valid to draw, only the reason is shown; the preview keeps the last valid
    // profile while a cell is being corrected.
    if (!s) {
        status_->setText(why);
        return;
    }
    // The preview's clock: midnight, so that its axis reads the time from the start.
    fillProfile(*s, QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch());
    totalMs_ = seq::TotalMs(*s);
    status_->setText(QStringLiteral("%1 步，共 %2")
                         .arg(s->steps.size())
                         .arg(totalMs_ ? duration(*totalMs_) : QStringLiteral("无限")));
}

bool SequenceDialog::start()
{
    if (running() || !lineProvider)
        return false;
    seq::LineOwner* line = lineProvider();
    if (!line) {
        if (showMessage)
            showMessage(QStringLiteral("请先打开串口！"));
        return false;
    }
    const std::uint8_t address = addressProvider ? addressProvider() : std::uint8_t(1);
    if (address == 0) {
        // A broadcast gets no reply to check, and would set every module on the line.
        if (showMessage)
            showMessage(QStringLiteral("无法开始：模块地址须为 1 到 255"));
        return false;
    }
    QString why;
    // This also destroys the runner of the previous run, which is kept after its end. The signals
    // are connected before the run starts, so that its first exchange is already reported.
    runner_ = std::make_unique<seq::Runner>(*line, address);
    connect(runner_.get(), &seq::Runner::finished, this, &SequenceDialog::onFinished);
    connect(runner_.get(), &seq::Runner::stepExchanged, this, &SequenceDialog::stepExchanged);
    connect(runner_.get(), &seq::Runner::exchanged, this, &SequenceDialog::exchanged);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool started = false;
    if (chargeOn_->isChecked()) {
        const auto profile = chargeSpec(&why);
        started = profile && runner_->startCharge(*profile, &why);
        // For a charge the time limit serves as the planned length, so the remaining time shown is
        // an upper bound.
        totalMs_ = profile ? profile->maxMs : std::nullopt;
        if (started)
            fillProfile(runner_->sequence(), now);
    } else if (const auto s = sequence(&why)) {
        started = runner_->start(*s, &why);
        totalMs_ = seq::TotalMs(*s);
        if (started)
            fillProfile(*s, now);
    }
    if (!started) {
        // A runner that did not start is removed before the message appears, so no half-made run
        // is left behind it.
        runner_.reset();
        if (showMessage)
            showMessage(QStringLiteral("无法开始：") + why);
        return false;
    }
    lastOutcome_.clear();
    startButton_->setEnabled(false);
    pauseButton_->setEnabled(true);
    stopButton_->setEnabled(true);
    tick_->start();
    // Shows the first status at once instead of after the first interval. The profile is announced
    // only after this, when it is already filled with the times of this run.
    onTick();
    emit profileRunning(&profile_);
    return true;
}

void SequenceDialog::pauseOrResume()
{
    if (!running())
        return;
    if (runner_->isPaused())
        runner_->resume();
    else
        runner_->pause();
    // The label follows the state the runner reports after the call, not the one that was asked
    // for.
    pauseButton_->setText(runner_->isPaused() ? QStringLiteral("继续") : QStringLiteral("暂停"));
    onTick();
}

// Only asks the runner to stop. The buttons and the status change in onFinished(), once the runner
// reports its end.
void SequenceDialog::stop()
{
    if (running())
        runner_->stop(seq::StopReason::Stopped, QStringLiteral("停止"));
}

// If the present value is below the new minimum, the spin box raises it and emits valueChanged,
// which refreshes the preview too.
void SequenceDialog::setMinimumRampStepMs(int ms) { rampStep_->setMinimum(ms); }

QString SequenceDialog::statusText() const { return status_->text(); }

void SequenceDialog::onTick()
{
    if (!running())
        return;
    const seq::Moment m = runner_->moment();
    const std::int64_t elapsed = runner_->elapsedMs();
    QString text = QStringLiteral("第 %1/%2 步").arg(m.step + 1).arg(runner_->sequence().steps.size());
    // The pass number is left out only for a single pass; an endless run, with repeats 0, shows
    // it.
    if (runner_->sequence().repeats != 1)
        text += QStringLiteral("，第 %1 遍").arg(m.cycle + 1);
    text += QStringLiteral("，已运行 %1").arg(duration(elapsed));
    if (totalMs_) {
        // Remaining time is rounded up because elapsed time is rounded down, so the two add up:
        // 6500 of 7000 ms shows 6 s run and 1 s left.
        text += QStringLiteral("，剩余 %1").arg(duration(*totalMs_ - elapsed + 999));
        // Here 6500 of 7000 ms gives 928. The divisor is at least 1 for a planned length of zero,
        // and the clamp holds the bar at its end if the run overruns. An endless run leaves the
        // bar alone.
        progress_->setValue(
            int(std::clamp<std::int64_t>(elapsed * 1000 / std::max<std::int64_t>(1, *totalMs_), 0, 1000)));
    }
    if (const seq::ChargeMonitor* c = runner_->charge())
        text += QStringLiteral("，%1 Ah，%2 Wh").arg(c->ampereHours(), 0, 'f', 3).arg(c->wattHours(), 0, 'f', 2);
    if (runner_->isPaused())
        text += QStringLiteral("（暂停）");
    status_->setText(text);
}

// Runs inside the runner's own signal, so runner_ is still read here and is not deleted; it stays
// until start() or dropRun() replaces or drops it, or the dialog goes.
void SequenceDialog::onFinished(const seq::Outcome& o)
{
    tick_->stop();
    QString text = o.reason == seq::StopReason::Completed
        ? QStringLiteral("完成")
        : QStringLiteral("已停止：%1").arg(QLatin1String(seq::StopReasonKey(o.reason)));
    if (!o.detail.isEmpty() && o.reason != seq::StopReason::Completed)
        text += QStringLiteral("（%1）").arg(o.detail);
    if (runner_->charge())
        text += QStringLiteral("，%1 Ah，%2 Wh").arg(o.ampereHours, 0, 'f', 3).arg(o.wattHours, 0, 'f', 2);
    // If the outcome confirms neither that the output was switched off nor that it was left on as
    // planned, the text warns that it may still be on.
    text += o.outputOff  ? QStringLiteral("，输出已关闭")
        : o.outputLeftOn ? QStringLiteral("，输出保持")
                         : QStringLiteral("，输出可能仍然打开！");
    status_->setText(text);
    lastOutcome_ = text;
    if (o.reason == seq::StopReason::Completed)
        progress_->setValue(1000);
    pauseButton_->setEnabled(false);
    // A run stopped while paused would otherwise leave "continue" on the button for the next run.
    pauseButton_->setText(QStringLiteral("暂停"));
    stopButton_->setEnabled(false);
    // Start comes back only if the runner already counts as not running when it emits finished.
    updateStartable();
    emit profileRunning(nullptr);
    emit finished(o);
}
