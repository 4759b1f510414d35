// SPDX-License-Identifier: GPL-3.0-or-later
// The blocking request/reply of programs without a window, against the
// module simulator: what it returns for each fault, and that it ends as
// soon as a complete reply is in.
#include "link/mscomm.h"
#include "link/transaction.h"
#include "psu/module.h"
#include "tests/support/hexbytes.h"
#include "tests/support/simprocess.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using comlink::MSComm;
using comlink::Transact;

namespace {

constexpr int kLongTimeoutMs = 3000;   // far beyond a round trip, so an early end shows
constexpr int kLogWaitMs = 5000;

// Modbus RTU: module 1, function 03, six registers from register 0, then the CRC with its low byte
// first. The reply below carries 0C, twelve data bytes, for those six registers.
const char* const kRead = "01 03 00 00 00 06 C5 C8";
const char* const kReadReply = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";

// The form Transact takes a request in; raw() gives the QByteArray form its reply is compared in.
protocol::Bytes bytes(const char* hex) { return hexBytes(hex); }

QByteArray raw(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

} // namespace

// Runs Transact over a real MSComm port against a simulator process started afresh for each test.
// A test usually picks the simulator's behaviour with a "fault" command, makes one blocking
// transaction, then checks the verdict, the reply bytes and whether the port was lost. The
// simulator's request log and state show what reached the other end of the line.
class TestLinkTransaction : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void repliesByFault_data();
    void repliesByFault();
    void acceptedReplyEndsTheWait();
    void lateAnswerIsNotTakenForTheNext();
    void broadcastEcho();
    void closedPort();
    void deviceVanishes();
    void debugLineNamesTheVerdict_data();
    void debugLineNamesTheVerdict();

private:
    // Declared in the order they depend on each other, so that destruction without cleanup() would
    // also run port, simulator, directory.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<MSComm> port;
};

// The order matters: the simulator is given the directory's path, and the port needs the link path
// of a simulator that is ready.
void TestLinkTransaction::init()
{
    dir = std::make_unique<QTemporaryDir>();
    sim = std::make_unique<SimProcess>(dir->path());
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
    port = std::make_unique<MSComm>();
    port->setDevice(sim->linkPath());
    port->setSettings(QStringLiteral("9600,N,8,1"));
    QCOMPARE(port->setPortOpen(true), MSComm::kErrNone);
}

// Reverse of init(): the port goes before the simulator it is connected to, and the directory goes
// last.
void TestLinkTransaction::cleanup()
{
    port.reset();
    sim.reset();
    dir.reset();
}

// An empty reason goes with an accepted reply. "*" stands for a refusal whose exact reason is left
// open.
void TestLinkTransaction::repliesByFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");     // protocol::ReasonKey
    QTest::addColumn<QByteArray>("reply");   // empty: not compared

    QTest::newRow("none read") << "none" << kRead << true << "" << raw(kReadReply);
    // The data are 00 64 = 100 (1.00 A) and 04 B0 = 1200 (12.00 V). The reply repeats the start
    // register and the count but not the values.
    QTest::newRow("none set 1 A 12 V") << "none" << "01 10 00 00 00 02 04 00 64 04 B0 B1 04" << true << ""
                                       << raw("01 10 00 00 00 02 41 C8");
    QTest::newRow("none output on") << "none" << "01 06 00 02 00 01 E9 CA" << true << ""
                                    << raw("01 06 00 02 00 01 E9 CA");
    QTest::newRow("split read") << "split" << kRead << true << "" << raw(kReadReply);
    QTest::newRow("silent read") << "silent" << kRead << false << "no-reply" << QByteArray();
    QTest::newRow("late read") << "late" << kRead << false << "no-reply" << QByteArray();
    QTest::newRow("badcrc read") << "badcrc" << kRead << false << "bad-crc" << QByteArray();
    // A Modbus exception sets the top bit of the function code, so 03 comes back as 83, followed
    // by code 02. The frame is refused as an answer, yet its bytes are still returned.
    QTest::newRow("exception read") << "exception" << kRead << false << "exception-02"
                                    << raw("01 83 02 C0 F1");
    QTest::newRow("noise read") << "noise" << kRead << false << "*" << QByteArray();
    QTest::newRow("babble read") << "babble" << kRead << false << "*" << QByteArray();
}

void TestLinkTransaction::repliesByFault()
{
    QFETCH(QString, fault);
    QFETCH(QString, request);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);
    QFETCH(QByteArray, reply);

    QVERIFY(sim->command(QStringLiteral("fault ") + fault));
    // The temporary from toLatin1() lives until the whole call ends, so the pointer taken from it
    // stays valid.
    const auto r = Transact(*port, bytes(request.toLatin1().constData()), psu::kReplyWindowMs);
    QCOMPARE(r.check.accepted(), accepted);
    QVERIFY(!r.portLost);
    if (reason == u"*")
        QVERIFY(!protocol::ReasonKey(r.check).empty());
    else
        QCOMPARE(QString::fromStdString(protocol::ReasonKey(r.check)), reason);
    // Compared as hex text so that a failure prints readable bytes.
    if (!reply.isEmpty())
        QCOMPARE(r.reply.toHex(' ').toUpper(), reply.toHex(' ').toUpper());
    // The log may trail the reply, hence the polling. It must hold exactly this request: a
    // repeated send after a fault would add a second entry.
    QTRY_COMPARE_WITH_TIMEOUT(sim->requestLog(), QStringList{request}, kLogWaitMs);
}

void TestLinkTransaction::acceptedReplyEndsTheWait()
{
    const auto r = Transact(*port, bytes(kRead), kLongTimeoutMs);
    QVERIFY(r.check.accepted());
    // Ending at the timeout would take all of it; a round trip takes a small part.
    QVERIFY2(r.elapsedUs < kLongTimeoutMs * 1000 / 2, qPrintable(QString::number(r.elapsedUs)));
    QCOMPARE(r.receiveHex(), transcriptOf(kReadReply));
}

void TestLinkTransaction::lateAnswerIsNotTakenForTheNext()
{
    QVERIFY(sim->command(QStringLiteral("fault late 300")));
    // A wait of 50 ms runs out before the delayed answer comes, which leaves that answer to arrive
    // with no transaction open.
    const auto late = Transact(*port, bytes(kRead), 50);
    QCOMPARE(QString::fromStdString(protocol::ReasonKey(late.check)), QStringLiteral("no-reply"));
    // Back to normal answers before the next request, or that one would be delayed as well.
    QVERIFY(sim->command(QStringLiteral("fault none")));
    // The late answer is waiting (written in one piece) when the next request goes.
    QVERIFY(port->waitForInput(kLogWaitMs));
    // A write (06) after a read (03): if the leftover read reply were taken for the answer,
    // neither the verdict nor the bytes below would fit.
    const auto next = Transact(*port, bytes("01 06 00 02 00 00 28 0A"), kLongTimeoutMs);
    QVERIFY2(next.check.accepted(), protocol::ReasonKey(next.check).c_str());
    QCOMPARE(next.reply, raw("01 06 00 02 00 00 28 0A"));
}

void TestLinkTransaction::broadcastEcho()
{
    // Address 0 is the Modbus broadcast address. The echo must be accepted although its address is
    // not that of a single module.
    const auto r = Transact(*port, bytes("00 06 00 00 00 02 09 DA"), kLongTimeoutMs);
    QVERIFY2(r.check.accepted(), protocol::ReasonKey(r.check).c_str());
    QCOMPARE(r.reply, raw("00 06 00 00 00 02 09 DA"));
    // The blank after the 2 keeps the match from accepting a longer number such as 20.
    QTRY_VERIFY_WITH_TIMEOUT(sim->state().contains(u"address=2 "), kLogWaitMs);
}

void TestLinkTransaction::closedPort()
{
    // Transact must report the loss by itself, name the device in the reason, and send nothing.
    port->setPortOpen(false);
    const auto r = Transact(*port, bytes(kRead), psu::kReplyWindowMs);
    QVERIFY(r.portLost);
    QVERIFY(!r.check.accepted());
    QVERIFY(r.lossReason.contains(sim->linkPath()));
    QVERIFY(sim->requestLog().isEmpty());
}

void TestLinkTransaction::deviceVanishes()
{
    // Unlike closedPort(), the port is open when the transaction starts. The loss shows up during
    // it, and the port must be closed by the time Transact returns.
    QVERIFY(sim->command(QStringLiteral("fault hangup")));
    const auto r = Transact(*port, bytes(kRead), kLongTimeoutMs);
    QVERIFY(!r.check.accepted());
    QVERIFY(r.portLost);
    QVERIFY(!port->portOpen());
    QVERIFY2(r.lossReason.contains(sim->linkPath()), qPrintable(r.lossReason));
}

// QT_LOGGING_RULES="psu.link.debug=true": one line per transaction, with
// its verdict word, "ok" for a good one as in the record file.
namespace {
// Global because a Qt message handler is a plain function and cannot carry a test object.
// Collect() appends to it, and the test clears it for each row.
QStringList gLogged;
void Collect(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QLatin1String(context.category) == QLatin1String("psu.link"))
        gLogged << message;
}
} // namespace

void TestLinkTransaction::debugLineNamesTheVerdict_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("word");
    // The blanks around the word are part of the match, so that "ok" inside a longer word does not
    // count.
    QTest::newRow("good") << "none" << " ok ";
    QTest::newRow("silent") << "silent" << " no-reply ";
    QTest::newRow("wrong CRC") << "badcrc" << " bad-crc ";
}

void TestLinkTransaction::debugLineNamesTheVerdict()
{
    QFETCH(QString, fault);
    QFETCH(QString, word);
    QVERIFY(sim->command("fault " + fault));
    QLoggingCategory::setFilterRules(QStringLiteral("psu.link.debug=true"));
    gLogged.clear();
    // The handler is in place just for the transaction. It and the filter rules are restored
    // before the checks, because a failing check returns at once and would leave them set for
    // later tests.
    const QtMessageHandler previous = qInstallMessageHandler(Collect);
    Transact(*port, bytes(kRead), psu::kReplyWindowMs);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(gLogged.size(), 1);
    QVERIFY2(gLogged.first().startsWith(QStringLiteral("transaction ")), qPrintable(gLogged.first()));
    QVERIFY2(gLogged.first().contains(word), qPrintable(gLogged.first()));
}

QTEST_GUILESS_MAIN(TestLinkTransaction)
#include "test_transaction.moc"
