// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/server.h"

#include "scpi/session.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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

} // namespace

struct Server::Client {
    quint64 id = 0;
    QTcpSocket* socket = nullptr;
    std::unique_ptr<Session> session;
    QByteArray partial;        // input not yet ended by LF
    bool discarding = false;   // inside a line that was too long, until its LF
    int queued = 0;            // its jobs waiting in the queue
    bool ended = false;        // the peer closed: its remaining lines still run
    bool dropped = false;      // we closed it: nothing more of it runs
};

Server::Server(ModuleLink& link, std::uint8_t address, std::string version, QObject* parent)
    : QObject(parent), link_(link), address_(address), version_(std::move(version)),
      server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

Server::~Server()
{
    for (auto& [id, c] : clients_) {
        c->socket->disconnect(this);
        delete c->socket;
    }
}

bool Server::listen(const QHostAddress& address, quint16 port)
{
    // Keep the kernel's backlog short: a refused client hears so at once.
    return server_->listen(address, port);
}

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

void Server::onNewConnection()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (clientCount() >= kMaxClients) {   // Guard: one more is closed at once
            socket->abort();
            socket->deleteLater();
            emit clientRefused();
            continue;
        }
        auto c = std::make_unique<Client>();
        c->id = nextId_++;
        c->socket = socket;
        c->session = std::make_unique<Session>(link_, address_, version_);
        // What Qt buffers for a client is bounded; beyond it TCP holds the client back.
        socket->setReadBufferSize(kReadBufferBytes);
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferBytes);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        keepAlive(socket);
        const quint64 id = c->id;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (auto it = clients_.find(id); it != clients_.end())
                pump(*it->second);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { onClientGone(id); });
        clients_.emplace(id, std::move(c));
        emit clientConnected();
        pump(*clients_.at(id));
    }
}

void Server::pump(Client& c)
{
    if (c.dropped)
        return;
    while (c.queued < kMaxQueuedLines) {   // Guard: then TCP holds the client back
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
    ++c.queued;
    queue_.push_back({c.id, std::move(line), overrun});
    scheduleNext();
}

void Server::scheduleNext()
{
    if (scheduled_ || queue_.empty())
        return;
    scheduled_ = true;
    // One line per turn of the event loop, so every client is read in between.
    QTimer::singleShot(0, this, &Server::runNext);
}

void Server::runNext()
{
    scheduled_ = false;
    if (queue_.empty())
        return;
    const Job job = std::move(queue_.front());
    queue_.pop_front();
    const auto it = clients_.find(job.client);
    if (it != clients_.end()) {
        Client& c = *it->second;
        --c.queued;
        if (!c.dropped) {
            if (job.overrun) {
                c.session->errors().push(err::kInputBufferOverrun);
            } else if (const auto answer = c.session->execute(
                           std::string_view(job.line.constData(), std::size_t(job.line.size())))) {
                if (!c.ended && c.socket->state() == QAbstractSocket::ConnectedState) {
                    QByteArray out = QByteArray::fromStdString(*answer);
                    out.append('\n');
                    c.socket->write(out);
                    // Guard: a client that does not read is dropped before its answers pile up.
                    if (c.socket->bytesToWrite() > kMaxPendingOutput)
                        drop(c, QStringLiteral("it does not read its answers"));
                }
            }
            pump(c);
        }
        finishIfDone(job.client);
    }
    scheduleNext();
}

void Server::onClientGone(quint64 id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    if (!c.ended && !c.dropped)
        emit clientDropped(QStringLiteral("closed by the client"));
    c.ended = true;
    pump(c);   // what it sent before it closed still runs
    finishIfDone(id);
}

void Server::drop(Client& c, const QString& why)
{
    c.dropped = true;
    c.socket->disconnect(this);   // no signal of it may come back into us
    c.socket->abort();
    emit clientDropped(why);
}

void Server::finishIfDone(quint64 id)
{
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    const bool finished = c.dropped || (c.ended && c.queued == 0 && c.partial.isEmpty() &&
                                        c.socket->bytesAvailable() == 0);
    if (!finished || c.queued > 0)
        return;
    c.socket->disconnect(this);
    c.socket->deleteLater();
    clients_.erase(it);
}

} // namespace scpi
