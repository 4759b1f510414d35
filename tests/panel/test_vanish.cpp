// SPDX-License-Identifier: GPL-3.0-or-later
// The module's line vanishing while the panel polls it: the device end hung
// up, or the simulator killed outright. The panel must fall back to closed
// within one tick, say so once, stay quiet, and open again once the device
// is back.
#include "panel/lamp.h"
#include "link/mscomm.h"
#include "tests/support/panelfixture.h"
#include "tests/support/simprocess.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <sys/resource.h>

namespace {

const QString kGood = QStringLiteral("通讯数据正常！");
const QString kPortLost = QStringLiteral("串口已断开！");
const QColor kLampClosed{0, 0, 0};
const QString kLinkName = QStringLiteral("ttyVANISH");

constexpr int kWait = 5000;
// One acquisition tick, and room for a loaded machine.
constexpr int kOneTickMs = psu::kPollPeriodMs + 167;
// Event loop watched after the loss, and the CPU share it may cost.
constexpr int kQuietMs = 500;
constexpr double kQuietCpuShare = 0.20;

enum class Loss { HangUp, Killed };

double cpuSecondsOfThisProcess()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}   // namespace

Q_DECLARE_METATYPE(Loss)

class TestVanish : public QObject {
    Q_OBJECT
private slots:
    void vanishesWhilePolling_data();
    void vanishesWhilePolling();
};

void TestVanish::vanishesWhilePolling_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::newRow("psu-sim hangs up") << Loss::HangUp;
    QTest::newRow("psu-sim killed") << Loss::Killed;
}

void TestVanish::vanishesWhilePolling()
{
    QFETCH(Loss, loss);
    QTemporaryDir dir;
    auto sim = std::make_unique<SimProcess>(dir.path(), QStringList{}, kLinkName);
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
    qputenv("PSU_PANEL_COM1", sim->linkPath().toLocal8Bit());
    PanelFixture f;
    frmmain& w = f.w();
    w.Command1->click();
    QVERIFY2(w.IsConnected(), qPrintable(f.messages.join('|')));

    // Polling, and a good reply seen, before the line goes.
    QSignalSpy checks(w.Timer1, &QTimer::timeout);
    w.Command_OK3->click();
    QTRY_VERIFY_WITH_TIMEOUT(!checks.isEmpty() && w.Message_Show->toPlainText() == kGood, kWait);

    // Timed from just before the loss: the few ms until the simulator has
    // confirmed it count against the panel.
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    if (loss == Loss::HangUp) {
        QVERIFY(sim->command(QStringLiteral("fault hangup")));
    } else {
        sim->process().kill();   // SIGKILL, to this simulator's process alone
        QVERIFY(sim->process().waitForFinished(kWait));
    }

    QTRY_VERIFY_WITH_TIMEOUT(w.Command1->text() == kCaptionOpenPort, kOneTickMs);
    const qint64 closedAfterMs = sinceLoss.elapsed();
    QVERIFY2(closedAfterMs <= kOneTickMs, qPrintable(QStringLiteral("closed after %1 ms").arg(closedAfterMs)));
    QCOMPARE(w.Shape1->fillColor(), kLampClosed);
    QVERIFY(!w.Timer2->isActive());
    QCOMPARE(w.Command_OK3->text(), kCaptionAcquire);
    QVERIFY(!w.MSComm1->portOpen());
    QTRY_COMPARE_WITH_TIMEOUT(f.messages, QStringList{kPortLost}, kOneTickMs);

    // Afterwards: no second message, no tick, and next to no CPU while the
    // event loop runs.
    QElapsedTimer wall;
    const double cpuBefore = cpuSecondsOfThisProcess();
    wall.start();
    QTest::qWait(kQuietMs);
    const double cpu = cpuSecondsOfThisProcess() - cpuBefore;
    const double share = cpu / (double(wall.elapsed()) / 1000.0);
    QVERIFY2(share < kQuietCpuShare,
             qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu * 1000, 0, 'f', 1).arg(wall.elapsed())));
    qInfo("closed within %lld ms of the loss (QTRY polls every 50 ms); then %.1f ms CPU in %lld ms", closedAfterMs,
          cpu * 1000, qint64(wall.elapsed()));
    QCOMPARE(f.messages, QStringList{kPortLost});
    QCOMPARE(w.Command1->text(), kCaptionOpenPort);
    QVERIFY(!w.Timer2->isActive());

    // The device is back at the same place.
    if (loss == Loss::HangUp) {
        QVERIFY(sim->command(QStringLiteral("reopen")));
    } else {
        sim = std::make_unique<SimProcess>(dir.path(), QStringList{}, kLinkName);
        QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
    }
    f.messages.clear();
    w.Command1->click();
    QVERIFY2(w.IsConnected(), qPrintable(f.messages.join('|')));
    checks.clear();
    w.Command3->click();
    QVERIFY(checks.wait(kWait));
    QCOMPARE(w.Message_Show->toPlainText(), kGood);
    QCOMPARE(w.AI_SHOW[0]->text(), QStringLiteral("24.00V"));

    // And polling works again.
    checks.clear();
    w.Command_OK3->click();
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= 2 && w.Message_Show->toPlainText() == kGood, kWait);
    QVERIFY(f.messages.isEmpty());
}

QTEST_MAIN(TestVanish)
#include "test_vanish.moc"
