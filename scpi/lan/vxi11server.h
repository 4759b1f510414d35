// SPDX-License-Identifier: GPL-3.0-or-later
// VXI-11 on TCP for the server's instrument: the core channel on its port
// (found through the portmapper) and the abort channel on another, both
// carrying ONC RPC records into the link logic (vxi11core.h). Each link has
// a SCPI session of its own on the shared instrument (its channel
// selection), so its status byte, error queue and protection are the raw
// socket's; its messages run through the LAN's line runner.
//
// Bounds: kMaxConnections connections (a newcomer beyond them is closed at
// once), records of at most Core::kMaxRecordBytes (a larger claim closes the
// connection before a byte of it is read), one call at a time per
// connection (TCP holds the next one back), and what Qt buffers for a
// connection is kReadBufferBytes.
//
// The interrupt channels (one per core connection, to the address the core
// let through: the connection's own peer) are sockets here: a TCP
// connection made without waiting, or a UDP socket. What such a client
// sends back is read and dropped, at most kIntrBacklogBytes of requests wait
// to be written (a request past them is lost), and a channel that breaks is
// dropped without touching the client's links. Besides the links' own
// calls, the status is looked at on the loop's turn after the instrument says
// it may have changed (a line of any client, a reading, a list or the
// watchdog), while a channel stands.
#pragma once

#include "scpi/lan/oncrpc.h"
#include "scpi/lan/vxi11core.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>

#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace scpi {
class Instrument;
class Session;
}   // namespace scpi

namespace lan {

class LineRunner;

class Vxi11Server : public QObject, private vxi11::Device {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 32;
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    static constexpr qint64 kReadChunk = 4096;
    static constexpr qint64 kIntrBacklogBytes = 4096;

    Vxi11Server(scpi::Instrument& instrument, LineRunner& runner, QObject* parent = nullptr);
    ~Vxi11Server() override;

    // The core channel on port (0: any free one), the abort channel on port + 1 (else any free port).
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return error_; }
    quint16 corePort() const;
    quint16 abortPort() const;
    int clientCount() const;
    std::size_t linkCount() const { return core_.linkCount(); }

signals:
    void clientDropped(const QString& peer, const QString& why);

private:
    struct Conn;
    struct Intr;

    void onNewConnection(QTcpServer* server, vxi11::Core::Channel channel);
    void onReadyRead(vxi11::ConnId id);
    // Takes records out of the connection's input while it has no call waiting.
    void pump(Conn& c);
    void act(Conn& c, const vxi11::Core::Step& step);
    // Every waiting call tried again: after any change.
    void resumeAll();
    void onGone(vxi11::ConnId id);
    void drop(Conn& c, const QString& why);
    // The instrument's status may have changed: the links with SRQ on whose
    // summary rose send their service requests.
    void statusChanged();
    // Does what the core asks for the interrupt channels.
    void runInterrupts();
    void openIntr(const vxi11::Core::Interrupt& what);
    void sendIntr(const vxi11::Core::Interrupt& what);
    void closeIntr(vxi11::ConnId id);
    // The TCP interrupt channel of id failed or broke.
    void intrLost(vxi11::ConnId id, std::uint64_t serial);
    static std::uint32_t peerIpv4(const QTcpSocket& socket);
    std::uint64_t now() const { return std::uint64_t(clock_.elapsed()); }

    // vxi11::Device
    void execute(std::int32_t lid, std::string message) override;
    bool canTrigger() override;
    std::uint8_t statusByte(std::int32_t lid, bool messageAvailable) override;
    void overrun(std::int32_t lid) override;
    void outputLost(std::int32_t lid) override;
    void cleared(std::int32_t lid) override;
    void linkClosed(std::int32_t lid) override;
    std::shared_ptr<scpi::Session> sessionOf(std::int32_t lid);

    scpi::Instrument& instrument_;
    LineRunner& runner_;
    vxi11::Core core_;
    QTcpServer* coreServer_;
    QTcpServer* abortServer_;
    QString error_;
    std::map<vxi11::ConnId, std::unique_ptr<Conn>> conns_;
    std::map<std::int32_t, std::shared_ptr<scpi::Session>> sessions_;
    std::map<vxi11::ConnId, std::unique_ptr<Intr>> intrs_;
    std::uint64_t nextIntrSerial_ = 1;
    QTimer* statusCheck_;
    vxi11::ConnId nextId_ = 1;
    QElapsedTimer clock_;
    bool resuming_ = false;
    bool executing_ = false;   // inside execute(): an answer at once needs no resumeAll()
};

}   // namespace lan
