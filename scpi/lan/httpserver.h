// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's web server on its own port: the welcome page, the LXI
// identification document, /metrics, and the live page (HTML, CSS and
// JavaScript inside the program, fed by Server-Sent Events from what the
// line last gave). Everything it shows comes from the snapshot: a page or a
// scrape never puts a frame on the line. Controls (setpoints, output,
// protection clear) go through POST /api/control, only with the token, only
// from the page's own origin; every request must name this server in its
// Host (against DNS rebinding). Every answer carries a strict
// Content-Security-Policy and no CORS header at all.
//
// Bounds: kMaxConnections connections, kMaxPerPeer from one address, the
// request head and body as http::Limits has them, kHeadTimeoutMs for a
// request to arrive whole (a slow client is dropped), kMaxStreams event
// streams, and a client that does not read its stream is dropped once
// kMaxPendingOutput bytes wait for it.
#pragma once

#include "scpi/lan/http.h"
#include "scpi/lan/snapshot.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace scpi {
class Session;
}

namespace lan {

class LineRunner;

class HttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxPerPeer = 8;
    static constexpr int kMaxStreams = 16;
    static constexpr int kHeadTimeoutMs = 5000;
    static constexpr int kIdleTimeoutMs = 30'000;
    static constexpr int kHeartbeatMs = 15'000;
    static constexpr int kMinEventGapMs = 50;
    static constexpr qint64 kMaxPendingOutput = 256 * 1024;
    static constexpr qint64 kReadChunk = 4096;

    using SnapshotSource = std::function<ServerSnapshot()>;

    HttpServer(SnapshotSource snapshot, std::shared_ptr<scpi::Session> session, LineRunner& runner,
               QObject* parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    quint16 serverPort() const;
    int clientCount() const;
    // Where the pages say the instrument is reached.
    void setIdentity(const Identity& id) { identity_ = id; }
    // The control token; empty: controls are refused.
    void setToken(const QString& token) { token_ = token.toStdString(); }
    // Host names a request may name besides the addresses it listens on.
    void setHostNames(std::vector<std::string> names) { names_ = std::move(names); }

public slots:
    // The line gave something new: the streams get it (at most every kMinEventGapMs).
    void publish();

signals:
    void clientDropped(const QString& peer, const QString& why);
    // A control was refused: its reason (no token, wrong origin), for the log.
    void controlRefused(const QString& peer, const QString& why);

private:
    struct Conn;

    void onNewConnection();
    void onReadyRead(quint64 id);
    void serve(Conn& c, const http::Request& r);
    void control(Conn& c, const http::Request& r);
    void controlDone(quint64 id, bool close, const std::optional<std::string>& answer);
    void respond(Conn& c, int status, std::string_view type, const std::string& body, bool close = false,
                 std::string_view extraHeaders = {});
    void startStream(Conn& c);
    void sendEvents();
    void drop(Conn& c, const QString& why);
    void finish(quint64 id);
    bool hostAllowed(const Conn& c, const http::Request& r) const;
    Identity identityFor(const Conn& c) const;

    SnapshotSource snapshot_;
    std::shared_ptr<scpi::Session> session_;
    LineRunner& runner_;
    QTcpServer* server_;
    QTimer* events_;
    QTimer* heartbeat_;
    Identity identity_;
    std::string token_;
    std::vector<std::string> names_;
    std::map<quint64, std::unique_ptr<Conn>> conns_;
    quint64 nextId_ = 1;
};

}   // namespace lan
