// frmmain: the operator's commands and continuous acquisition.
#include "panel/frmmain.h"

#include "link/messages.h"
#include "link/textchecks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kKeyPoint = 46;
constexpr int kKeySlash = 47;
constexpr int kKeyNine = 57;

struct SetpointLimits {
    double defaultValue;
    const char* defaultText;
    double upper;
    const char* upperText;
    double lower;
    const char* lowerText;
};

constexpr SetpointLimits kCurrentLimits{2.5, "2.5", 5, "5", 0.03, "0.03"};
constexpr SetpointLimits kVoltageLimits{5, "5", 32, "32", 0.1, "0.1"};

// An empty box takes the default, a value above the limit the limit, a value
// not above the lower limit the lower limit; the box is rewritten to match.
double limitSetpoint(QLineEdit* box, std::optional<double> typed, const SetpointLimits& l)
{
    double value = l.defaultValue;
    if (typed)
        value = *typed;
    else
        box->setText(QString::fromLatin1(l.defaultText));
    if (value > l.upper) {
        box->setText(QString::fromLatin1(l.upperText));
        value = l.upper;
    }
    if (!(value > l.lower)) {
        box->setText(QString::fromLatin1(l.lowerText));
        value = l.lower;
    }
    return value;
}

// The connection and address checks that every command makes after it has
// stopped acquisition.
// Returns the address to send to, or nothing when a check failed (its message shown).
std::optional<std::uint8_t> checkConnectionAndAddress(frmmain& w, QComboBox* addressBox)
{
    if (!w.IsConnected()) {
        w.showMessage(comlink::kMsgOpenPortFirst);
        return std::nullopt;
    }
    // Guard: an empty box, and any text that is not a whole number 0..255, is refused:
    // nothing malformed goes on the line.
    const auto address = comlink::ParseAddressText(addressBox->currentText());
    if (!address)
        w.showMessage(comlink::kMsgBadParameter);
    return address;
}

} // namespace

void frmmain::Command2_Click()
{
    ClearTranscripts();
    if (Command_OK3->text() == kCaptionStop)
        StopAcquisition();

    // Guard: unclear setpoint text is refused, not guessed at.
    // Text the key filter let through or that was pasted but is no plain
    // number ("1.2.3", "."): the module must never get a setpoint the operator
    // did not clearly type, so nothing is changed and nothing sent.
    const QString currentText = Text3->text();
    const QString voltageText = Text4->text();
    const auto typedCurrent = comlink::ParseSetpointText(currentText);
    const auto typedVoltage = comlink::ParseSetpointText(voltageText);
    if ((!currentText.isEmpty() && !typedCurrent) || (!voltageText.isEmpty() && !typedVoltage)) {
        showMessage(comlink::kMsgBadParameter);
        return;
    }

    const double current = limitSetpoint(Text3, typedCurrent, kCurrentLimits);
    const double voltage = limitSetpoint(Text4, typedVoltage, kVoltageLimits);
    // Guard: the boxes show what is sent.
    // Within the limits both always encode. The boxes show the hundredths that
    // go to the module (0.125 V is sent as 12 and shown as 0.12), so the
    // operator never reads a setpoint other than the one sent.
    const auto currentRegister = protocol::EncodeSetpoint(current);
    const auto voltageRegister = protocol::EncodeSetpoint(voltage);
    if (!currentRegister || !voltageRegister)
        return;
    Text3->setText(QString::fromStdString(protocol::FormatHundredths(*currentRegister)));
    Text4->setText(QString::fromStdString(protocol::FormatHundredths(*voltageRegister)));

    const auto address = checkConnectionAndAddress(*this, Combo_Addr[2]);
    if (!address)
        return;
    if (const auto frame = protocol::BuildSetpointFrame(*address, current, voltage))
        SendRequest(*frame, true);
}

void frmmain::Command3_Click()
{
    ClearTranscripts();
    StopAcquisition();
    if (const auto address = checkConnectionAndAddress(*this, Combo_Addr[2]))
        SendRequest(protocol::BuildReadFrame(*address), true);
}

void frmmain::Command5_Click()
{
    ClearTranscripts();
    // The caption is the state asked of the module, toggled before any check.
    const bool turnOn = Command5->text() != kCaptionOn;
    Command5->setText(turnOn ? kCaptionOn : kCaptionOff);
    if (Command_OK3->text() == kCaptionStop)
        StopAcquisition();
    if (const auto address = checkConnectionAndAddress(*this, Combo_Addr[2]))
        SendRequest(protocol::BuildOutputFrame(*address, turnOn), true);
}

void frmmain::Command_OK1_Click()
{
    ClearTranscripts();
    if (Command_OK3->text() == kCaptionStop)
        StopAcquisition();
    // The new address goes to everyone on the line (broadcast address 0).
    if (const auto newAddress = checkConnectionAndAddress(*this, Combo_Addr[0]))
        SendRequest(protocol::BuildAddressFrame(*newAddress), true);
}

bool frmmain::SetpointKeyPasses(int keyAscii)
{
    return keyAscii >= kKeyPoint && keyAscii <= kKeyNine && keyAscii != kKeySlash;
}

void frmmain::Text3_KeyPress(int& keyAscii)
{
    if (!SetpointKeyPasses(keyAscii))
        keyAscii = 0;
}

void frmmain::Text4_KeyPress(int& keyAscii)
{
    if (!SetpointKeyPasses(keyAscii))
        keyAscii = 0;
}

void frmmain::Command_OK3_Click()
{
    if (Command_OK3->text() == kCaptionAcquire) {
        Timer2->start();
        Command_OK3->setText(kCaptionStop);
    } else if (Command_OK3->text() == kCaptionStop) {
        Timer2->stop();
        Command_OK3->setText(kCaptionAcquire);
    }
}

void frmmain::StopAcquisition()
{
    Timer2->stop();
    Command_OK3->setText(kCaptionAcquire);
}

void frmmain::Text3_Click()
{
    StopAcquisition();
}

void frmmain::Text4_Click()
{
    StopAcquisition();
}

void frmmain::Timer2_Timer()
{
    ClearTranscripts();
    // Acquisition stops before a message box opens, so no tick lands in it.
    if (!IsConnected()) {
        StopAcquisition();
        showMessage(comlink::kMsgOpenPortFirst);
        return;
    }
    const auto address = comlink::ParseAddressText(Combo_Addr[2]->currentText());
    if (!address) {
        StopAcquisition();
        showMessage(comlink::kMsgAddressNotSet);
        return;
    }
    SendRequest(protocol::BuildReadFrame(*address), false);
}
