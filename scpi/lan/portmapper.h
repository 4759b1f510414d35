// SPDX-License-Identifier: GPL-3.0-or-later
// Where VXI-11 clients look for the core program: port 111. When a system
// portmapper (rpcbind) answers there, the core program is registered with
// it (a portmapper SET over the loopback, and UNSET when the server ends);
// otherwise, where the program may bind port 111, it answers NULL, GETPORT,
// DUMP and the broadcast discovery's CALLIT itself, on UDP and TCP
// (portmap.h says what it answers and what it refuses).
#pragma once

#include "scpi/lan/portmap.h"

#include <QHostAddress>
#include <QObject>

#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace lan {

class PortMapper : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 16;
    static constexpr std::size_t kMaxRecordBytes = 8192;
    static constexpr int kIdleMs = 10'000;
    static constexpr int kQueryMs = 300;   // how long a running portmapper gets to answer

    enum class Mode { None, Registered, Serving };

    explicit PortMapper(QObject* parent = nullptr);
    ~PortMapper() override;

    // Makes the mappings findable on port 111 of address (or its loopback
    // for a system portmapper). What it did, and why not when None.
    Mode start(const QHostAddress& address, std::vector<pmap::Mapping> table, quint16 port = pmap::kPort);
    QString why() const { return why_; }
    // Takes the registrations back from the system portmapper.
    void stop();

    // One call to a portmapper on the loopback at port, over UDP: the reply's results.
    static std::optional<xdr::Bytes> Query(const QHostAddress& at, quint16 port, const xdr::Bytes& call);

private:
    void onDatagrams();
    void onConnection();
    void onTcpData(QTcpSocket* socket);

    std::vector<pmap::Mapping> table_;
    Mode mode_ = Mode::None;
    QString why_;
    QHostAddress systemAt_;
    quint16 systemPort_ = 0;
    QUdpSocket* udp_ = nullptr;
    QTcpServer* tcp_ = nullptr;
    std::map<QTcpSocket*, std::unique_ptr<rpc::RecordReader>> readers_;
};

}   // namespace lan
