// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and closing the connection from the window, over real pseudo-terminals.
#include "panel/lamp.h"
#include "link/mscomm.h"
#include "tests/support/panelfixture.h"
#include "tests/support/hexbytes.h"
#include "tests/support/pty.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTimer>

#include <sys/ioctl.h>

// Clicks the connection button of a real window whose COM1 and COM2 lead to pseudo-terminals, and
// checks what the window shows, what reaches the line and which messages come up. Each test builds
// its own PanelFixture, whose settings text gives the port number and then the baud rate, and
// reads the messages it collects. The two terminals are shared by all tests, so init() points the
// environment back at them before each test and data row. A test that names another device does so
// before it builds the window.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void init();
    void openApplies_data();
    void openApplies();
    void probeFailures_data();
    void probeFailures();
    void noPortSelected();
    void openFailsAfterGoodProbe();
    void closeStopsAcquisitionAndEmptiesBoxes();
    void portChange();
    void pendingCheckSurvivesClose();
    void deviceVanishes();

private:
    Pty pty1, pty2;
};

namespace {
const QColor kGreen(0, 255, 0);
const QColor kBlack(0, 0, 0);

// The complete closed state, shared by tests that never opened, failed to open, closed or lost the
// device. A failing check returns from this helper only; the calling test records the failure and
// carries on.
void expectClosed(frmmain& w)
{
    QCOMPARE(w.Command1->text(), QStringLiteral("打开串口"));
    QCOMPARE(w.Shape1->fillColor(), kBlack);
    QCOMPARE(w.OpenedPort, qint16(0));
    QVERIFY(!w.MSComm1->portOpen());
}
}   // namespace

// Runs before every data row as well, which undoes the other COM1 device that probeFailures() or
// deviceVanishes() put in the environment.
void TestConnection::init()
{
    QVERIFY(pty1.valid() && pty2.valid());
    qputenv("PSU_PANEL_COM1", pty1.name().toLocal8Bit());
    qputenv("PSU_PANEL_COM2", pty2.name().toLocal8Bit());
}

void TestConnection::openApplies_data()
{
    QTest::addColumn<QByteArray>("comTxt");
    QTest::addColumn<QString>("settings");
    QTest::newRow("9600") << QByteArray("1\r\n9600\r\n") << "9600,N,8,1";
    QTest::newRow("115200") << QByteArray("1\r\n115200\r\n") << "115200,N,8,1";
}

void TestConnection::openApplies()
{
    QFETCH(QByteArray, comTxt);
    QFETCH(QString, settings);
    PanelFixture f(comTxt);
    // One button does both jobs: this click opens, and the click at the end of the test closes.
    f.w().Command1->click();

    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('|')));
    QCOMPARE(f.w().Command1->text(), QStringLiteral("关闭串口"));
    QCOMPARE(f.w().Shape1->fillColor(), kGreen);
    QCOMPARE(f.w().OpenedPort, qint16(1));
    QCOMPARE(f.w().ParityLetter, QStringLiteral("N"));
    QCOMPARE(f.w().CommSettings, settings);
    QVERIFY(f.w().MSComm1->portOpen());
    // The setpoint boxes are filled by the open itself; no reply has arrived, since nothing was
    // asked.
    QCOMPARE(f.w().Text3->text(), QStringLiteral("2.50"));
    QCOMPARE(f.w().Text4->text(), QStringLiteral("5.00"));
    QCOMPARE(pty1.drain(), QByteArray());   // opening sends nothing

    f.w().Command1->click();
    expectClosed(f.w());
}

void TestConnection::probeFailures_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("holdIt");
    QTest::addColumn<bool>("exclusive");   // held with TIOCEXCL alone: as root the open would succeed
    QTest::addColumn<QString>("message");
    QTest::newRow("no such device") << QByteArray("/dev/ttyNOSUCH-psu-test") << false << false << "串口不存在！";
    QTest::newRow("held by another program") << QByteArray() << true << false << "串口已打开！";
    QTest::newRow("held with TIOCEXCL") << QByteArray() << false << true << "串口已打开！";
    QTest::newRow("not a serial port") << QByteArray("/dev/null") << false << false << "其它错误";
}

void TestConnection::probeFailures()
{
    QFETCH(QByteArray, device);
    QFETCH(bool, holdIt);
    QFETCH(bool, exclusive);
    QFETCH(QString, message);
    // An empty device keeps the pty1 name that init() has set, so the two "held" rows probe a
    // terminal that exists.
    if (!device.isEmpty())
        qputenv("PSU_PANEL_COM1", device);
    QSerialPort holder(pty1.name());
    if (holdIt)
        QVERIFY(holder.open(QIODevice::ReadWrite));
    if (exclusive)
        QCOMPARE(::ioctl(pty1.slaveFd(), TIOCEXCL), 0);
    // The exclusive flag stays on the terminal, and pty1 serves the later tests too. The guard
    // clears it even when a check below returns early; in rows that never set it, clearing changes
    // nothing.
    const auto release = qScopeGuard([&] { ::ioctl(pty1.slaveFd(), TIOCNXCL); });

    PanelFixture f;
    // A marker value: a successful open would overwrite it with 2.50 and a close would empty it,
    // so finding 1.23 afterwards shows that a failed open does neither.
    f.w().Text3->setText("1.23");
    f.w().Command1->click();
    QCOMPARE(f.messages, QStringList{message});
    expectClosed(f.w());
    QCOMPARE(f.w().CommSettings, QString());
    QCOMPARE(f.w().Text3->text(), QStringLiteral("1.23"));
    QCOMPARE(pty1.drain(), QByteArray());   // nothing sent
}

// Port 0 in the settings selects no entry, and opening then gives the same message as a device
// that does not exist.
void TestConnection::noPortSelected()
{
    PanelFixture f("0\r\n9600\r\n");
    QCOMPARE(f.w().SelectedPortNumber(), 0);
    f.w().Command1->click();
    QCOMPARE(f.messages, QStringList{QStringLiteral("串口不存在！")});
    expectClosed(f.w());
}

void TestConnection::openFailsAfterGoodProbe()
{
    // The probe opens with whatever the control holds; the baud text from the
    // file is applied only by the real open, which then fails.
    PanelFixture f("1\r\nfast\r\n");
    f.w().Command1->click();
    QCOMPARE(f.messages, QStringList{QStringLiteral("其它错误")});
    expectClosed(f.w());
    // Nothing is left half-open: a later open with a good setting works.
    f.messages.clear();
    // Only the baud text is replaced, in the same window, so the second click shows that the
    // failed open did not keep the port or block another try.
    f.w().Combo2->setCurrentText("9600");
    f.w().Command1->click();
    QCOMPARE(f.messages, QStringList());
    QCOMPARE(f.w().OpenedPort, qint16(1));
}

void TestConnection::closeStopsAcquisitionAndEmptiesBoxes()
{
    PanelFixture f;
    f.w().Command1->click();
    QCOMPARE(f.w().OpenedPort, qint16(1));
    f.w().Command_OK3->click();
    QVERIFY(f.w().Timer2->isActive());
    // Both boxes get text first, so that finding them empty later can only come from the close.
    f.w().Text3->setText("3.3");
    f.w().Text4->setText("12");

    f.w().Command1->click();
    expectClosed(f.w());
    QVERIFY(!f.w().Timer2->isActive());
    QCOMPARE(f.w().Command_OK3->text(), QStringLiteral("采 集"));
    QCOMPARE(f.w().Text3->text(), QString());
    QCOMPARE(f.w().Text4->text(), QString());

    // Closing while idle still sets the acquisition caption.
    f.w().Command1->click();
    // A caption the window never sets itself; the close has to write the idle caption even though
    // no acquisition was running.
    f.w().Command_OK3->setText("x");
    f.w().Command1->click();
    QCOMPARE(f.w().Command_OK3->text(), QStringLiteral("采 集"));
}

void TestConnection::portChange()
{
    PanelFixture f;
    QCOMPARE(f.w().SelectedPort, qint16(1));
    f.w().Command1->click();

    // The same port again leaves the connection open.
    f.w().Combo1->setCurrentIndex(0);
    // Qt emits activated() only when a user picks an entry, not for setCurrentIndex(), so the test
    // sends it by hand. List index 0 stands for port 1.
    emit f.w().Combo1->activated(0);
    QCOMPARE(f.w().OpenedPort, qint16(1));
    QVERIFY(f.w().MSComm1->portOpen());

    // Another port closes it in full, and opens nothing.
    f.w().Command_OK3->click();
    // Acquisition is running when the port changes, so the timer check below proves that the
    // change goes through the full close.
    f.w().Combo1->setCurrentIndex(1);
    emit f.w().Combo1->activated(1);
    expectClosed(f.w());
    QCOMPARE(f.w().SelectedPort, qint16(2));
    QVERIFY(!f.w().Timer2->isActive());
    QCOMPARE(f.w().Text3->text(), QString());

    // While closed, only the recorded port changes.
    f.w().Combo1->setCurrentIndex(2);
    // Port 3 has no terminal prepared by init(), and needs none, because choosing a port while
    // closed opens nothing.
    emit f.w().Combo1->activated(2);
    QCOMPARE(f.w().SelectedPort, qint16(3));
    expectClosed(f.w());
    QVERIFY(f.messages.isEmpty());
}

// A reply that is already in when the connection closes is still evaluated: Timer1 is pending at
// the close, and its check then reports the result and fills the boxes.
void TestConnection::pendingCheckSurvivesClose()
{
    PanelFixture f;
    f.w().Command1->click();
    f.w().Command3->click();
    QCOMPARE(pty1.read(8), bytesOf("01 03 00 00 00 06 C5 C8"));
    pty1.write(bytesOf("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"));
    // The reply has 17 bytes, and each takes three characters as hex text, two digits and a
    // separator: 17 * 3 = 51. Waiting for all of them makes sure the close does not cut the reply
    // short.
    QTRY_COMPARE(f.w().ReceiveHex.length(), std::size_t(51));
    QVERIFY(f.w().Timer1->isActive());
    f.w().Command1->click();
    QTRY_COMPARE(f.w().Message_Show->toPlainText(), QStringLiteral("通讯数据正常！"));
    QCOMPARE(f.w().Text3->text(), QStringLiteral("1.00"));   // the reply's setpoint, after the close emptied it
}

void TestConnection::deviceVanishes()
{
    // A terminal of its own, since hanging up pty1 would spoil it for other tests. Declared before
    // the fixture, it also outlives the window.
    Pty adapter;
    qputenv("PSU_PANEL_COM1", adapter.name().toLocal8Bit());
    PanelFixture f;
    f.w().Command1->click();
    f.w().Command_OK3->click();
    QVERIFY(f.w().IsConnected());

    adapter.hangUp();
    // The loss is noticed through the event loop, so this has to wait; once it is seen, the closed
    // state, the stopped timer and the message must all be there.
    QTRY_VERIFY(!f.w().IsConnected());
    expectClosed(f.w());
    QVERIFY(!f.w().Timer2->isActive());
    QCOMPARE(f.messages, QStringList{QStringLiteral("串口已断开！")});
    // No second message trickles in afterwards.
    QTest::qWait(200);
    QCOMPARE(f.messages.size(), 1);
}

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
