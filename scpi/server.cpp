// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/server.h"

#include "scpi/instrument.h"
#include "scpi/session.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace scpi {

namespace {

// A peer that vanished without closing (a laptop unplugged from the network)
// would hold one of the few places for good: TCP keep-alive finds it within
// about a minute and a half of silence, and the socket is then closed.
constexpr int kKeepIdleS = 60;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 3;

// Guard: a vanished peer frees its place.
void keepAlive(QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_UNIX   // elsewhere the system's keep-alive times apply
    const auto fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    const int values[][2] = {{TCP_KEEPIDLE, kKeepIdleS}, {TCP_KEEPINTVL, kKeepIntervalS}, {TCP_KEEPCNT, kKeepCount}};
    for (const auto& [option, value] : values)
        ::setsockopt(int(fd), IPPROTO_TCP, option, &value, sizeof value);
#endif
}

// "300", "1.1": seconds as a report gives them.
QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', ms < 10'000 ? 1 : 0); }

}   // namespace

struct Server::Client {
    quint64 id = 0;
    QTcpSocket* socket = nullptr;
    QTimer* idleTimer = nullptr;   // a child of the socket
    QString peer;
    std::unique_ptr<Session> session;
    QByteArray partial;        // input not yet ended by LF
    bool discarding = false;   // inside a line that was too long, until its LF
    std::deque<Job> lines;     // its lines waiting to run
    bool inTurn = false;       // its id is in turns_
    bool running = false;      // a line of its runs (it may wait for the module)
    qint64 lastInputMs = 0;    // when bytes last came from it (or it connected)
    bool ended = false;        // the peer closed: its remaining lines still run
    bool dropped = false;      // we closed it: nothing more of it runs
    bool firstLine = true;     // no line of it has come yet (an HTTP request would be that one)
    bool closing = false;      // its socket says its last words and then deletes itself
};

Server::Server(Instrument& instrument, QObject* parent)
    : QObject(parent), instrument_(instrument), server_(new QTcpServer(this)), poll_(new QTimer(this)),
      next_(new QTimer(this))
{
    // The next turn: a zero timer, which wakes nothing (a posted call would write to the loop's wake-up).
    next_->setSingleShot(true);
    next_->setInterval(0);
    connect(next_, &QTimer::timeout, this, &Server::runNext);
    clock_.start();
    connect(server_, &QTcpServer::newConnection, this, &Server::onNewConnection);
    // Guard: a coarse timer may fire 5 % late; the protection is late enough as it is.
    poll_->setTimerType(Qt::PreciseTimer);
    poll_->setInterval(Instrument::kProtectionPollMs);
    connect(poll_, &QTimer::timeout, this, &Server::pollTick);
    updatePolling();
}

void Server::setPollMs(int ms)
{
    pollMs_ = qMax(0, ms);
    updatePolling();
}

std::vector<std::size_t> Server::polledChannels() const
{
    std::vector<std::size_t> out;
    for (std::size_t ch = 0; ch < instrument_.channelCount(); ++ch)
        if (pollMs_ > 0 || instrument_.channel(ch).protectionOn())
            out.push_back(ch);
    return out;
}

bool Server::lineWanted() const
{
    if (lineHolder_ != 0)
        return true;
    for (const quint64 id : turns_) {
        const auto it = clients_.find(id);
        if (it != clients_.end() && !it->second->lines.empty() && it->second->lines.front().needsLine())
            return true;
    }
    return false;
}

// The poll is an owner of the line's queue like a client, but the last in
// line: it sends a read only while no client's line holds or waits for the
// serial line, so a client's line waits at most for the one poll read on the
// wire; a client whose line comes meanwhile is served next.
void Server::pollTick()
{
    if (pollTask_.valid() && !pollTask_.done())
        return;   // its read is still on its way
    const std::vector<std::size_t> channels = polledChannels();
    if (channels.empty()) {
        updatePolling();
        return;
    }
    const std::size_t ch = channels[pollNext_ % channels.size()];
    // Guard: clients first; but a protected channel is not left unread for more than two rounds.
    const bool overdue = instrument_.channel(ch).protectionOn() && pollSkipped_ >= 2 * channels.size();
    if (lineWanted() && !overdue) {
        ++pollSkipped_;
        return;
    }
    pollSkipped_ = 0;
    ++pollNext_;
    pollTask_ = instrument_.pollChannel(ch);
    if (pollTask_.done())
        updatePolling();
    else
        pollTask_.whenDone([this] { updatePolling(); });
}

void Server::updatePolling()
{
    const std::size_t count = polledChannels().size();
    if (count == 0) {
        poll_->stop();
        return;
    }
    // Each channel once per period: the period shared out between them.
    const int period = pollMs_ > 0 ? pollMs_ : Instrument::kProtectionPollMs;
    const int interval = qMax(1, period / int(count));
    if (poll_->interval() != interval)
        poll_->setInterval(interval);
    if (!poll_->isActive())
        poll_->start();
}

Server::~Server()
{
    pollTask_ = {};
    for (auto& [id, c] : clients_) {
        if (c->closing)
            continue;   // a child of the listening socket, deleting itself
        c->socket->disconnect(this);
        delete c->socket;
    }
}

bool Server::listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }

QString Server::errorString() const { return server_->errorString(); }
QHostAddress Server::serverAddress() const { return server_->serverAddress(); }
quint16 Server::serverPort() const { return server_->serverPort(); }

int Server::clientCount() const
{
    int n = 0;
    for (const auto& [id, c] : clients_)
        n += (c->ended || c->dropped) ? 0 : 1;
    return n;
}

void Server::setIdleTimeoutMs(qint64 ms)
{
    idleTimeoutMs_ = qMax<qint64>(0, ms);
    for (auto& [id, c] : clients_) {
        if (idleTimeoutMs_ > 0)
            c->idleTimer->start(int(idleTimeoutMs_));
        else
            c->idleTimer->stop();
    }
}

QString Server::peerText(const QTcpSocket& socket)
{
    QHostAddress a = socket.peerAddress();
    bool v4 = false;
    const quint32 ipv4 = a.toIPv4Address(&v4);   // also an IPv4-mapped IPv6 address
    if (v4)
        a = QHostAddress(ipv4);
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']' : a.toString();
    return host + u':' + QString::number(socket.peerPort());
}

bool Server::isIdle(const Client& c) const { return !c.ended && !c.dropped && c.lines.empty() && !c.running; }

void Server::onNewConnection()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (clientCount() >= kMaxClients && !makeRoom()) {
            // Guard: every place is held by a client with lines waiting: the newcomer is closed at once.
            const QString peer = peerText(*socket);
            socket->abort();
            socket->deleteLater();
            emit clientRefused(
                peer, QStringLiteral("all %1 places are taken by clients with lines waiting").arg(kMaxClients));
            continue;
        }
        accept(socket);
    }
}

bool Server::makeRoom()
{
    // Guard: half a line and silence must not hold a place for good: the one idle longest goes.
    Client* victim = nullptr;
    for (auto& [id, c] : clients_)
        if (isIdle(*c) && (!victim || c->lastInputMs < victim->lastInputMs))
            victim = c.get();
    if (!victim)
        return false;
    const quint64 id = victim->id;
    drop(*victim,
         QStringLiteral("idle longest (%1 s) when all %2 places were taken, to make room for a new client")
             .arg(seconds(clock_.elapsed() - victim->lastInputMs))
             .arg(kMaxClients));
    finishIfDone(id);
    return true;
}

void Server::accept(QTcpSocket* socket)
{
    auto c = std::make_unique<Client>();
    c->id = nextId_++;
    c->socket = socket;
    c->peer = peerText(*socket);
    c->session = std::make_unique<Session>(instrument_);
    c->lastInputMs = clock_.elapsed();
    // What Qt buffers for a client is bounded; beyond it TCP holds the client back.
    socket->setReadBufferSize(kReadBufferBytes);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferBytes);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    keepAlive(socket);
    const quint64 id = c->id;
    c->idleTimer = new QTimer(socket);
    c->idleTimer->setSingleShot(true);
    connect(c->idleTimer, &QTimer::timeout, this, [this, id] { onIdleTimeout(id); });
    if (idleTimeoutMs_ > 0)
        c->idleTimer->start(int(idleTimeoutMs_));
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadyRead(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { onClientGone(id); });
    const QString peer = c->peer;
    clients_.emplace(id, std::move(c));
    emit clientConnected(peer);
    pump(*clients_.at(id));
}

void Server::onReadyRead(quint64 id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    c.lastInputMs = clock_.elapsed();
    if (idleTimeoutMs_ > 0 && !c.dropped)
        c.idleTimer->start(int(idleTimeoutMs_));
    pump(c);
}

void Server::onIdleTimeout(quint64 id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    if (c.ended || c.dropped)
        return;
    if (!isIdle(c)) {   // waiting for its answers is not idle
        c.idleTimer->start(int(idleTimeoutMs_));
        return;
    }
    // Guard: a client that sends nothing for the idle time gives its place back.
    drop(c, QStringLiteral("idle for %1 s").arg(seconds(clock_.elapsed() - c.lastInputMs)));
    finishIfDone(id);
}

void Server::pump(Client& c)
{
    if (c.dropped)
        return;
    while (qsizetype(c.lines.size()) < kMaxQueuedLines) {   // Guard: then TCP holds the client back
        const qsizetype lf = c.partial.indexOf('\n');
        if (lf >= 0) {
            QByteArray line = c.partial.left(lf);
            c.partial.remove(0, lf + 1);
            if (c.discarding) {   // the end of a line already reported
                c.discarding = false;
                continue;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            // Guard: a browser on the SCPI port: answered as HTTP, nothing in the shared error queue.
            if (std::exchange(c.firstLine, false)
                && IsHttpRequestLine(std::string_view(line.constData(), std::size_t(line.size())))) {
                refuseHttp(c);
                return;
            }
            if (line.size() > kMaxLineBytes)
                enqueue(c, {}, true);
            else
                enqueue(c, std::move(line), false);
            continue;
        }
        // Guard: no LF yet: a line that is already too long is reported once and
        // skipped up to its LF, so it costs no memory however long it runs.
        if (c.partial.size() > kMaxLineBytes + 1) {
            if (!c.discarding)
                enqueue(c, {}, true);
            c.discarding = true;
            c.partial.clear();
            continue;
        }
        if (c.socket->bytesAvailable() > 0) {
            c.partial += c.socket->read(kReadChunk);
            continue;
        }
        // The peer closed after its last line without an LF: the end ends it.
        if (c.ended) {
            if (!c.partial.isEmpty() && !c.discarding) {
                QByteArray line = std::move(c.partial);
                if (line.endsWith('\r'))
                    line.chop(1);
                enqueue(c, std::move(line), false);
            }
            c.partial.clear();
            c.discarding = false;
        }
        break;
    }
}

void Server::enqueue(Client& c, QByteArray line, bool overrun)
{
    // Parsed once, here: what it needs of the line is known before it runs.
    c.lines.push_back(
        {overrun ? ParsedLine{} : ParseLine(std::string_view(line.constData(), std::size_t(line.size()))), overrun});
    if (!c.inTurn) {
        turns_.push_back(c.id);
        c.inTurn = true;
    }
    scheduleNext();
}

void Server::scheduleNext()
{
    if (next_->isActive() || turns_.empty())
        return;
    // One line per turn of the event loop, so every client is read in between.
    next_->start();
}

void Server::runNext()
{
    // What ended since the last turn is let go here, outside every line's code.
    std::vector<quint64> ids;
    for (const auto& [id, c] : clients_)
        ids.push_back(id);
    for (const quint64 id : ids)
        finishIfDone(id);

    const std::vector<quint64> waiting(turns_.begin(), turns_.end());
    for (const quint64 id : waiting) {
        const auto it = clients_.find(id);
        if (it == clients_.end() || it->second->dropped || it->second->lines.empty()) {
            std::erase(turns_, id);   // gone while it waited
            if (it != clients_.end())
                it->second->inTurn = false;
            continue;
        }
        Client& c = *it->second;
        // Guard: a client's lines run in its order: one at a time.
        if (c.running)
            continue;
        // Guard: one line on the serial line at a time; one that needs none goes at once.
        if (c.lines.front().needsLine() && lineHolder_ != 0)
            continue;
        std::erase(turns_, id);
        c.inTurn = false;
        startLine(c);   // may end at once (and take its turn again)
    }
}

void Server::startLine(Client& c)
{
    Job job = std::move(c.lines.front());
    c.lines.pop_front();
    pump(c);   // room for one more of its lines
    const quint64 id = c.id;
    if (job.overrun) {
        instrument_.pushError(err::kInputBufferOverrun);
        lineDone(id, false, std::nullopt);
        return;
    }
    const bool holdsLine = job.line.needsLine;
    if (holdsLine)
        lineHolder_ = id;
    c.running = true;
    c.session->run(std::move(job.line), [this, id, holdsLine](std::optional<std::string> answer) {
        lineDone(id, holdsLine, std::move(answer));
    });
}

void Server::lineDone(quint64 id, bool heldLine, std::optional<std::string> answer)
{
    if (heldLine && lineHolder_ == id)
        lineHolder_ = 0;
    updatePolling();   // the line may have switched a protection on or off
    if (const auto it = clients_.find(id); it != clients_.end()) {
        // Guard: still running while its answer goes out: a write that finds the peer
        // gone closes the socket at once, and the client must not be freed under us.
        Client& c = *it->second;
        if (answer && !c.ended && !c.dropped && c.socket->state() == QAbstractSocket::ConnectedState) {
            QByteArray out = QByteArray::fromStdString(*answer);
            out.append('\n');
            c.socket->write(out);
            c.socket->flush();   // now: the answer leaves before the next turn
            // Guard: a client that does not read is dropped before its answers pile up.
            if (c.socket->bytesToWrite() > kMaxPendingOutput)
                drop(c,
                     QStringLiteral("it does not read its answers (more than %1 KiB wait)")
                         .arg(kMaxPendingOutput / 1024));
        }
        c.running = false;
        if (c.ended || c.dropped)
            finishLater(id);
        requeue(c);   // Guard: one line of this client, then it waits behind every line that came meanwhile
    }
    scheduleNext();   // the next turn, also for the clients whose lines need the line
}

void Server::finishLater(quint64 id)
{
    // Guard: never inside the end of its own line, whose coroutine is still on the stack.
    QTimer::singleShot(0, this, [this, id] { finishIfDone(id); });
}

void Server::requeue(Client& c)
{
    if (!c.dropped && !c.lines.empty() && !c.inTurn) {
        turns_.push_back(c.id);
        c.inTurn = true;
    }
}

void Server::onClientGone(quint64 id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    if (!c.ended && !c.dropped) {
        // A peer that closes is no news; one lost to keep-alive or a reset is.
        if (c.socket->error() == QAbstractSocket::UnknownSocketError
            || c.socket->error() == QAbstractSocket::RemoteHostClosedError)
            emit clientClosed(c.peer);
        else
            emit clientDropped(c.peer, QStringLiteral("connection lost: ") + c.socket->errorString());
    }
    c.ended = true;
    c.idleTimer->stop();
    pump(c);   // what it sent before it closed still runs
    finishIfDone(id);
}

void Server::refuseHttp(Client& c)
{
    c.dropped = true;
    c.closing = true;
    c.lines.clear();
    c.partial.clear();
    c.idleTimer->stop();
    QTcpSocket* socket = c.socket;
    socket->disconnect(this);
    // Whatever else it sends is read and let go, so the close is a FIN and not a reset.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kHttpLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    const std::string answer = HttpBadRequest();
    socket->readAll();
    socket->write(answer.data(), qint64(answer.size()));
    socket->disconnectFromHost();   // once the answer is written
    emit clientRefused(c.peer, QStringLiteral("an HTTP request on the SCPI port, answered 400 Bad Request"));
    finishLater(c.id);
}

void Server::drop(Client& c, const QString& why)
{
    c.dropped = true;
    c.lines.clear();
    c.idleTimer->stop();
    c.socket->disconnect(this);   // no signal of it may come back into us
    c.socket->abort();
    emit clientDropped(c.peer, why);
}

void Server::finishIfDone(quint64 id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    // Guard: a client whose line runs stays while it runs, whatever comes in
    // meanwhile (its close, a drop): it is finished after.
    if (c.running)
        return;
    const bool finished = c.dropped
        || (c.ended && c.lines.empty() && c.partial.isEmpty() && c.socket->bytesAvailable() == 0);
    if (!finished)
        return;
    if (!c.closing) {
        c.idleTimer->stop();
        c.socket->disconnect(this);
        c.socket->deleteLater();
    }
    clients_.erase(it);
}

}   // namespace scpi
