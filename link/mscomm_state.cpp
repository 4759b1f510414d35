// SPDX-License-Identifier: GPL-3.0-or-later
// The serial control's properties and the steps of an open that no platform
// changes.
#include "link/mscomm_state.h"

#include "link/deviceassignment.h"
#include "link/guard.h"
#include "link/logging.h"

#include <QMetaObject>

#include <utility>

namespace comlink {

// Keeps the control's properties and error state, and carries the steps of opening, closing and
// losing a port that are common to its platforms. setPortOpen(true) runs openPort, which gets a
// checked target from openTarget and ends in opened() or a recorded failure. A loss closes the
// port at once but is signalled later through the event loop, where generation tells whether the
// report still concerns the current connection.
int ControlState::fail(int code, const QString& where, const QString& detail)
{
    lastError = code;
    settingsRefused = false;
    lastErrorDetail = detail;
    lastErrorText = where.isEmpty() ? detail : where + QStringLiteral(": ") + detail;
    qCInfo(lcLink).noquote() << "open failed:" << code << lastErrorText;
    return code;
}

int ControlState::failSettings(const QString& where, const QString& detail)
{
    fail(MSComm::kErrOther, where, detail);
    // Must follow fail(), which clears this flag for all other failures.
    settingsRefused = true;
    return MSComm::kErrOther;
}

QString ControlState::deviceToOpen() const { return device.isEmpty() ? DeviceForPort(commPort) : device; }

std::optional<ControlState::Target> ControlState::openTarget(bool isOpen)
{
    const QString target = deviceToOpen();
    const QString label = device.isEmpty() ? QStringLiteral("COM%1").arg(commPort) : device;
    // Tested before the refused settings are consumed, so opening an already open port leaves that
    // refusal pending for the next real attempt.
    if (isOpen) {
        fail(MSComm::kErrPortAlreadyOpen, label, QStringLiteral("port already open"));
        return std::nullopt;
    }
    if (target.isEmpty()) {
        fail(MSComm::kErrNoSuchPort, label,
             QStringLiteral("no such port (ports are COM%1 to COM%2)").arg(kFirstPort).arg(kLastPort));
        return std::nullopt;
    }
    // "COM1 (/dev/ttyUSB0)"; a device set by name, or COM1 on Windows, is named once.
    const QString where = device.isEmpty() ? PortAndDevice(commPort, target) : target;
    if (!refusedSettings.isEmpty()) {
        // Taking the reason out empties it, so one refusal fails one open; the next goes on with
        // the last good text in settings.
        const QString why = std::exchange(refusedSettings, QString());
        failSettings(where, why);
        return std::nullopt;
    }
    const auto line = ParseLineSettings(settings);
    if (!line) {   // cannot happen: only parsed texts are kept
        fail(MSComm::kErrOther, where, QStringLiteral("settings not understood"));
        return std::nullopt;
    }
    return Target{target, where, *line};
}

void ControlState::opened(const QString& target)
{
    openedDevice = target;
    // Outdates a loss report still queued from the previous connection: one queued at generation 1
    // finds 2 after a reopen and is dropped.
    ++generation;
    lossReported = false;
    commEvent = 0;
    lastError = MSComm::kErrNone;
    lastErrorText.clear();
    lastErrorDetail.clear();
    settingsRefused = false;
}

int MSComm::setPortOpen(bool open)
{
    // The fallback -1 lies outside the error numbers, which are 0 or positive, so it can only mean
    // that an exception was caught.
    const int error = Guarded("MSComm::setPortOpen", -1, [&] {
        if (!open) {
            closePort();
            state().lastError = kErrNone;
            state().lastErrorText.clear();
            state().lastErrorDetail.clear();
            state().settingsRefused = false;
            return kErrNone;
        }
        return openPort();
    });
    if (error >= 0)
        return error;
    // The exception may have struck with the port already open, so it is closed before the failure
    // is recorded.
    closePort();
    return state().fail(kErrOther, QString(), QStringLiteral("unexpected failure while opening"));
}

// An open port answers with the device it was opened on, since setCommPort or setDevice may have
// changed the target meanwhile.
QString MSComm::deviceName() const { return portOpen() ? state().openedDevice : state().deviceToOpen(); }

void MSComm::loseDevice(const QString& detail)
{
    ControlState& s = state();
    // Named before the close: a closed port names the device it would open.
    const QString reason = deviceName() + QStringLiteral(": ") + detail;
    closePort();
    s.lastErrorText = reason;
    s.lastErrorDetail = detail;
    if (s.lossReported)
        return;
    // The texts above are refreshed on every call, but the signal is queued once until opened()
    // resets this flag.
    s.lossReported = true;
    qCInfo(lcLink).noquote() << "device lost:" << reason;
    const quint64 generation = s.generation;
    // Queued so that no slot runs inside the call that noticed the loss; with this as context, Qt
    // discards the call if the control is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, generation, reason] {
            // A port opened again meanwhile is a new connection: the old loss is moot.
            Guarded("MSComm Disconnected", [&] {
                if (generation == state().generation)
                    emit Disconnected(reason);
            });
        },
        Qt::QueuedConnection);
}

// ---- the properties, as every platform keeps them -------------------------

void MSComm::setCommPort(int port) { state().commPort = port; }
int MSComm::commPort() const { return state().commPort; }
void MSComm::setInputLen(int n) { state().inputLen = n; }
void MSComm::setSThreshold(int n) { state().sThreshold = n; }
void MSComm::setRThreshold(int n) { state().rThreshold = n; }
void MSComm::setDevice(const QString& device) { state().device = device; }
int MSComm::lastError() const { return state().lastError; }
QString MSComm::lastErrorText() const { return state().lastErrorText; }
QString MSComm::lastErrorDetail() const { return state().lastErrorDetail; }
bool MSComm::lastErrorIsSettings() const { return state().settingsRefused; }
int MSComm::CommEvent() const { return state().commEvent; }

void MSComm::setSettings(const QString& settings)
{
    ControlState& s = state();
    QString why;
    if (ParseLineSettings(settings, &why)) {
        // Stored as given, not normalised: " 9600,n,8,1" reads back unchanged and is parsed again
        // at each open.
        s.settings = settings;
        s.refusedSettings.clear();
    } else {
        s.refusedSettings = why;
    }
}
QString MSComm::settings() const { return state().settings; }

}   // namespace comlink
