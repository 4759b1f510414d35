// SPDX-License-Identifier: GPL-3.0-or-later
// The real psu-panel program against the module simulator, driven through
// its window on a private X server as an operator drives it: pick the port,
// open it, read, set, switch the output off and on, change the module's
// address, read at the new address, poll, stop, close the port, and close the
// window by SIGTERM. What went on the wire is the simulator's request log;
// it must hold exactly the frames the module's protocol prescribes.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QStandardPaths>
#include <QtTest/QtTest>

#include <memory>

#include "tests/support/panelwindow.h"
#include "tests/support/simprocess.h"
#include "tests/support/x11session.h"
#include "tests/support/readfile.h"

namespace {

constexpr int kTimeoutMs = 10000;

// Requests (the CRC-16 low byte goes first on the wire).
const QString kRead1 = QStringLiteral("01 03 00 00 00 06 C5 C8");
// CC 1.5 A = 150 = 0x0096, CV 10 V = 1000 = 0x03E8.
const QString kSet1_5A10V = QStringLiteral("01 10 00 00 00 02 04 00 96 03 E8 13 3D");
const QString kOutputOff = QStringLiteral("01 06 00 02 00 00 28 0A");
const QString kOutputOn = QStringLiteral("01 06 00 02 00 01 E9 CA");
// Broadcast: register 0 of every module on the line := 2.
const QString kNewAddress2 = QStringLiteral("00 06 00 00 00 02 09 DA");
const QString kRead2 = QStringLiteral("02 03 00 00 00 06 C5 FB");

const QString kReplyGood = QStringLiteral("通讯数据正常！");
const QString kOpenPortFirst = QStringLiteral("请先打开串口！");

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// The reply the simulator sent to the last request it logged, as the
// "Rece:" box shows it (each byte followed by a blank).
QString lastReplyShown(const SimProcess& sim)
{
    const QStringList trace = sim.trace();
    if (trace.isEmpty())
        return QString();
    const QString tx = trace.last().section(QStringLiteral("tx="), 1).trimmed();
    return tx.isEmpty() ? QString() : tx + u' ';
}

}   // namespace

// One operator session in steps, run in this order on one panel and one
// simulator; each step fails on its own, and after a failure the later
// steps are skipped, since they build on it.
class TestPanelE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!X11Session::instance().isReady())
            QSKIP(qPrintable(X11Session::instance().errorString()));
    }

    void init()
    {
        if (broken_)
            QSKIP("an earlier step of the session failed");
    }

    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        broken_ = true;
        X11Session::instance().screenshotIfFailed(QStringLiteral("e2e"));
        if (panel_)
            qWarning("psu-panel said: %s", qPrintable(panel_->output()));
    }

    void cleanupTestCase()
    {
        panel_.reset();
        sim_.reset();
        dir_.reset();
    }

    // Saved last time: COM3. The operator picks COM1, the simulator.
    void step1_pickPort()
    {
        X11Session& x11 = X11Session::instance();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        comTxt_ = dir_->filePath(QStringLiteral("com.txt"));
        QVERIFY(writeFile(comTxt_, "3\r\n9600\r\n"));

        sim_ = std::make_unique<SimProcess>(dir_->path());
        QVERIFY2(sim_->isReady(), qPrintable(sim_->errorString()));
        panel_ = std::make_unique<PanelWindow>(x11, dir_->path(), sim_->linkPath());
        PanelWindow& panel = *panel_;
        QVERIFY2(panel.isShown(), qPrintable(panel.errorString()));

        // Port: COM3 as saved; two steps up the list is COM1.
        QCOMPARE(panel.lineEditText("Combo1", QStringLiteral("COM3")), QStringLiteral("COM3"));
        QVERIFY(x11.xdotool(panel.clickWords("Combo1")
                            << QStringLiteral("key") << QStringLiteral("Up") << QStringLiteral("Up")));
        QCOMPARE(panel.lineEditText("Combo1", QStringLiteral("COM1")), QStringLiteral("COM1"));
    }

    // The window carries the logo as its icon (_NET_WM_ICON: title bar, task bar).
    void step1_windowIcon()
    {
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        if (xprop.isEmpty())
            QSKIP("needs xprop (Debian: x11-utils)");
        QProcess p;
        p.setProcessEnvironment(X11Session::instance().environment());
        p.start(xprop, {QStringLiteral("-id"), panel_->window(), QStringLiteral("_NET_WM_ICON")});
        QVERIFY(p.waitForFinished(X11Session::kTimeoutMs));
        const QString icon = QString::fromLocal8Bit(p.readAllStandardOutput());
        // xprop draws each size it finds: the small one of title bars, the larger of task bars.
        for (const char* size : {"Icon (16 x 16):", "Icon (32 x 32):", "Icon (48 x 48):"})
            QVERIFY2(icon.contains(QLatin1String(size)), qPrintable(icon.left(200)));
    }

    // Open: the setpoint boxes get their opening values; nothing is sent.
    void step2_open()
    {
        PanelWindow& panel = *panel_;
        QVERIFY(panel.click("Command1"));
        QCOMPARE(panel.lineEditText("Text3", QStringLiteral("2.50")), QStringLiteral("2.50"));
        QCOMPARE(panel.lineEditText("Text4", QStringLiteral("5.00")), QStringLiteral("5.00"));
        QCOMPARE(sim_->requestLog(), QStringList());
    }

    // Read at Slave ID 1: the module's reply is shown and accepted, and
    // its stored setpoints (CC 1.00 A, CV 12.00 V) fill the boxes.
    void step3_read()
    {
        PanelWindow& panel = *panel_;
        SimProcess& sim = *sim_;
        QVERIFY(panel.click("Command3"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog(), QStringList{kRead1}, kTimeoutMs);
        QCOMPARE(panel.transcriptText("Message_Show", kReplyGood), kReplyGood);
        const QString reply1 = lastReplyShown(sim);
        QVERIFY(reply1.startsWith(QStringLiteral("01 03 0C ")));
        QCOMPARE(panel.transcriptText("Text2", reply1), reply1);
        QCOMPARE(panel.lineEditText("Text3", QStringLiteral("1.00")), QStringLiteral("1.00"));
        QCOMPARE(panel.lineEditText("Text4", QStringLiteral("12.00")), QStringLiteral("12.00"));
    }

    // Set 1.5 A and 10 V, typed over the boxes' texts.
    void step4_set()
    {
        PanelWindow& panel = *panel_;
        SimProcess& sim = *sim_;
        QVERIFY(panel.typeInto("Text3", PanelWindow::selectLineKeys(), QStringLiteral("1.5")));
        QVERIFY(panel.typeInto("Text4", PanelWindow::selectLineKeys(), QStringLiteral("10")));
        QVERIFY(panel.click("Command2"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 2, kTimeoutMs);
        QCOMPARE(sim.requestLog().at(1), kSet1_5A10V);
        QCOMPARE(panel.transcriptText("Message_Show", kReplyGood), kReplyGood);
        QCOMPARE(panel.lineEditText("Text3", QStringLiteral("1.50")), QStringLiteral("1.50"));
        QCOMPARE(panel.lineEditText("Text4", QStringLiteral("10.00")), QStringLiteral("10.00"));
    }

    // The read showed the output on ("ON"): off, then on again.
    void step5_outputOffOn()
    {
        PanelWindow& panel = *panel_;
        SimProcess& sim = *sim_;
        QVERIFY(panel.click("Command5"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 3, kTimeoutMs);
        QCOMPARE(sim.requestLog().at(2), kOutputOff);
        QCOMPARE(panel.transcriptText("Message_Show", kReplyGood), kReplyGood);
        QVERIFY(panel.click("Command5"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 4, kTimeoutMs);
        QCOMPARE(sim.requestLog().at(3), kOutputOn);
        QCOMPARE(panel.transcriptText("Message_Show", kReplyGood), kReplyGood);
    }

    // New address 2, by broadcast; the module answers with an echo.
    void step6_newAddress()
    {
        PanelWindow& panel = *panel_;
        SimProcess& sim = *sim_;
        QVERIFY(panel.typeInto("Combo_Addr(0)", PanelWindow::selectAllKeys(), QStringLiteral("2")));
        QVERIFY(panel.click("Command_OK1"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 5, kTimeoutMs);
        QCOMPARE(sim.requestLog().at(4), kNewAddress2);
        QCOMPARE(panel.transcriptText("Message_Show", kReplyGood), kReplyGood);
        // The Slave ID box keeps its 1 until the operator changes it.
        QCOMPARE(panel.lineEditText("Combo_Addr(2)", QStringLiteral("1")), QStringLiteral("1"));
    }

    // Slave ID 2 and read: the module at its new address holds what was
    // set (CC 0x0096, CV 0x03E8) and its output is on.
    void step7_readAtNewAddress()
    {
        PanelWindow& panel = *panel_;
        SimProcess& sim = *sim_;
        QVERIFY(panel.typeInto("Combo_Addr(2)", PanelWindow::selectAllKeys(), QStringLiteral("2")));
        QVERIFY(panel.click("Command3"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog().size(), 6, kTimeoutMs);
        QCOMPARE(sim.requestLog().at(5), kRead2);
        QCOMPARE(panel.transcriptText("Message_Show", kReplyGood), kReplyGood);
        const QString reply2 = lastReplyShown(sim);
        QVERIFY2(reply2.startsWith(QStringLiteral("02 03 0C "))
                     && reply2.mid(27, 18) == QStringLiteral("00 96 03 E8 00 01 "),
                 qPrintable(reply2));
        QCOMPARE(panel.transcriptText("Text2", reply2), reply2);
        QCOMPARE(panel.lineEditText("Text3", QStringLiteral("1.50")), QStringLiteral("1.50"));
        QCOMPARE(panel.lineEditText("Text4", QStringLiteral("10.00")), QStringLiteral("10.00"));
    }

    // Acquisition: a read at address 2 about every 333 ms, timed by when
    // each request reaches the simulator's log.
    void step8_acquisition()
    {
        PanelWindow& panel = *panel_;
        SimProcess& sim = *sim_;
        QVERIFY(panel.click("Command_OK3"));
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        QDeadlineTimer deadline(kTimeoutMs);
        while (arrivals.size() < kPolls && !deadline.hasExpired()) {
            const qsizetype n = sim.requestLog().size() - kBeforePolls;
            while (arrivals.size() < n)
                arrivals << clock.elapsed();
            QTest::qWait(5);
        }
        QCOMPARE(arrivals.size(), kPolls);
        QVERIFY(panel.click("Command_OK3"));
        const double perSecond = (kPolls - 1) * 1000.0 / double(arrivals.last() - arrivals.first());
        qInfo("acquisition: %.2f reads a second", perSecond);
        QVERIFY2(perSecond > 2.5 && perSecond < 3.5, qPrintable(QString::number(perSecond)));
    }

    // Close the port; a read now finds it closed and sends nothing.
    void step9_closeThenRead()
    {
        PanelWindow& panel = *panel_;
        QVERIFY(panel.click("Command1"));
        QVERIFY(panel.click("Command3"));
        const QString box = panel.waitForMessageBox();
        QVERIFY2(!box.isEmpty(), "no message box after a read on a closed port");
        QCOMPARE(panel.messageBoxText(box, kOpenPortFirst), kOpenPortFirst);
        QVERIFY(panel.dismiss(box));
        polled_ = sim_->requestLog().size() - kBeforePolls;
        // At most one tick may have been under way when the stop was clicked.
        QVERIFY2(polled_ >= kPolls && polled_ <= kPolls + 1, qPrintable(QString::number(polled_)));
    }

    // SIGTERM closes the window the normal way: com.txt holds the choice.
    void step10_sigtermSaves()
    {
        QCOMPARE(panel_->terminate(), 0);
        QCOMPARE(readFile(comTxt_), QByteArray("1\r\n9600\r\n"));
    }

    // Everything that went on the wire, in order.
    void step11_wireLog()
    {
        QStringList expected{kRead1, kSet1_5A10V, kOutputOff, kOutputOn, kNewAddress2, kRead2};
        for (qsizetype i = 0; i < polled_; ++i)
            expected << kRead2;
        QCOMPARE(sim_->requestLog(), expected);
    }

    void failedSaveIsToldOnClosing()
    {
        // com.txt is a folder: start-up takes it as missing; the close tells
        // the operator that the settings were not saved, then ends as before.
        X11Session& x11 = X11Session::instance();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const QString comTxt = dir_->filePath(QStringLiteral("com.txt"));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("com.txt")));
        QVERIFY(writeFile(comTxt + QStringLiteral("/kept"), "kept"));
        sim_ = std::make_unique<SimProcess>(dir_->path());
        QVERIFY2(sim_->isReady(), qPrintable(sim_->errorString()));
        panel_ = std::make_unique<PanelWindow>(x11, dir_->path(), sim_->linkPath());
        PanelWindow& panel = *panel_;
        QVERIFY2(panel.isShown(), qPrintable(panel.errorString()));

        panel.process().terminate();
        const QString box = panel.waitForMessageBox();
        QVERIFY2(!box.isEmpty(), "no message box for the failed save");
        // Its text (the file, then the reason) is checked in tst_panel_savefaults.
        QVERIFY(panel.process().state() == QProcess::Running);
        QVERIFY(panel.dismiss(box));
        QCOMPARE(panel.waitForExit(), 0);
        QVERIFY(QFileInfo(comTxt).isDir());
        QCOMPARE(readFile(comTxt + QStringLiteral("/kept")), QByteArray("kept"));
    }

private:
    static constexpr int kBeforePolls = 6;   // requests before acquisition starts
    static constexpr int kPolls = 7;         // six periods, about two seconds

    // Members, shared by the steps; cleanup() sees the window of a failed step.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<PanelWindow> panel_;
    QString comTxt_;
    qsizetype polled_ = 0;
    bool broken_ = false;
};

X11_TEST_MAIN(TestPanelE2E)
#include "test_panel_e2e.moc"
