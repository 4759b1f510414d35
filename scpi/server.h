// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI server of `psuctl serve`: a raw TCP socket, one command line per
// LF (CR LF accepted), each answer ended by LF, as VISA's
// TCPIP::host::port::SOCKET resources expect.
//
// Up to kMaxClients connections at once. When all places are taken, the
// client idle longest (nothing received from it, and no line of it waiting)
// is dropped to make room for a new one; only when every client has lines
// waiting is the newcomer closed at connect. A client that sends nothing for
// the idle time (kDefaultIdleTimeoutMs, setIdleTimeoutMs) is dropped too.
// Each client's lines wait in a queue of their own, and the clients are
// served in turn, one line each, one line at a time on the module link: one
// client's backlog delays another's next line by at most a line of each
// waiting client. Each answer goes to its asker; the instrument (its error
// queue and status) is one for all connections, the selected channel is each
// connection's own. While a request is on the serial line, its wait turns
// the event loop: then the first line of each other waiting client runs if
// none of its commands needs the line (LineUse::OffLine: *IDN?, *STB?,
// SYST:ERR?, the status registers, INST:...), so such a query is answered
// at once instead of behind the module's round trip; every other line waits
// its turn. While a channel has a protection on, the server polls it every
// Instrument::kProtectionPollMs between lines. The server never waits for a client: an idle or half-open
// one blocks nobody. What one client may cost is bounded: a line longer than
// kMaxLineBytes is discarded with -363 (the connection stays), at most
// kMaxQueuedLines of its lines wait (then it is no longer read, and TCP holds
// it back), and a client that does not read its answers is dropped once more
// than kMaxPendingOutput bytes wait for it. A peer that vanished without
// closing is found by TCP keep-alive and its place freed. Every refusal and
// drop is signalled with the peer's address and why.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace scpi {

class Instrument;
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
    static constexpr qint64 kDefaultIdleTimeoutMs = 300'000;   // five minutes

    explicit Server(Instrument& instrument, QObject* parent = nullptr);
    ~Server() override;

    // False with errorString() when it cannot listen there.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int clientCount() const;
    // A client that sends nothing for this long is dropped; 0: never.
    void setIdleTimeoutMs(qint64 ms);

    // "127.0.0.1:40312", "[::1]:40312": a peer as the reports name it.
    static QString peerText(const QTcpSocket& socket);

signals:
    // For diagnostics and tests: a connection came, was refused or dropped
    // by the server, or closed by its peer. peer as peerText gives it.
    void clientConnected(const QString& peer);
    void clientRefused(const QString& peer, const QString& why);
    void clientDropped(const QString& peer, const QString& why);
    void clientClosed(const QString& peer);

private:
    struct Client;
    struct Job {
        QByteArray line;
        bool overrun = false;   // stands for a discarded line: -363
    };

    void onNewConnection();
    // Makes room for a newcomer when all places are taken: false when none can be freed.
    bool makeRoom();
    void accept(QTcpSocket* socket);
    void onReadyRead(quint64 id);
    // Takes whole lines out of the client's input while it may queue more.
    void pump(Client& c);
    void enqueue(Client& c, QByteArray line, bool overrun);
    void scheduleNext();
    void runNext();
    // While a request is on the line: one line of each other client that needs no line.
    void runOffLine();
    // Runs the client's first line and sends its answer.
    void runLine(Client& c);
    // Takes the client's turn again when it has lines left (and no turn yet).
    void requeue(Client& c);
    void pollProtection();
    // The end of a wait for the line: a poll that fell due meanwhile, then
    // the lines that waited for the line are scheduled.
    void leaveLine();
    // Takes in what the system holds for every client but one (the one whose line just ran).
    void readWaitingInput(quint64 except);
    void onIdleTimeout(quint64 id);
    void onClientGone(quint64 id);
    void drop(Client& c, const QString& why);
    void finishIfDone(quint64 id);
    bool isIdle(const Client& c) const;
    // Starts or stops the protection poll as the instrument wants it.
    void updatePolling();

    Instrument& instrument_;
    QTcpServer* server_;
    QTimer* poll_;
    std::map<quint64, std::unique_ptr<Client>> clients_;
    std::deque<quint64> turns_;   // clients with lines waiting, in the order they are served
    quint64 nextId_ = 1;
    bool scheduled_ = false;
    int onLine_ = 0;              // > 0 while a line or the poll may be on the serial line
    quint64 running_ = 0;         // the client whose line runs (0: none); kept until it returns
    bool pollDue_ = false;        // the poll came while a client's line ran: it runs after that line
    qint64 idleTimeoutMs_ = kDefaultIdleTimeoutMs;
    QElapsedTimer clock_;
};

} // namespace scpi
