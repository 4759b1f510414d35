// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/paneltools.h"

#include "panel/frmmain.h"
#include "panel/logging.h"
#include "panel/placement.h"
#include "panel/sequencedialog.h"
#include "panel/trendwindow.h"
#include "panel/windowline.h"

#include "link/mscomm.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>

#include "psu/reading.h"
#include "psu/requests.h"
#include "psu/textchecks.h"
#include "seq/runner.h"

namespace {

const QString kTextTrend = QStringLiteral("趋势图");
const QString kTextSequence = QStringLiteral("序列…");
const QString kTextStartRecord = QStringLiteral("开始记录");
const QString kTextStopRecord = QStringLiteral("停止记录");
const QString kReasonAccepted = QStringLiteral("应答正确 (reply accepted)");

}   // namespace

PanelTools::PanelTools(frmmain& window) : QObject(&window), w_(window)
{
    trendAction_ = new QAction(kTextTrend, this);
    trendAction_->setObjectName(QStringLiteral("actionTrend"));
    trendAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(trendAction_, &QAction::triggered, this, [this] { showTrend(); });

    recordAction_ = new QAction(kTextStartRecord, this);
    recordAction_->setObjectName(QStringLiteral("actionRecord"));
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    recordAction_->setCheckable(true);
    connect(recordAction_, &QAction::triggered, this, [this](bool checked) { recordTriggered(checked); });

    sequenceAction_ = new QAction(kTextSequence, this);
    sequenceAction_->setObjectName(QStringLiteral("actionSequence"));
    sequenceAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(sequenceAction_, &QAction::triggered, this, [this] { showSequence(); });

    // In the menu, and on both windows so the shortcuts work with the menu
    // closed. The window's own 串口设备… stays last in the menu.
    QAction* const devices = w_.findChild<QAction*>(QStringLiteral("actionSerialDevices"));
    for (QAction* a : {trendAction_, recordAction_, sequenceAction_}) {
        w_.ContextMenu->insertAction(devices, a);   // appended when there is none
        w_.addAction(a);
    }

    chooseRecordFile = [this] {
        return QFileDialog::getSaveFileName(&w_, kTextStartRecord, QString(),
                                            QStringLiteral("CSV (*.csv);;所有文件 (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };

    connect(&w_, &frmmain::replyChecked, this, [this](const CheckedReply& c) { onReplyChecked(c); });

    line_ = std::make_unique<WindowLine>(w_);
    w_.holdCommand = [this](const std::function<void()>& command) { return holdCommand(command); };
}

PanelTools::~PanelTools()
{
    w_.holdCommand = nullptr;
    // The program ends with a sequence running: no event loop is left, so
    // the output-off write is sent and its echo awaited right here.
    if (sequence_ && sequence_->running()) {
        const auto address = psu::ParseAddressText(w_.Combo_Addr[2]->currentText());
        const bool off = address && line_->sendOutputOffNow(*address);
        qCInfo(lcPanel) << "closing during a sequence: output off" << (off ? "confirmed" : "NOT confirmed");
    }
    // Guard: the run goes with its dialog here, not after the line it runs on.
    if (sequence_)
        sequence_->dropRun();
    delete sequence_;
    delete trend_;
}

SequenceDialog* PanelTools::sequenceDialog()
{
    if (!sequence_) {
        // Non-modal, beside the window.
        sequence_ = new SequenceDialog(&w_);
        sequence_->setModal(false);
        connect(sequence_, &SequenceDialog::profileRunning, this,
                [this](const TrendRing* profile) { trendWindow()->setProfile(profile); });
        // Its line: the window's port, between the window's own transactions.
        sequence_->lineProvider = [this]() -> seq::LineOwner* {
            return w_.IsConnected() && w_.MSComm1->portOpen() ? line_.get() : nullptr;
        };
        sequence_->addressProvider = [this] {
            return psu::ParseAddressText(w_.Combo_Addr[2]->currentText()).value_or(std::uint8_t(0));
        };
        sequence_->updateStartable();
        // Between the window's transactions there is room for a few frames
        // per poll period: a ramp no faster than the poll keeps up.
        sequence_->setMinimumRampStepMs(psu::kPollPeriodMs);
        connect(sequence_, &SequenceDialog::stepExchanged, this,
                [this](std::int64_t, int step) { nextStep_ = QString::number(step + 1); });
        connect(sequence_, &SequenceDialog::exchanged, this, &PanelTools::onSequenceExchange);
        connect(sequence_, &SequenceDialog::finished, this, [this] {
            nextStep_.clear();
            // The held command goes ahead now that the line is the window's again.
            if (auto command = std::exchange(heldCommand_, nullptr))
                QMetaObject::invokeMethod(this, command, Qt::QueuedConnection);
        });
    }
    return sequence_;
}

void PanelTools::showSequence()
{
    SequenceDialog* const d = sequenceDialog();
    d->show();
    d->raise();
    d->activateWindow();
}

TrendWindow* PanelTools::trendWindow()
{
    if (!trend_) {
        trend_ = new TrendWindow(ring_, &w_);
        // The shortcuts work while the trend window has the focus too.
        trend_->addActions({trendAction_, recordAction_});
        // showSign skips a window that doesn't exist yet, so one created during a recording gets
        // the path here.
        trend_->setRecordingSign(recordPath());
    }
    return trend_;
}

void PanelTools::showTrend()
{
    TrendWindow* const t = trendWindow();
    if (!t->isVisible())
        placement::PlaceBeside(*t, w_);   // beside the window, never over its controls
    t->show();
    t->raise();
    t->activateWindow();
}

void PanelTools::recordTriggered(bool checked)
{
    if (!checked) {
        stopRecording();
        return;
    }
    // A click has already flipped the action to checked. If no path is chosen or the start fails,
    // showSign sets it back to match file_.
    const QString path = chooseRecordFile ? chooseRecordFile() : QString();
    if (path.isEmpty() || !startRecording(path))
        showSign();
}

bool PanelTools::startRecording(const QString& path)
{
    // A running recording ends first, so a refused new file leaves none running.
    stopRecording();
    if (!file_.open(path, w_.settingsPath)) {
        qCInfo(lcPanel).noquote() << "record file refused:" << file_.errorString();
        showSign();
        w_.showDetailedMessage(kMsgRecordNotStarted, file_.errorString());
        return false;
    }
    qCInfo(lcPanel).noquote() << "recording to" << path;
    showSign();
    return true;
}

void PanelTools::stopRecording()
{
    if (file_.isOpen())
        qCInfo(lcPanel).noquote() << "recording stopped after" << file_.rowCount() << "rows";
    file_.close();
    showSign();
}

void PanelTools::showSign()
{
    const bool on = file_.isOpen();
    recordAction_->setChecked(on);
    recordAction_->setText(on ? kTextStopRecord : kTextStartRecord);
    if (trend_)
        trend_->setRecordingSign(on ? file_.path() : QString());
    QStringList lines;
    if (!lastReason_.isEmpty())
        lines << lastReason_;
    if (on)
        lines << QStringLiteral("记录中：") + file_.path();
    const QString tip = lines.join(QLatin1Char('\n'));
    if (w_.Message_Show->toolTip() != tip)
        w_.Message_Show->setToolTip(tip);
}

bool PanelTools::holdCommand(const std::function<void()>& command)
{
    // A lost port ends the run by itself; a closed one cannot carry it.
    if (!sequence_ || !sequence_->running() || !w_.MSComm1->portOpen())
        return false;
    // One command waits: the first; later clicks meanwhile are the same wish.
    if (!heldCommand_) {
        qCInfo(lcPanel) << "operator command: the sequence stops first";
        // Every one of these commands stops acquisition first: so it does
        // now, and no reading meanwhile writes over the setpoint boxes the
        // operator filled in (a verdict still pending is the module's state
        // before the click, which the click's own request would have cut off).
        w_.StopAcquisition();
        heldCommand_ = [this, command, current = w_.Text3->text(), voltage = w_.Text4->text()] {
            w_.Text3->setText(current);
            w_.Text4->setText(voltage);
            command();
        };
        sequence_->stop();
    }
    return true;
}

void PanelTools::onSequenceExchange(const protocol::Bytes& request, const seq::ExchangeResult& result)
{
    if (!file_.isOpen()) {
        nextStep_.clear();
        return;
    }
    files::RecordRow row = files::MakeRecordRow(QDateTime::currentDateTime(), request, result.replyBytes(),
                                                result.check);
    row.step = std::exchange(nextStep_, QString());
    writeRow(row);
}

void PanelTools::writeRow(const files::RecordRow& row)
{
    if (!file_.isOpen() || file_.append(row))
        return;
    // The rows so far stay; recording ends and the operator is told once,
    // acquisition stopped first so that no tick lands in the box.
    const QString why = file_.errorString();
    const QString message = file_.fileGone() ? kMsgRecordGone : kMsgRecordFailed;
    qCInfo(lcPanel).noquote() << "record write failed:" << why;
    w_.StopAcquisition();
    showSign();
    QMetaObject::invokeMethod(
        this, [this, message, why] { w_.showDetailedMessage(message, why); }, Qt::QueuedConnection);
}

void PanelTools::onReplyChecked(const CheckedReply& c)
{
    lastReason_ = c.check.accepted() ? kReasonAccepted : QString::fromStdString(protocol::ReasonText(c.check));

    // The trend: the reading of an accepted read reply (decoded by the window), a break at a failed check.
    const qint64 ms = c.msSinceEpoch;
    bool grew = false;
    if (!c.check.accepted()) {
        ring_.pushGap(ms);
        grew = true;
    } else if (const auto& r = c.reading) {
        ring_.push({ms, float(psu::InUnits(r->inputVoltage())), float(psu::InUnits(r->outputVoltage())),
                    float(psu::InUnits(r->outputCurrent()))});
        grew = true;
    }
    if (grew && trend_)
        trend_->ringGrew(ms);

    // The row, when it is written or logged.
    const bool logging = lcPanel().isInfoEnabled();
    if (file_.isOpen() || logging) {
        const files::RecordRow row = files::MakeRecordRow(QDateTime::fromMSecsSinceEpoch(ms), c.request, c.reply,
                                                          c.check, c.reading);
        if (logging)
            qCInfo(lcPanel).noquote() << psu::KindName(row.request) << row.slave
                                      << (row.accepted ? QStringLiteral("ok") : row.reason) << "sent" << row.sent
                                      << "received" << row.received;
        if (file_.isOpen()) {
            writeRow(row);
            if (!file_.isOpen())
                return;
        }
    }
    showSign();
}
