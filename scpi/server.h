// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI server of `psuctl serve`: a raw TCP socket, one command line per
// LF (CR LF accepted), each answer ended by LF, as VISA's
// TCPIP::host::port::SOCKET resources expect.
//
// Up to kMaxClients connections at once; one more is closed at connect.
// Lines of every client go into one queue and run one at a time on the
// module link, in the order they arrived; each answer goes to its asker,
// and each connection has its own error queue. The server never waits for
// a client: an idle or half-open one blocks nobody. What one client may
// cost is bounded: a line longer than kMaxLineBytes is discarded with -363
// (the connection stays), at most kMaxQueuedLines of its lines wait in the
// queue (then it is no longer read, and TCP holds it back), and a client
// that does not read its answers is dropped once more than
// kMaxPendingOutput bytes wait for it. A peer that vanished without closing
// is found by TCP keep-alive and its place freed.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace scpi {

class ModuleLink;
class Session;

class Server : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 8;
    static constexpr qsizetype kMaxLineBytes = 1024;
    static constexpr int kMaxQueuedLines = 32;
    static constexpr qint64 kMaxPendingOutput = 64 * 1024;
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    static constexpr qint64 kReadChunk = 4096;
    static constexpr int kSocketBufferBytes = 32 * 1024;

    Server(ModuleLink& link, std::uint8_t address, std::string version, QObject* parent = nullptr);
    ~Server() override;

    // False with errorString() when it cannot listen there.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int clientCount() const;

signals:
    // For diagnostics and tests: a connection came, was refused, or went.
    void clientConnected();
    void clientRefused();
    void clientDropped(const QString& why);

private:
    struct Client;
    struct Job {
        quint64 client;
        QByteArray line;
        bool overrun = false;   // stands for a discarded line: -363
    };

    void onNewConnection();
    // Takes whole lines out of the client's input while it may queue more.
    void pump(Client& c);
    void enqueue(Client& c, QByteArray line, bool overrun);
    void scheduleNext();
    void runNext();
    void onClientGone(quint64 id);
    void drop(Client& c, const QString& why);
    void finishIfDone(quint64 id);

    ModuleLink& link_;
    std::uint8_t address_;
    std::string version_;
    QTcpServer* server_;
    std::map<quint64, std::unique_ptr<Client>> clients_;
    std::deque<Job> queue_;
    quint64 nextId_ = 1;
    bool scheduled_ = false;
};

} // namespace scpi
