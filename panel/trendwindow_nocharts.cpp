// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window where Qt Charts is missing (the Qt cross-built for
// Windows here): the readings are still gathered in the ring, and the window
// says why it draws no chart. Replaced once the chart is drawn without Qt Charts.
#include "panel/trendwindow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// Keeps the trend window's interface working without a chart: readings and gaps go through
// addReading and addGap into the ring, and ringGrew notes the time of the newest one. The public
// constructors meet in the private one, which binds ring_ either to a ring the window owns or to
// one the caller supplies. The paused flag and the recording path are stored, but only the path
// shows in the title. Calls about span, input voltage and statistics change nothing and return
// fixed values.
const QString kTitle = QStringLiteral("趋势图");
}

TrendWindow::TrendWindow(QWidget* parent) : TrendWindow(std::make_unique<TrendRing>(), nullptr, parent) {}

TrendWindow::TrendWindow(TrendRing& ring, QWidget* parent) : TrendWindow(nullptr, &ring, parent) {}

// The delegating constructors fill in exactly one of own and shared. ownRing_ is declared before
// ring_, so it already holds its ring when ring_ binds to *ownRing_.
TrendWindow::TrendWindow(std::unique_ptr<TrendRing> own, TrendRing* shared, QWidget* parent)
    : QWidget(parent, Qt::Window), ownRing_(std::move(own)), ring_(shared ? *shared : *ownRing_)
{
    setObjectName(QStringLiteral("TrendWindow"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("此版本的趋势图尚不可用（缺少 Qt Charts）。"), this));
    updateTitle();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::addReading(qint64 ms, double vin, double vout, double iout)
{
    TrendPoint p;
    p.ms = ms;
    // The ring's points hold floats; a NaN for a value the reply did not carry stays NaN through
    // the cast.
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

void TrendWindow::ringGrew(qint64 ms) { lastMs_ = ms; }
int TrendWindow::spanSeconds() const { return kSpansSeconds[0]; }
void TrendWindow::setSpanSeconds(int) {}
void TrendWindow::setVinShown(bool) {}
bool TrendWindow::vinShown() const { return false; }
void TrendWindow::setPaused(bool paused) { paused_ = paused; updateTitle(); }
bool TrendWindow::isPaused() const { return paused_; }
void TrendWindow::clear() { ring_.clear(); }

bool TrendWindow::savePng(const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("no chart in this build");
    return false;
}

void TrendWindow::saveClicked() {}

void TrendWindow::setRecordingSign(const QString& path)
{
    recordingPath_ = path;
    updateTitle();
}

void TrendWindow::updateTitle()
{
    QString title = kTitle;
    if (!recordingPath_.isEmpty())
        title += QStringLiteral(" — 记录中：") + recordingPath_;
    setWindowTitle(title);
}

QString TrendWindow::statText(TrendRing::Quantity, int) const { return {}; }
void TrendWindow::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void TrendWindow::refresh(bool) {}
