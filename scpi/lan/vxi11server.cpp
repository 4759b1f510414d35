// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/vxi11server.h"

#include "scpi/commands.h"
#include "scpi/errors.h"
#include "scpi/instrument.h"
#include "scpi/lan/linerunner.h"
#include "scpi/session.h"
#include "scpi/server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace lan {

struct Vxi11Server::Conn {
    vxi11::ConnId id = 0;
    QTcpSocket* socket = nullptr;
    QTimer* wait = nullptr;   // the waiting call's deadline; a child of the socket
    QString peer;
    rpc::RecordReader reader{vxi11::Core::kMaxRecordBytes};
    QByteArray input;   // read from the socket, not yet fed to the reader
    bool gone = false;
};

struct Vxi11Server::Intr {
    QTcpSocket* tcp = nullptr;
    QUdpSocket* udp = nullptr;
    QHostAddress host;
    quint16 port = 0;
    std::uint64_t serial = 0;   // tells this channel's queued signals from an older one's
};

Vxi11Server::Vxi11Server(scpi::Instrument& instrument, LineRunner& runner, QObject* parent)
    : QObject(parent), instrument_(instrument), runner_(runner), core_(*this), coreServer_(new QTcpServer(this)),
      abortServer_(new QTcpServer(this)), statusCheck_(new QTimer(this))
{
    clock_.start();
    // A change of the status is looked at on the loop's next turn, outside the
    // code that made it (a line, a list, a reading): one look for all of a turn.
    statusCheck_->setSingleShot(true);
    statusCheck_->setInterval(0);
    connect(statusCheck_, &QTimer::timeout, this, &Vxi11Server::statusChanged);
    instrument_.setStatusListener([this] {
        if (!intrs_.empty() && !statusCheck_->isActive())
            statusCheck_->start();
    });
    connect(coreServer_, &QTcpServer::newConnection, this,
            [this] { onNewConnection(coreServer_, vxi11::Core::Channel::Core); });
    connect(abortServer_, &QTcpServer::newConnection, this,
            [this] { onNewConnection(abortServer_, vxi11::Core::Channel::Abort); });
}

Vxi11Server::~Vxi11Server()
{
    instrument_.setStatusListener({});
    for (auto& [id, c] : conns_) {
        c->socket->disconnect(this);
        delete c->socket;
    }
    for (auto& [id, i] : intrs_) {
        if (i->tcp)
            i->tcp->disconnect(this);
        delete i->tcp;
        delete i->udp;
    }
}

bool Vxi11Server::listen(const QHostAddress& address, quint16 port)
{
    if (!coreServer_->listen(address, port)) {
        error_ = coreServer_->errorString();
        return false;
    }
    // The abort channel beside a fixed core port (one more rule in a firewall), else any free one.
    const bool beside = port != 0 && port < 65535 && abortServer_->listen(address, quint16(port + 1));
    if (!beside && !abortServer_->listen(address, 0)) {
        error_ = QStringLiteral("abort channel: ") + abortServer_->errorString();
        coreServer_->close();
        return false;
    }
    core_.setAbortPort(abortServer_->serverPort());
    return true;
}

quint16 Vxi11Server::corePort() const { return coreServer_->serverPort(); }
quint16 Vxi11Server::abortPort() const { return abortServer_->serverPort(); }

int Vxi11Server::clientCount() const
{
    int n = 0;
    for (const auto& [id, c] : conns_)
        n += c->gone ? 0 : 1;
    return n;
}

void Vxi11Server::onNewConnection(QTcpServer* server, vxi11::Core::Channel channel)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (clientCount() >= kMaxConnections) {
            // Guard: the places are few and each costs little; a newcomer beyond them is closed at once.
            const QString peer = scpi::Server::peerText(*socket);
            socket->abort();
            socket->deleteLater();
            emit clientDropped(peer, QStringLiteral("all %1 VXI-11 places are taken").arg(kMaxConnections));
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->id = nextId_++;
        c->socket = socket;
        c->peer = scpi::Server::peerText(*socket);
        socket->setReadBufferSize(kReadBufferBytes);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        c->wait = new QTimer(socket);
        c->wait->setSingleShot(true);
        c->wait->setTimerType(Qt::PreciseTimer);
        const vxi11::ConnId id = c->id;
        connect(c->wait, &QTimer::timeout, this, [this] { resumeAll(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadyRead(id); });
        // Queued: a flush inside our own call may find the peer gone; the connection goes after that call.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, id] { onGone(id); }, Qt::QueuedConnection);
        core_.open(id, channel, channel == vxi11::Core::Channel::Core ? peerIpv4(*socket) : 0);
        conns_.emplace(id, std::move(c));
        onReadyRead(id);
    }
}

void Vxi11Server::onReadyRead(vxi11::ConnId id)
{
    const auto it = conns_.find(id);
    if (it == conns_.end() || it->second->gone)
        return;
    pump(*it->second);
}

void Vxi11Server::pump(Conn& c)
{
    while (!c.gone && !core_.waiting(c.id)) {
        if (c.input.isEmpty()) {
            if (c.socket->bytesAvailable() <= 0)
                return;
            c.input = c.socket->read(kReadChunk);
        }
        std::size_t used = 0;
        const auto state = c.reader.feed(
            {reinterpret_cast<const std::uint8_t*>(c.input.constData()), std::size_t(c.input.size())}, used);
        c.input.remove(0, qsizetype(used));
        if (state == rpc::RecordReader::State::Refused) {
            drop(c,
                 QStringLiteral("an RPC record of more than %1 KiB claimed").arg(vxi11::Core::kMaxRecordBytes / 1024));
            return;
        }
        if (state == rpc::RecordReader::State::NeedMore)
            continue;
        const xdr::Bytes record = c.reader.takeRecord();
        act(c, core_.handle(c.id, record, now()));
        resumeAll();   // a lock released, a link gone: others may go on
    }
}

void Vxi11Server::act(Conn& c, const vxi11::Core::Step& step)
{
    switch (step.kind) {
    case vxi11::Core::Step::Kind::Reply: {
        c.wait->stop();
        const xdr::Bytes framed = rpc::Frame(step.reply);
        c.socket->write(reinterpret_cast<const char*>(framed.data()), qint64(framed.size()));
        c.socket->flush();
        break;
    }
    case vxi11::Core::Step::Kind::Wait: {
        const std::uint64_t t = now();
        c.wait->start(int(step.deadlineMs > t ? step.deadlineMs - t : 0));
        break;
    }
    case vxi11::Core::Step::Kind::None: break;
    }
}

void Vxi11Server::resumeAll()
{
    // Guard: a reply sent from here may let its connection's next record run, which resumes again.
    if (resuming_)
        return;
    resuming_ = true;
    bool again = true;
    while (again) {
        again = false;
        for (const vxi11::ConnId id : core_.waitingConnections()) {
            const auto it = conns_.find(id);
            if (it == conns_.end())
                continue;
            const auto step = core_.resume(id, now());
            act(*it->second, step);
            if (step.kind == vxi11::Core::Step::Kind::Reply) {
                resuming_ = false;
                pump(*it->second);
                resuming_ = true;
                again = true;
            }
        }
    }
    resuming_ = false;
    runInterrupts();
}

std::uint32_t Vxi11Server::peerIpv4(const QTcpSocket& socket)
{
    const QHostAddress peer = socket.peerAddress();
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);   // an IPv4 peer, or one mapped into IPv6
    if (ok)
        return v4;
    // A client on ::1 is on this host: its channel is the IPv4 loopback.
    return peer.isLoopback() ? QHostAddress(QHostAddress::LocalHost).toIPv4Address() : 0;
}

void Vxi11Server::statusChanged()
{
    core_.statusChanged();
    runInterrupts();
}

void Vxi11Server::runInterrupts()
{
    for (const auto& what : core_.takeInterrupts()) {
        switch (what.kind) {
        case vxi11::Core::Interrupt::Kind::Open: openIntr(what); break;
        case vxi11::Core::Interrupt::Kind::Send: sendIntr(what); break;
        case vxi11::Core::Interrupt::Kind::Close: closeIntr(what.conn); break;
        }
    }
}

void Vxi11Server::openIntr(const vxi11::Core::Interrupt& what)
{
    auto i = std::make_unique<Intr>();
    i->host = QHostAddress(what.hostAddr);
    i->port = what.hostPort;
    const vxi11::ConnId id = what.conn;
    const std::uint64_t serial = i->serial = nextIntrSerial_++;
    if (what.udp) {
        i->udp = new QUdpSocket(this);
        QUdpSocket* udp = i->udp;
        // Whatever comes back is dropped.
        connect(udp, &QUdpSocket::readyRead, this, [udp] {
            for (int k = 0; k < 64 && udp->hasPendingDatagrams(); ++k)
                udp->readDatagram(nullptr, 0);
        });
    } else {
        i->tcp = new QTcpSocket(this);
        QTcpSocket* tcp = i->tcp;
        tcp->setReadBufferSize(kReadChunk);
        connect(tcp, &QTcpSocket::connected, this, [this, id] {
            core_.interruptUp(id);
            resumeAll();
        });
        connect(tcp, &QTcpSocket::readyRead, this, [tcp] { tcp->skip(tcp->bytesAvailable()); });
        // Queued: the error of a connect or a write comes out of our own calls.
        connect(
            tcp, &QTcpSocket::errorOccurred, this, [this, id, serial] { intrLost(id, serial); }, Qt::QueuedConnection);
        connect(
            tcp, &QTcpSocket::disconnected, this, [this, id, serial] { intrLost(id, serial); }, Qt::QueuedConnection);
        tcp->connectToHost(i->host, i->port);   // returns at once; the core's wait bounds it
    }
    intrs_[id] = std::move(i);
}

void Vxi11Server::sendIntr(const vxi11::Core::Interrupt& what)
{
    const auto it = intrs_.find(what.conn);
    if (it == intrs_.end())
        return;
    Intr& i = *it->second;
    if (i.udp) {
        i.udp->writeDatagram(reinterpret_cast<const char*>(what.record.data()), qint64(what.record.size()), i.host,
                             i.port);
        return;
    }
    const xdr::Bytes framed = rpc::Frame(what.record);
    // Guard: a client that takes nothing keeps at most kIntrBacklogBytes here; later requests are lost.
    if (i.tcp->bytesToWrite() + qint64(framed.size()) > kIntrBacklogBytes)
        return;
    i.tcp->write(reinterpret_cast<const char*>(framed.data()), qint64(framed.size()));
}

void Vxi11Server::closeIntr(vxi11::ConnId id)
{
    const auto it = intrs_.find(id);
    if (it == intrs_.end())
        return;
    if (QTcpSocket* tcp = it->second->tcp) {
        tcp->disconnect(this);
        tcp->abort();
        tcp->deleteLater();
    }
    if (it->second->udp)
        it->second->udp->deleteLater();
    intrs_.erase(it);
}

void Vxi11Server::intrLost(vxi11::ConnId id, std::uint64_t serial)
{
    const auto it = intrs_.find(id);
    if (it == intrs_.end() || it->second->serial != serial || !it->second->tcp)
        return;
    closeIntr(id);
    core_.interruptLost(id);
    resumeAll();   // a create_intr_chan waiting for this connect fails now
}

void Vxi11Server::onGone(vxi11::ConnId id)
{
    const auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    Conn& c = *it->second;
    c.gone = true;
    core_.close(id);
    c.socket->disconnect(this);
    c.socket->deleteLater();
    conns_.erase(it);
    resumeAll();
}

void Vxi11Server::drop(Conn& c, const QString& why)
{
    const QString peer = c.peer;
    const vxi11::ConnId id = c.id;
    c.gone = true;
    c.socket->disconnect(this);
    c.socket->abort();
    emit clientDropped(peer, why);
    core_.close(id);
    c.socket->deleteLater();
    conns_.erase(id);
    // Guard: called from pump(): the caller returns at once.
    QTimer::singleShot(0, this, [this] { resumeAll(); });
}

std::shared_ptr<scpi::Session> Vxi11Server::sessionOf(std::int32_t lid)
{
    auto& s = sessions_[lid];
    if (!s)
        s = std::make_shared<scpi::Session>(instrument_);
    return s;
}

void Vxi11Server::execute(std::int32_t lid, std::string message)
{
    // A message may hold several lines: each runs, and their answers make one message.
    auto session = sessionOf(lid);
    auto answers = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t lf = message.find('\n', start);
        if (lf == std::string::npos)
            lf = message.size();
        std::string line = message.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > std::size_t(scpi::Server::kMaxLineBytes))
            instrument_.pushError(scpi::err::kInputBufferOverrun);
        else
            lines.push_back(std::move(line));
        start = lf + 1;
    }
    if (lines.empty()) {
        core_.finished(lid, std::nullopt);
        return;
    }
    const bool outer = !executing_;
    executing_ = true;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const bool last = k + 1 == lines.size();
        runner_.run(session, std::move(lines[k]), [this, lid, answers, last](std::optional<std::string> a) {
            if (a)
                answers->push_back(std::move(*a));
            if (!last)
                return;
            std::optional<std::string> out;
            for (std::size_t i = 0; i < answers->size(); ++i)
                out = (i ? *out + "\n" : std::string()) + (*answers)[i];
            core_.finished(lid, out);
            // Inside the core's own call (an answer at once) the core goes on by itself;
            // later, the calls that wait for this answer are tried again now.
            if (!executing_)
                resumeAll();
        });
    }
    if (outer)
        executing_ = false;
}

bool Vxi11Server::canTrigger()
{
    std::vector<std::string> path;
    const scpi::ParsedUnit trg = scpi::ParseUnit("*TRG");
    return trg.error == scpi::err::kNone && scpi::FindCommand(trg.unit, path) != nullptr;
}

std::uint8_t Vxi11Server::statusByte(std::int32_t lid, bool messageAvailable)
{
    (void)lid;
    return instrument_.status().statusByte(!instrument_.errors().empty(), messageAvailable);
}

void Vxi11Server::overrun(std::int32_t) { instrument_.pushError(scpi::err::kInputBufferOverrun); }
void Vxi11Server::outputLost(std::int32_t) { instrument_.pushError(scpi::err::kQueueOverflow, "answers not read"); }
void Vxi11Server::cleared(std::int32_t) {}
void Vxi11Server::linkClosed(std::int32_t lid) { sessions_.erase(lid); }

}   // namespace lan
