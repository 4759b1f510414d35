// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's commands and continuous acquisition, as they reach the line.
#include "tests/support/crc16.h"
#include "tests/support/panelfixture.h"
#include "tests/support/hexbytes.h"
#include "tests/support/pty.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// The CRC of expected frames comes from the tests' own CRC, not from protocol/.
QByteArray withCrc(const QByteArray& body) { return testcrc::WithCrc(body); }

// Builds the expected set frame: function 10 hex, two registers from register 0, four data bytes,
// high byte first. For example 250 and 500 become 00 FA 01 F4.
QByteArray setpointFrame(int current, int voltage)
{
    QByteArray body = bytesOf("01 10 00 00 00 02 04");
    body.append(char(current >> 8)).append(char(current & 0xFF));
    body.append(char(voltage >> 8)).append(char(voltage & 0xFF));
    return withCrc(body);
}

// The operator messages, compared word for word: "open the serial port first", "parameter error"
// and "module address not set". Button commands give the first two; a polling tick gives the first
// or the third.
const QString kOpenFirst = QStringLiteral("请先打开串口！");
const QString kBadParameter = QStringLiteral("参数设置错误！");
const QString kAddressNotSet = QStringLiteral("模块地址未设置！");

}   // namespace

// Drives the real panel window by clicks, keys and box texts while the test plays the module on
// the other end of a pseudo-terminal. Frames read from the pty show what was sent, and bytes
// written to it act as the module's reply. PanelFixture collects the operator messages in a list,
// so a test can check which ones appeared and how many. The connection starts closed; tests that
// need the line call open() first.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setCommand_data();
    void setCommand();
    void setRefusesUnclearText_data();
    void setRefusesUnclearText();
    void setWithConnectionClosed();
    void outputToggle();
    void outputWithConnectionClosed();
    void readStopsAcquisition();
    void addressChange();
    void badAddressText_data();
    void badAddressText();
    void emptyAddressBoxes();
    void everyCommandStopsAcquisition_data();
    void everyCommandStopsAcquisition();
    void keyFilter();
    void clipboardShortcuts_data();
    void clipboardShortcuts();
    void firstKeyActsOnAddressChange_data();
    void firstKeyActsOnAddressChange();
    void setpointClickStopsAcquisition();

    void tickWithConnectionClosed();
    void tickWithEmptyOrBadSlaveId_data();
    void tickWithEmptyOrBadSlaveId();
    void pollingFollowsSlaveIdAndKeepsGoing();
    void pollingShowsReadings();

private:
    void open();
    // Declared before the fixture so that it outlives the window that may have it open.
    std::unique_ptr<Pty> pty;
    std::unique_ptr<PanelFixture> f;
};

// The environment variable must name this test's own pty before the panel is created, so that
// opening COM1 in the window reaches the pty and no real device.
void TestCommands::init()
{
    pty = std::make_unique<Pty>();
    QVERIFY(pty->valid());
    qputenv("PSU_PANEL_COM1", pty->name().toLocal8Bit());
    f = std::make_unique<PanelFixture>();
}

// The window goes first, while the pty it may have open still exists.
void TestCommands::cleanup()
{
    f.reset();
    pty.reset();
}

// Opens the connection the way the operator does. It is kept out of init() because several tests
// check what happens while the connection is closed.
void TestCommands::open()
{
    f->w().Command1->click();
    QVERIFY(f->w().IsConnected());
}

// The shown texts and the frame are separate columns, since a value could be sent correctly and
// still be displayed with another rounding.
void TestCommands::setCommand_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("voltage");
    QTest::addColumn<QString>("shownCurrent");
    QTest::addColumn<QString>("shownVoltage");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("both empty: 250 and 500") << ""
                                             << ""
                                             << "2.50"
                                             << "5.00" << setpointFrame(250, 500);
    QTest::newRow("1 A 12 V: ...B1 04") << "1"
                                        << "12"
                                        << "1.00"
                                        << "12.00" << bytesOf("01 10 00 00 00 02 04 00 64 04 B0 B1 04");
    // 9 A and 40 V come down to 500 (01 F4) and 3200 (0C 80). The CRC is written out here, which
    // also ties the helper-built rows to a fixed example.
    QTest::newRow("9 and 40 clamped: ...B7 01") << "9"
                                                << "40"
                                                << "5.00"
                                                << "32.00" << bytesOf("01 10 00 00 00 02 04 01 F4 0C 80 B7 01");
    QTest::newRow("0 and 0.05 raised: 3 and 10") << "0"
                                                 << "0.05"
                                                 << "0.03"
                                                 << "0.10" << setpointFrame(3, 10);
    QTest::newRow("0.03 is the lower limit: 3") << "0.03"
                                                << "5"
                                                << "0.03"
                                                << "5.00" << setpointFrame(3, 500);
    // The boxes show what is sent, not a differently rounded text.
    QTest::newRow("0.125 V halfway: 12") << "2"
                                         << "0.125"
                                         << "2.00"
                                         << "0.12" << setpointFrame(200, 12);
    // 1.005 is 100.5 hundredths, a tie that goes to the even 100.
    QTest::newRow("1.005 A product below half: 100") << "1.005"
                                                     << "5"
                                                     << "1.00"
                                                     << "5.00" << setpointFrame(100, 500);
    // Hundredths rounded half to even on the decimal text, never through the
    // double product (0.545 * 100 is 54.50000000000001, 1.015 * 100 is 101.49999999999999).
    QTest::newRow(".545 A: 54, not 55") << ".545"
                                        << "5"
                                        << "0.54"
                                        << "5.00" << setpointFrame(54, 500);
    // 57.5 hundredths go up to the even 58, whereas 54.5 in the row above goes down to the even
    // 54.
    QTest::newRow(".575 A: 58, not 57") << ".575"
                                        << "5"
                                        << "0.58"
                                        << "5.00" << setpointFrame(58, 500);
    QTest::newRow("1.015 V: 102, not 101") << "1"
                                           << "1.015"
                                           << "1.00"
                                           << "1.02" << setpointFrame(100, 102);
    // 800.5 hundredths go down to the even 800, so the box must show 8.00 and not 8.01.
    QTest::newRow("8.005 V: 800, not 801") << "1"
                                           << "8.005"
                                           << "1.00"
                                           << "8.00" << setpointFrame(100, 800);
    QTest::newRow("4.025 V: 402, not 403") << "1"
                                           << "4.025"
                                           << "1.00"
                                           << "4.02" << setpointFrame(100, 402);
}

// Checks one set command from the boxes to the line: the frame, the texts written back into the
// boxes, and the sent transcript.
void TestCommands::setCommand()
{
    QFETCH(QString, current);
    QFETCH(QString, voltage);
    open();
    f->w().Text3->setText(current);
    f->w().Text4->setText(voltage);
    f->w().Command2->click();

    QFETCH(QByteArray, frame);
    // Hex text on both sides makes a wrong byte easy to find in a failure message.
    QCOMPARE(pty->read(frame.size()).toHex(' '), frame.toHex(' '));
    QFETCH(QString, shownCurrent);
    QFETCH(QString, shownVoltage);
    QCOMPARE(f->w().Text3->text(), shownCurrent);
    QCOMPARE(f->w().Text4->text(), shownVoltage);
    // The transcript is upper-case hex with a blank after every byte, the last one included.
    QCOMPARE(f->w().Text1[0]->toPlainText(), QString::fromLatin1(frame.toHex(' ').toUpper() + ' '));
    // Nothing has answered yet, so Timer1 must still be running after the send.
    QVERIFY(f->w().Timer1->isActive());
    QVERIFY(f->messages.isEmpty());
}

void TestCommands::setRefusesUnclearText_data()
{
    // Which texts are refused is the rules' table (tests/psu/test_setpoints.cpp);
    // here one refusal in each box, and what the window does with it.
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("voltage");
    QTest::newRow("current box: two points") << "1.2.3"
                                             << "5";
    QTest::newRow("voltage box: letters") << "2"
                                          << "abc";
}

// A refusal gives one message, leaves both boxes as typed so the operator can correct them, and
// sends nothing.
void TestCommands::setRefusesUnclearText()
{
    QFETCH(QString, current);
    QFETCH(QString, voltage);
    open();
    f->w().Text3->setText(current);
    f->w().Text4->setText(voltage);
    f->w().Command2->click();
    QCOMPARE(f->messages, QStringList{kBadParameter});
    QCOMPARE(f->w().Text3->text(), current);
    QCOMPARE(f->w().Text4->text(), voltage);
    // Waits 300 ms for a single byte; an empty result means that nothing was sent in that time.
    QCOMPARE(pty->read(1, 300), QByteArray());
}

void TestCommands::setWithConnectionClosed()
{
    f->w().Text3->setText("9");
    f->w().Text4->setText("");
    f->w().Command2->click();
    QCOMPARE(f->w().Text3->text(), QStringLiteral("5.00"));
    QCOMPARE(f->w().Text4->text(), QStringLiteral("5.00"));
    QCOMPARE(f->messages, QStringList{kOpenFirst});
    QCOMPARE(f->w().Text1[0]->toPlainText(), QString());
}

// The caption changes with the click and does not wait for a reply, as the test never sends one.
// The frames write 1 or 0 to register 2.
void TestCommands::outputToggle()
{
    open();
    QCOMPARE(f->w().Command5->text(), QStringLiteral("OFF"));
    f->w().Command5->click();
    QCOMPARE(pty->read(8), bytesOf("01 06 00 02 00 01 E9 CA"));
    QCOMPARE(f->w().Command5->text(), QStringLiteral("ON"));
    f->w().Command5->click();
    QCOMPARE(pty->read(8), bytesOf("01 06 00 02 00 00 28 0A"));
    QCOMPARE(f->w().Command5->text(), QStringLiteral("OFF"));
}

// The caption follows the clicks even when the command cannot be sent, and a second click takes it
// back to OFF.
void TestCommands::outputWithConnectionClosed()
{
    f->w().Command5->click();
    QCOMPARE(f->w().Command5->text(), QStringLiteral("ON"));
    QCOMPARE(f->messages, QStringList{kOpenFirst});
    f->w().Command5->click();
    QCOMPARE(f->w().Command5->text(), QStringLiteral("OFF"));
    QCOMPARE(f->w().Text1[0]->toPlainText(), QString());
}

// A manual read ends polling before its own request goes out, so the two never compete for the
// line.
void TestCommands::readStopsAcquisition()
{
    open();
    f->w().Command_OK3->click();
    // Command_OK3 is both start and stop. Its caption reads "stop" while polling runs and
    // "acquire" while idle.
    QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("停 止"));
    f->w().Command3->click();
    QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("采 集"));
    QVERIFY(!f->w().Timer2->isActive());
    QCOMPARE(pty->read(8), bytesOf("01 03 00 00 00 06 C5 C8"));
    // Exactly one request: nothing follows within a poll period and more.
    QCOMPARE(pty->read(1, 2 * psu::kPollPeriodMs), QByteArray());
}

// Combo_Addr[0] holds the new address and Combo_Addr[2] the address the other commands use. The
// change is a broadcast that writes 7 to register 0.
void TestCommands::addressChange()
{
    open();
    f->w().Combo_Addr[0]->setEditText("7");
    f->w().Command_OK1->click();
    QCOMPARE(pty->read(8), withCrc(bytesOf("00 06 00 00 00 07")));
    // Sending the change does not move the panel itself to the new address.
    QCOMPARE(f->w().Combo_Addr[2]->currentText(), QStringLiteral("1"));
    // The module answers the broadcast with an echo, which is accepted.
    pty->write(withCrc(bytesOf("00 06 00 00 00 07")));
    QTRY_COMPARE(f->w().Message_Show->toPlainText(), QStringLiteral("通讯数据正常！"));
    // Text2 is the received transcript. The last two bytes of the expected text are the CRC, taken
    // from the frame built by the test.
    QCOMPARE(f->w().Text2->toPlainText(),
             QStringLiteral("00 06 00 00 00 07 ") + withCrc(bytesOf("00 06 00 00 00 07")).right(2).toHex(' ').toUpper()
                 + ' ');
}

// Each text is tried in both address boxes, as they are read by different commands. 256 is the
// first value that no longer fits in the frame's one address byte.
void TestCommands::badAddressText_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    for (const char* t : {"abc", "-1", "300", " 7", "7.5", "256"}) {
        QTest::addRow("Slave ID '%s'", t) << 2 << QString::fromLatin1(t);
        QTest::addRow("new address '%s'", t) << 0 << QString::fromLatin1(t);
    }
}

void TestCommands::badAddressText()
{
    QFETCH(int, box);
    QFETCH(QString, text);
    open();
    f->w().Combo_Addr[box]->setEditText(text);
    // The box decides the button: read uses the address in Combo_Addr[2], the address change the
    // one in Combo_Addr[0].
    if (box == 2)
        f->w().Command3->click();
    else
        f->w().Command_OK1->click();
    QCOMPARE(f->messages, QStringList{kBadParameter});
    QCOMPARE(pty->read(1, 300), QByteArray());
}

// Shows that the two address boxes are independent: emptying one blocks the commands that use it
// and leaves the others working.
void TestCommands::emptyAddressBoxes()
{
    open();
    f->w().Combo_Addr[2]->setEditText("");
    for (QPushButton* b : {f->w().Command2, f->w().Command3, f->w().Command5})
        b->click();
    // One message per click, three in all; a refusal does not silence the next one.
    QCOMPARE(f->messages, QStringList(3, kBadParameter));
    QCOMPARE(pty->read(1, 300), QByteArray());

    // The address change uses its own box and still works.
    f->messages.clear();
    // Combo_Addr[0] was not touched, so the frame carries its initial value 1.
    f->w().Command_OK1->click();
    QCOMPARE(pty->read(8), withCrc(bytesOf("00 06 00 00 00 01")));

    // Its box emptied: it refuses, and read is not affected.
    f->w().Combo_Addr[0]->setEditText("");
    f->w().Combo_Addr[2]->setEditText("1");
    f->w().Command_OK1->click();
    QCOMPARE(f->messages, QStringList{kBadParameter});
    f->w().Command3->click();
    QCOMPARE(pty->read(8), bytesOf("01 03 00 00 00 06 C5 C8"));
}

// The number selects the button in the test below: 2, 3 and 5 are Command2, Command3 and Command5,
// while 1 stands for Command_OK1, not for Command1, which opens the connection.
void TestCommands::everyCommandStopsAcquisition_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("set") << 2;
    QTest::newRow("read") << 3;
    QTest::newRow("output") << 5;
    QTest::newRow("address change") << 1;
}

void TestCommands::everyCommandStopsAcquisition()
{
    QFETCH(int, which);
    // With the connection closed every command refuses, yet polling ends first.
    f->w().Command_OK3->click();
    QVERIFY(f->w().Timer2->isActive());
    // A marker text: finding the box empty afterwards proves that the command cleared the old
    // status before it refused.
    f->w().Message_Show->setPlainText("stale");
    QPushButton* b = which == 2 ? f->w().Command2
        : which == 3            ? f->w().Command3
        : which == 5            ? f->w().Command5
                                : f->w().Command_OK1;
    b->click();
    QVERIFY(!f->w().Timer2->isActive());
    QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("采 集"));
    // Exactly one message, so stopping the polling adds none of its own.
    QCOMPARE(f->messages, QStringList{kOpenFirst});
    QCOMPARE(f->w().Message_Show->toPlainText(), QString());
}

// Typing is filtered key by key, and the limit is four characters in Text3 and five in Text4. The
// filter covers keystrokes, not texts set by the program.
void TestCommands::keyFilter()
{
    QLineEdit* t3 = f->w().Text3;
    QLineEdit* t4 = f->w().Text4;
    t3->setFocus();
    // None of these keys may reach the box. The minus sign, comma and blank are also refused by
    // the setpoint rules.
    QTest::keyClicks(t3, "a-/, ");
    QCOMPARE(t3->text(), QString());
    QTest::keyClicks(t3, "1.5");
    QCOMPARE(t3->text(), QStringLiteral("1.5"));
    // Backspace is filtered out as well, so the text stays as it was.
    QTest::keyClick(t3, Qt::Key_Backspace);
    QCOMPARE(t3->text(), QStringLiteral("1.5"));
    // The first 5 still fits and makes 1.55; the second would be the fifth character.
    QTest::keyClicks(t3, "55");   // the fifth character is refused
    QCOMPARE(t3->text(), QStringLiteral("1.55"));
    QTest::keyClicks(t4, "32.0007");
    QCOMPARE(t4->text(), QStringLiteral("32.00"));
    // Texts the system writes are not cut.
    t3->setText("655.35");
    QCOMPARE(t3->text(), QStringLiteral("655.35"));
}

// Select all, copy and cut as in any text box; a paste only when it keeps
// the typing rule (digits and one ".", no longer than the box's limit), and
// otherwise nothing changes.
void TestCommands::clipboardShortcuts_data()
{
    QTest::addColumn<int>("box");   // 3 or 4
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("selectAll");   // Ctrl+A first, else the cursor at the end
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("clipboardAfter");
    const QKeySequence paste(Qt::CTRL | Qt::Key_V);
    const QKeySequence shiftInsert(Qt::SHIFT | Qt::Key_Insert);
    // The clipboard starts as "x" here and in the cut row, so a copy that did nothing would be
    // noticed.
    QTest::newRow("Ctrl+A, Ctrl+C copies") << 3 << "1.50" << true << "x" << QKeySequence(Qt::CTRL | Qt::Key_C) << "1.50"
                                           << "1.50";
    QTest::newRow("Ctrl+A, Ctrl+X cuts") << 4 << "12.00" << true << "x" << QKeySequence(Qt::CTRL | Qt::Key_X) << ""
                                         << "12.00";
    QTest::newRow("paste into an empty box") << 3 << "" << false << "2.5" << paste << "2.5"
                                             << "2.5";
    // The selected text does not count towards the limit, since the paste replaces it.
    QTest::newRow("paste over the selection") << 3 << "1.50" << true << "3" << paste << "3"
                                              << "3";
    // The rule applies to the text that would result, here 12.5, and not to the pasted part alone.
    QTest::newRow("paste after the text") << 4 << "1" << false << "2.5" << paste << "12.5"
                                          << "2.5";
    QTest::newRow("Text4 takes five characters") << 4 << "" << false << "32.00" << paste << "32.00"
                                                 << "32.00";
    QTest::newRow("Shift+Insert pastes the same way") << 3 << "" << false << "0.5" << shiftInsert << "0.5"
                                                      << "0.5";
    QTest::newRow("refused: a letter") << 3 << "" << false << "2.5A" << paste << ""
                                       << "2.5A";
    QTest::newRow("refused: a minus sign") << 4 << "" << false << "-1" << paste << ""
                                           << "-1";
    QTest::newRow("refused: a blank") << 3 << "" << false << " 2.5" << paste << ""
                                      << " 2.5";
    // The whole paste is refused because of the line end; the usable digit is not taken over,
    // which would give 12.
    QTest::newRow("refused: a line end") << 3 << "1" << false << "2\n"
                                         << paste << "1"
                                         << "2\n";
    QTest::newRow("refused: a comma") << 4 << "" << false << "2,5" << paste << ""
                                      << "2,5";
    // Either part is a fine number, but joined they would read 1.5.5.
    QTest::newRow("refused: a second point") << 3 << "1." << false << "5.5" << paste << "1."
                                             << "5.5";
    // 1.5 followed by 55 would be five characters, one more than Text3 takes. Nothing is cut to
    // fit.
    QTest::newRow("refused: longer than Text3 may be") << 3 << "1.5" << false << "55" << paste << "1.5"
                                                       << "55";
    QTest::newRow("refused: longer than Text4 may be") << 4 << "" << false << "32.005" << paste << ""
                                                       << "32.005";
    QTest::newRow("refused, Shift+Insert: letters") << 4 << "5" << false << "abc" << shiftInsert << "5"
                                                    << "abc";
}

// Sends real key sequences to the box in a shown window, then checks both the box and the
// clipboard, which a paste must leave unchanged whether it is taken or refused.
void TestCommands::clipboardShortcuts()
{
    QFETCH(int, box);
    QFETCH(QString, before);
    QFETCH(bool, selectAll);
    QFETCH(QString, clipboard);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, after);
    QFETCH(QString, clipboardAfter);
    QLineEdit* t = box == 3 ? f->w().Text3 : f->w().Text4;
    f->w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&f->w()));
    t->setFocus();
    t->setText(before);
    // Puts the cursor at the end without selecting anything, so a paste appends unless Ctrl+A
    // follows.
    t->end(false);
    QGuiApplication::clipboard()->setText(clipboard);
    if (selectAll) {
        QTest::keySequence(t, QKeySequence(Qt::CTRL | Qt::Key_A));
        // Makes sure that Ctrl+A itself got through the key filter before the second shortcut
        // relies on the selection.
        QCOMPARE(t->selectedText(), before);
    }
    QTest::keySequence(t, keys);
    QCOMPARE(t->text(), after);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboardAfter);
    QVERIFY(f->messages.isEmpty());
}

void TestCommands::firstKeyActsOnAddressChange_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// Right after the window appears the focus is on Command_OK1. With the connection closed, the
// "open the port first" message is the proof that the key pressed the button.
void TestCommands::firstKeyActsOnAddressChange()
{
    QFETCH(int, key);
    f->w().show();
    // focusWidget() needs an active window, so being merely visible is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&f->w()));
    QCOMPARE(QApplication::focusWidget(), f->w().Command_OK1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(f->messages, QStringList{kOpenFirst});
}

// Polled readings are written into Text3 and Text4, as pollingShowsReadings() checks, so polling
// that went on would replace what the operator is about to type.
void TestCommands::setpointClickStopsAcquisition()
{
    for (QLineEdit* box : {f->w().Text3, f->w().Text4}) {
        f->w().Command_OK3->click();
        QVERIFY(f->w().Timer2->isActive());
        // A real mouse click, because setting the focus from code would not test the click
        // handling.
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!f->w().Timer2->isActive());
        QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("采 集"));
        // While idle a click changes nothing.
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("采 集"));
    }
}

// Starting succeeds even without a connection. The first tick finds it closed, gives one message,
// stops the polling and leaves the sent transcript empty.
void TestCommands::tickWithConnectionClosed()
{
    f->w().Text1[0]->setPlainText("stale");
    f->w().Command_OK3->click();
    QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("停 止"));
    QVERIFY(f->messages.isEmpty());   // starting tests nothing
    // The message comes with a timer tick, so it has to be waited for.
    QTRY_COMPARE(f->messages, QStringList{kOpenFirst});
    QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("采 集"));
    QVERIFY(!f->w().Timer2->isActive());
    QCOMPARE(f->w().Text1[0]->toPlainText(), QString());
}

// Unlike the button commands, which answer a bad address with the parameter message, a tick gives
// "module address not set" for all three texts.
void TestCommands::tickWithEmptyOrBadSlaveId_data()
{
    QTest::addColumn<QString>("slaveId");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("out of range") << "300";
}

// Polling starts with a good address and the box is changed while it runs. That shows the address
// is read again at later ticks and that a bad one ends the polling.
void TestCommands::tickWithEmptyOrBadSlaveId()
{
    QFETCH(QString, slaveId);
    open();
    f->w().Command_OK3->click();
    // Waiting for the first request makes sure that polling really was under way before the
    // address is spoiled.
    QCOMPARE(pty->read(8, 1000), bytesOf("01 03 00 00 00 06 C5 C8"));
    f->w().Combo_Addr[2]->setEditText(slaveId);
    QTRY_COMPARE(f->messages, QStringList{kAddressNotSet});
    QVERIFY(!f->w().Timer2->isActive());
    QCOMPARE(f->w().Command_OK3->text(), QStringLiteral("采 集"));
}

// The address box may be changed during polling, and the next request uses the new value: 247 is
// F7 in the first byte. Missing answers show as an error status but neither stop the polling nor
// raise a message.
void TestCommands::pollingFollowsSlaveIdAndKeepsGoing()
{
    open();
    f->w().Command_OK3->click();
    QCOMPARE(pty->read(8, 1000), bytesOf("01 03 00 00 00 06 C5 C8"));
    // No module answers: every cycle ends in an error and polling goes on.
    QTRY_COMPARE(f->w().Message_Show->toPlainText(), QStringLiteral("通讯数据错误！"));
    f->w().Combo_Addr[2]->setEditText("247");
    QCOMPARE(pty->read(8, 1000), bytesOf("F7 03 00 00 00 06 D1 5E"));
    QVERIFY(f->w().Timer2->isActive());
    QVERIFY(f->messages.isEmpty());
    // About three requests a second.
    const QByteArray more = pty->read(7 * 8, 2500);
    // 2.5 seconds at about three requests a second give roughly seven frames of eight bytes. The
    // lower bound of 48 bytes allows for one fewer, so a slightly slow timer does not fail the
    // test.
    QVERIFY2(more.size() >= 6 * 8 && more.size() <= 8 * 8, qPrintable(QString::number(more.size())));
}

// Plays one good cycle and then one without an answer, to show which parts of the window are
// refreshed and which keep their last value.
void TestCommands::pollingShowsReadings()
{
    open();
    f->w().Command_OK3->click();
    QCOMPARE(pty->read(8, 1000), bytesOf("01 03 00 00 00 06 C5 C8"));
    // The six registers are 2400, 1200, 50, 100, 1200 and 1. In order they appear as 24.00V,
    // 12.00V, 0.50A, the two setpoints 1.00 and 12.00, and the output state ON.
    pty->write(bytesOf("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"));
    QTRY_COMPARE(f->w().Message_Show->toPlainText(), QStringLiteral("通讯数据正常！"));
    QCOMPARE(f->w().AI_SHOW[0]->text(), QStringLiteral("24.00V"));
    QCOMPARE(f->w().AI_SHOW[1]->text(), QStringLiteral("12.00V"));
    QCOMPARE(f->w().AI_SHOW[2]->text(), QStringLiteral("0.50A"));
    QCOMPARE(f->w().Text3->text(), QStringLiteral("1.00"));
    QCOMPARE(f->w().Text4->text(), QStringLiteral("12.00"));
    QCOMPARE(f->w().Command5->text(), QStringLiteral("ON"));
    // The next tick clears the status and transcripts until its own check.
    QCOMPARE(pty->read(8, 1000), bytesOf("01 03 00 00 00 06 C5 C8"));
    QCOMPARE(f->w().Message_Show->toPlainText(), QString());
    QCOMPARE(f->w().Text2->toPlainText(), QString());
    // The second request gets no reply, so the status turns to the error text while the reading
    // from the first cycle stays on display.
    QTRY_COMPARE(f->w().Message_Show->toPlainText(), QStringLiteral("通讯数据错误！"));
    QCOMPARE(f->w().AI_SHOW[0]->text(), QStringLiteral("24.00V"));   // kept
}

// QTEST_MAIN and not the guiless form, because the window and its widgets need a QApplication.
QTEST_MAIN(TestCommands)
#include "test_commands.moc"
