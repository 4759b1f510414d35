// SPDX-License-Identifier: GPL-3.0-or-later
// frmmain: the serial connection and the request transaction.
#include "panel/frmmain.h"

#include "panel/lamp.h"
#include "panel/windowtext.h"
#include "link/linesettings.h"
#include "link/messages.h"
#include "link/mscomm.h"
#include "psu/reading.h"
#include "psu/textchecks.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

const QColor kLampOpen{0, 255, 0};
const QColor kLampClosed{0, 0, 0};

constexpr int kBufferSize = 1024;
constexpr int kInputModeBinary = 1;
constexpr int kInputLenAll = 0;
constexpr int kThresholdOneByte = 1;

}   // namespace

void frmmain::showClosed()
{
    showConnection(Connection::Closed);
    Shape1->setFillColor(kLampClosed);
    OpenedPort = 0;
}

void frmmain::Command1_Click()
{
    if (IsConnected()) {
        // Acquisition ends with the connection, before the port closes.
        StopAcquisition();
        MSComm1->setPortOpen(false);
        showClosed();
        Text3->clear();
        Text4->clear();
        return;
    }

    const qint16 port = static_cast<qint16>(SelectedPortNumber());
    if (!ProbePort(port))
        return;

    showConnection(Connection::Open);
    Shape1->setFillColor(kLampOpen);
    if (const QString letter = ParityLetterFor(Combo3->currentText()); !letter.isEmpty())
        ParityLetter = letter;
    CommSettings = comlink::JoinCommSettings(Combo2->currentText(), ParityLetter, Combo4->currentText(),
                                             Combo5->currentText());
    OpenPort(port);

    if (!MSComm1->portOpen()) {
        // The probe passed but the real open did not (a baud rate the port
        // refuses, or the port taken in between). Every sender writes to the
        // port whenever the caption says open, so the state must go back.
        showClosed();
        showDetailedMessage(comlink::kMsgOtherError, MSComm1->lastErrorText());
        return;
    }

    OpenedPort = port;
    // The setpoints' defaults, as the set command takes them for empty boxes.
    Text3->setText(psu::FormatFixed2HalfAway(psu::InUnits(psu::kCurrentLimits.defaultValue)));
    Text4->setText(psu::FormatFixed2HalfAway(psu::InUnits(psu::kVoltageLimits.defaultValue)));
}

bool frmmain::ProbePort(qint16 port)
{
    MSComm1->setCommPort(port);
    const int error = MSComm1->setPortOpen(true);
    if (error != comlink::MSComm::kErrNone) {
        const QString message = comlink::OpenErrorMessage(error);
        showDetailedMessage(message, message == comlink::kMsgOtherError ? MSComm1->lastErrorText() : QString());
        return false;
    }
    MSComm1->setPortOpen(false);
    return true;
}

void frmmain::OpenPort(qint16 port)
{
    MSComm1->setCommPort(port);
    MSComm1->setOutBufferSize(kBufferSize);
    MSComm1->setInBufferSize(kBufferSize);
    MSComm1->setInputMode(kInputModeBinary);
    MSComm1->setInputLen(kInputLenAll);
    MSComm1->setInBufferCount(0);
    MSComm1->setSThreshold(kThresholdOneByte);
    MSComm1->setRThreshold(kThresholdOneByte);
    MSComm1->setSettings(CommSettings);
    MSComm1->setPortOpen(true);
}

void frmmain::Combo1_Click()
{
    const auto n = static_cast<qint16>(SelectedPortNumber());
    if (n == SelectedPort)
        return;
    if (OpenedPort != 0)
        Command1_Click();   // connected: this closes
    SelectedPort = n;
}

void frmmain::MSComm1_Disconnected(const QString& reason)
{
    // The control has closed the port already; bring the window's state to
    // closed before telling the operator, so no tick or command writes to it.
    if (IsConnected())
        Command1_Click();
    showDetailedMessage(comlink::kMsgPortLost, reason);
}

void frmmain::ClearTranscripts()
{
    Message_Show->clear();
    SendHex.clear();
    SendBytes.clear();
    ReceiveHex.clear();
    Text1[0]->clear();
    Text2->clear();
}

void frmmain::SendRequest(const protocol::Bytes& frame, bool pause)
{
    protocol::AppendHexTo(SendHex, frame);
    SendBytes.insert(SendBytes.end(), frame.begin(), frame.end());
    Text1[0]->setPlainText(QString::fromLatin1(SendHex.data(), qsizetype(SendHex.size())));
    // A failed write closes the port and reports the loss on its own; the
    // reply check below then judges an empty transcript.
    MSComm1->Output(QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())));
    // Guard: the window's own behaviour, not a workaround: an operator command blocks 100 ms after its write.
    if (pause)
        QThread::msleep(psu::kCommandPauseMs);
    Timer1->start();   // restarts the countdown if a check is pending: one check follows
}

void frmmain::MSComm1_OnComm()
{
    if (MSComm1->CommEvent() != comlink::MSComm::kEvReceive)
        return;
    const QByteArray in = MSComm1->Input();
    ReceiveHex.append(std::span(reinterpret_cast<const std::uint8_t*>(in.constData()), std::size_t(in.size())));
}

void frmmain::Timer1_Timer()
{
    // Judged on the bytes, by the check every program uses; the reading is
    // decoded here once and goes to the displays and, with replyChecked, to
    // the tools around the window.
    const auto kept = ReceiveHex.bytes();
    const auto check = protocol::CheckReply(SendBytes, kept, ReceiveHex.byteCount());
    std::optional<psu::Reading> reading;
    if (check.accepted()) {
        reading = psu::DecodeReading(kept);
        const std::string& hex = ReceiveHex.text();
        Text2->setPlainText(QString::fromLatin1(hex.data(), qsizetype(hex.size())));
        ShowReadings(reading);
        Message_Show->setPlainText(kStatusReplyGood);
    } else {
        Message_Show->setPlainText(kStatusReplyBad);
    }
    Timer1->stop();
    emit replyChecked({SendBytes, protocol::Bytes(kept.begin(), kept.end()), ReceiveHex.byteCount(), check,
                       std::move(reading), QDateTime::currentMSecsSinceEpoch()});
}

void frmmain::ShowReadings(const std::optional<psu::Reading>& reading)
{
    if (!reading)
        return;
    const psu::ReadingTexts texts = psu::TextsOf(*reading);
    for (std::size_t i = 0; i < AI_SHOW.size(); ++i)
        AI_SHOW[i]->setText(QString::fromStdString(texts.measured[i]));
    Text3->setText(QString::fromStdString(texts.currentSetpoint));
    Text4->setText(QString::fromStdString(texts.voltageSetpoint));
    showOutput(reading->outputOn());
}
