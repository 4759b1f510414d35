// SPDX-License-Identifier: GPL-3.0-or-later
// What the panel offers around its window: the reason of each check in
// Message_Show's tooltip and in the record file, the context menu and its
// shortcuts, the detailed text behind the port messages, the diagnostics
// logs, and the record file's start cases, all through the real window
// against a pseudo-terminal that plays the module.
#include "panel/paneltools.h"
#include "panel/trendwindow.h"
#include "tests/support/panelfixture.h"
#include "tests/support/hexbytes.h"
#include "tests/support/pty.h"
#include "tests/support/specialfiles.h"
#include "tests/support/readfile.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLoggingCategory>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>

namespace {

// Message_Show holds one of these two texts after a check, so comparing with them tells an
// accepted reply from a rejected one.
const QString kGood = QStringLiteral("通讯数据正常！");
const QString kBad = QStringLiteral("通讯数据错误！");
// Modbus RTU frame: slave 01, function 03, start register 0, six registers, then the CRC.
const QByteArray kReadRequest = bytesOf("01 03 00 00 00 06 C5 C8");
// Function 06 writes value 1 to register 2. An accepted reply repeats the request byte for byte,
// so this constant also serves as the reply.
const QByteArray kOutputOnRequest = bytesOf("01 06 00 02 00 01 E9 CA");
// 0C announces 12 data bytes, six registers with two implied decimals: 0960 is 2400, so 24.00 V
// in; 04B0 is 12.00 V out; 0032 is 0.50 A; 0064 and 04B0 are the 1.00 A and 12.00 V settings; 0001
// is ON.
const char* const kReadReply = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
// Fourteen columns. The newline belongs to the constant, so it can be compared with the start of a
// file as it stands.
const QByteArray kHeader =
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step\n";
// Upper limit in milliseconds; the waits end as soon as their condition holds.
constexpr int kWait = 3000;

// A file ending in a newline splits into one empty piece too many, which is dropped: "a\nb\n"
// gives two rows. Only that one piece goes, so a stray blank line still counts as a row and fails
// the size checks.
QList<QByteArray> lines(const QByteArray& file)
{
    QList<QByteArray> out = file.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Diagnostics caught while a test runs.
QStringList g_log;
// The handler that was installed before CatchLog; messages of other categories are passed on to
// it, so they still reach the test output.
QtMessageHandler g_previous = nullptr;
// Keeps messages whose category starts with "psu." as "category text", the form that the patterns
// in logs() match from the start of the line. Those are not forwarded.
void CatchLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && QByteArray(context.category).startsWith("psu."))
        g_log << QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
    else if (g_previous)
        g_previous(type, context, text);
}

// The window with its tools, on a pseudo-terminal at COM1, open; messages and
// their detailed texts recorded.
struct Bench {
    // The order matters: the device name and the message recorder are set before Command1_Click
    // opens the port, so the open finds the pseudo-terminal and anything it reports is already
    // recorded.
    Bench()
    {
        qputenv("PSU_PANEL_COM1", pty.name().toLocal8Bit());
        // messageDetail is copied inside the callback because the window empties it once the
        // message is done. Each message adds one entry to all three lists, so details[0] belongs
        // to messages[0].
        fx.w().showMessage = [this](const QString& m) {
            messages << m;
            details << fx.w().messageDetail;
            acquiringAtMessage << fx.w().Timer2->isActive();
        };
        tools = new PanelTools(fx.w());
        // Takes the place of the file dialog. chosenFile is read when the callback runs, so a test
        // can set it after construction; an empty name acts as a cancelled dialog.
        tools->chooseRecordFile = [this] { return chosenFile; };
        fx.w().Command1_Click();
    }
    frmmain& w() { return fx.w(); }

    // One read command; the module answers with reply (nothing if empty).
    bool read(const QByteArray& reply)
    {
        // Fits only a window that addresses slave 1, since kReadRequest is compared in full.
        return command([this] { w().Command3_Click(); }, kReadRequest, reply);
    }
    // Plays one exchange: click, compare the bytes that reach the module's end, answer, then wait
    // for the window's check. False means a wrong request, no check within kWait, or more than one
    // check.
    bool command(const std::function<void()>& click, const QByteArray& request, const QByteArray& reply)
    {
        // The spy is created before the click so that no check can slip by unrecorded.
        QSignalSpy checked(&w(), &frmmain::replyChecked);
        click();
        // Reads as many bytes as the expected request has; a mismatch ends here, before any reply
        // is written, and logs both frames.
        const QByteArray got = pty.read(int(request.size()));
        if (got != request) {
            qWarning() << "request" << got.toHex(' ') << "expected" << request.toHex(' ');
            return false;
        }
        // With an empty reply nothing is written, and the window's check has to come by itself and
        // find no answer.
        if (!reply.isEmpty())
            pty.write(reply);
        return checked.wait(kWait) && checked.size() == 1;
    }
    // The reason of the last check stands on the first line; the tooltip can hold more, such as
    // the path of the file being recorded.
    QString tooltipFirstLine() const { return fx.window->Message_Show->toolTip().section(QLatin1Char('\n'), 0, 0); }

    // Declared before fx, so it is constructed first and destroyed last: the window is gone before
    // its device is.
    Pty pty;
    PanelFixture fx;
    PanelTools* tools = nullptr;   // owned by the window
    QString chosenFile;
    QStringList messages;
    QStringList details;
    QList<bool> acquiringAtMessage;
};

}   // namespace

// Each test builds its own window, through Bench or, in otherErrorHasDetail, a bare PanelFixture,
// so no recording or trend carries over from one row to the next. The _data slots supply the rows
// for the slot of the same name.
class TestTools : public QObject {
    Q_OBJECT
private slots:
    // QSignalSpy stores signal arguments as QVariants, so the argument type of replyChecked has to
    // be known to the meta-type system before a Bench command spies on it.
    void initTestCase() { qRegisterMetaType<protocol::ReplyCheck>(); }

    void reasons_data();
    void reasons();
    void rowOfEachCommand_data();
    void rowOfEachCommand();
    void trendFedByChecks();
    void contextMenu();
    void contextMenuOnBackgroundAndFrames_data();
    void contextMenuOnBackgroundAndFrames();
    void shortcuts();
    void portLostHasDetail();
    void otherErrorHasDetail();
    void logs();
    void recordStart_data();
    void recordStart();
};

// Every reason key, and each exception code's name, from the module's reply
// through the real check to the tooltip and the record row.
void TestTools::reasons_data()
{
    QTest::addColumn<bool>("output");   // the output command, else a read
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    // Turns the literals into the column types. The texts are UTF-8, hence fromUtf8 and not a
    // Latin-1 conversion.
    const auto row = [](const char* name, bool output, const char* reply, const char* key, const char* text) {
        QTest::newRow(name) << output << bytesOf(reply) << QString::fromUtf8(key) << QString::fromUtf8(text);
    };
    // An empty key means accepted; reasons() derives the expected verdict from it.
    row("accepted", false, kReadReply, "", "应答正确 (reply accepted)");
    row("no-reply", false, "", "no-reply", "无应答 (no reply)");
    // The accepted reply with its last byte changed from 63 to 64, so nothing but the CRC can be
    // the cause.
    row("bad-crc", false, "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 64", "bad-crc", "CRC 校验错误 (CRC error)");
    // The same data sent as slave 02, with CRC bytes of its own. The text names the address that
    // answered.
    row("wrong-address", false, "02 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 E5 62", "wrong-address",
        "应答来自其它地址 2 (reply from another slave address)");
    row("wrong-function", false, "01 04 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A0 A4", "wrong-function",
        "功能码与请求不符 04 (wrong function code)");
    // Two data bytes, one register, where the read asked for six registers: 7 bytes in all instead
    // of 17.
    row("wrong-length", false, "01 03 02 09 60 BE 3C", "wrong-length", "应答长度与请求不符 (wrong reply length)");
    // The request wrote 1 and the echo carries 0, so the reply has the right shape but the wrong
    // value.
    row("wrong-echo", true, "01 06 00 02 00 00 28 0A", "wrong-echo",
        "写入回显与请求不符 (echo differs from the request)");
    // A Modbus exception repeats the function with its top bit set, 03 becoming 83, followed by
    // the code and the CRC. The code forms the end of the key.
    row("exception-01", false, "01 83 01 80 F0", "exception-01", "异常应答 01：非法功能 (Illegal Function)");
    row("exception-02", false, "01 83 02 C0 F1", "exception-02", "异常应答 02：非法数据地址 (Illegal Data Address)");
    row("exception-03", false, "01 83 03 01 31", "exception-03", "异常应答 03：非法数据值 (Illegal Data Value)");
    row("exception-04", false, "01 83 04 40 F3", "exception-04", "异常应答 04：从站设备故障 (Server Device Failure)");
    row("exception-05", false, "01 83 05 81 33", "exception-05", "异常应答 05：确认 (Acknowledge)");
    row("exception-06", false, "01 83 06 C1 32", "exception-06", "异常应答 06：从站设备忙 (Server Device Busy)");
    // A code without a name in the text still gets its own key and shows its number.
    row("exception-07 unnamed", false, "01 83 07 00 F2", "exception-07", "异常应答 07 (exception 07)");
    row("exception-08", false, "01 83 08 40 F6", "exception-08", "异常应答 08：存储奇偶性差错 (Memory Parity Error)");
    // Codes are written as two upper-case hex digits, so ten is 0A in both key and text.
    row("exception-0A", false, "01 83 0A C1 37", "exception-0A",
        "异常应答 0A：网关路径不可用 (Gateway Path Unavailable)");
    row("exception-0B", false, "01 83 0B 00 F7", "exception-0B",
        "异常应答 0B：网关目标设备响应失败 (Gateway Target Device Failed to Respond)");
    // The same exception to a write: 06 becomes 86, and key and text are those of the read's
    // exception 02.
    row("output exception-02", true, "01 86 02 C3 A1", "exception-02",
        "异常应答 02：非法数据地址 (Illegal Data Address)");
}

// Drives one reply through the window and expects the same reason in two places, the tooltip's
// text and the record row's key.
void TestTools::reasons()
{
    QFETCH(bool, output);
    QFETCH(QByteArray, reply);
    QFETCH(QString, key);
    QFETCH(QString, text);

    Bench b;
    QVERIFY(b.pty.valid());
    QVERIFY(b.w().IsConnected());
    b.chosenFile = b.fx.dir.filePath("rec.csv");
    // Recording starts before the command, so the file holds the header and exactly the row of
    // this check.
    QVERIFY(b.tools->startRecording(b.chosenFile));

    if (output)
        QVERIFY(b.command([&b] { b.w().Command5_Click(); }, kOutputOnRequest, reply));
    else
        QVERIFY(b.read(reply));

    QCOMPARE(b.w().Message_Show->toPlainText(), key.isEmpty() ? kGood : kBad);
    QCOMPARE(b.tooltipFirstLine(), text);
    // A failed check shows in the panel only; it must not raise a message box.
    QVERIFY(b.messages.isEmpty());

    // The file is read while recording is still on, so the row has to be written out by the time
    // the check is signalled.
    const QList<QByteArray> rows = lines(readFile(b.chosenFile));
    QCOMPARE(rows.size(), 2);
    // Splitting at commas is enough because none of the recorded fields contains one; 13 commas
    // make 14 fields.
    const QList<QByteArray> fields = rows[1].split(',');
    QCOMPARE(fields.size(), 14);
    QCOMPARE(fields[1], output ? QByteArray("output") : QByteArray("read"));
    QCOMPARE(fields[3], key.isEmpty() ? QByteArray("ok") : QByteArray("error"));
    QCOMPARE(QString::fromLatin1(fields[4]), key);
    // The transcript without the window's trailing space.
    QCOMPARE(fields[12], reply.toHex(' ').toUpper());
    QCOMPARE(fields[13], QByteArray());   // no sequence runs: no step
}

// One row per command, with what the command sent and what came back.
void TestTools::rowOfEachCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("fields");   // request..output, without time

    // The empty field after ok is the reason; the measured values and settings follow as decoded
    // from kReadReply.
    QTest::newRow("read") << "read" << kReadRequest << bytesOf(kReadReply)
                          << QByteArray("read,1,ok,,24.00,12.00,0.50,1.00,12.00,ON");
    // 1.00 A goes out as 0064 (100) and 12.00 V as 04B0 (1200). The reply repeats only start
    // register and count, so the settings in the row come from the request, and the measured
    // columns stay empty.
    QTest::newRow("set 1.00 A 12.00 V") << "set" << bytesOf("01 10 00 00 00 02 04 00 64 04 B0 B1 04")
                                        << bytesOf("01 10 00 00 00 02 41 C8") << QByteArray("set,1,ok,,,,,1.00,12.00,");
    QTest::newRow("output on") << "output" << kOutputOnRequest << kOutputOnRequest
                               << QByteArray("output,1,ok,,,,,,,ON");
    // The address command goes to slave 0, the Modbus broadcast address, with the new address 2 as
    // its value. The row therefore shows slave 0, and without an echo the check ends as no-reply.
    QTest::newRow("address 2, no echo") << "address" << bytesOf("00 06 00 00 00 02 09 DA") << QByteArray()
                                        << QByteArray("address,0,error,no-reply,,,,,,");
}

// Picks the click for the command, then compares the whole row except the time, which is checked
// for its form alone.
void TestTools::rowOfEachCommand()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, fields);

    Bench b;
    b.chosenFile = b.fx.dir.filePath("rec.csv");
    QVERIFY(b.tools->startRecording(b.chosenFile));
    std::function<void()> click;
    if (command == "read") {
        click = [&b] { b.w().Command3_Click(); };
    } else if (command == "set") {
        // Typed without decimals; the expected request shows them scaled to 100 and 1200.
        b.w().Text3->setText("1");
        b.w().Text4->setText("12");
        click = [&b] { b.w().Command2_Click(); };
    } else if (command == "output") {
        // No read has come before, so the button is still in its starting state and asks for ON.
        click = [&b] { b.w().Command5_Click(); };
    } else {
        // Combo_Addr[0] holds the address to assign, not the one the command is sent to.
        b.w().Combo_Addr[0]->setEditText("2");
        click = [&b] { b.w().Command_OK1_Click(); };
    }
    QVERIFY(b.command(click, request, reply));
    const QList<QByteArray> rows = lines(readFile(b.chosenFile));
    QCOMPARE(rows.size(), 2);
    // lines() took the newline off, so it is put back for the comparison.
    QCOMPARE(rows[0] + '\n', kHeader);
    const QByteArray line = rows[1];
    // time: 2026-12-22T14:03:07.123+08:00
    const QByteArray time = line.left(line.indexOf(','));
    // 10 characters of date, the T, 12 of time with milliseconds and 6 of UTC offset make 29. A
    // time without the offset would be shorter and fail here.
    QCOMPARE(time.size(), 29);
    QVERIFY(QDateTime::fromString(QString::fromLatin1(time), Qt::ISODateWithMs).isValid());
    const QByteArray rest = line.mid(time.size() + 1);
    // The transcripts without the window's trailing space; no sequence runs: no step.
    QCOMPARE(rest, fields + ',' + request.toHex(' ').toUpper() + ',' + reply.toHex(' ').toUpper() + ',');
}

// An accepted read adds a reading to the trend, a failed check a gap, an
// accepted write nothing.
void TestTools::trendFedByChecks()
{
    Bench b;
    // A reference to the live ring, so the sizes below follow each check. The trend window is
    // never shown here: the ring fills regardless.
    const TrendRing& ring = b.tools->trendWindow()->ring();
    QVERIFY(b.read(bytesOf(kReadReply)));
    QCOMPARE(ring.size(), std::size_t(1));
    QCOMPARE(ring.back().vin, 24.0f);
    QCOMPARE(ring.back().vout, 12.0f);
    QCOMPARE(ring.back().iout, 0.5f);
    // No answer at all, so the check fails and the ring grows by a gap.
    QVERIFY(b.read(QByteArray()));
    QCOMPARE(ring.size(), std::size_t(2));
    QVERIFY(ring.back().isGap());
    // The last reading said ON: the output button now switches off.
    const QByteArray off = bytesOf("01 06 00 02 00 00 28 0A");
    // One frame serves as request and echo, which makes the write accepted; the ring must keep its
    // size of 2.
    QVERIFY(b.command([&b] { b.w().Command5_Click(); }, off, off));
    QCOMPARE(b.w().Message_Show->toPlainText(), kGood);
    QCOMPARE(ring.size(), std::size_t(2));
    QVERIFY(b.read(bytesOf(kReadReply)));
    QCOMPARE(ring.size(), std::size_t(3));
    QVERIFY(!ring.back().isGap());
}

void TestTools::contextMenu()
{
    Bench b;
    // The actions are addressed by position from here on, so their order is part of what is
    // tested.
    const QList<QAction*> actions = b.w().ContextMenu->actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions[0]->text(), QString("趋势图"));
    QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    QCOMPARE(actions[1]->text(), QString("开始记录"));
    QCOMPARE(actions[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QVERIFY(actions[1]->isCheckable());
    QVERIFY(!actions[1]->isChecked());
    QCOMPARE(actions[2]->text(), QString("序列…"));
    QCOMPARE(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    QCOMPARE(actions[3]->text(), QString("串口设备…"));   // the window's own, last
    QCOMPARE(actions[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));

    // Record from the menu: the dialog's file, checked, "停止记录"; again: stopped.
    b.chosenFile = b.fx.dir.filePath("menu.csv");
    // Triggering takes the path from chooseRecordFile, which returns chosenFile.
    actions[1]->trigger();
    QVERIFY(b.tools->isRecording());
    QVERIFY(actions[1]->isChecked());
    QCOMPARE(actions[1]->text(), QString("停止记录"));
    QVERIFY(b.w().Message_Show->toolTip().contains(b.chosenFile));
    QVERIFY(b.tools->trendWindow()->windowTitle().contains(b.chosenFile));
    actions[1]->trigger();
    QVERIFY(!b.tools->isRecording());
    QVERIFY(!actions[1]->isChecked());
    QCOMPARE(actions[1]->text(), QString("开始记录"));
    QVERIFY(!b.w().Message_Show->toolTip().contains(b.chosenFile));
    QVERIFY(!b.tools->trendWindow()->windowTitle().contains(b.chosenFile));

    // A cancelled dialog starts nothing.
    b.chosenFile.clear();
    // Triggering a checkable action flips its check mark by itself, so after a cancelled dialog
    // the tools have to clear it again.
    actions[1]->trigger();
    QVERIFY(!b.tools->isRecording());
    QVERIFY(!actions[1]->isChecked());
    QVERIFY(b.messages.isEmpty());

    // The trend window opens beside the main window, which keeps everything.
    actions[0]->trigger();
    QVERIFY(b.tools->trendWindow()->isVisible());
    QVERIFY(b.tools->trendWindow()->isWindow());
    QVERIFY(!b.tools->trendWindow()->isModal());
}

void TestTools::contextMenuOnBackgroundAndFrames_data()
{
    // Object name of the widget that gets the right click, empty for the window itself; menu tells
    // whether the window's own menu has to open.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("menu");
    QTest::newRow("background") << "" << true;
    QTest::newRow("Frame1") << "Frame1" << true;
    QTest::newRow("Frame7") << "Frame7" << true;
    // A label has no menu of its own, so the click has to bring up the window's.
    QTest::newRow("Label7 (a label)") << "Label7" << true;
    QTest::newRow("Text1(0) keeps its own") << "Text1(0)" << false;
    QTest::newRow("Text3 keeps its own") << "Text3" << false;
}

void TestTools::contextMenuOnBackgroundAndFrames()
{
    QFETCH(QString, target);
    QFETCH(bool, menu);
    Bench b;
    b.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.w()));
    QWidget* widget = target.isEmpty() ? &b.w() : b.w().findChild<QWidget*>(target);
    // A name that matches no widget ends the test here instead of being dereferenced below.
    QVERIFY(widget);
    // A right click in a text box lands on its viewport.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        widget = area->viewport();
    const QPoint at(3, 3);
    // sendEvent delivers at once, so the event can live on the stack. Qt passes a context menu
    // event that a widget ignores on to its parent, which is how a click on a label or frame can
    // reach the window.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &event);
    // Read straight after the event, so the menu has to pop up without blocking in a loop of its
    // own.
    QCOMPARE(b.w().ContextMenu->isVisible(), menu);
    b.w().ContextMenu->hide();
    // Whatever the text boxes show of their own is theirs to close.
    for (QMenu* m : widget->findChildren<QMenu*>())
        m->close();
}

// Sends real key presses instead of triggering the actions, so the shortcuts' reach across both
// windows is tested as well.
void TestTools::shortcuts()
{
    Bench b;
    b.w().show();
    // Qt matches window shortcuts against the active window, so the keys must wait until this one
    // is active.
    QVERIFY(QTest::qWaitForWindowActive(&b.w()));
    b.chosenFile = b.fx.dir.filePath("keys.csv");
    QTest::keyClick(&b.w(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(b.tools->isRecording());
    QTest::keyClick(&b.w(), Qt::Key_T, Qt::ControlModifier);
    QTRY_VERIFY(b.tools->trendWindow()->isVisible());
    // The record shortcut works from the trend window too.
    b.tools->trendWindow()->activateWindow();
    // If the platform does not activate the trend window, this part is skipped and does not count
    // as a failure.
    if (QTest::qWaitForWindowActive(b.tools->trendWindow())) {
        QTest::keyClick(b.tools->trendWindow(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!b.tools->isRecording());
    }
    QVERIFY(b.w().IsConnected());
}

// "串口已断开！" carries why the device was lost.
void TestTools::portLostHasDetail()
{
    Bench b;
    QVERIFY(b.w().IsConnected());
    b.w().Command_OK3_Click();
    b.pty.hangUp();
    // The loss is noticed through the event loop, hence the polling. Comparing the whole list also
    // rejects a second message.
    QTRY_COMPARE_WITH_TIMEOUT(b.messages, QStringList{QStringLiteral("串口已断开！")}, kWait);
    QCOMPARE(b.details.size(), 1);
    // The detail has to name the device that was lost.
    QVERIFY2(b.details[0].contains(b.pty.name()), qPrintable(b.details[0]));
    // The field is emptied after the message, so the text cannot stick to a later one.
    QVERIFY(b.w().messageDetail.isEmpty());
}

// "其它错误" carries why the open failed: here COM1 is a plain file.
void TestTools::otherErrorHasDetail()
{
    // No Bench here: the test needs neither a pseudo-terminal nor the tools, so the detail comes
    // from the window alone.
    PanelFixture fx;
    QStringList messages, details;
    fx.w().showMessage = [&](const QString& m) {
        messages << m;
        details << fx.w().messageDetail;
    };
    const QString plain = fx.dir.filePath("plain");
    // Opening for writing creates the file; it stays empty, as only its type matters.
    QFile f(plain);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("PSU_PANEL_COM1", plain.toLocal8Bit());
    fx.w().Command1_Click();
    // Compared without waiting: the message has to come during the click itself.
    QCOMPARE(messages, QStringList{QStringLiteral("其它错误")});
    QVERIFY2(details[0].contains("not a serial port"), qPrintable(details[0]));
    QVERIFY(fx.w().messageDetail.isEmpty());
    // The other open messages keep their plain box.
    qputenv("PSU_PANEL_COM1", fx.dir.filePath("missing").toLocal8Bit());
    // The same window opens again with the changed variable, so the device name is looked up at
    // each open and not kept from the first.
    fx.w().Command1_Click();
    QCOMPARE(messages.last(), QStringLiteral("串口不存在！"));
    QCOMPARE(details.last(), QString());
}

// Verdicts go to psu.panel, the link's error texts to psu.link, once asked for.
void TestTools::logs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("psu.*.info=true"));
    g_log.clear();
    // Installed before the Bench exists, so messages from opening the port are caught too. The
    // inner scope then destroys the window before the handler is put back.
    g_previous = qInstallMessageHandler(CatchLog);
    {
        Bench b;
        QVERIFY(b.read(bytesOf("01 83 02 C0 F1")));
        QVERIFY(b.read(bytesOf(kReadReply)));
        b.pty.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!b.messages.isEmpty(), kWait);
    }
    // Handler and filter rules apply to the whole process, so both are reset for the tests that
    // follow.
    qInstallMessageHandler(g_previous);
    QLoggingCategory::setFilterRules(QString());
    // Matches command and slave address: one line for each of the two reads, the rejected one
    // first.
    const QStringList panel = g_log.filter(QRegularExpression("^psu\\.panel read 1 "));
    QCOMPARE(panel.size(), 2);
    // A rejected reply is logged with its reason key and its bytes.
    QVERIFY2(panel[0].contains("exception-02") && panel[0].contains("01 83 02 C0 F1"), qPrintable(panel[0]));
    QVERIFY2(panel[1].contains(" ok "), qPrintable(panel[1]));
    QVERIFY2(!g_log.filter(QRegularExpression("^psu\\.link device lost:")).isEmpty(), qPrintable(g_log.join('\n')));
}

// Where a recording starts, and how the window goes on after each case.
void TestTools::recordStart_data()
{
    QTest::addColumn<QString>("kind");        // "file", "missing", "settings", "fifo", "device"
    QTest::addColumn<QByteArray>("before");   // a file's content; for "settings" what com.txt holds, "-" for none
    QTest::addColumn<bool>("records");
    QTest::addColumn<QString>("why");   // in the detailed text of a refusal

    // Header and an earlier row, ending in a newline so that an appended row starts on a line of
    // its own.
    const QByteArray old = kHeader
        + "2026-12-21T09:00:00.000+08:00,read,1,error,no-reply,,,,,,,01 03 00 00 00 06 C5 C8,\n";
    // recordStart has no branch for "missing": the path is simply left without a file.
    QTest::newRow("new file") << "missing" << QByteArray() << true << "";
    QTest::newRow("record file appended") << "file" << old << true << "";
    // The first line is not the record header, so the file must be refused and left as it is.
    QTest::newRow("foreign file refused") << "file" << QByteArray("measurements\n1,2,3\n") << false << "表头";
    // The save at close would overwrite the record.
    QTest::newRow("the settings file, not there yet, refused") << "settings" << QByteArray("-") << false << "com.txt";
    QTest::newRow("the settings file, empty, refused") << "settings" << QByteArray() << false << "com.txt";
    // Opening a FIFO for writing normally blocks until a reader comes, which would freeze the
    // window, so the refusal has to come without that wait.
    QTest::newRow("FIFO without a reader refused") << "fifo" << QByteArray() << false << "FIFO";
    QTest::newRow("device (/dev/full) refused") << "device" << QByteArray() << false << "设备";
}

// Prepares the path, triggers the record action and checks the outcome, then performs a read to
// show that the window still works, and last looks at what is left at the path.
void TestTools::recordStart()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, before);
    QFETCH(bool, records);
    QFETCH(QString, why);

    Bench b;
    QString path = b.fx.dir.filePath("rec.csv");
    if (kind == "file") {
        // The file object ends with this block, which flushes and closes it before the recording
        // opens the same path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    } else if (kind == "settings") {
        path = b.fx.settings;
        // The fixture supplies a settings file, so it is removed first; "-" leaves it absent,
        // while empty content creates an empty one.
        QVERIFY(QFile::remove(path));
        if (before != "-") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
    } else if (kind == "fifo") {
        // An empty result counts as success.
        QVERIFY(MakeSpecial(path, "fifo").isEmpty());
    } else if (kind == "device") {
        path = "/dev/full";
    }
    b.chosenFile = path;
    b.tools->recordAction()->trigger();
    QCOMPARE(b.tools->isRecording(), records);
    // The trigger has already flipped the check mark, so a refusal has to undo it.
    QCOMPARE(b.tools->recordAction()->isChecked(), records);
    if (records) {
        QVERIFY(b.messages.isEmpty());
    } else {
        QCOMPARE(b.messages, QStringList{QStringLiteral("无法开始记录！")});
        // The detail must name the refused path as well as the cause.
        QVERIFY2(b.details[0].contains(path) && b.details[0].contains(why), qPrintable(b.details[0]));
    }

    // The window goes on as before.
    QVERIFY(b.read(bytesOf(kReadReply)));
    QCOMPARE(b.w().Message_Show->toPlainText(), kGood);
    QCOMPARE(b.w().AI_SHOW[1]->text(), QString("12.00V"));
    // Still the one refusal at most: the read must not bring up a further message about the
    // recording.
    QCOMPARE(b.messages.size(), records ? 0 : 1);

    // Nothing to compare, and reading /dev/full would deliver zero bytes without end.
    if (kind == "device")
        return;
    if (kind == "fifo") {
        // Only the type is looked at, since opening the FIFO to read it would wait for a writer.
        QCOMPARE(TypeAt(path), QStringLiteral("fifo"));
        return;
    }
    const QByteArray after = readFile(path);
    if (kind == "settings") {
        // A refused recording must neither create the settings file nor change it.
        QCOMPARE(QFile::exists(path), before != "-");
        QCOMPARE(after, before == "-" ? QByteArray() : before);
        return;
    }
    if (!records) {
        QCOMPARE(after, before);
        return;
    }
    // A new file starts with the header; an existing record keeps its content, and no second
    // header may follow it.
    const QByteArray expectedStart = kind == "missing" ? kHeader : before;
    QVERIFY(after.startsWith(expectedStart));
    const QList<QByteArray> added = lines(after.mid(expectedStart.size()));
    QCOMPARE(added.size(), 1);
    // The leading comma ends the time column and the trailing one starts the transcripts, so only
    // the fixed middle of the row is compared.
    QVERIFY(added[0].contains(",read,1,ok,,24.00,12.00,0.50,1.00,12.00,ON,"));
}

// The .moc include has to follow because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestTools)
#include "test_tools.moc"
