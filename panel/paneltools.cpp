#include "panel/paneltools.h"

#include "panel/frmmain.h"
#include "panel/logging.h"
#include "panel/trendwindow.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>

#include <cmath>

namespace {

const QString kTextTrend = QStringLiteral("趋势图");
const QString kTextStartRecord = QStringLiteral("开始记录");
const QString kTextStopRecord = QStringLiteral("停止记录");
const QString kReasonAccepted = QStringLiteral("应答正确 (reply accepted)");

// "24.00" -> 24.0; NaN for an empty field.
double ValueOf(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);   // QString::toDouble reads "." in every locale
    return ok ? v : std::nan("");
}

} // namespace

PanelTools::PanelTools(frmmain& window) : QObject(&window), w_(window)
{
    trend_ = new TrendWindow(&w_);

    trendAction_ = new QAction(kTextTrend, this);
    trendAction_->setObjectName(QStringLiteral("actionTrend"));
    trendAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(trendAction_, &QAction::triggered, this, [this] { showTrend(); });

    recordAction_ = new QAction(kTextStartRecord, this);
    recordAction_->setObjectName(QStringLiteral("actionRecord"));
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    recordAction_->setCheckable(true);
    connect(recordAction_, &QAction::triggered, this, [this](bool checked) { recordTriggered(checked); });

    // In the menu, and on both windows so the shortcuts work with the menu closed.
    for (QAction* a : {trendAction_, recordAction_}) {
        w_.ContextMenu->addAction(a);
        w_.addAction(a);
        trend_->addAction(a);
    }

    chooseRecordFile = [this] {
        return QFileDialog::getSaveFileName(&w_, kTextStartRecord, QString(),
                                            QStringLiteral("CSV (*.csv);;所有文件 (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };

    connect(&w_, &frmmain::replyChecked, this, [this](const protocol::ReplyCheck& c) { onReplyChecked(c); });
}

PanelTools::~PanelTools() = default;

void PanelTools::showTrend()
{
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
}

void PanelTools::recordTriggered(bool checked)
{
    if (!checked) {
        stopRecording();
        return;
    }
    const QString path = chooseRecordFile ? chooseRecordFile() : QString();
    if (path.isEmpty() || !startRecording(path))
        showSign();
}

bool PanelTools::startRecording(const QString& path)
{
    stopRecording();
    if (!file_.open(path)) {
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
    trend_->setRecordingSign(on ? file_.path() : QString());
    QStringList lines;
    if (!lastReason_.isEmpty())
        lines << lastReason_;
    if (on)
        lines << QStringLiteral("记录中：") + file_.path();
    w_.Message_Show->setToolTip(lines.join(QLatin1Char('\n')));
}

void PanelTools::onReplyChecked(const protocol::ReplyCheck& check)
{
    const QDateTime now = QDateTime::currentDateTime();
    const comlink::RecordRow row = comlink::MakeRecordRow(now, w_.SendHex, w_.ReceiveHex.text(),
                                                          w_.ReceiveHex.length(), check);
    qCInfo(lcPanel).noquote() << comlink::RecordRequestName(row.request) << row.slave
                              << (row.accepted ? QStringLiteral("ok") : row.reason)
                              << "sent" << row.sent << "received" << row.received;

    lastReason_ = check.accepted() ? kReasonAccepted : QString::fromStdString(protocol::ReasonText(check));

    const qint64 ms = now.toMSecsSinceEpoch();
    if (!check.accepted())
        trend_->addGap(ms);
    else if (row.request == comlink::RecordRequest::Read && !row.vout.isEmpty())
        trend_->addReading(ms, ValueOf(row.vin), ValueOf(row.vout), ValueOf(row.iout));

    if (file_.isOpen() && !file_.append(row)) {
        // The rows so far stay; recording ends and the operator is told once,
        // acquisition stopped first so that no tick lands in the box.
        const QString why = file_.errorString();
        qCInfo(lcPanel).noquote() << "record write failed:" << why;
        w_.StopAcquisition();
        showSign();
        QMetaObject::invokeMethod(this, [this, why] { w_.showDetailedMessage(kMsgRecordFailed, why); },
                                  Qt::QueuedConnection);
        return;
    }
    showSign();
}
