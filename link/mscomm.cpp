// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/mscomm.h"

#include "link/guard.h"
#include "link/linesettings.h"
#include "link/logging.h"
#include "link/mscomm_p.h"
#include "link/mscomm_state.h"
#include "link/portdiagnosis.h"

#include <QMetaObject>
#include <QSerialPort>

#include <utility>

namespace comlink {

namespace {

QSerialPort::Parity ToQt(char parity)
{
    switch (parity) {
    case 'O': return QSerialPort::OddParity;
    case 'E': return QSerialPort::EvenParity;
    case 'M': return QSerialPort::MarkParity;
    case 'S': return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits ToQt(LineSettings::Stop stop)
{
    switch (stop) {
    case LineSettings::Stop::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case LineSettings::Stop::Two: return QSerialPort::TwoStop;
    default: return QSerialPort::OneStop;
    }
}

bool IsDeviceLoss(QSerialPort::SerialPortError e)
{
    return e == QSerialPort::ReadError || e == QSerialPort::WriteError || e == QSerialPort::ResourceError;
}

}   // namespace

struct MSComm::Impl : ControlState {
    QSerialPort* port = nullptr;
    bool opening = false;   // errors Qt reports while opening are not a loss
    bool writing = false;   // a failed write inside Output is handled by Output
};

ControlState& MSComm::state() const { return *d; }

MSComm::MSComm(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->port = new QSerialPort(this);

    connect(d->port, &QSerialPort::readyRead, this, [this] {
        Guarded("MSComm readyRead", [&] {
            if (d->rThreshold <= 0 || d->port->bytesAvailable() < d->rThreshold)
                return;
            d->commEvent = kEvReceive;
            emit OnComm();
        });
    });

    // The send notification, once every byte is with the driver.
    connect(d->port, &QSerialPort::bytesWritten, this, [this](qint64) {
        Guarded("MSComm bytesWritten", [&] {
            if (d->sThreshold > 0 && d->port->bytesToWrite() == 0) {
                d->commEvent = kEvSend;
                emit OnComm();
            }
        });
    });

    // Guard: a vanished device makes Qt repeat these errors in a tight loop until the
    // port is closed: close at the first one, then report, queued.
    connect(d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        Guarded("MSComm errorOccurred", [&] {
            if (d->opening || d->writing || !IsDeviceLoss(e) || !d->port->isOpen())
                return;
            loseDevice(d->port->errorString());
        });
    });
}

MSComm::~MSComm()
{
    Guarded("~MSComm", [&] {
        if (d->port->isOpen())
            d->port->close();
    });
}

void MSComm::closePort()
{
    d->opening = false;
    if (d->port->isOpen())
        d->port->close();
}

void MSComm::setOutBufferSize(int) {}
void MSComm::setInBufferSize(int) {}
void MSComm::setInputMode(int) {}

void MSComm::setInBufferCount(int n)
{
    if (n == 0 && d->port->isOpen())
        d->port->clear(QSerialPort::Input);
}

int MSComm::openPort()
{
    const auto target = d->openTarget(d->port->isOpen());
    if (!target)
        return d->lastError;
    const QString& device = target->device;
    const QString& where = target->where;
    const LineSettings& line = target->line;

    // Guard: the device is looked at first, and held while Qt opens it: Qt's own
    // error cannot tell a missing device from a held one.
    platform::DeviceLook look(device);
    if (const OpenVerdict v = DiagnoseOpen(look.facts, where); v.error != kErrNone)
        return d->fail(v.error, where, v.detail);
    if (const QString why = platform::UnsupportedSettings(line); !why.isEmpty())
        return d->failSettings(where, why);

    d->port->setPortName(device);
    d->port->setBaudRate(line.baud);
    d->port->setParity(ToQt(line.parity));
    d->port->setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    d->port->setStopBits(ToQt(line.stopBits));

    d->opening = true;
    const bool ok = d->port->open(QIODevice::ReadWrite);
    d->opening = false;
    if (ok) {
        d->opened(device);
        return kErrNone;
    }
    look.afterQtFailure(*d->port);
    if (d->port->isOpen())
        d->port->close();
    const OpenVerdict v = DiagnoseOpen(look.facts, where);
    return d->fail(v.error != kErrNone ? v.error : kErrOther, where, v.detail);
}

bool MSComm::portOpen() const { return d->port->isOpen(); }

bool MSComm::waitForInput(int timeoutMs)
{
    return Guarded("MSComm::waitForInput", false, [&] {
        if (!d->port->isOpen())
            return false;
        if (d->port->bytesAvailable() > 0)
            return true;
        // Serves only this port's notifiers; a lost device shows as an error,
        // which closes the port through errorOccurred before this returns.
        const bool ready = d->port->waitForReadyRead(timeoutMs < 0 ? 0 : timeoutMs);
        return ready && d->port->isOpen() && d->port->bytesAvailable() > 0;
    });
}

bool MSComm::Output(const QByteArray& bytes)
{
    return Guarded("MSComm::Output", false, [&] {
        if (!d->port->isOpen())
            return false;
        if (bytes.isEmpty())
            return true;
        // Earlier bytes still queued in Qt's buffer go first, and bytes the
        // driver cannot take now wait there too: Qt sends them as the driver
        // takes them. Flushing into a full driver buffer would fail as a
        // write error and close a port that is only slow.
        if (d->port->bytesToWrite() > 0 || !platform::DriverTakesBytesNow(d->port->handle()))
            return d->port->write(bytes) == bytes.size();

        // flush() writes at once: the bytes are with the driver when Output
        // returns, without waiting for the event loop. What the driver does
        // not take stays queued in Qt's buffer and follows.
        d->writing = true;
        const bool written = d->port->write(bytes) == bytes.size() && d->port->flush();
        d->writing = false;
        if (!written) {
            loseDevice(QStringLiteral("write failed: %1").arg(d->port->errorString()));
            return false;
        }
        return true;
    });
}

QByteArray MSComm::Input()
{
    return Guarded("MSComm::Input", QByteArray(), [&] {
        if (!d->port->isOpen())
            return QByteArray();
        return d->inputLen > 0 ? d->port->read(d->inputLen) : d->port->readAll();
    });
}

bool MSComm::discardInput()
{
    return Guarded("MSComm::discardInput", false, [&] {
        if (!d->port->isOpen())
            return false;
        // Qt's buffer holds only what an earlier read took from the driver;
        // the driver's own buffer is emptied beneath it, without going
        // through QSerialPort::clear, whose failure would count as a lost device.
        d->port->skip(d->port->bytesAvailable());
        return platform::DiscardDriverInput(d->port->handle());
    });
}

}   // namespace comlink
