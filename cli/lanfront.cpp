// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/lanfront.h"

#include "scpi/instrument.h"
#include "scpi/lan/announcer.h"
#include "scpi/lan/httpserver.h"
#include "scpi/lan/linerunner.h"
#include "scpi/lan/portmapper.h"
#include "scpi/lan/telemetry.h"
#include "scpi/lan/token.h"
#include "scpi/lan/vxi11.h"
#include "scpi/lan/vxi11server.h"
#include "scpi/server.h"
#include "scpi/session.h"
#include "version.h"

#include <QCommandLineParser>
#include <QHostInfo>
#include <QNetworkInterface>

namespace psuctl {

namespace {

// Runs the network services that share one instrument with the raw socket: VXI-11 with its
// portmapper, the web server and mDNS. ParseLanConfig turns the options into a LanConfig, which
// LanFront keeps in Parts. start() brings the services up in that order, because each one that
// listens adds its bound port to the list mDNS announces last. The raw server must be listening
// already, since its port heads that list. ShowToken needs none of this and uses the token store
// alone.
const QString kOptVxi11 = QStringLiteral("vxi11");
const QString kOptHttp = QStringLiteral("http");
const QString kOptPortmap = QStringLiteral("portmap");
const QString kOptNoAnnounce = QStringLiteral("no-announce");
const QString kOptShowToken = QStringLiteral("show-token");
constexpr const char* kDefaultHttp = "127.0.0.1:8080";
const QString kNone = QStringLiteral("none");

// Brackets keep an IPv6 address apart from the port that follows: ::1 with port 8080 prints as
// [::1]:8080.
QString hostText(const QHostAddress& a)
{
    return a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']' : a.toString();
}

bool isAny(const QHostAddress& a)
{
    return a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6;
}

// The address a client on the network would use: the listen address, or for "any" the first address of an interface that is up.
QString clientAddress(const QHostAddress& listen)
{
    if (!isAny(listen))
        return listen.toString();
    // Only IPv4 addresses count here, and loopback interfaces are skipped because other machines
    // cannot reach them. With no match the result falls back to loopback, so the caller gets a
    // usable text rather than an empty one.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
    }
    return QStringLiteral("127.0.0.1");
}

}   // namespace

QList<QCommandLineOption> LanOptions()
{
    return {
        QCommandLineOption(kOptVxi11,
                           QStringLiteral("serve: VXI-11 (TCPIP::host::INSTR) on HOST[:PORT] (default: the "
                                          "--listen host, any free port; none: off)."),
                           QStringLiteral("HOST[:PORT]|none")),
        QCommandLineOption(kOptPortmap,
                           QStringLiteral("serve: auto (default): register VXI-11 with a running portmapper, "
                                          "else answer on port 111 where allowed; none: neither."),
                           QStringLiteral("auto|none")),
        QCommandLineOption(kOptHttp,
                           QStringLiteral("serve: the web page, identification and /metrics on HOST:PORT "
                                          "(default %1; none: off).")
                               .arg(QLatin1String(kDefaultHttp)),
                           QStringLiteral("HOST:PORT|none")),
        QCommandLineOption(kOptNoAnnounce, QStringLiteral("serve: announce nothing by mDNS/DNS-SD.")),
        QCommandLineOption(kOptShowToken, QStringLiteral("serve: print the web page's control token and exit.")),
    };
}

bool ShowTokenAsked(const Invocation& inv) { return inv.parser.isSet(kOptShowToken); }

// Only the token goes to stdout, so a script can capture it; the reason for a failure goes to
// stderr with kExitReply. A token that could not be printed gives kExitWrite.
int ShowToken()
{
    lan::TokenStore store;
    const auto token = store.loadOrCreate();
    if (!token) {
        PrintErr(QStringLiteral("psuctl: serve: %1").arg(store.why()).toUtf8());
        return kExitReply;
    }
    return PrintOut(token->toLatin1()) ? kExitDone : kExitWrite;
}

// Members are destroyed in reverse order, so the order here matters: the web server goes before
// the VXI-11 server that clients() looks at, and both go before the runner they were given.
struct LanFront::Parts {
    Parts(scpi::Instrument& i, lan::Telemetry& t, scpi::Server& r, std::vector<std::uint8_t> a, LanConfig config)
        : instrument(i), telemetry(t), raw(r), addresses(std::move(a)), c(std::move(config))
    {}
    scpi::Instrument& instrument;
    lan::Telemetry& telemetry;
    scpi::Server& raw;
    std::vector<std::uint8_t> addresses;
    LanConfig c;
    lan::LineRunner runner;
    std::unique_ptr<lan::Vxi11Server> vxi;
    std::unique_ptr<lan::PortMapper> mapper;
    std::unique_ptr<lan::HttpServer> web;
    std::unique_ptr<lan::Announcer> announcer;

    // Client counts by service for the telemetry snapshot. A service that is not running has no
    // entry, which differs from an entry of 0. The local c hides the member of the same name.
    std::map<std::string, int> clients() const
    {
        std::map<std::string, int> c{{"raw", raw.clientCount()}};
        if (vxi)
            c["vxi11"] = vxi->clientCount();
        if (web)
            c["http"] = web->clientCount();
        return c;
    }
};

LanFront::LanFront(scpi::Instrument& instrument, lan::Telemetry& telemetry, scpi::Server& raw,
                   std::vector<std::uint8_t> addresses, LanConfig config)
    : p_(std::make_unique<Parts>(instrument, telemetry, raw, std::move(addresses), std::move(config)))
{}

// Stops the mapper while the VXI-11 server it points clients to still exists. The mapper is null
// when VXI-11 or the portmapper is off, or when start() did not get that far.
LanFront::~LanFront()
{
    if (p_->mapper)
        p_->mapper->stop();
}

// An empty result means success; a text is the usage error. On an error out may be partly filled,
// so the caller must not use it.
std::optional<QString> ParseLanConfig(const Invocation& inv, const ListenAddress& listen, LanConfig& out)
{
    LanConfig* c = &out;
    c->rawHost = listen.host;
    const QString vxi = inv.parser.isSet(kOptVxi11) ? inv.parser.value(kOptVxi11) : QString();
    // An empty value counts as the option not given: VXI-11 goes on the raw socket's host, and
    // port 0 lets the system pick a free one.
    if (vxi.isEmpty()) {
        c->vxi11 = ListenAddress{listen.host, 0};
    } else if (vxi != kNone) {
        c->vxi11 = ParseListenAddress(vxi.contains(u':') && !vxi.endsWith(u']') ? vxi : vxi + QStringLiteral(":0"));
        if (!c->vxi11)
            return QStringLiteral("serve: --vxi11 \"%1\" is not HOST[:PORT] with an IP address, or none").arg(vxi);
    }
    const QString http = inv.parser.isSet(kOptHttp) ? inv.parser.value(kOptHttp) : QString::fromLatin1(kDefaultHttp);
    // This records whether the option was given, not whether its value differs: --http with the
    // default address still makes a failed listen fatal in start().
    c->httpDefault = !inv.parser.isSet(kOptHttp);
    if (http != kNone) {
        c->http = ParseListenAddress(http);
        if (!c->http)
            return QStringLiteral("serve: --http \"%1\" is not HOST:PORT with an IP address, or none").arg(http);
    }
    if (inv.parser.isSet(kOptPortmap)) {
        const QString pm = inv.parser.value(kOptPortmap);
        if (pm != QStringLiteral("auto") && pm != kNone)
            return QStringLiteral("serve: --portmap \"%1\" is not auto or none").arg(pm);
        c->portmap = pm != kNone;
    }
    c->announce = !inv.parser.isSet(kOptNoAnnounce);
    return std::nullopt;
}

// False leaves the parts made so far in place until the LanFront is destroyed. A failed
// portmapper, a missing token, a default web address in use and failed mDNS are reported but do
// not stop the start.
bool LanFront::start()
{
    Parts& p = *p_;
    const LanConfig& c = p.c;
    // Connected before the web server's publish below. Slots run in the order they were connected,
    // so trips are noted before the page is published.
    QObject::connect(&p.telemetry, &lan::Telemetry::changed, [&p] { p.telemetry.noteTrips(p.instrument); });
    std::vector<lan::Announcement> services;
    services.push_back({QStringLiteral("_scpi-raw._tcp"), p.raw.serverPort(), c.rawHost});
    if (c.vxi11) {
        p.vxi = std::make_unique<lan::Vxi11Server>(p.instrument, p.runner);
        QObject::connect(p.vxi.get(), &lan::Vxi11Server::clientDropped, [](const QString& peer, const QString& why) {
            PrintErr(QStringLiteral("psuctl: serve: VXI-11 client %1 dropped: %2").arg(peer, why).toUtf8());
        });
        if (!p.vxi->listen(c.vxi11->host, c.vxi11->port)) {
            PrintErr(QStringLiteral("psuctl: serve: cannot listen for VXI-11 on %1:%2: %3")
                         .arg(hostText(c.vxi11->host))
                         .arg(c.vxi11->port)
                         .arg(p.vxi->errorString())
                         .toUtf8());
            return false;
        }
        QString found = QStringLiteral("no portmapper (--portmap none)");
        if (c.portmap) {
            p.mapper = std::make_unique<lan::PortMapper>();
            // Passes the port actually bound, because the configured one may be 0.
            const auto mode = p.mapper->start(
                c.vxi11->host,
                {{lan::vxi11::kCoreProgram, lan::vxi11::kVersion, lan::pmap::kProtoTcp, p.vxi->corePort()}});
            // The mode affects only the message: clients that know the port can connect without a
            // portmapper.
            found = mode == lan::PortMapper::Mode::Registered
                ? QStringLiteral("registered with the system's portmapper")
                : mode == lan::PortMapper::Mode::Serving
                ? QStringLiteral("portmapper answered here on port 111")
                : QStringLiteral("not findable by clients: ") + p.mapper->why();
        }
        PrintErr(QStringLiteral("psuctl: serve: VXI-11 listening on %1:%2 (abort channel %3), %4")
                     .arg(hostText(c.vxi11->host))
                     .arg(p.vxi->corePort())
                     .arg(p.vxi->abortPort())
                     .arg(found)
                     .toUtf8());
        services.push_back({QStringLiteral("_vxi-11._tcp"), p.vxi->corePort(), c.vxi11->host});
    }
    lan::Identity id;
    id.firmware = QStringLiteral(PSU_VERSION).toStdString();
    id.hostName = QHostInfo::localHostName().toStdString();
    id.address = clientAddress(c.rawHost).toStdString();
    id.rawPort = p.raw.serverPort();
    // A failed VXI-11 listen has already returned, so a non-null server here is a listening one.
    id.vxi11 = p.vxi != nullptr;
    QStringList serial;
    // The serial number is the list of module addresses: 1 and 3 give "1,3".
    for (std::uint8_t a : p.addresses)
        serial << QString::number(a);
    id.serialNumber = serial.join(u',').toStdString();
    if (c.http) {
        lan::TokenStore store;
        const auto token = store.loadOrCreate();
        // Without a token the server still starts and setToken is skipped.
        if (!token)
            PrintErr(QStringLiteral("psuctl: serve: no control token, the web page's controls are off: %1")
                         .arg(store.why())
                         .toUtf8());
        auto session = std::make_shared<scpi::Session>(p.instrument);
        // The snapshot is built when the server calls this, so the client counts are those of that
        // moment. Capturing p by reference works because Parts stays at one heap address for the
        // LanFront's life.
        p.web = std::make_unique<lan::HttpServer>(
            [&p] { return p.telemetry.snapshot(p.instrument, p.clients(), PSU_VERSION); }, session, p.runner);
        if (token)
            p.web->setToken(*token);
        // Lower case gives one spelling of the name, passed both bare and with the .local suffix
        // that mDNS uses.
        const std::string host = QHostInfo::localHostName().toLower().toStdString();
        p.web->setHostNames({host, host + ".local"});
        QObject::connect(&p.telemetry, &lan::Telemetry::changed, p.web.get(), &lan::HttpServer::publish);
        QObject::connect(p.web.get(), &lan::HttpServer::controlRefused, [](const QString& peer, const QString& why) {
            PrintErr(QStringLiteral("psuctl: serve: web control from %1 refused: %2").arg(peer, why).toUtf8());
        });
        if (!p.web->listen(c.http->host, c.http->port)) {
            const QString msg = QStringLiteral("psuctl: serve: cannot listen for HTTP on %1:%2: %3")
                                    .arg(hostText(c.http->host))
                                    .arg(c.http->port)
                                    .arg(p.web->errorString());
            // An address the user asked for must work, so its failure ends the start. The default
            // one may simply be taken by another program, and then the rest runs without the web
            // page.
            if (!c.httpDefault) {
                PrintErr(msg.toUtf8());
                return false;
            }
            PrintErr((msg + QStringLiteral(" (the web page is off; --http HOST:PORT picks another)")).toUtf8());
            // Dropping the server also ends its connection to telemetry and removes "http" from
            // clients(). No HTTP service is added to the list, and id.httpPort stays unset.
            p.web.reset();
        } else {
            id.httpPort = p.web->serverPort();
            // A specific network address given for HTTP replaces the one derived from the raw
            // socket. A wildcard or loopback address would not help a client elsewhere, so the
            // earlier choice stands.
            if (isAny(c.http->host) == false && c.http->host.isLoopback() == false)
                id.address = c.http->host.toString().toStdString();
            // The identity is set only now because the port is known only after listen().
            p.web->setIdentity(id);
            PrintErr(QStringLiteral("psuctl: serve: HTTP listening on %1:%2 (token in %3)")
                         .arg(hostText(c.http->host))
                         .arg(p.web->serverPort())
                         .arg(store.path())
                         .toUtf8());
            // Both service types point at the same web server and port.
            services.push_back({QStringLiteral("_http._tcp"), p.web->serverPort(), c.http->host});
            services.push_back({QStringLiteral("_lxi._tcp"), p.web->serverPort(), c.http->host});
        }
    }
    if (c.announce) {
        p.announcer = std::make_unique<lan::Announcer>();
        lan::AnnouncedIdentity a;
        // Manufacturer and model are not set in this function; they are the values Identity starts
        // with.
        a.manufacturer = QString::fromStdString(id.manufacturer);
        a.model = QString::fromStdString(id.model);
        a.serialNumber = QString::fromStdString(id.serialNumber);
        a.firmware = QString::fromStdString(id.firmware);
        a.name = QStringLiteral("%1 (%2)").arg(a.model, QHostInfo::localHostName());
        // A failure is reported only if at least one service listens on an address Reachable
        // accepts. When none does, there was nothing to announce, and start() stays silent.
        if (p.announcer->announce(a, services))
            PrintErr(QStringLiteral("psuctl: serve: announced by mDNS as \"%1\": %2")
                         .arg(a.name, p.announcer->announced().join(QStringLiteral(", ")))
                         .toUtf8());
        else if (std::any_of(services.begin(), services.end(),
                             [](const lan::Announcement& s) { return lan::Announcer::Reachable(s.listen); }))
            PrintErr(QStringLiteral("psuctl: serve: nothing announced by mDNS: %1").arg(p.announcer->why()).toUtf8());
    }
    return true;
}

}   // namespace psuctl
