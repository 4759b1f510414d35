// SPDX-License-Identifier: GPL-3.0-or-later
// SCPI lists and the watchdog on the sequencer, without a socket: the lists
// as a sequence (lengths, a list of one value, errors), a list run by INIT
// with *OPC? answering at its end and OPERation's SWEeping bit meanwhile,
// ONCE steps advanced by *TRG with the WTG bit, ABORt, and the watchdog
// switching the output off and staying latched until OUTP:PROT:CLE.
#include "scpi/instrument.h"
#include "scpi/sequences.h"
#include "scpi/session.h"
#include "version.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

using namespace scpi;

namespace {

QString hexOf(const protocol::Bytes& bytes) { return QString::fromStdString(protocol::AppendHex({}, bytes)).trimmed(); }

// One module at address 1 that answers at once: writes set its registers,
// a read gives them back (vin 24.00, the output's measurements as set).
class Module : public ImmediateLink {
public:
    std::uint16_t cc = 100, cv = 1200;
    bool output = false;
    QStringList frames;

    Exchange answer(const protocol::Bytes& request) override
    {
        frames << hexOf(request);
        if (request[1] == protocol::kFuncReadHolding) {
            const std::uint16_t regs[6] = {2400, std::uint16_t(output ? cv : 0), std::uint16_t(output ? 10 : 0), cc,
                                           cv,   std::uint16_t(output ? 1 : 0)};
            protocol::Bytes body{request[0], 0x03, 12};
            for (std::uint16_t v : regs) {
                body.push_back(std::uint8_t(v >> 8));
                body.push_back(std::uint8_t(v));
            }
            return Exchange::Replied(request, protocol::AppendCrc16(body, std::uint8_t(body.size() - 1)));
        }
        if (request[1] == protocol::kFuncWriteMultiple) {
            cc = std::uint16_t(request[7] << 8 | request[8]);
            cv = std::uint16_t(request[9] << 8 | request[10]);
        } else if (request[1] == protocol::kFuncWriteSingle) {
            output = request[5] != 0;
        }
        return Exchange::Replied(request, protocol::Bytes(request.begin(), request.begin() + 8));
    }
    QStringList writes() const
    {
        QStringList w;
        for (const QString& f : frames)
            if (!f.startsWith(u"01 03"))
                w << f;
        return w;
    }
};

constexpr const char* kOn = "01 06 00 02 00 01 E9 CA";
constexpr const char* kOff = "01 06 00 02 00 00 28 0A";
constexpr const char* kSet100_500 = "01 10 00 00 00 02 04 00 64 01 F4 B2 67";   // 1.00 A, 5.00 V
constexpr const char* kSet100_600 = "01 10 00 00 00 02 04 00 64 02 58 B2 EA";   // 1.00 A, 6.00 V
constexpr const char* kSet50_600 = "01 10 00 00 00 02 04 00 32 02 58 52 FA";    // 0.50 A, 6.00 V

// Runs a line and waits for its answer (a list's *OPC? comes later).
QString run(Session& s, const char* line, int timeoutMs = 5000)
{
    std::optional<std::optional<std::string>> got;
    s.run(ParseLine(line), [&](std::optional<std::string> a) { got = std::move(a); });
    QDeadlineTimer deadline(timeoutMs);
    while (!got && !deadline.hasExpired())
        QTest::qWait(5);
    if (!got)
        return QStringLiteral("<timeout>");
    return got->has_value() ? QString::fromStdString(**got) : QStringLiteral("<none>");
}

}   // namespace

Q_DECLARE_METATYPE(std::vector<std::uint16_t>)

class TestLists : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void listRunsToItsEnd();
    void onceStepsFollowTrg();
    void abortSwitchesOff();
    void unequalListsRefused();
    void watchdogTripsAndLatches();
    void connectionGoneWhileWaiting();
};

void TestLists::sequences_data()
{
    QTest::addColumn<std::vector<std::uint16_t>>("volts");
    QTest::addColumn<std::vector<std::uint16_t>>("amps");
    QTest::addColumn<int>("dwells");   // how many dwells of 1 s
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("steps");

    QTest::newRow("equal lengths") << std::vector<std::uint16_t>{500, 600} << std::vector<std::uint16_t>{100, 50} << 2
                                   << 0 << 2;
    QTest::newRow("one current for every step")
        << std::vector<std::uint16_t>{500, 600, 700} << std::vector<std::uint16_t>{100} << 3 << 0 << 3;
    QTest::newRow("one dwell for every step")
        << std::vector<std::uint16_t>{500, 600} << std::vector<std::uint16_t>{100, 50} << 1 << 0 << 2;
    QTest::newRow("2 voltages, 3 currents: -226")
        << std::vector<std::uint16_t>{500, 600} << std::vector<std::uint16_t>{100, 50, 60} << 1 << -226 << 0;
    QTest::newRow("no currents: -221") << std::vector<std::uint16_t>{500} << std::vector<std::uint16_t>{} << 1 << -221
                                       << 0;
}

void TestLists::sequences()
{
    QFETCH(std::vector<std::uint16_t>, volts);
    QFETCH(std::vector<std::uint16_t>, amps);
    QFETCH(int, dwells);
    QFETCH(int, error);
    QFETCH(int, steps);
    ChannelList l;
    l.voltages = volts;
    l.currents = amps;
    l.dwellsMs.assign(std::size_t(dwells), 1000);
    seq::Sequence s;
    const Outcome o = ListSequence(l, s);
    QCOMPARE(o.error, error);
    if (error == 0) {
        QCOMPARE(int(s.steps.size()), steps);
        QCOMPARE(s.steps.back().voltage, volts.back());
        QCOMPARE(s.steps.back().current, amps.back());
        QCOMPARE(s.end, seq::EndState::OutputOff);
    }
}

void TestLists::listRunsToItsEnd()
{
    Module module;
    Session s(module, 1, PSU_VERSION);
    QCOMPARE(run(s, "LIST:VOLT 5,6;CURR 1,0.5;DWEL 0.2,0.3"), QStringLiteral("<none>"));
    QCOMPARE(run(s, "LIST:VOLT?;:LIST:CURR?;:LIST:DWEL?;:LIST:COUN?;:LIST:STEP?"),
             QStringLiteral("5.00,6.00;1.00,0.50;0.200,0.300;1;AUTO"));
    QCOMPARE(run(s, "INIT"), QStringLiteral("<none>"));
    QVERIFY(s.instrument().sequences().running(0));
    QCOMPARE(run(s, "STAT:OPER:COND?").toInt() & oper::kSweeping, int(oper::kSweeping));
    run(s, "INIT");
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("-213,\"Init ignored;a list runs\""));
    // *OPC? answers once the list has ended: 0.5 s and the output off.
    QElapsedTimer t;
    t.start();
    QCOMPARE(run(s, "*OPC?"), QStringLiteral("1"));
    QVERIFY(t.elapsed() >= 300);
    QCOMPARE(module.writes(), (QStringList{kSet100_500, kOn, kSet50_600, kOff}));
    QCOMPARE(run(s, "STAT:OPER:COND?").toInt() & oper::kSweeping, 0);
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("0,\"No error\""));
}

void TestLists::onceStepsFollowTrg()
{
    Module module;
    Session s(module, 1, PSU_VERSION);
    run(s, "LIST:VOLT 5,6;CURR 1;DWEL 0.1;STEP ONCE;:INIT");
    QTRY_COMPARE(module.writes(), (QStringList{kSet100_500, kOn}));
    QTRY_COMPARE(run(s, "STAT:OPER:COND?").toInt() & oper::kWaitingForTrigger, int(oper::kWaitingForTrigger));
    QTest::qWait(150);
    QCOMPARE(module.writes().size(), 2);   // no step without its trigger
    run(s, "*TRG");
    QTRY_COMPARE(module.writes(), (QStringList{kSet100_500, kOn, kSet100_600}));
    run(s, "*TRG");   // after the last step: the end
    QCOMPARE(run(s, "*OPC?"), QStringLiteral("1"));
    QCOMPARE(module.writes().constLast(), QString::fromLatin1(kOff));
}

void TestLists::abortSwitchesOff()
{
    Module module;
    Session s(module, 1, PSU_VERSION);
    run(s, "LIST:VOLT 5;CURR 1;DWEL 10;COUN INF;:INIT");
    QTRY_VERIFY(module.output);
    run(s, "LIST:VOLT 6");
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("-221,\"Settings conflict;a list runs, ABOR first\""));
    run(s, "ABOR");
    QCOMPARE(run(s, "*OPC?"), QStringLiteral("1"));
    QVERIFY(!module.output);
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("0,\"No error\""));   // a stop asked for is no error
}

void TestLists::unequalListsRefused()
{
    Module module;
    Session s(module, 1, PSU_VERSION);
    run(s, "LIST:VOLT 5,6;CURR 1,2,3;DWEL 1;:INIT");
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("-226,\"Lists not same length;LIST:VOLT has 2 points, another 3\""));
    QVERIFY(module.frames.isEmpty());
    QCOMPARE(run(s, "LIST:VOLT 40"), QStringLiteral("<none>"));
    QVERIFY(run(s, "SYST:ERR?").startsWith(u"-222"));
}

void TestLists::watchdogTripsAndLatches()
{
    Module module;
    module.output = true;
    Session s(module, 1, PSU_VERSION);
    QCOMPARE(run(s, "OUTP:PROT:WDOG:DEL 0.2;:OUTP:PROT:WDOG ON;:OUTP:PROT:WDOG?;:OUTP:PROT:WDOG:DEL?"),
             QStringLiteral("1;0.200"));
    // Commands in time keep it quiet.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(100);
        run(s, "*IDN?");
    }
    QVERIFY(module.output);
    QTRY_VERIFY(!module.output);
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("304,\"Watchdog tripped;no command for 0.2 s: every output off\""));
    QCOMPARE(run(s, "STAT:QUES:COND?").toInt() & ques::kWatchdog, int(ques::kWatchdog));
    run(s, "OUTP ON");
    QCOMPARE(run(s, "SYST:ERR?"), QStringLiteral("-221,\"Settings conflict;protection tripped, OUTP:PROT:CLE first\""));
    QVERIFY(!module.output);
    QCOMPARE(run(s, "OUTP:PROT:CLE;:OUTP:PROT:WDOG OFF;:OUTP ON;:SYST:ERR?"), QStringLiteral("0,\"No error\""));
    QVERIFY(module.output);
}

// A connection that goes away while its *OPC? waits for a list: the list
// ends as it would, nothing resumes the line that is gone, another
// connection's *OPC? still answers.
void TestLists::connectionGoneWhileWaiting()
{
    Module module;
    Instrument instrument(module, {1}, PSU_VERSION);
    Session a(instrument);
    run(a, "LIST:VOLT 5;CURR 1;DWEL 0.3;:INIT");
    {
        auto gone = std::make_unique<Session>(instrument);
        bool answered = false;
        gone->run(ParseLine("*OPC?"), [&](std::optional<std::string>) { answered = true; });
        QVERIFY(!answered);
    }
    QCOMPARE(run(a, "*OPC?"), QStringLiteral("1"));
    QVERIFY(!module.output);
}

QTEST_GUILESS_MAIN(TestLists)
#include "test_lists.moc"
