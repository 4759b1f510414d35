// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/port.h"

#include "cli/readingformat.h"
#include "link/linesettings.h"
#include "link/messages.h"
#include "link/deviceassignment.h"

#include <QRegularExpression>

namespace psuctl {

namespace {

// Opens the serial line, runs requests on it and words its failures for people or for JSON. The
// constructor settles whether the port text is a COM number or a device path, and comNumber_ keeps
// that choice for where() and printError(). open() must succeed before transact() can get a reply;
// a failed result then goes to reportFailure().
QString openErrorKey(int error)
{
    switch (error) {
    case comlink::MSComm::kErrNoSuchPort: return QStringLiteral("port-missing");
    case comlink::MSComm::kErrPortAlreadyOpen: return QStringLiteral("port-busy");
    default: return QStringLiteral("port-error");
    }
}

}   // namespace

QString DevicePathOf(const QString& portText)
{
#ifdef Q_OS_WIN
    return portText;
#else
    // A bare name ("ttyS0") is the device under /dev, as the serial control opens it.
    const bool path = portText.startsWith(u'/') || portText.startsWith(QStringLiteral("./"))
        || portText.startsWith(QStringLiteral("../"));
    return path ? portText : QStringLiteral("/dev/") + portText;
#endif
}

// Matches the whole text: "com7" gives 7, while "COM1234" and "/dev/ttyS0" give -1.
int ComNumberOf(const QString& portText)
{
    static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([0-9]{1,3})$"));
    const auto m = com.match(portText);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

Port::Port(const GlobalOptions& options) : options_(options)
{
    comNumber_ = ComNumberOf(options_.port);
#ifdef Q_OS_WIN
    // COM10 and up have no mapping of the window's: the port of that name.
    if (comNumber_ > comlink::kLastPort) {
        // Rewrites the text from the number, so "com012" becomes "COM12". The -1 then sends it
        // down the device path here, in where() and in printError().
        options_.port = QStringLiteral("COM%1").arg(comNumber_);
        comNumber_ = -1;
    }
#endif
    if (comNumber_ >= 0)
        port_.setCommPort(comNumber_);
    else
        port_.setDevice(DevicePathOf(options_.port));
    port_.setSettings(
        comlink::JoinCommSettings(options_.baud, QStringLiteral("N"), QStringLiteral("8"), QStringLiteral("1")));
}

QString Port::where() const
{
    if (comNumber_ < 0)
        return DevicePathOf(options_.port);
    return comlink::PortAndDevice(comNumber_, comlink::DeviceForPort(comNumber_));
}

bool Port::open()
{
    const int error = port_.setPortOpen(true);
    if (error == comlink::MSComm::kErrNone)
        return true;
    // The device is named by the message itself: the port's words without it.
    QString detail = port_.lastErrorDetail();
    // Names the source of the baud rate only when the settings were refused, since the user may
    // not know that a file supplied it.
    if (options_.baudFromComFile && port_.lastErrorIsSettings())
        detail += QStringLiteral(" (baud rate from com.txt)");
    printError(openErrorKey(error), comlink::OpenErrorMessage(error), detail);
    return false;
}

comlink::ExchangeResult Port::transact(const protocol::Bytes& request)
{
    // Blocks until the engine has a result; owner_ marks the request as psuctl's own.
    return engine_.run(owner_, request, options_.timeoutMs);
}

int Port::reportFailure(const comlink::ExchangeResult& r, std::uint8_t address) const
{
    // A lost port concerns the whole line, so no module address is given. Other failures come from
    // the reply check and name the address.
    if (r.portLost()) {
        // Every link failure is a lost port to the user; which one is in the detail.
        printError(QStringLiteral("port-lost"), comlink::kMsgPortLost, r.detail);
    } else {
        printError(QString::fromStdString(protocol::ReasonKey(r.check)),
                   QString::fromStdString(protocol::ReasonText(r.check)), QString(), address);
    }
    return kExitReply;
}

// A negative address means none and leaves it out; 0 is printed. The plain form reads "psuctl:
// /dev/ttyS0, address 3: key: words (detail)", without the brackets when detail is empty.
void Port::printError(const QString& key, const QString& words, const QString& detail, int address) const
{
    if (options_.json) {
        // device: always the device path; port: the COM name it came from.
        QList<Field> f;
        if (comNumber_ < 0) {
            f.append({QStringLiteral("device"), DevicePathOf(options_.port), true});
        } else {
            const QString device = comlink::DeviceForPort(comNumber_);
            const QString com = QStringLiteral("COM%1").arg(comNumber_);
            // With no device mapped to the number, the COM name stands in, so the field is never
            // empty.
            f.append({QStringLiteral("device"), device.isEmpty() ? com : device, true});
            f.append({QStringLiteral("port"), com, true});
        }
        if (address >= 0)
            f.append({QStringLiteral("address"), QString::number(address)});
        f.append({QStringLiteral("error"), key, true});
        f.append({QStringLiteral("reason"), words, true});
        if (!detail.isEmpty())
            f.append({QStringLiteral("detail"), detail, true});
        PrintErr(FieldsJson(f));
        return;
    }
    QString line = QStringLiteral("psuctl: ") + where();
    if (address >= 0)
        line += QStringLiteral(", address %1").arg(address);
    line += QStringLiteral(": ") + key + QStringLiteral(": ") + words;
    if (!detail.isEmpty())
        line += QStringLiteral(" (") + detail + u')';
    PrintErr(line.toUtf8());
}

}   // namespace psuctl
