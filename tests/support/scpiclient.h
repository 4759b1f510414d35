// SPDX-License-Identifier: GPL-3.0-or-later
// ScpiClient: a blocking line client of the SCPI server on the loopback, as
// the Linux and the Windows tests talk to psuctl serve.
//
//   ScpiClient c;
//   QVERIFY(c.connectTo(port));
//   QCOMPARE(c.query("MEAS:VOLT?"), QStringLiteral("12.00"));
#pragma once

#include "tests/support/linereader.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

class ScpiClient {
public:
    static constexpr int kTimeoutMs = 10000;
    static inline const QString kNoError = QStringLiteral(R"(0,"No error")");

    bool connectTo(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
    {
        socket_.connectToHost(host, port);
        return socket_.waitForConnected(kTimeoutMs);
    }
    void send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        while (socket_.bytesToWrite() > 0)
            if (!socket_.waitForBytesWritten(kTimeoutMs))
                break;
    }
    void sendLine(const QString& line) { send(line.toUtf8() + '\n'); }
    // The next answer line without its LF; a null string on timeout or close.
    QString readLine(int timeoutMs = kTimeoutMs) { return ReadLineWithin(socket_, timeoutMs); }
    QString query(const QString& line)
    {
        sendLine(line);
        return readLine();
    }
    // Waits until every earlier line of this client has run.
    bool sync() { return query(QStringLiteral("*OPC?")) == u"1"; }
    QStringList drainErrors()
    {
        QStringList out;
        for (int i = 0; i < 20; ++i) {
            const QString e = query(QStringLiteral("SYST:ERR?"));
            if (e == kNoError || e.isNull())
                break;
            out << e;
        }
        return out;
    }
    // True once the server has closed the connection.
    bool waitClosed(int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (socket_.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket_.waitForReadyRead(50);
            socket_.readAll();
        }
        return socket_.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket& socket() { return socket_; }
    // "127.0.0.1:PORT" as the server sees this client.
    QString peerText() const { return QStringLiteral("127.0.0.1:%1").arg(socket_.localPort()); }

private:
    QTcpSocket socket_;
};
