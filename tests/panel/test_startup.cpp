// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and the settings file seen from the window: what Form_Load leaves
// in the controls for each com.txt, and what closing the window writes back.
#include "panel/frmmain.h"
#include "panel/lamp.h"
#include "link/deviceassignment.h"
#include "link/mscomm.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A window whose com.txt lives in its own temporary directory.
struct Panel {
    // A null comTxt means no file at all, while a pointer to an empty array makes an empty file.
    // The file is written and settingsPath set before the caller runs Form_Load(), which reads it.
    // The recorder keeps this, so a Panel must stay where it was made.
    explicit Panel(const QByteArray* comTxt)
    {
        path = dir.filePath(QStringLiteral("com.txt"));
        if (comTxt) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(*comTxt);
        }
        w = std::make_unique<frmmain>();
        w->settingsPath = path;
        w->showMessage = [this](const QString& m) { messages << m; };
        w->launchUrl = [](const QString&) {};
    }
    // The marker keeps a file that was never written apart from one written empty.
    QByteArray saved() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString path;
    QStringList messages;
    // Declared last and so destroyed first: the window goes while the message list and the folder
    // it refers to still exist.
    std::unique_ptr<frmmain> w;
};

// Returns the entries in list order, so comparing the result checks their number and order as well
// as their texts.
QStringList Items(QComboBox* c)
{
    QStringList s;
    for (int i = 0; i < c->count(); ++i)
        s << c->itemText(i);
    return s;
}

}   // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void settingsFile_data();
    void settingsFile();
    void failingSaveStillCloses();
    void typingLimits();
    void portBoxTooltipNamesNoPort_data();
    void portBoxTooltipNamesNoPort();
};

// Uses an ordinary settings file, so what is checked here is the state of rest before any operator
// action, not the handling of odd files.
void TestStartup::startState()
{
    const QByteArray file = "3\r\n9600\r\n";
    Panel p(&file);
    frmmain& w = *p.w;
    w.Form_Load();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QCOMPARE(w.Command1->text(), QStringLiteral("打开串口"));
    QCOMPARE(w.Shape1->fillColor(), QColor(0, 0, 0));
    QCOMPARE(w.Command_OK3->text(), QStringLiteral("采 集"));
    QCOMPARE(w.Command5->text(), QStringLiteral("OFF"));
    QVERIFY(!w.IsConnected());
    QVERIFY(!w.MSComm1->portOpen());
    // Ports count from 1, which leaves 0 to mean that none is open.
    QCOMPARE(w.OpenedPort, qint16(0));
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.Timer2->isActive());

    // Slave addresses run from 1 to 254, and the whole list is compared: a missing, extra or
    // misplaced address fails.
    QStringList addresses;
    for (int n = 1; n <= 254; ++n)
        addresses << QString::number(n);
    for (int i : {0, 2}) {
        QCOMPARE(Items(w.Combo_Addr[i]), addresses);
        QCOMPARE(w.Combo_Addr[i]->currentText(), QStringLiteral("1"));
    }
    QCOMPARE(w.Combo3->currentText(), QStringLiteral("无校验"));
    QCOMPARE(w.Combo4->currentText(), QStringLiteral("8"));
    QCOMPARE(w.Combo5->currentText(), QStringLiteral("1"));
    for (QComboBox* c : {w.Combo2, w.Combo3, w.Combo4, w.Combo5})
        QVERIFY(!c->isEnabled());

    // Nothing sent, nothing received, nothing shown.
    QVERIFY(w.SendHex.empty());
    QVERIFY(w.ReceiveHex.empty());
    for (QPlainTextEdit* t : {w.Text1[0], w.Text2, w.Message_Show})
        QVERIFY(t->toPlainText().isEmpty());
    QVERIFY(w.Text3->text().isEmpty());
    QVERIFY(w.Text4->text().isEmpty());
    for (QLabel* d : w.AI_SHOW)
        QVERIFY(d->text().isEmpty());
    QVERIFY(p.messages.isEmpty());
    // QCOMPARE needs both sides to be of one type, hence the cast to the base class.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.Command_OK1));
}

void TestStartup::settingsFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("downPresses");   // the operator's pick: Down keys in Combo1
    QTest::addColumn<QByteArray>("saved");

    // The expected bytes are given in hex to pin the CR LF line ends byte by byte.
    QTest::newRow("3 9600") << true << QByteArray("3\r\n9600\r\n") << "COM3" << 2 << "9600" << 0
                            << QByteArray::fromHex("330D0A393630300D0A");
    // Only the first two lines are used, and closing writes only these two: the rest of the file
    // is lost.
    QTest::newRow("more than two lines") << true << QByteArray("4\r\n4800\r\n7\r\n115200\r\n") << "COM4" << 3 << "4800"
                                         << 0 << QByteArray("4\r\n4800\r\n");
    QTest::newRow("line 1 is 0") << true << QByteArray("0\r\n9600\r\n") << "COM0" << -1 << "9600" << 0
                                 << QByteArray("0\r\n9600\r\n");
    QTest::newRow("line 1 is 10") << true << QByteArray("10\r\n9600\r\n") << "COM10" << -1 << "9600" << 0
                                  << QByteArray("0\r\n9600\r\n");
    // Without a file the box stays empty and the baud rate falls back to 9600; an existing empty
    // file must give the same.
    QTest::newRow("missing file") << false << QByteArray() << "" << -1 << "9600" << 0 << QByteArray("0\r\n9600\r\n");
    QTest::newRow("empty file") << true << QByteArray() << "" << -1 << "9600" << 0 << QByteArray("0\r\n9600\r\n");
    QTest::newRow("no line 2") << true << QByteArray("7\r\n") << "COM7" << 6 << "9600" << 0
                               << QByteArray("7\r\n9600\r\n");
    QTest::newRow("empty line 1") << true << QByteArray("\r\n9600\r\n") << "COM" << -1 << "9600" << 0
                                  << QByteArray("0\r\n9600\r\n");
    // The baud text is neither checked nor replaced: "fast" is shown and saved back, while the
    // unusable port becomes 0.
    QTest::newRow("garbage") << true << QByteArray("xyz\r\nfast\r\n") << "COMxyz" << -1 << "fast" << 0
                             << QByteArray("0\r\nfast\r\n");
    // Bare LF is accepted on reading, but the file is written back with CR LF.
    QTest::newRow("LF ends") << true << QByteArray("2\n4800\n") << "COM2" << 1 << "4800" << 0
                             << QByteArray("2\r\n4800\r\n");
    QTest::newRow("no line ends") << true << QByteArray("6") << "COM6" << 5 << "9600" << 0
                                  << QByteArray("6\r\n9600\r\n");
    QTest::newRow("baud not in list") << true << QByteArray("1\r\n19200\r\n") << "COM1" << 0 << "19200" << 0
                                      << QByteArray("1\r\n19200\r\n");
    // n - 1 = 2.5 goes to the even 2, the third entry.
    QTest::newRow("3.5 rounds to COM3") << true << QByteArray("3.5\r\n9600\r\n") << "COM3" << 2 << "9600" << 0
                                        << QByteArray("3\r\n9600\r\n");
    // Two Down keys move the index from 2 to 4, which is saved as 5; the baud rate is carried over
    // untouched.
    QTest::newRow("115200, COM5 chosen") << true << QByteArray("3\r\n115200\r\n") << "COM3" << 2 << "115200" << 2
                                         << QByteArray("5\r\n115200\r\n");
    // From no selection (-1) one Down key reaches index 0, so COM1 replaces the COM0 that was only
    // text.
    QTest::newRow("nothing selected, COM1 chosen")
        << true << QByteArray("0\r\n9600\r\n") << "COM0" << -1 << "9600" << 1 << QByteArray("1\r\n9600\r\n");
}

// Takes each row through a full round: load, show, an optional pick by keyboard, close, then
// compare the file. The file is read only after close(), because closing is what writes it.
void TestStartup::settingsFile()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, portText);
    QFETCH(int, position);
    QFETCH(QString, baud);
    QFETCH(int, downPresses);
    QFETCH(QByteArray, saved);

    Panel p(exists ? &content : nullptr);
    frmmain& w = *p.w;
    w.Form_Load();
    QCOMPARE(w.Combo1->currentText(), portText);
    QCOMPARE(w.Combo1->currentIndex(), position);
    QCOMPARE(w.SelectedPortNumber(), position + 1);
    // The stored number must agree with the one worked out from the box; with no entry selected,
    // -1 + 1 makes both 0.
    QCOMPARE(w.SelectedPort, qint16(position + 1));
    QCOMPARE(w.Combo2->currentText(), baud);
    // Whatever the file holds, the rest of start-up took place.
    QCOMPARE(w.Combo3->currentText(), QStringLiteral("无校验"));
    QCOMPARE(w.Combo_Addr[2]->count(), 254);
    // Bad or missing settings are passed over without a message; start-up does not stop to ask.
    QVERIFY(p.messages.isEmpty());

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (downPresses > 0) {
        // The operator picks a port with the keyboard.
        for (int i = 0; i < downPresses; ++i)
            QTest::keyClick(w.Combo1, Qt::Key_Down);
        // SelectedPort has to follow the selection as it changes, not just hold what Form_Load()
        // put there.
        QCOMPARE(w.SelectedPort, qint16(w.Combo1->currentIndex() + 1));
    }
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    QCOMPARE(p.saved(), saved);
    QVERIFY(!w.MSComm1->portOpen());
}

// Covers both ends of a path that can be neither read nor written: loading falls back to the
// defaults, and the failed save must not keep the window open.
void TestStartup::failingSaveStillCloses()
{
    // The file's folder is a regular file: no file can be made in it (this
    // holds for root as well).
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Panel is not used because it puts com.txt directly into a usable folder; here the path has
    // to run through the blocking file.
    frmmain w;
    w.settingsPath = blocker + QStringLiteral("/com.txt");
    QStringList messages;
    w.showMessage = [&messages](const QString& m) { messages << m; };
    w.Form_Load();
    QCOMPARE(w.Combo1->currentIndex(), -1);
    QCOMPARE(w.Combo2->currentText(), QStringLiteral("9600"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Has to stand before close(), which causes the warning. Qt Test also fails the test if the
    // announced warning never comes, so this checks that it is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings not saved")));
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    // One message, naming the file, tells the operator; the window still closed.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(w.settingsPath), qPrintable(messages[0]));
    // The save must not clear its way by removing or overwriting what stands where the folder
    // should be.
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
}

// The limits bind typing alone: four characters in Text3 and five in Text4. The steps build on
// each other, each starting from the text the last one left.
void TestStartup::typingLimits()
{
    const QByteArray file = "1\r\n9600\r\n";
    Panel p(&file);
    frmmain& w = *p.w;
    w.Form_Load();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The fifth key is dropped, not swapped in for an earlier one: "12345" leaves "1234".
    QTest::keyClicks(w.Text3, "12345");
    QCOMPARE(w.Text3->text(), QStringLiteral("1234"));
    QTest::keyClicks(w.Text4, "123456");
    QCOMPARE(w.Text4->text(), QStringLiteral("12345"));

    // A full box takes a typed character in place of a selected one.
    w.Text3->selectAll();
    // With everything selected the "7" takes the place of four characters, so the result is within
    // the limit although the box was full before the key.
    QTest::keyClicks(w.Text3, "7");
    QCOMPARE(w.Text3->text(), QStringLiteral("7"));
    // Keys that type nothing still work in a full box.
    QTest::keyClicks(w.Text4, "");
    // Home puts the cursor before the "1" and Delete removes it, leaving "2345"; a filter that
    // swallowed every key in a full box would break this.
    QTest::keyClick(w.Text4, Qt::Key_Home);
    QTest::keyClick(w.Text4, Qt::Key_Delete);
    QCOMPARE(w.Text4->text(), QStringLiteral("2345"));

    // Texts the system writes are not cut, and typing stays refused.
    w.Text3->setText(QStringLiteral("32.00"));
    w.Text4->setText(QStringLiteral("655.35"));
    QCOMPARE(w.Text3->text(), QStringLiteral("32.00"));
    QCOMPARE(w.Text4->text(), QStringLiteral("655.35"));
    // The text is already longer than the limit, so the check must refuse at or above five
    // characters, not just at exactly five.
    QTest::keyClicks(w.Text4, "1");
    QCOMPARE(w.Text4->text(), QStringLiteral("655.35"));
}

// COM0 (what a close with no port chosen saves) and any text that names no
// entry: the box's tooltip says there is no port; a chosen entry's tooltip
// is the entry's own (its device).
void TestStartup::portBoxTooltipNamesNoPort_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");
    QTest::newRow("COM0 after a close with none") << QByteArray("0\r\n9600\r\n") << "COM0";
    QTest::newRow("a number without an entry") << QByteArray("12\r\n9600\r\n") << "COM12";
    // Empty content stands for no file here: the test turns it into a null pointer for Panel.
    QTest::newRow("no file: nothing shown") << QByteArray() << "";
}

// Goes from no entry to a chosen one and back, since the tooltip must follow the selection both
// ways and not keep the earlier state's text.
void TestStartup::portBoxTooltipNamesNoPort()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    Panel p(content.isEmpty() ? nullptr : &content);
    frmmain& w = *p.w;
    w.Form_Load();
    QCOMPARE(w.Combo1->currentIndex(), -1);
    QCOMPARE(w.Combo1->currentText(), shown);
    const QString noPort = QStringLiteral("无串口 (no port)");
    QVERIFY2(w.Combo1->toolTip().contains(noPort), qPrintable(w.Combo1->toolTip()));
    // A text that is shown is named first, as in "COM12：", so the operator sees which name has no
    // port; with an empty box there is nothing to name.
    if (!shown.isEmpty())
        QVERIFY2(w.Combo1->toolTip().startsWith(shown + QStringLiteral("：")), qPrintable(w.Combo1->toolTip()));

    w.Combo1->setCurrentIndex(0);
    QCOMPARE(w.Combo1->toolTip(), w.Combo1->itemData(0, Qt::ToolTipRole).toString());
    // Index 0 is port 1, hence DeviceForPort(1): list positions count from 0 and port numbers from
    // 1.
    QVERIFY(w.Combo1->toolTip().startsWith(comlink::DeviceForPort(1)));
    // A plain QComboBox keeps its current index when its edit text changes, so the window itself
    // has to drop the selection; otherwise COM1 would stay chosen behind the text COM0.
    w.Combo1->setEditText(QStringLiteral("COM0"));   // typed: names no entry again
    QCOMPARE(w.Combo1->currentIndex(), -1);
    QVERIFY(w.Combo1->toolTip().startsWith(QStringLiteral("COM0：") + noPort));
}

// Makes the QApplication that the widgets need and runs the slots. The .moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
