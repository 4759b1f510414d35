// SPDX-License-Identifier: GPL-3.0-or-later
// frmmain: the operator's commands and continuous acquisition.
#include "panel/frmmain.h"

#include "panel/windowtext.h"
#include "psu/requests.h"
#include "psu/setpoints.h"
#include "psu/textchecks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kKeyPoint = 46;
constexpr int kKeySlash = 47;
constexpr int kKeyNine = 57;

// The checks every command makes once acquisition is stopped: the address to
// send to, or nothing when a check failed (its message shown).
std::optional<std::uint8_t> checkConnectionAndAddress(frmmain& w, QComboBox* addressBox)
{
    if (!w.IsConnected()) {
        w.showMessage(kMsgOpenPortFirst);
        return std::nullopt;
    }
    // Guard: the address box takes only a whole number 0..255: nothing malformed goes on the line.
    const auto address = psu::ParseAddressText(addressBox->currentText());
    if (!address)
        w.showMessage(psu::kMsgBadParameter);
    return address;
}

}   // namespace

void frmmain::Command2_Click()
{
    ClearTranscripts();
    if (IsAcquiring())
        StopAcquisition();

    // Guard: setpoint text that is no plain number is refused, with nothing changed and nothing sent.
    const auto setpoints = psu::ApplySetpointRules(Text3->text(), Text4->text());
    if (!setpoints) {
        showMessage(psu::kMsgBadParameter);
        return;
    }
    // Guard: the boxes show the encoded hundredths, the setpoints on the wire.
    Text3->setText(setpoints->currentText());
    Text4->setText(setpoints->voltageText());

    const auto address = checkConnectionAndAddress(*this, Combo_Addr[2]);
    if (!address)
        return;
    SendRequest(psu::BuildSetpointFrame(*address, setpoints->currentRegister, setpoints->voltageRegister), true);
}

void frmmain::Command3_Click()
{
    ClearTranscripts();
    StopAcquisition();
    if (const auto address = checkConnectionAndAddress(*this, Combo_Addr[2]))
        SendRequest(psu::BuildReadFrame(*address), true);
}

void frmmain::Command5_Click()
{
    ClearTranscripts();
    // The caption shows the state asked of the module, toggled before any check.
    const bool turnOn = !state.outputOn;
    showOutput(turnOn);
    if (IsAcquiring())
        StopAcquisition();
    if (const auto address = checkConnectionAndAddress(*this, Combo_Addr[2]))
        SendRequest(psu::BuildOutputFrame(*address, turnOn), true);
}

void frmmain::Command_OK1_Click()
{
    ClearTranscripts();
    if (IsAcquiring())
        StopAcquisition();
    // The new address goes to everyone on the line (broadcast address 0).
    if (const auto newAddress = checkConnectionAndAddress(*this, Combo_Addr[0]))
        SendRequest(psu::BuildAddressFrame(*newAddress), true);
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

void frmmain::Command_OK3_Click() { showAcquisition(IsAcquiring() ? Acquisition::Idle : Acquisition::Polling); }

void frmmain::StopAcquisition() { showAcquisition(Acquisition::Idle); }

void frmmain::Text3_Click() { StopAcquisition(); }

void frmmain::Text4_Click() { StopAcquisition(); }

void frmmain::Timer2_Timer()
{
    ClearTranscripts();
    // Acquisition stops before a message box opens, so no tick lands in it.
    if (!IsConnected()) {
        StopAcquisition();
        showMessage(kMsgOpenPortFirst);
        return;
    }
    const auto address = psu::ParseAddressText(Combo_Addr[2]->currentText());
    if (!address) {
        StopAcquisition();
        showMessage(kMsgAddressNotSet);
        return;
    }
    SendRequest(psu::BuildReadFrame(*address), false);
}
