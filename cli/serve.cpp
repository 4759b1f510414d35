// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/serve.h"

#include "cli/interrupt.h"
#include "cli/lanfront.h"
#include "cli/port.h"
#include "psu/textchecks.h"
#include "scpi/instrument.h"
#include "scpi/lan/telemetry.h"
#include "scpi/seriallink.h"
#include "scpi/sequences.h"
#include "scpi/server.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <vector>

namespace psuctl {

namespace {

// Runs the SCPI server of psuctl: it turns the command line into settings, opens the serial port,
// and serves the modules on it until an interrupt. ServeCommand hands runServe to psuctl's command
// table. runServe checks the options before it touches the port, then stacks the port, link,
// instrument and server, each built on the one before, and enters the event loop. Failures and
// client events go to stderr, and the exit code tells a usage error from a port or listening
// failure.
const QString kOptListen = QStringLiteral("listen");
const QString kOptAddress = QStringLiteral("address");   // psuctl's global option, a list here
const QString kOptIdleTimeout = QStringLiteral("idle-timeout");
const QString kOptWatchdog = QStringLiteral("watchdog");
const QString kOptPoll = QStringLiteral("poll");
constexpr qint64 kMaxPollMs = 3'600'000;         // an hour
// In milliseconds this is 2,000,000,000, still below the 2,147,483,647 an int holds.
constexpr qint64 kMaxIdleTimeoutS = 2'000'000;   // what a QTimer's milliseconds hold

// psuctl's port under the server: its reports are psuctl's stderr lines.
class PortLine : public scpi::SerialLine {
public:
    explicit PortLine(Port& session) : session_(session) {}
    bool open() override { return session_.open(); }
    comlink::ExchangeEngine& engine() override { return session_.engine(); }
    int timeoutMs() const override { return session_.options().timeoutMs; }
    void reportFailure(const comlink::ExchangeResult& r, std::uint8_t address) override
    {
        session_.reportFailure(r, address);
    }
    void reportReopened() override
    {
        // Goes to stderr like the failure reports, naming the port by where().
        PrintErr(QStringLiteral("psuctl: %1: opened again").arg(session_.where()).toUtf8());
    }

private:
    // Not owned: the Port must outlive this adapter, so runServe declares it first.
    Port& session_;
};

// Puts an IPv6 address in brackets so that a port can follow it: ::1 is shown as [::1]:5025, the
// form ParseListenAddress takes.
QString hostText(const QHostAddress& a)
{
    return a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']' : a.toString();
}

// The whole number an option of serve gives, from min to max, or fallback
// when it is not given; empty once its usage error is printed.
std::optional<qint64> wholeOption(const Invocation& inv, const QString& name, qint64 fallback, qint64 min, qint64 max,
                                  const char* unit, const char* note = "")
{
    // The fallback is returned without a range check. --watchdog relies on it: its minimum is 1
    // and its fallback 0, so 0 can only mean that the option was not given.
    if (!inv.parser.isSet(name))
        return fallback;
    const QString text = inv.parser.value(name);
    // ParseDecimal is given the upper limit; the lower one is tested here.
    if (const auto v = ParseDecimal(text, max); v && *v >= min)
        return *v;
    UsageError(QStringLiteral("serve: --%1 \"%2\" is not a number of %3 %4..%5%6")
                   .arg(name, text, QLatin1String(unit))
                   .arg(min)
                   .arg(max)
                   .arg(QLatin1String(note)));
    return std::nullopt;
}

// Each return up to the address list is a usage error or the answer to --show-token. From
// CatchInterrupts on, the results are kExitPort, kExitReply or kExitDone.
int runServe(const Invocation& inv)
{
    if (!inv.args.isEmpty())
        return UsageError(QStringLiteral("serve: unexpected arguments \"%1\"").arg(inv.args.join(u' ')));
    if (ShowTokenAsked(inv))
        return ShowToken();
    const QString listenText = inv.parser.isSet(kOptListen) ? inv.parser.value(kOptListen)
                                                            : QString::fromLatin1(kDefaultListen);
    const auto listen = ParseListenAddress(listenText);
    if (!listen)
        return UsageError(QStringLiteral("serve: --listen \"%1\" is not HOST:PORT with an IP address, "
                                         "such as 127.0.0.1:5025")
                              .arg(listenText));
    LanConfig lanConfig;
    if (const auto why = ParseLanConfig(inv, *listen, lanConfig))
        return UsageError(*why);

    const auto idleTimeout = wholeOption(inv, kOptIdleTimeout, scpi::Server::kDefaultIdleTimeoutMs / 1000, 0,
                                         kMaxIdleTimeoutS, "seconds", " (0: never)");
    // wholeOption has already printed the error, so only the exit code is left to give.
    if (!idleTimeout)
        return kExitUsage;
    // The limit is divided down to whole seconds, so multiplying back by 1000 below cannot exceed
    // kMaxWatchdogMs.
    const auto watchdog = wholeOption(inv, kOptWatchdog, 0, 1, seq::kMaxWatchdogMs / 1000, "seconds");
    if (!watchdog)
        return kExitUsage;
    const auto poll = wholeOption(inv, kOptPoll, scpi::Server::kDefaultPollMs, 0, kMaxPollMs, "milliseconds",
                                  " (0: only channels with a protection on)");
    if (!poll)
        return kExitUsage;
    const qint64 idleTimeoutS = *idleTimeout, watchdogS = *watchdog, pollMs = *poll;

    // One channel per module on the line, CH1 first.
    std::vector<std::uint8_t> addresses;
    // Without --address the single global address goes through the same loop, and so through the
    // same checks.
    const QString addressText = inv.parser.isSet(kOptAddress) ? inv.parser.value(kOptAddress)
                                                              : QString::number(inv.global.address);
    // The order given is the channel order: 3,1 makes module 3 CH1. In 1,2,1 the third part is
    // already in the list, so the whole option is refused.
    for (const QString& part : addressText.split(u',')) {
        const auto a = psu::ParseAddressText(part);
        // Guard: 0 is the broadcast address: every module would take each write, none would answer.
        if (!a || *a == 0 || std::find(addresses.begin(), addresses.end(), *a) != addresses.end())
            return UsageError(QStringLiteral("serve: --address \"%1\" is not a list of different slave "
                                             "addresses 1 to 255, such as 1 or 1,2,3")
                                  .arg(addressText));
        addresses.push_back(*a);
    }

    CatchInterrupts();
    Port session(inv.global);
    if (!session.open())
        return kExitPort;
    // From here each object refers to ones declared above it. Locals are destroyed in reverse
    // order, so none outlives what it uses; keep the order when adding one.
    PortLine line(session);
    scpi::SerialLink link(line);
    scpi::Instrument instrument(link, addresses, PSU_VERSION);
    if (watchdogS > 0) {
        // Every output off when no client sends a line for that long (OUTP:PROT:WDOG).
        instrument.sequences().setWatchdogDelay(watchdogS * 1000);
        instrument.sequences().setWatchdogOn(true);
    }
    lan::Telemetry telemetry;   // what the LAN pages show: every result the line settles
    // Listens to the same engine that PortLine hands to the link, so the exchanges made for SCPI
    // clients show up here too.
    QObject::connect(&session.engine(), &comlink::ExchangeEngine::settled, &telemetry, &lan::Telemetry::observe);
    scpi::Server server(instrument);
    server.setIdleTimeoutMs(idleTimeoutS * 1000);
    // The cast loses nothing, as kMaxPollMs is far below an int's limit.
    server.setPollMs(int(pollMs));
    // Every client the server turns away or drops is one line on stderr.
    QObject::connect(&server, &scpi::Server::clientRefused, [](const QString& peer, const QString& why) {
        PrintErr(QStringLiteral("psuctl: serve: client %1 refused: %2").arg(peer, why).toUtf8());
    });
    QObject::connect(&server, &scpi::Server::clientDropped, [](const QString& peer, const QString& why) {
        PrintErr(QStringLiteral("psuctl: serve: client %1 dropped: %2").arg(peer, why).toUtf8());
    });
    if (!server.listen(listen->host, listen->port)) {
        PrintErr(QStringLiteral("psuctl: serve: cannot listen on %1:%2: %3")
                     .arg(hostText(listen->host))
                     .arg(listen->port)
                     .arg(server.errorString())
                     .toUtf8());
        return kExitReply;
    }
    if (watchdogS > 0)
        PrintErr(QStringLiteral("psuctl: serve: watchdog %1 s: every output off when no client sends a line "
                                "for that long")
                     .arg(watchdogS)
                     .toUtf8());
    // Asks the server for its address and port instead of repeating the option: with port 0 the
    // system picks a free one, and this line is where the user learns it.
    PrintErr(QStringLiteral("psuctl: %1, address %2: SCPI server listening on %3:%4")
                 .arg(session.where())
                 .arg(addressText)
                 .arg(hostText(server.serverAddress()))
                 .arg(server.serverPort())
                 .toUtf8());
    // Comes after listen, so the server it is given already has its final port. If start fails,
    // returning destroys the server and closes the port again.
    LanFront lanFront(instrument, telemetry, server, addresses, lanConfig);
    if (!lanFront.start())
        return kExitReply;

    // SIGINT and SIGTERM end the server between two turns of its event loop.
    QObject interrupts;
    QuitOnInterrupt(&interrupts);
    // Blocks until the application quits. Its return value is not used, so a server that got this
    // far ends with kExitDone.
    QCoreApplication::exec();
    return kExitDone;
}

}   // namespace

// Splits at the last colon, because an IPv6 host holds colons itself: [::1]:5025 gives the host
// [::1] and the port 5025. A bare ::1 gives the host ":", which is refused for lacking brackets.
std::optional<ListenAddress> ParseListenAddress(const QString& text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    // Covers both a text without a colon (-1) and an empty host, as in ":5025" (0).
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    const QString port = text.mid(colon + 1);
    // Five digits at most keep p at 99999 or below, so the sum cannot overflow. 05025 passes as
    // 5025, while 005025 is refused for its length.
    if (port.isEmpty() || port.size() > 5)
        return std::nullopt;
    int p = 0;
    for (QChar c : port) {
        // Compares with the ASCII digits, so signs, blanks and digits of other scripts are
        // refused.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        p = p * 10 + (c.unicode() - u'0');
    }
    // Must come before the cast to quint16, which would turn 65536 into 0, the request for any
    // free port.
    if (p > 65535)
        return std::nullopt;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;   // an IPv6 address needs its brackets
    ListenAddress out;
    out.port = quint16(p);
    // The one name accepted, and it means the IPv4 loopback. Other hosts go to setAddress, which
    // only parses IP addresses and looks up no names.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        out.host = QHostAddress(QHostAddress::LocalHost);
    else if (!out.host.setAddress(host))
        return std::nullopt;
    return out;
}

// Ties the command's name, usage, summary, options and runServe together. --address is in the
// usage but not among the options, being psuctl's global one. The options use the same kOpt names
// that runServe asks the parser for.
CommandEntry ServeCommand()
{
    return {QStringLiteral("serve"),
            QStringLiteral("serve [--address N[,N...]] [--listen HOST:PORT] [--idle-timeout S] [--poll MS] "
                           "[--watchdog S] [--vxi11 HOST[:PORT]|none] [--portmap auto|none] [--http HOST:PORT|none] "
                           "[--no-announce] [--show-token]"),
            QStringLiteral("the module(s) as a SCPI instrument on TCP (default 127.0.0.1:5025)"),
            QList<QCommandLineOption>{
                QCommandLineOption(kOptListen,
                                   QStringLiteral("serve: address and port to listen on (default %1; "
                                                  "0.0.0.0:5025 opens it to the network).")
                                       .arg(QLatin1String(kDefaultListen)),
                                   QStringLiteral("HOST:PORT")),
                QCommandLineOption(kOptIdleTimeout,
                                   QStringLiteral("serve: drop a client that sends nothing for S seconds "
                                                  "(default 0: never; the one idle longest still makes room "
                                                  "when all places are taken)."),
                                   QStringLiteral("S")),
                QCommandLineOption(kOptPoll,
                                   QStringLiteral("serve: read every channel once in MS milliseconds while no "
                                                  "client needs the line, so that the status follows the "
                                                  "module (default %1; 0: only channels with a protection on).")
                                       .arg(scpi::Server::kDefaultPollMs),
                                   QStringLiteral("MS")),
                QCommandLineOption(kOptWatchdog,
                                   QStringLiteral("serve, poll: every output off when no command came for S seconds "
                                                  "(latched; OUTP:PROT:CLE clears it). The module has no watchdog "
                                                  "of its own."),
                                   QStringLiteral("S"))}
                + LanOptions(),
            runServe};
}

}   // namespace psuctl
