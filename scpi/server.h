// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI server of `psuctl serve`: a raw TCP socket, one command line per
// LF (CR LF accepted), each answer ended by LF, as VISA's
// TCPIP::host::port::SOCKET resources expect.
//
// Up to kMaxClients connections at once. When all places are taken, the
// client idle longest (nothing received from it, and no line of it waiting)
// is dropped to make room for a new one; only when every client has lines
// waiting is the newcomer closed at connect. A connection stays for as long
// as its client keeps it, unless an idle time is set (setIdleTimeoutMs):
// then a client that sends nothing for that long is dropped too. A first
// line that is an HTTP request line (a browser, curl) is answered with an
// HTTP 400 and the connection closed; nothing of it runs or reaches the
// error queue.
// Each client's lines wait in a queue of their own, parsed as they arrive,
// and run one at a time per client, in its order. A line that needs the
// serial line takes it in turn: one line of one client at a time, the clients
// in turn, so one client's backlog delays another's next line by at most a
// line of each waiting client. A line none of whose commands needs the line
// (LineUse::OffLine: *IDN?, *STB?, SYST:ERR?, the status registers,
// INST:...) runs as soon as its client's earlier line has ended, also while
// another client's request is on the line: such a query is answered at once
// instead of behind the module's round trip. Each answer goes to its asker;
// the instrument (its error queue and status) is one for all connections,
// the selected channel is each connection's own. The background poll reads
// the channels in turn, each once per poll period (setPollMs, by default the
// window's acquisition period; with 0 only a channel with a protection on,
// every Instrument::kProtectionPollMs), one read at a time and only while no
// client's line holds or waits for the serial line, so that it costs a
// client's line at most the one read under way; a protected channel skipped
// for two rounds is read all the same. Nothing waits inside the server: a line that waits for the
// module is a suspended coroutine, and the event loop runs on. The server
// never waits for a client either: an idle or half-open one blocks nobody. What one client may cost is bounded: a line longer than
// kMaxLineBytes is discarded with -363 (the connection stays), at most
// kMaxQueuedLines of its lines wait (then it is no longer read, and TCP holds
// it back), and a client that does not read its answers is dropped once more
// than kMaxPendingOutput bytes wait for it. A peer that vanished without
// closing is found by TCP keep-alive and its place freed. Every refusal and
// drop is signalled with the peer's address and why.
#pragma once

#include "scpi/commands.h"
#include "scpi/instrument.h"
#include "scpi/task.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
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
    static constexpr qint64 kDefaultIdleTimeoutMs = 0;   // never: a connection stays while its client keeps it
    static constexpr int kDefaultPollMs = Instrument::kProtectionPollMs;
    // How long an HTTP client has to take the 400 before its connection is cut.
    static constexpr int kHttpLingerMs = 5000;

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
    // The background poll's period: every channel read once in it; 0: only
    // the channels with a protection on, every Instrument::kProtectionPollMs.
    void setPollMs(int ms);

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
        ParsedLine line;
        bool overrun = false;   // stands for a discarded line: -363
        bool needsLine() const { return !overrun && line.needsLine; }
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
    // The one turn body: the first line of each client whose earlier line
    // has ended, when it needs no serial line or when the line is free.
    void runNext();
    // Starts the client's first line.
    void startLine(Client& c);
    // The end of a line: its answer to its client, the client's next turn.
    void lineDone(quint64 id, bool heldLine, std::optional<std::string> answer);
    // Takes the client's turn again when it has lines left (and no turn yet).
    void requeue(Client& c);
    // One read of the background poll, when the line is free for it.
    void pollTick();
    // The channels the poll reads.
    std::vector<std::size_t> polledChannels() const;
    // Some client's next line needs the serial line and waits for it.
    bool lineWanted() const;
    // A browser's request: a 400, then the connection closes once it is written.
    void refuseHttp(Client& c);
    void onIdleTimeout(quint64 id);
    void onClientGone(quint64 id);
    void drop(Client& c, const QString& why);
    void finishIfDone(quint64 id);
    // finishIfDone on a later turn.
    void finishLater(quint64 id);
    bool isIdle(const Client& c) const;
    // Starts or stops the protection poll as the instrument wants it.
    void updatePolling();

    Instrument& instrument_;
    QTcpServer* server_;
    QTimer* poll_;
    QTimer* next_;   // runNext on the next turn of the event loop
    std::map<quint64, std::unique_ptr<Client>> clients_;
    std::deque<quint64> turns_;   // clients with lines waiting, in the order they are served
    quint64 nextId_ = 1;
    quint64 lineHolder_ = 0;   // the client whose line holds the serial line (0: none)
    Task<> pollTask_;          // the protection poll's reads
    qint64 idleTimeoutMs_ = kDefaultIdleTimeoutMs;
    int pollMs_ = kDefaultPollMs;
    std::size_t pollNext_ = 0;      // the poll's next channel, round and round
    std::size_t pollSkipped_ = 0;   // ticks skipped in a row because clients wanted the line
    QElapsedTimer clock_;
};

}   // namespace scpi
