// SPDX-License-Identifier: GPL-3.0-or-later
// Two real psu-panel programs started in the same working directory on the
// same port: the first opens it; the second is told "串口已打开！" and stays
// closed, so only the first one's requests reach the module. Neither
// crashes, both close by SIGTERM (one of them with a message box still
// open), and com.txt is whole afterwards.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

#include "tests/support/panelwindow.h"
#include "tests/support/simprocess.h"
#include "tests/support/x11session.h"
#include "tests/support/readfile.h"

namespace {

constexpr int kTimeoutMs = 10000;

const QString kRead1 = QStringLiteral("01 03 00 00 00 06 C5 C8");
const QString kReplyGood = QStringLiteral("通讯数据正常！");
const QString kPortAlreadyOpen = QStringLiteral("串口已打开！");
const QString kOpenPortFirst = QStringLiteral("请先打开串口！");

}   // namespace

class TestTwoPanels : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        if (!X11Session::instance().isReady())
            QSKIP(qPrintable(X11Session::instance().errorString()));
    }

    void cleanup()
    {
        X11Session::instance().screenshotIfFailed(QStringLiteral("e2e-two-panels"));
        if (QTest::currentTestFailed())
            for (const auto& panel : {first_.get(), second_.get()})
                if (panel)
                    qWarning("psu-panel %lld said: %s", panel->pid(), qPrintable(panel->output()));
        first_.reset();
        second_.reset();
        sim_.reset();
        dir_.reset();
    }

    void secondPanelFindsThePortOpen()
    {
        X11Session& x11 = X11Session::instance();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const QString comTxt = dir_->filePath(QStringLiteral("com.txt"));
        {
            QFile f(comTxt);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("1\r\n9600\r\n") == 9);
        }
        sim_ = std::make_unique<SimProcess>(dir_->path());
        SimProcess& sim = *sim_;
        QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));

        first_ = std::make_unique<PanelWindow>(x11, dir_->path(), sim.linkPath());
        QVERIFY2(first_->isShown(), qPrintable(first_->errorString()));
        second_ = std::make_unique<PanelWindow>(x11, dir_->path(), sim.linkPath());
        QVERIFY2(second_->isShown(), qPrintable(second_->errorString()));
        PanelWindow& first = *first_;
        PanelWindow& second = *second_;
        // Both open centred, one over the other: put them one above the other.
        QVERIFY(first.moveTo(0, 0));
        QVERIFY(second.moveTo(0, 500));

        // The first opens the port and reads.
        QVERIFY(first.click("Command1"));
        QVERIFY(first.click("Command3"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog(), QStringList{kRead1}, kTimeoutMs);
        QCOMPARE(first.transcriptText("Message_Show", kReplyGood), kReplyGood);

        // The second is told that the port is taken...
        QVERIFY(second.click("Command1"));
        QString box = second.waitForMessageBox();
        QVERIFY2(!box.isEmpty(), "the second panel showed no message");
        QCOMPARE(second.messageBoxText(box, kPortAlreadyOpen), kPortAlreadyOpen);
        QVERIFY(second.dismiss(box));
        // ...and stays closed: its read is refused and sends nothing.
        QVERIFY(second.click("Command3"));
        box = second.waitForMessageBox();
        QVERIFY2(!box.isEmpty(), "the second panel's read showed no message");
        QCOMPARE(second.messageBoxText(box, kOpenPortFirst), kOpenPortFirst);
        // The box stays open: SIGTERM must end the panel all the same.

        // The first still talks to the module.
        QVERIFY(first.click("Command3"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog(), (QStringList{kRead1, kRead1}), kTimeoutMs);
        QCOMPARE(first.transcriptText("Message_Show", kReplyGood), kReplyGood);

        // Both end at once, as at a logout; each saves com.txt on the way.
        first.process().terminate();
        second.process().terminate();
        QCOMPARE(first.waitForExit(), 0);
        QCOMPARE(second.waitForExit(), 0);
        QCOMPARE(readFile(comTxt), QByteArray("1\r\n9600\r\n"));
        // Nothing of a save is left behind beside it.
        QStringList files = QDir(dir_->path()).entryList(QDir::Files);
        files.removeAll(QFileInfo(sim.logPath()).fileName());
        files.removeAll(QFileInfo(sim.tracePath()).fileName());
        files.removeAll(QFileInfo(sim.linkPath()).fileName());
        QVERIFY2(files == QStringList{QStringLiteral("com.txt")}, qPrintable(files.join(u' ')));
        QCOMPARE(sim.requestLog(), (QStringList{kRead1, kRead1}));
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<PanelWindow> first_;
    std::unique_ptr<PanelWindow> second_;
};

X11_TEST_MAIN(TestTwoPanels)
#include "test_two_panels.moc"
