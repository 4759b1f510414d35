// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/httpserver.h"

#include "scpi/lan/linerunner.h"
#include "scpi/lan/pages.h"
#include "scpi/parser.h"
#include "scpi/server.h"
#include "scpi/session.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <regex>

// The pages are a resource of this static library: the program that links it registers them here.
static void initLanResources() { Q_INIT_RESOURCE(lan); }

namespace lan {

namespace {

constexpr char kSecurityHeaders[] =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n"
    "Cache-Control: no-store\r\n";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTokenHeader[] = "x-psu-token";

struct Asset {
    std::string_view path;
    const char* resource;
    std::string_view type;
};
constexpr Asset kAssets[] = {
    {"/live", ":/lan/live.html", kHtml},
    {"/static/live.js", ":/lan/live.js", "text/javascript; charset=utf-8"},
    {"/static/lan.css", ":/lan/lan.css", "text/css; charset=utf-8"},
};

std::string json(bool ok, std::string_view what)
{
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"message\":\"" + EscapeJson(what) + "\"}";
}

// A setpoint as a person types it: up to two digits, a point and two decimals. Nothing else reaches a SCPI line.
bool setpointText(const std::string& v)
{
    static const std::regex pattern("^[0-9]{1,2}(\\.[0-9]{1,2})?$");
    return std::regex_match(v, pattern);
}

}   // namespace

struct HttpServer::Conn {
    quint64 id = 0;
    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr;   // the head's deadline, then the idle time; a child of the socket
    QString peer;
    QHostAddress address;
    http::Parser parser;
    bool stream = false;
    bool busy = false;   // a control runs: its answer comes later
    bool closing = false;
    bool headOnly = false;   // a HEAD request: the answer's head alone
};

HttpServer::HttpServer(SnapshotSource snapshot, std::shared_ptr<scpi::Session> session, LineRunner& runner,
                       QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)), session_(std::move(session)), runner_(runner),
      server_(new QTcpServer(this)), events_(new QTimer(this)), heartbeat_(new QTimer(this))
{
    initLanResources();
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    events_->setSingleShot(true);
    events_->setInterval(kMinEventGapMs);
    connect(events_, &QTimer::timeout, this, &HttpServer::sendEvents);
    heartbeat_->setInterval(kHeartbeatMs);
    connect(heartbeat_, &QTimer::timeout, this, [this] {
        for (auto& [id, c] : conns_)
            if (c->stream)
                c->socket->write(": still here\n\n");
    });
    heartbeat_->start();
}

HttpServer::~HttpServer()
{
    for (auto& [id, c] : conns_) {
        c->socket->disconnect(this);
        delete c->socket;
    }
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }
QString HttpServer::errorString() const { return server_->errorString(); }
quint16 HttpServer::serverPort() const { return server_->serverPort(); }

int HttpServer::clientCount() const { return int(conns_.size()); }

void HttpServer::onNewConnection()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        const int fromPeer = int(
            std::count_if(conns_.begin(), conns_.end(), [&](const auto& kv) { return kv.second->address == peer; }));
        if (int(conns_.size()) >= kMaxConnections || fromPeer >= kMaxPerPeer) {
            // Guard: one address cannot take every place.
            const QString text = scpi::Server::peerText(*socket);
            socket->abort();
            socket->deleteLater();
            emit clientDropped(text,
                               fromPeer >= kMaxPerPeer
                                   ? QStringLiteral("%1 connections from its address already").arg(kMaxPerPeer)
                                   : QStringLiteral("all %1 places are taken").arg(kMaxConnections));
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->id = nextId_++;
        c->socket = socket;
        c->peer = scpi::Server::peerText(*socket);
        c->address = peer;
        socket->setReadBufferSize(kReadChunk * 4);
        c->timer = new QTimer(socket);
        c->timer->setSingleShot(true);
        const quint64 id = c->id;
        // Guard: a request must arrive whole in kHeadTimeoutMs; a slow one loses its place.
        connect(c->timer, &QTimer::timeout, this, [this, id] {
            const auto it = conns_.find(id);
            if (it != conns_.end() && !it->second->stream && !it->second->busy)
                drop(*it->second,
                     it->second->parser.held() ? QStringLiteral("its request did not arrive in time")
                                               : QStringLiteral("idle"));
        });
        c->timer->start(kHeadTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadyRead(id); });
        // Queued: a close inside our own call ends the connection after that call.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, id] { finish(id); }, Qt::QueuedConnection);
        conns_.emplace(id, std::move(c));
    }
}

void HttpServer::onReadyRead(quint64 id)
{
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    Conn& c = *it->second;
    while (!c.closing && !c.busy && c.socket->bytesAvailable() > 0) {
        if (c.stream) {   // a stream's client has nothing more to say
            c.socket->read(kReadChunk);
            continue;
        }
        const QByteArray in = c.socket->peek(kReadChunk);
        std::size_t used = 0;
        const auto state = c.parser.feed(std::string_view(in.constData(), std::size_t(in.size())), used);
        c.socket->skip(qint64(used));
        if (state == http::Parser::State::Error) {
            const int status = c.parser.errorStatus();
            respond(c, status, kJson, json(false, http::ReasonPhrase(status)), true);
            return;
        }
        if (state == http::Parser::State::NeedMore) {
            if (used == 0)
                return;
            continue;
        }
        const http::Request r = c.parser.take();
        c.timer->start(kHeadTimeoutMs);
        serve(c, r);
        if (!conns_.count(id))
            return;
    }
}

// The address a client reached this server at, as a Host names it: an IPv4-mapped address as IPv4.
static QString reachedAt(const QTcpSocket& socket)
{
    QHostAddress a = socket.localAddress();
    bool v4 = false;
    const quint32 ipv4 = a.toIPv4Address(&v4);
    if (v4)
        a = QHostAddress(ipv4);
    return a.toString();
}

bool HttpServer::hostAllowed(const Conn& c, const http::Request& r) const
{
    const auto host = r.field("host");
    if (!host)
        return r.minorVersion == 0;   // HTTP/1.0 without Host: nothing to rebind
    // This server's names, and the address the client connected to (no interface list needed).
    std::vector<std::string> names = names_;
    for (const char* n : {"localhost", "127.0.0.1", "::1"})
        names.push_back(n);
    names.push_back(reachedAt(*c.socket).toStdString());
    return http::HostAllowed(*host, names, server_->serverPort());
}

Identity HttpServer::identityFor(const Conn& c) const
{
    // The pages name the address the client reached, wherever the server listens.
    Identity id = identity_;
    id.address = reachedAt(*c.socket).toStdString();
    return id;
}

void HttpServer::serve(Conn& c, const http::Request& r)
{
    const bool close = !r.keepAlive();
    c.headOnly = r.method == "HEAD";
    if (!hostAllowed(c, r)) {
        // Guard: a page of another site whose name was turned to this address reaches nothing here.
        respond(c, 421, kJson, json(false, "this server does not answer to that Host"), true);
        return;
    }
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (r.path == "/api/control") {
        if (r.method != "POST") {
            respond(c, 405, kJson, json(false, "POST only"), close, "Allow: POST\r\n");
            return;
        }
        control(c, r);
        return;
    }
    if (!get) {
        respond(c, 405, kJson, json(false, "GET only"), close, "Allow: GET, HEAD\r\n");
        return;
    }
    if (r.path == "/") {
        respond(c, 200, kHtml, RenderWelcome(identityFor(c), snapshot_()), close);
    } else if (r.path == "/lxi/identification") {
        respond(c, 200, "text/xml; charset=utf-8", RenderIdentification(identityFor(c), snapshot_()), close);
    } else if (r.path.rfind("/lxi/identification/", 0) == 0) {
        const ServerSnapshot s = snapshot_();
        const std::string name = r.path.substr(std::string_view("/lxi/identification/").size());
        const auto ch = std::find_if(s.channels.begin(), s.channels.end(),
                                     [&](const ChannelSnapshot& x) { return x.name == name; });
        if (ch == s.channels.end())
            respond(c, 404, kJson, json(false, "no such channel"), close);
        else
            respond(c, 200, "text/xml; charset=utf-8", RenderChannelIdentification(identityFor(c), *ch), close);
    } else if (r.path == "/metrics") {
        respond(c, 200, kMetricsType, RenderMetrics(snapshot_()), close);
    } else if (r.path == "/api/state") {
        respond(c, 200, kJson, RenderStateJson(snapshot_()), close);
    } else if (r.path == "/events" && !c.headOnly) {
        startStream(c);
    } else if (r.path == "/favicon.ico") {
        respond(c, 204, kJson, {}, close);
    } else {
        const auto asset = std::find_if(std::begin(kAssets), std::end(kAssets),
                                        [&](const Asset& a) { return a.path == r.path; });
        if (asset == std::end(kAssets)) {
            respond(c, 404, kJson, json(false, "not found"), close);
            return;
        }
        QFile f(QString::fromLatin1(asset->resource));
        f.open(QIODevice::ReadOnly);
        respond(c, 200, asset->type, f.readAll().toStdString(), close);
    }
}

void HttpServer::control(Conn& c, const http::Request& r)
{
    const bool close = !r.keepAlive();
    const auto refuse = [&](int status, const QString& why) {
        emit controlRefused(c.peer, why);
        respond(c, status, kJson, json(false, why.toStdString()), close);
    };
    // Guard: nothing from another origin: a browser names it in Origin (or Sec-Fetch-Site); both must say this page.
    if (const auto origin = r.field("origin")) {
        const auto o = http::ParseOrigin(*origin);
        const auto h = http::ParseHostPort(r.field("host").value_or(""));
        const auto portOf = [](const http::HostPort& x) { return x.port.empty() ? std::string("80") : x.port; };
        if (!o || !h || o->host != h->host || portOf(*o) != portOf(*h))
            return refuse(403, QStringLiteral("a control from another origin"));
    }
    if (const auto site = r.field("sec-fetch-site"); site && *site != "same-origin" && *site != "none")
        return refuse(403, QStringLiteral("a control from another site"));
    const auto type = r.field("content-type").value_or("");
    if (type.substr(0, type.find(';')) != "application/x-www-form-urlencoded")
        return refuse(415, QStringLiteral("a control is a form (application/x-www-form-urlencoded)"));
    const std::string presented = std::string(
        r.field(kTokenHeader).value_or(http::FormField(r.body, "token").value_or("")));
    // Guard: compared in constant time; an empty server token lets nothing through.
    if (token_.empty() || !http::ConstantTimeEqual(presented, token_))
        return refuse(403, QStringLiteral("a control without the right token"));
    const std::string channel = http::FormField(r.body, "channel").value_or("1");
    const std::string op = http::FormField(r.body, "op").value_or("");
    const std::string value = http::FormField(r.body, "value").value_or("");
    const ServerSnapshot s = snapshot_();
    if (channel.size() > 3 || channel.empty() || !std::all_of(channel.begin(), channel.end(), ::isdigit)
        || std::stoul(channel) < 1 || std::stoul(channel) > s.channels.size())
        return refuse(400, QStringLiteral("no such channel"));
    std::string line = "INST:NSEL " + channel + ";";
    if ((op == "volt" || op == "curr") && setpointText(value))
        line += (op == "volt" ? "VOLT " : "CURR ") + value;
    else if (op == "output" && (value == "on" || value == "off"))
        line += value == "on" ? "OUTP ON" : "OUTP OFF";
    else if (op == "clear")
        line += "OUTP:PROT:CLE";
    else
        return refuse(400, QStringLiteral("no such control, or a value that is not one"));
    // A failed unit stops the line; the query after it then answers NaN instead of 1.
    line += ";*OPC?";
    c.busy = true;
    c.timer->stop();
    const quint64 id = c.id;
    runner_.run(session_, line, [this, id, close](std::optional<std::string> answer) {
        // On a later turn: an answer at once would otherwise come inside control().
        QTimer::singleShot(0, this, [this, id, close, answer] { controlDone(id, close, answer); });
    });
    publish();
}

void HttpServer::controlDone(quint64 id, bool close, const std::optional<std::string>& answer)
{
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    Conn& conn = *it->second;
    conn.busy = false;
    const bool ok = answer && *answer == "1";
    respond(conn, ok ? 200 : 409, kJson, json(ok, ok ? "done" : "refused by the instrument (SYST:ERR? says why)"),
            close);
    if (conns_.count(id))
        onReadyRead(id);
}

void HttpServer::respond(Conn& c, int status, std::string_view type, const std::string& body, bool close,
                         std::string_view extraHeaders)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(http::ReasonPhrase(status)) + "\r\n";
    head += "Content-Type: ";
    head += type;
    head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    head += kSecurityHeaders;
    head += extraHeaders;
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    c.socket->write(head.data(), qint64(head.size()));
    if (!c.headOnly)
        c.socket->write(body.data(), qint64(body.size()));
    c.headOnly = false;
    if (close) {
        c.closing = true;
        c.socket->disconnectFromHost();
        return;
    }
    c.timer->start(kIdleTimeoutMs);
}

void HttpServer::startStream(Conn& c)
{
    const int streams = int(
        std::count_if(conns_.begin(), conns_.end(), [](const auto& kv) { return kv.second->stream; }));
    if (streams >= kMaxStreams) {
        respond(c, 503, kJson, json(false, "too many live pages open"), true, "Retry-After: 10\r\n");
        return;
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    head += kSecurityHeaders;
    head += "\r\nretry: 2000\n\ndata: " + RenderStateJson(snapshot_()) + "\n\n";
    c.stream = true;
    c.timer->stop();
    c.socket->write(head.data(), qint64(head.size()));
}

void HttpServer::publish()
{
    if (!events_->isActive())
        events_->start();
}

void HttpServer::sendEvents()
{
    std::vector<quint64> slow;
    bool any = false;
    for (auto& [id, c] : conns_)
        any = any || c->stream;
    if (!any)
        return;
    const std::string event = "data: " + RenderStateJson(snapshot_()) + "\n\n";
    for (auto& [id, c] : conns_) {
        if (!c->stream)
            continue;
        c->socket->write(event.data(), qint64(event.size()));
        // Guard: a page that does not read its stream is let go before its backlog grows.
        if (c->socket->bytesToWrite() > kMaxPendingOutput)
            slow.push_back(id);
    }
    for (quint64 id : slow)
        if (const auto it = conns_.find(id); it != conns_.end())
            drop(*it->second, QStringLiteral("it does not read its event stream"));
}

void HttpServer::drop(Conn& c, const QString& why)
{
    const QString peer = c.peer;
    const quint64 id = c.id;
    c.socket->disconnect(this);
    c.socket->abort();
    c.socket->deleteLater();
    conns_.erase(id);
    emit clientDropped(peer, why);
}

void HttpServer::finish(quint64 id)
{
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    it->second->socket->disconnect(this);
    it->second->socket->deleteLater();
    conns_.erase(it);
}

}   // namespace lan
