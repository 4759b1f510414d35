// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's window on COM1, whose other end is the module
// simulator (started on Linux by tests/windows/host/test_wine_e2e.cpp, which
// also checks the simulator's request log): 打开串口, 读 取, 采 集 and 停 止,
// as an operator clicks them, and a picture of the window with its readings.
// PSU_WINE_ON_SIM=1 says the simulator is there; PSU_PANEL_SHOT names the picture.
#include "panel/frmmain.h"
#include "panel/settingsplace.h"
#include "panel/windowtext.h"
#include "tests/support/panelfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QStyle>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestPanelWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("PSU_WINE_ON_SIM") != u"1")
            QSKIP("needs the module simulator on COM1 (run by tst_wine_e2e)");
        f_ = std::make_unique<PanelFixture>();   // com.txt: COM1 at 9600
        w_ = &f_->w();
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_));
    }

    void cleanupTestCase() { f_.reset(); }

    void openPort()
    {
        QCOMPARE(w_->Combo1->currentText(), QStringLiteral("COM1"));
        w_->Command1->click();
        QCOMPARE(f_->messages, QStringList());
        QCOMPARE(w_->Command1->text(), QStringLiteral("关闭串口"));
        QVERIFY(w_->IsConnected());
    }

    void readOnce()
    {
        QSignalSpy checks(w_->Timer1, &QTimer::timeout);
        w_->Command3->click();
        QVERIFY(checks.wait(3000));
        QCOMPARE(w_->Message_Show->toPlainText(), kStatusReplyGood);
        QCOMPARE(w_->AI_SHOW[0]->text(), QStringLiteral("24.00V"));
        QCOMPARE(w_->AI_SHOW[1]->text(), QStringLiteral("12.00V"));
        QCOMPARE(w_->AI_SHOW[2]->text(), QStringLiteral("0.50A"));
    }

    // Three accepted checks in a row, then 停 止.
    void acquire()
    {
        QSignalSpy checks(w_->Timer1, &QTimer::timeout);
        w_->Command_OK3->click();
        QCOMPARE(w_->Command_OK3->text(), QStringLiteral("停 止"));
        int good = 0;
        for (int i = 0; i < 10 && good < 3; ++i) {
            const qsizetype before = checks.size();
            QTRY_VERIFY_WITH_TIMEOUT(checks.size() > before, 3000);
            good = w_->Message_Show->toPlainText() == kStatusReplyGood ? good + 1 : 0;
        }
        QCOMPARE(good, 3);
        w_->Command_OK3->click();
        QCOMPARE(w_->Command_OK3->text(), QStringLiteral("采 集"));
        QCOMPARE(w_->AI_SHOW[1]->text(), QStringLiteral("12.00V"));
    }

    // On the Windows platform plugin the window has the native look
    // (styles\qwindowsvistastyle.dll); the offscreen one has none to give.
    void style()
    {
        if (QGuiApplication::platformName() != u"windows") {
            qInfo("platform %s, style %s: the native look comes with the Windows platform plugin",
                  qPrintable(QGuiApplication::platformName()), qPrintable(QApplication::style()->name()));
            return;
        }
        QCOMPARE(QApplication::style()->name(), QStringLiteral("windowsvista"));
        QCOMPARE(w_->style()->name(), QStringLiteral("windowsvista"));
    }

    void picture()
    {
        const QString path = qEnvironmentVariable("PSU_PANEL_SHOT");
        if (path.isEmpty())
            QSKIP("PSU_PANEL_SHOT names no file");
        QVERIFY(w_->grab().save(path));
    }

    void closePort()
    {
        w_->Command1->click();
        QCOMPARE(w_->Command1->text(), QStringLiteral("打开串口"));
        QCOMPARE(f_->messages, QStringList());
    }

private:
    std::unique_ptr<PanelFixture> f_;
    frmmain* w_ = nullptr;
};

QTEST_MAIN(TestPanelWindows)
#include "test_panel_win.moc"
