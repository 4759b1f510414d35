// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange engine against the module simulator: what a request gives
// for each fault, that it ends as soon as a complete reply is in, in its
// blocking form (psuctl's) and driven by the event loop (the server's): the
// queue's order, an owner's requests cancelled, the protection of the next
// request from a late answer.
#include "link/exchangeengine.h"
#include "link/mscomm.h"
#include "psu/module.h"
#include "tests/support/hexbytes.h"
#include "tests/support/simprocess.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using comlink::ExchangeEngine;
using comlink::ExchangeResult;
using comlink::LinkError;
using comlink::MSComm;

namespace {

constexpr int kLongTimeoutMs = 3000;   // far beyond a round trip, so an early end shows
constexpr int kLogWaitMs = 5000;

const char* const kRead = "01 03 00 00 00 06 C5 C8";
const char* const kReadReply = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";

protocol::Bytes bytes(const char* hex) { return hexBytes(hex); }

QByteArray raw(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

}   // namespace

class TestExchangeEngine : public QObject {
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
    void queueKeepsOrderOneOnTheLine();
    void cancelledOwnerGetsNothing();
    void eventLoopDrivesTheWait();
    void readingDecodedOnce();
    void debugLineNamesTheVerdict_data();
    void debugLineNamesTheVerdict();

private:
    // One request, blocking.
    ExchangeResult exchange(const protocol::Bytes& request, int timeoutMs)
    {
        return engine->run(owner, request, timeoutMs);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<MSComm> port;
    std::unique_ptr<ExchangeEngine> engine;
    comlink::OwnerId owner = 0;
};

void TestExchangeEngine::init()
{
    dir = std::make_unique<QTemporaryDir>();
    sim = std::make_unique<SimProcess>(dir->path());
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
    port = std::make_unique<MSComm>();
    port->setDevice(sim->linkPath());
    port->setSettings(QStringLiteral("9600,N,8,1"));
    QCOMPARE(port->setPortOpen(true), MSComm::kErrNone);
    engine = std::make_unique<ExchangeEngine>(*port);
    owner = engine->newOwner();
}

void TestExchangeEngine::cleanup()
{
    engine.reset();
    port.reset();
    sim.reset();
    dir.reset();
}

void TestExchangeEngine::repliesByFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");     // protocol::ReasonKey
    QTest::addColumn<QByteArray>("reply");   // empty: not compared

    QTest::newRow("none read") << "none" << kRead << true << "" << raw(kReadReply);
    QTest::newRow("none set 1 A 12 V") << "none"
                                       << "01 10 00 00 00 02 04 00 64 04 B0 B1 04" << true << ""
                                       << raw("01 10 00 00 00 02 41 C8");
    QTest::newRow("none output on") << "none"
                                    << "01 06 00 02 00 01 E9 CA" << true << "" << raw("01 06 00 02 00 01 E9 CA");
    QTest::newRow("split read") << "split" << kRead << true << "" << raw(kReadReply);
    QTest::newRow("silent read") << "silent" << kRead << false << "no-reply" << QByteArray();
    QTest::newRow("late read") << "late" << kRead << false << "no-reply" << QByteArray();
    QTest::newRow("badcrc read") << "badcrc" << kRead << false << "bad-crc" << QByteArray();
    QTest::newRow("exception read") << "exception" << kRead << false << "exception-02" << raw("01 83 02 C0 F1");
    QTest::newRow("noise read") << "noise" << kRead << false << "*" << QByteArray();
    QTest::newRow("babble read") << "babble" << kRead << false << "*" << QByteArray();
}

void TestExchangeEngine::repliesByFault()
{
    QFETCH(QString, fault);
    QFETCH(QString, request);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);
    QFETCH(QByteArray, reply);

    QVERIFY(sim->command(QStringLiteral("fault ") + fault));
    const auto r = exchange(bytes(request.toLatin1().constData()), psu::kReplyWindowMs);
    QCOMPARE(r.check.accepted(), accepted);
    QVERIFY(!r.portLost());
    if (reason == u"*")
        QVERIFY(!protocol::ReasonKey(r.check).empty());
    else
        QCOMPARE(QString::fromStdString(protocol::ReasonKey(r.check)), reason);
    if (!reply.isEmpty())
        QCOMPARE(r.reply.toHex(' ').toUpper(), reply.toHex(' ').toUpper());
    QTRY_COMPARE_WITH_TIMEOUT(sim->requestLog(), QStringList{request}, kLogWaitMs);
}

void TestExchangeEngine::acceptedReplyEndsTheWait()
{
    const auto r = exchange(bytes(kRead), kLongTimeoutMs);
    QVERIFY(r.check.accepted());
    // Ending at the timeout would take all of it; a round trip takes a small part.
    QVERIFY2(r.elapsedUs() < kLongTimeoutMs * 1000 / 2, qPrintable(QString::number(r.elapsedUs())));
    QCOMPARE(r.receiveHex(), transcriptOf(kReadReply));
}

void TestExchangeEngine::lateAnswerIsNotTakenForTheNext()
{
    QVERIFY(sim->command(QStringLiteral("fault late 300")));
    const auto late = exchange(bytes(kRead), 50);
    QCOMPARE(QString::fromStdString(protocol::ReasonKey(late.check)), QStringLiteral("no-reply"));
    QVERIFY(sim->command(QStringLiteral("fault none")));
    // The late answer is waiting (written in one piece) when the next request goes.
    QVERIFY(port->waitForInput(kLogWaitMs));
    const auto next = exchange(bytes("01 06 00 02 00 00 28 0A"), kLongTimeoutMs);
    QVERIFY2(next.check.accepted(), protocol::ReasonKey(next.check).c_str());
    QCOMPARE(next.reply, raw("01 06 00 02 00 00 28 0A"));
}

void TestExchangeEngine::broadcastEcho()
{
    const auto r = exchange(bytes("00 06 00 00 00 02 09 DA"), kLongTimeoutMs);
    QVERIFY2(r.check.accepted(), protocol::ReasonKey(r.check).c_str());
    QCOMPARE(r.reply, raw("00 06 00 00 00 02 09 DA"));
    QTRY_VERIFY_WITH_TIMEOUT(sim->state().contains(u"address=2 "), kLogWaitMs);
}

void TestExchangeEngine::closedPort()
{
    port->setPortOpen(false);
    const auto r = exchange(bytes(kRead), psu::kReplyWindowMs);
    QVERIFY(r.portLost());
    QCOMPARE(r.error, LinkError::PortClosed);
    QVERIFY(!r.check.accepted());
    QVERIFY(r.device.contains(sim->linkPath()));
    QVERIFY(sim->requestLog().isEmpty());
}

void TestExchangeEngine::deviceVanishes()
{
    QVERIFY(sim->command(QStringLiteral("fault hangup")));
    const auto r = exchange(bytes(kRead), kLongTimeoutMs);
    QVERIFY(!r.check.accepted());
    QVERIFY(r.portLost());
    // Open when its turn came: lost in the write or in the wait.
    QVERIFY(r.error == LinkError::PortLost || r.error == LinkError::WriteFailed);
    QVERIFY(!port->portOpen());
    QVERIFY2(r.device.contains(sim->linkPath()), qPrintable(r.device));
    // The port's own words, without the device: the program names it.
    QVERIFY2(!r.detail.isEmpty() && !r.detail.contains(sim->linkPath()), qPrintable(r.detail));
}

// Three requests of two owners submitted at once: written in the order they
// came, each after the one before has settled, each result to its callback.
void TestExchangeEngine::queueKeepsOrderOneOnTheLine()
{
    const auto a = engine->newOwner();
    const auto b = engine->newOwner();
    QStringList order;
    qint64 lastSettled = 0;
    bool overlapped = false;
    const auto note = [&](const char* who) {
        return [&, who](const ExchangeResult& r) {
            order << QString::fromLatin1(who) + u' ' + QString::fromStdString(r.receiveHex()).trimmed();
            overlapped = overlapped || r.writtenUs < lastSettled;
            lastSettled = r.settledUs;
        };
    };
    QSignalSpy settled(engine.get(), &ExchangeEngine::settled);
    engine->submit(a, bytes(kRead), kLongTimeoutMs, note("a"));
    engine->submit(b, bytes("01 06 00 02 00 01 E9 CA"), kLongTimeoutMs, note("b"));
    engine->submit(a, bytes("01 06 00 02 00 00 28 0A"), kLongTimeoutMs, note("a"));
    QCOMPARE(engine->state(), ExchangeEngine::State::AwaitingReply);
    QCOMPARE(engine->queued(), qsizetype(2));
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 3, kLogWaitMs);
    QCOMPARE(order,
             (QStringList{QStringLiteral("a ") + QString::fromStdString(transcriptOf(kReadReply)).trimmed(),
                          QStringLiteral("b 01 06 00 02 00 01 E9 CA"), QStringLiteral("a 01 06 00 02 00 00 28 0A")}));
    QVERIFY(!overlapped);
    QCOMPARE(engine->state(), ExchangeEngine::State::Idle);
    QCOMPARE(sim->requestLog(), (QStringList{kRead, "01 06 00 02 00 01 E9 CA", "01 06 00 02 00 00 28 0A"}));
}

// A client gone: its queued requests never reach the line, the one on the
// line ends but calls nobody; the other owner's request still runs.
void TestExchangeEngine::cancelledOwnerGetsNothing()
{
    const auto gone = engine->newOwner();
    const auto stays = engine->newOwner();
    int goneCalls = 0;
    int staysCalls = 0;
    QSignalSpy settled(engine.get(), &ExchangeEngine::settled);
    engine->submit(gone, bytes(kRead), kLongTimeoutMs, [&](const ExchangeResult&) { ++goneCalls; });
    engine->submit(gone, bytes("01 06 00 02 00 01 E9 CA"), kLongTimeoutMs, [&](const ExchangeResult&) { ++goneCalls; });
    engine->submit(stays, bytes("01 06 00 02 00 00 28 0A"), kLongTimeoutMs,
                   [&](const ExchangeResult& r) { staysCalls += r.accepted() ? 1 : 100; });
    engine->cancel(gone);
    QCOMPARE(engine->queued(), qsizetype(1));
    QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, kLogWaitMs);
    QCOMPARE(goneCalls, 0);
    QCOMPARE(staysCalls, 1);
    QCOMPARE(sim->requestLog(), (QStringList{kRead, "01 06 00 02 00 00 28 0A"}));
}

// Driven by the event loop: a silent module settles at its deadline, once,
// with the verdict as a value; a closed port settles on a later turn, never
// inside submit.
void TestExchangeEngine::eventLoopDrivesTheWait()
{
    QVERIFY(sim->command(QStringLiteral("fault silent")));
    std::optional<ExchangeResult> got;
    QSignalSpy settled(engine.get(), &ExchangeEngine::settled);
    engine->submit(owner, bytes(kRead), psu::kReplyWindowMs, [&](const ExchangeResult& r) { got = r; });
    QVERIFY(settled.wait(kLogWaitMs));
    QVERIFY(got);
    QCOMPARE(got->check.verdict, protocol::ReplyVerdict::NoReply);
    QVERIFY2(got->elapsedUs() >= psu::kReplyWindowMs * 1000, qPrintable(QString::number(got->elapsedUs())));
    QVERIFY(got->queuedUs <= got->writtenUs && got->writtenUs <= got->settledUs);

    port->setPortOpen(false);
    got.reset();
    engine->submit(owner, bytes(kRead), psu::kReplyWindowMs, [&](const ExchangeResult& r) { got = r; });
    QVERIFY(!got);
    QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), kLogWaitMs);
    QCOMPARE(got->error, LinkError::PortClosed);
    QCOMPARE(settled.size(), 2);
}

// An accepted read carries its registers; a write's reply and a refused read do not.
void TestExchangeEngine::readingDecodedOnce()
{
    const auto read = exchange(bytes(kRead), kLongTimeoutMs);
    QVERIFY(read.reading);
    QCOMPARE(read.reading->inputVoltage(), std::uint16_t(2400));
    QCOMPARE(read.reading->outputCurrent(), std::uint16_t(50));
    QVERIFY(!exchange(bytes("01 06 00 02 00 01 E9 CA"), kLongTimeoutMs).reading);
    QVERIFY(sim->command(QStringLiteral("fault badcrc")));
    QVERIFY(!exchange(bytes(kRead), psu::kReplyWindowMs).reading);
}

// QT_LOGGING_RULES="psu.link.debug=true": one line per exchange, with
// its verdict word, "ok" for a good one as in the record file.
namespace {
QStringList gLogged;
void Collect(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QLatin1String(context.category) == QLatin1String("psu.link"))
        gLogged << message;
}
}   // namespace

void TestExchangeEngine::debugLineNamesTheVerdict_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("word");
    QTest::newRow("good") << "none"
                          << " ok ";
    QTest::newRow("silent") << "silent"
                            << " no-reply ";
    QTest::newRow("wrong CRC") << "badcrc"
                               << " bad-crc ";
}

void TestExchangeEngine::debugLineNamesTheVerdict()
{
    QFETCH(QString, fault);
    QFETCH(QString, word);
    QVERIFY(sim->command("fault " + fault));
    QLoggingCategory::setFilterRules(QStringLiteral("psu.link.debug=true"));
    gLogged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Collect);
    exchange(bytes(kRead), psu::kReplyWindowMs);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(gLogged.size(), 1);
    QVERIFY2(gLogged.first().startsWith(QStringLiteral("exchange ")), qPrintable(gLogged.first()));
    QVERIFY2(gLogged.first().contains(word), qPrintable(gLogged.first()));
}

QTEST_GUILESS_MAIN(TestExchangeEngine)
#include "test_exchangeengine.moc"
