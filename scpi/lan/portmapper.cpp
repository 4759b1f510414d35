// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/portmapper.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace lan {

namespace {

constexpr qint64 kMaxDatagram = 8192;

// An IPv6 address gives the IPv6 loopback, except the IPv6 wildcard, which like everything else
// gives the IPv4 one.
QHostAddress loopbackFor(const QHostAddress& a)
{
    return a.protocol() == QAbstractSocket::IPv6Protocol && a != QHostAddress::AnyIPv6
        ? QHostAddress(QHostAddress::LocalHostIPv6)
        : QHostAddress(QHostAddress::LocalHost);
}

QByteArray bytesOf(const xdr::Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Shared by UDP and TCP. A record that does not decode as a call gets the error reply the decoder
// prepared, or silence if it prepared none; a decoded call goes to pmap::Answer.
std::optional<xdr::Bytes> answer(const QByteArray& record, std::span<const pmap::Mapping> table)
{
    const rpc::Decoded d = rpc::DecodeCall(
        {reinterpret_cast<const std::uint8_t*>(record.constData()), std::size_t(record.size())});
    if (!d.call)
        return d.reply.empty() ? std::nullopt : std::optional<xdr::Bytes>(d.reply);
    return pmap::Answer(*d.call, table);
}

}   // namespace

PortMapper::PortMapper(QObject* parent) : QObject(parent) {}

// After a registration this blocks while the mappings are withdrawn, for up to kQueryMs or more
// per mapping if the system portmapper has gone quiet.
PortMapper::~PortMapper() { stop(); }

std::optional<xdr::Bytes> PortMapper::Query(const QHostAddress& at, quint16 port, const xdr::Bytes& call)
{
    // Connected, so that a closed port says so at once (ICMP) instead of letting the wait run out.
    QUdpSocket s;
    s.connectToHost(at, port);
    if (!s.waitForConnected(kQueryMs) || s.write(bytesOf(call)) < 0)
        return std::nullopt;
    // The transaction id is the first word of an encoded call; the reply must repeat it.
    const std::uint32_t xid = xdr::Reader(call).u32();
    // A one-shot question at start: it may wait for its answer, briefly.
    QDeadlineTimer deadline(kQueryMs);
    // Each wait gets only the time left, so datagrams that don't match cannot stretch the total
    // beyond kQueryMs. A reply with another xid, or one that is not a success, is skipped and the
    // wait goes on.
    while (!deadline.hasExpired() && s.state() == QAbstractSocket::ConnectedState
           && s.waitForReadyRead(int(deadline.remainingTime()))) {
        while (s.hasPendingDatagrams()) {
            const QByteArray d = s.receiveDatagram(kMaxDatagram).data();
            const auto r = rpc::DecodeReply(
                {reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size())});
            if (r && r->xid == xid && r->accepted && r->stat == rpc::AcceptStat::Success)
                return xdr::Bytes(r->results.begin(), r->results.end());
        }
    }
    return std::nullopt;
}

PortMapper::Mode PortMapper::start(const QHostAddress& address, std::vector<pmap::Mapping> table, quint16 port)
{
    // Kept as a member because both outcomes need it later: stop() withdraws these mappings, and
    // the serving handlers answer from them.
    table_ = std::move(table);
    const QHostAddress local = loopbackFor(address);
    const auto xid = [] { return QRandomGenerator::global()->generate(); };
    // A portmapper that answers on the loopback is the system's: the mappings go into its table.
    if (Query(local, port, rpc::EncodeCall(xid(), pmap::kProgram, pmap::kVersion, pmap::kNull, {}))) {
        // NULL's results are empty, yet the optional holds a value, so the test above asks whether
        // a reply came and not what it contained. The place is remembered for stop().
        systemAt_ = local;
        systemPort_ = port;
        for (const pmap::Mapping& m : table_) {
            // A mapping left by an earlier run that ended without UNSET is replaced.
            Query(local, port, pmap::EncodeSet(xid(), m, false));
            // Success of the call is not enough: SET's own result must be 1. No reply, an
            // unreadable word and 0 all count as a refusal.
            const auto r = Query(local, port, pmap::EncodeSet(xid(), m, true));
            if (!r || pmap::DecodeWord(*r).value_or(0) != 1) {
                why_ = QStringLiteral("the system's portmapper on port %1 refused the registration of program %2")
                           .arg(port)
                           .arg(m.prog);
                stop();
                return mode_ = Mode::None;
            }
        }
        return mode_ = Mode::Registered;
    }
    udp_ = new QUdpSocket(this);
    tcp_ = new QTcpServer(this);
    // TCP is tried only once UDP is bound, so a bound UDP socket in the message below means that
    // the TCP error is the one to report.
    if (!udp_->bind(address, port) || !tcp_->listen(address, port)) {
        why_ = QStringLiteral("no portmapper runs, and port %1 cannot be bound: %2")
                   .arg(port)
                   .arg(udp_->state() == QAbstractSocket::BoundState ? tcp_->errorString() : udp_->errorString());
        // Both go, even if one was bound, so the port is never served on a single transport. This
        // comes after the message, which reads their errors.
        delete udp_;
        delete tcp_;
        udp_ = nullptr;
        tcp_ = nullptr;
        return mode_ = Mode::None;
    }
    // The portmapper lists itself, so GETPORT and DUMP show it too. Added only here, as a system
    // portmapper must not be sent a SET for its own program.
    table_.push_back({pmap::kProgram, pmap::kVersion, pmap::kProtoTcp, port});
    table_.push_back({pmap::kProgram, pmap::kVersion, pmap::kProtoUdp, port});
    connect(udp_, &QUdpSocket::readyRead, this, &PortMapper::onDatagrams);
    connect(tcp_, &QTcpServer::newConnection, this, &PortMapper::onConnection);
    return mode_ = Mode::Serving;
}

void PortMapper::stop()
{
    // UNSET goes to the place start() registered with, and its answers are ignored. Resetting the
    // mode makes a second call, such as the destructor's, send nothing.
    if (mode_ == Mode::Registered) {
        for (const pmap::Mapping& m : table_)
            Query(systemAt_, systemPort_, pmap::EncodeSet(QRandomGenerator::global()->generate(), m, false));
    }
    mode_ = Mode::None;
}

void PortMapper::onDatagrams()
{
    // Drained fully, because Qt does not signal readyRead again while a datagram is left unread.
    while (udp_->hasPendingDatagrams()) {
        const QNetworkDatagram d = udp_->receiveDatagram(kMaxDatagram);
        if (const auto out = answer(d.data(), table_))
            udp_->writeDatagram(bytesOf(*out), d.senderAddress(), quint16(d.senderPort()));
    }
}

// Each accepted connection gets its own record reader and a fixed lifetime of kIdleMs from
// acceptance, which traffic does not extend.
void PortMapper::onConnection()
{
    while (QTcpSocket* s = tcp_->nextPendingConnection()) {
        // The open connections are counted by their readers, so with 16 present the 17th is
        // dropped. It has no disconnected handler yet, so it must be deleted here.
        if (int(readers_.size()) >= kMaxConnections) {
            s->abort();
            s->deleteLater();
            continue;
        }
        readers_[s] = std::make_unique<rpc::RecordReader>(kMaxRecordBytes);
        s->setReadBufferSize(kMaxRecordBytes);
        // Guard: a question to the portmapper takes a moment; a connection that lingers goes.
        QTimer::singleShot(kIdleMs, s, [s] { s->abort(); });
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onTcpData(s); });
        // Queued: an abort inside onTcpData ends the connection after that call.
        connect(
            s, &QTcpSocket::disconnected, this,
            [this, s] {
                readers_.erase(s);
                s->deleteLater();
            },
            Qt::QueuedConnection);
    }
}

void PortMapper::onTcpData(QTcpSocket* s)
{
    // The reader is removed when the connection ends; data signalled after that is ignored.
    const auto it = readers_.find(s);
    if (it == readers_.end())
        return;
    QByteArray in = s->readAll();
    // A view into in, which must stay alive and unchanged until the loop ends.
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(in.constData()), std::size_t(in.size()));
    // TCP keeps no record boundaries. If one read brings a record and a half, the first pass
    // answers the whole record and the second leaves the half in the reader until more data
    // arrives.
    while (!rest.empty()) {
        std::size_t used = 0;
        const auto state = it->second->feed(rest, used);
        rest = rest.subspan(used);
        // After a refused record the start of the next one is unknown, so the connection ends and
        // the remaining bytes are dropped.
        if (state == rpc::RecordReader::State::Refused) {
            s->abort();
            return;
        }
        if (state == rpc::RecordReader::State::NeedMore)
            break;
        const xdr::Bytes record = it->second->takeRecord();
        // A call that gets no answer leaves the connection open for the next record; a reply needs
        // the record framing that UDP does without.
        if (const auto out = answer(bytesOf(record), table_))
            s->write(bytesOf(rpc::Frame(*out)));
    }
}

}   // namespace lan
