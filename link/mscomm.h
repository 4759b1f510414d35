// SPDX-License-Identifier: GPL-3.0-or-later
// MSComm: the serial control the panel talks through, on QSerialPort.
// It offers the properties the panel sets before opening, the open state
// with error numbers, Output/Input, CommEvent and an OnComm notification on
// the thread that owns it. No exception ever leaves it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace comlink {

struct ControlState;

class MSComm : public QObject {
    Q_OBJECT
public:
    // Error numbers of setPortOpen(true).
    static constexpr int kErrNone = 0;
    static constexpr int kErrNoSuchPort = 8002;        // device does not exist
    static constexpr int kErrPortAlreadyOpen = 8005;   // held by another program
    static constexpr int kErrOther = 8015;             // anything else

    // CommEvent codes.
    static constexpr int kEvSend = 1;
    static constexpr int kEvReceive = 2;

    // Starts with the platform control's values: COM1, "9600,N,8,1",
    // thresholds 0 (no notifications).
    explicit MSComm(QObject* parent = nullptr);
    ~MSComm() override;

    void setCommPort(int port);
    int commPort() const;
    // Kept for the window's OpenPort, which sets them as the platform control
    // has them. The buffer sizes are a hint to the Windows driver (SetupComm)
    // and inert on QSerialPort, whose buffers grow as needed; the input mode
    // is inert: the line is read as raw bytes.
    void setOutBufferSize(int n);
    void setInBufferSize(int n);
    void setInputMode(int mode);
    void setInputLen(int n);        // 0: Input() takes every waiting byte
    void setInBufferCount(int n);   // 0: discard what is waiting
    void setSThreshold(int n);
    void setRThreshold(int n);   // 1: OnComm(2) as soon as one byte waits
    // "9600,N,8,1". A text that does not parse is refused, as the platform
    // control refuses it: settings() keeps the last good text, and the next
    // setPortOpen(true) fails with kErrOther naming the refused text (once;
    // a later open uses the last good settings).
    void setSettings(const QString& settings);
    QString settings() const;

    // Opens or closes the port. Returns kErrNone or an error number, and
    // leaves a readable reason in lastErrorText(). Closing never fails.
    int setPortOpen(bool open);
    bool portOpen() const;
    int lastError() const;
    // "COM1 (/dev/ttyUSB0): no such device": for logs and the window's details.
    QString lastErrorText() const;
    // The same without the device ("no such device"), for a program that
    // names the device itself. Also after a loss (Disconnected).
    QString lastErrorDetail() const;
    // The last open failed on the line settings (setSettings refused them,
    // or this platform's driver cannot take them).
    bool lastErrorIsSettings() const;
    // The device the port number stands for (see deviceassignment.h), or the one
    // given to setDevice.
    QString deviceName() const;
    // Opens this device instead of the one the port number stands for (a
    // program told a path on its command line); an empty name goes back to
    // the port number. Messages then name the device alone. The window
    // never calls it.
    void setDevice(const QString& device);

    // Blocks until bytes are waiting, the port is lost or timeoutMs has
    // passed, for programs without an event loop. No event loop runs
    // meanwhile: no other signal of the program is handled in between.
    // True when bytes are waiting; false on timeout or when the port is
    // closed (then portOpen() is false and Disconnected is queued).
    bool waitForInput(int timeoutMs);

    // Hands every byte to the driver before it returns (QSerialPort::write,
    // then flush()); bytes still queued from an earlier call go first. False
    // (and the port closed, Disconnected queued) when the write fails.
    bool Output(const QByteArray& bytes);
    // Every byte waiting, at once; empty when none.
    QByteArray Input();
    // Drops every received byte not yet read: Qt's buffer and the driver's
    // (Unix: tcflush(TCIFLUSH); Windows: PurgeComm(PURGE_RXCLEAR)), so that
    // what Input() returns next arrived after this call. For a program that
    // reads outside an event loop, where a late reply to an earlier request
    // waits in the driver. False when the port is closed or the driver
    // refused.
    bool discardInput();
    int CommEvent() const;

signals:
    // CommEvent() tells why: kEvReceive when bytes are waiting.
    void OnComm();
    // The device went away (unplugged adapter, far end closed) or a read or
    // write failed. The port is already closed when this arrives, and it
    // arrives once per loss, queued, never from inside a Qt serial signal.
    void Disconnected(const QString& reason);

private:
    // The platform's open, once the state's checks have passed, and its close.
    int openPort();
    void closePort();
    // Closes the port at once and queues Disconnected ("device: detail"), once per open.
    void loseDevice(const QString& detail);

    struct Impl;   // the platform's, a ControlState (link/mscomm_state.h)
    std::unique_ptr<Impl> d;
    ControlState& state() const;
};

}   // namespace comlink
