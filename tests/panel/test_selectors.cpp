// SPDX-License-Identifier: GPL-3.0-or-later
// The selectors pick where a command goes: a port or a slave address changes
// only when the operator clearly chose it. A wheel turned over an unfocused
// combo box changes nothing; a typed port text selects the entry it names
// exactly, and no entry otherwise.
#include "tests/support/panelfixture.h"
#include "tests/support/hexbytes.h"
#include "tests/support/pty.h"

#include "link/mscomm.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace {

const QString kNoSuchPort = QStringLiteral("串口不存在！");
constexpr char kReadAddress1[] = "01 03 00 00 00 06 C5 C8";

// The combo box of a layout name.
QComboBox* comboNamed(frmmain& w, const QString& name) { return w.findChild<QComboBox*>(name); }

// One notch of the wheel (down: towards the next entry) at the centre of
// widget, delivered as the window system delivers it: spontaneous, to the
// innermost widget under the pointer, from where it climbs to its parents
// (the way QTest delivers its key events).
void turnWheel(QWidget* window, QWidget* widget, int notches)
{
    const QPoint inWindow = widget->mapTo(window, widget->rect().center());
    QWidget* target = window->childAt(inWindow);
    if (!target)
        target = widget;
    const QPointF local = target->mapFrom(window, inWindow);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}

// Every combo box's selection and text, "name:index:text".
QStringList statesOf(frmmain& w)
{
    QStringList states;
    for (QComboBox* c : w.findChildren<QComboBox*>())
        states << QStringLiteral("%1:%2:%3").arg(c->objectName()).arg(c->currentIndex()).arg(c->currentText());
    return states;
}

}   // namespace

class TestSelectors : public QObject {
    Q_OBJECT
private slots:
    void wheelOverUnfocusedSelector_data();
    void wheelOverUnfocusedSelector();
    void wheelOverFocusedSelector();
    void typedPortText_data();
    void typedPortText();
};

void TestSelectors::wheelOverUnfocusedSelector_data()
{
    QTest::addColumn<QString>("combo");
    for (const char* name : {"Combo1", "Combo2", "Combo3", "Combo4", "Combo5", "Combo_Addr(0)", "Combo_Addr(2)"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSelectors::wheelOverUnfocusedSelector()
{
    QFETCH(QString, combo);
    Pty pty;
    QVERIFY(pty.valid());
    qputenv("PSU_PANEL_COM1", pty.name().toLocal8Bit());
    PanelFixture f;
    frmmain& w = f.w();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Command1->click();
    QVERIFY2(w.IsConnected(), qPrintable(f.messages.join(u'|')));
    QComboBox* box = comboNamed(w, combo);
    QVERIFY(box);
    // The focus elsewhere (the window opens with it on the port list).
    w.Command_OK1->setFocus();
    QVERIFY(w.Command_OK1->hasFocus());

    const QStringList before = statesOf(w);
    for (int notches : {1, 1, -1, 3})
        turnWheel(&w, box, notches);
    QCoreApplication::processEvents();

    QCOMPARE(statesOf(w), before);
    QVERIFY(!box->hasFocus());
    QVERIFY(w.IsConnected());
    QCOMPARE(w.OpenedPort, qint16(1));
    QVERIFY(f.messages.isEmpty());
    QCOMPARE(pty.drain(), QByteArray());
    // The next read still goes to slave 1 on the port that was open.
    w.Command3->click();
    QCOMPARE(pty.read(8), bytesOf(kReadAddress1));
}

void TestSelectors::wheelOverFocusedSelector()
{
    // With the focus (clicked or tabbed into) the wheel steps through the list.
    PanelFixture f;
    frmmain& w = f.w();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QComboBox* slave = w.Combo_Addr[2];
    slave->setFocus(Qt::TabFocusReason);
    QVERIFY(slave->hasFocus());
    turnWheel(&w, slave, 1);
    QCOMPARE(slave->currentText(), QStringLiteral("2"));
    QCOMPARE(w.Combo_Addr[0]->currentText(), QStringLiteral("1"));
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("COM1"));
}

void TestSelectors::typedPortText_data()
{
    // The text selects the entry whose text it is, exactly: case and blanks
    // count, as with the list control's exact match of an entry's text.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("position");       // Combo1's selection afterwards
    QTest::addColumn<QString>("message");    // on pressing 打开串口
    QTest::addColumn<QByteArray>("saved");   // com.txt after closing

    QTest::newRow("COM12") << "COM12" << -1 << kNoSuchPort << QByteArray("0\r\n9600\r\n");
    QTest::newRow("COM0") << "COM0" << -1 << kNoSuchPort << QByteArray("0\r\n9600\r\n");
    QTest::newRow("COM") << "COM" << -1 << kNoSuchPort << QByteArray("0\r\n9600\r\n");
    QTest::newRow("abc") << "abc" << -1 << kNoSuchPort << QByteArray("0\r\n9600\r\n");
    QTest::newRow("com3") << "com3" << -1 << kNoSuchPort << QByteArray("0\r\n9600\r\n");
    QTest::newRow("' COM3'") << " COM3" << -1 << kNoSuchPort << QByteArray("0\r\n9600\r\n");
    QTest::newRow("COM3") << "COM3" << 2 << QString() << QByteArray("3\r\n9600\r\n");
}

void TestSelectors::typedPortText()
{
    QFETCH(QString, typed);
    QFETCH(int, position);
    QFETCH(QString, message);
    QFETCH(QByteArray, saved);

    Pty com1;
    Pty com3;
    QVERIFY(com1.valid() && com3.valid());
    qputenv("PSU_PANEL_COM1", com1.name().toLocal8Bit());
    qputenv("PSU_PANEL_COM3", com3.name().toLocal8Bit());
    PanelFixture f;   // COM1 selected
    frmmain& w = f.w();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(w.Combo1->currentIndex(), 0);

    // Click into the port box, select its text, type over it, press 打开串口.
    QTest::mouseClick(w.Combo1->lineEdit(), Qt::LeftButton);
    QTest::keyClick(w.Combo1->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.Combo1->lineEdit(), typed);
    QCOMPARE(w.Combo1->currentText(), typed);
    QTest::mouseClick(w.Command1, Qt::LeftButton);

    QCOMPARE(w.Combo1->currentIndex(), position);
    QCOMPARE(w.Combo1->currentText(), typed);
    QCOMPARE(w.SelectedPortNumber(), position + 1);
    QCOMPARE(f.messages, message.isEmpty() ? QStringList() : QStringList{message});
    if (position < 0) {
        QVERIFY(!w.IsConnected());
        QVERIFY(!w.MSComm1->portOpen());
        QCOMPARE(w.OpenedPort, qint16(0));
    } else {
        QVERIFY(w.IsConnected());
        QCOMPARE(w.MSComm1->deviceName(), com3.name());
        QCOMPARE(w.OpenedPort, qint16(position + 1));
    }
    // A command after it goes nowhere but to the port chosen.
    w.Command3->click();
    QCOMPARE(com1.drain(), QByteArray());
    if (position < 0)
        QCOMPARE(com3.drain(), QByteArray());
    else
        QCOMPARE(com3.read(8), bytesOf(kReadAddress1));

    QVERIFY(w.close());
    QFile file(f.settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
    qunsetenv("PSU_PANEL_COM3");
}

QTEST_MAIN(TestSelectors)
#include "test_selectors.moc"
