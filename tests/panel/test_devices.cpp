// SPDX-License-Identifier: GPL-3.0-or-later
// The device behind each COM number, chosen in the serial-devices dialog:
// the devices offered (pseudo-terminals here), the choice saved per user and
// read back by the next start, the next open going to the chosen device,
// PSU_PANEL_COMn still first, and the port list's tooltips.
#include "link/deviceassignment.h"
#include "files/devicesfile.h"
#include "link/mscomm.h"
#include "panel/devicedialog.h"
#include "panel/porttooltips.h"
#include "tests/support/panelfixture.h"
#include "tests/support/hexbytes.h"
#include "tests/support/pty.h"
#include "tests/support/readfile.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHelpEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QPixmap>
#include <QTableWidget>

namespace {

// Read request to slave 1 (the CRC-16 low byte goes first on the wire).
const QByteArray kRead1 = bytesOf("01 03 00 00 00 06 C5 C8");
const QString kNoSuchPort = QStringLiteral("串口不存在！");

}   // namespace

class TestDevices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void contextMenuOpensDialog();
    void dialogListsDevices();
    void refreshFollowsPlugging();
    void cancelSavesNothing();
    void savedReadBackAndUsedByNextOpen();
    void precedenceInWindow_data();
    void precedenceInWindow();
    void tooltipsFollowAssignment();
    void environmentDevicesListed_data();
    void environmentDevicesListed();
    void windowListsTheDemosDevice();
    void columnsShowTheirText();
    void picture();

private:
    // Offers the two pseudo-terminals as the system's serial devices; A has
    // a stable name (a link in a by-id folder of the test's own), B has none.
    QList<comlink::SerialDevice> offered() const;
    frmmain& openDialog(PanelFixture& f);
    static void clearEnvironment();

    QTemporaryDir config_;   // the per-user configuration place
    QTemporaryDir byId_{QDir::tempPath() + QStringLiteral("/serial-by-id-XXXXXX")};
    QString stableA_;
    Pty ptyA_, ptyB_;
};

void TestDevices::initTestCase()
{
    QVERIFY(config_.isValid() && byId_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    QVERIFY(ptyA_.valid() && ptyB_.valid());
    stableA_ = byId_.filePath(QStringLiteral("usb-Bench_RS485_Adapter_A1B2C3-if00-port0"));
    QVERIFY(QFile::link(ptyA_.name(), stableA_));
}

void TestDevices::clearEnvironment()
{
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        qunsetenv(comlink::PortVariable(n).toLatin1().constData());
}

void TestDevices::init()
{
    clearEnvironment();
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
        QVERIFY(files::SaveDevice(n, QString()));
    ptyA_.drain();
    ptyB_.drain();
}

void TestDevices::cleanup() { init(); }

QList<comlink::SerialDevice> TestDevices::offered() const
{
    return {
        {ptyA_.name(), stableA_, QStringLiteral("pseudo-terminal A"), QStringLiteral("test bench"),
         QStringLiteral("A1B2C3")},
        {ptyB_.name(), QString(), QStringLiteral("pseudo-terminal B"), QString(), QString()},
    };
}

frmmain& TestDevices::openDialog(PanelFixture& f)
{
    f.w().listSerialDevices = [this] { return offered(); };
    f.w().showDeviceDialog();
    return f.w();
}

void TestDevices::contextMenuOpensDialog()
{
    PanelFixture f;
    // On the window, so that its shortcut works with the menu closed ...
    QAction* devices = nullptr;
    for (QAction* a : f.w().actions())
        if (a->text() == QStringLiteral("串口设备…"))
            devices = a;
    QVERIFY(devices);
    QCOMPARE(devices->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    // ... and in its context menu: the window's own menu where it has one,
    // else the menu made of the window's actions.
    if (auto* menu = f.w().findChild<QMenu*>(QStringLiteral("ContextMenu")))
        QVERIFY(menu->actions().contains(devices));
    else
        QCOMPARE(f.w().contextMenuPolicy(), Qt::ActionsContextMenu);
    f.w().listSerialDevices = [this] { return offered(); };
    QVERIFY(!f.w().deviceDialog());
    devices->trigger();
    QVERIFY(f.w().deviceDialog());
    QVERIFY(f.w().deviceDialog()->isVisible());
    // A second trigger brings the same dialog forward.
    DeviceDialog* first = f.w().deviceDialog();
    devices->trigger();
    QCOMPARE(f.w().deviceDialog(), first);
    first->reject();
    QTRY_VERIFY(!f.w().deviceDialog());   // closed and deleted
}

void TestDevices::dialogListsDevices()
{
    PanelFixture f;
    DeviceDialog* d = openDialog(f).deviceDialog();
    QVERIFY(d);
    QTableWidget* t = d->deviceTable;
    QCOMPARE(t->rowCount(), 2);
    const QStringList rowA{ptyA_.name(), stableA_, "pseudo-terminal A", "test bench", "A1B2C3"};
    for (int col = 0; col < rowA.size(); ++col)
        QCOMPARE(t->item(0, col)->text(), rowA[col]);
    QCOMPARE(t->item(1, 0)->text(), ptyB_.name());
    QCOMPARE(t->item(1, 1)->text(), QString());

    // Each COM number offers the default and both devices; A by its stable name.
    for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n) {
        QComboBox* box = d->assignment[n - 1];
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemData(0).toString(), QString());
        QCOMPARE(box->itemText(0), QStringLiteral("默认 (/dev/ttyUSB%1)").arg(n - 1));
        QCOMPARE(box->itemData(1).toString(), stableA_);
        QCOMPARE(box->itemData(2).toString(), ptyB_.name());
        QCOMPARE(d->chosen(n), QString());
    }
    QVERIFY(d->choose(4, ptyB_.name()));
    QCOMPARE(d->opens[3]->text(), QStringLiteral("√ 设备存在"));
    QCOMPARE(d->opens[4]->text(), QString());   // the default, not plugged in
    QVERIFY(d->choose(5, byId_.filePath(QStringLiteral("usb-Unplugged"))));
    QCOMPARE(d->opens[4]->text(), QStringLiteral("设备不存在"));
    qputenv("PSU_PANEL_COM6", QFile::encodeName(ptyA_.name()));
    d->refresh();
    QCOMPARE(d->opens[5]->text(), QStringLiteral("环境变量 PSU_PANEL_COM6 优先：%1  √ 设备存在").arg(ptyA_.name()));
    d->reject();
}

void TestDevices::refreshFollowsPlugging()
{
    PanelFixture f;
    QList<comlink::SerialDevice> present = offered();
    f.w().listSerialDevices = [&present] { return present; };
    f.w().showDeviceDialog();
    DeviceDialog* d = f.w().deviceDialog();
    QVERIFY(d);
    QVERIFY(d->choose(1, stableA_));
    QVERIFY(d->choose(2, ptyB_.name()));

    // B is unplugged: its row goes within a refresh, COM2 keeps its choice
    // (marked as missing), COM1 keeps A.
    present.removeLast();
    QTRY_COMPARE_WITH_TIMEOUT(d->deviceTable->rowCount(), 1, 3 * DeviceDialog::kRefreshMs);
    QCOMPARE(d->chosen(1), stableA_);
    QCOMPARE(d->chosen(2), ptyB_.name());
    QCOMPARE(d->assignment[1]->currentText(), QStringLiteral("%1  （不存在）").arg(ptyB_.name()));
    QCOMPARE(d->assignment[0]->count(), 2);   // default and A

    // Plugged in again: listed again, still chosen.
    present = offered();
    QTRY_COMPARE_WITH_TIMEOUT(d->deviceTable->rowCount(), 2, 3 * DeviceDialog::kRefreshMs);
    QCOMPARE(d->chosen(2), ptyB_.name());
    QCOMPARE(d->assignment[1]->count(), 3);
    d->reject();
}

void TestDevices::cancelSavesNothing()
{
    PanelFixture f;
    DeviceDialog* d = openDialog(f).deviceDialog();
    QVERIFY(d->choose(1, ptyB_.name()));
    d->buttons->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(files::SavedDevice(1), QString());
}

void TestDevices::savedReadBackAndUsedByNextOpen()
{
    const QByteArray comTxt = "2\r\n9600\r\n";   // COM2 selected
    {
        PanelFixture f(comTxt);
        DeviceDialog* d = openDialog(f).deviceDialog();
        QVERIFY(d->choose(2, stableA_));
        QVERIFY(d->choose(5, ptyB_.name()));
        d->buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!d->isVisible());
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('|')));
        f.w().close();                            // saves com.txt as ever
        QCOMPARE(readFile(f.settings), comTxt);   // the assignment is not in com.txt
    }
    // In the user's settings file: COM2 by its stable name.
    const QString file = QDir(config_.path()).filePath(QStringLiteral("psu-panel/devices.conf"));
    {
        QSettings reader(file, QSettings::NativeFormat);
        QCOMPARE(reader.value(QStringLiteral("devices/COM2")).toString(), stableA_);
        QCOMPARE(reader.value(QStringLiteral("devices/COM5")).toString(), ptyB_.name());
        QVERIFY(!reader.contains(QStringLiteral("devices/COM1")));
    }

    // The next start: the dialog shows the choice, and COM2 opens A.
    PanelFixture f(comTxt);
    DeviceDialog* d = openDialog(f).deviceDialog();
    QCOMPARE(d->chosen(2), stableA_);
    QCOMPARE(d->chosen(5), ptyB_.name());
    QCOMPARE(d->chosen(1), QString());
    d->reject();

    QCOMPARE(f.w().SelectedPortNumber(), 2);
    f.w().Command1->click();
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('|')));
    QVERIFY(f.w().MSComm1->portOpen());
    f.w().Command3->click();
    QCOMPARE(ptyA_.read(kRead1.size()), kRead1);
    QCOMPARE(ptyB_.drain(), QByteArray());
    f.w().Command1->click();
}

// Which device the window opens, for each combination of PSU_PANEL_COM3 and
// the saved assignment of COM3.
void TestDevices::precedenceInWindow_data()
{
    QTest::addColumn<QString>("environment");   // "A", "B", "missing" or "" (unset)
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("reaches");   // "A", "B", or "" for 串口不存在！

    QTest::newRow("saved A") << ""
                             << "A"
                             << "A";
    QTest::newRow("saved B") << ""
                             << "B"
                             << "B";
    QTest::newRow("environment B over saved A") << "B"
                                                << "A"
                                                << "B";
    QTest::newRow("environment A, nothing saved") << "A"
                                                  << ""
                                                  << "A";
    QTest::newRow("saved device missing") << ""
                                          << "missing"
                                          << "";
    QTest::newRow("environment missing over saved A") << "missing"
                                                      << "A"
                                                      << "";
}

void TestDevices::precedenceInWindow()
{
    QFETCH(QString, environment);
    QFETCH(QString, saved);
    QFETCH(QString, reaches);
    const QString missing = byId_.filePath(QStringLiteral("usb-Unplugged_Adapter-if00-port0"));
    const auto device = [&](const QString& which) {
        return which == "A" ? stableA_ : which == "B" ? ptyB_.name() : which == "missing" ? missing : QString();
    };
    if (!environment.isEmpty())
        qputenv("PSU_PANEL_COM3", QFile::encodeName(device(environment)));
    QVERIFY(files::SaveDevice(3, device(saved)));

    PanelFixture f("3\r\n9600\r\n");
    f.w().Command1->click();
    if (reaches.isEmpty()) {
        QCOMPARE(f.messages, QStringList{kNoSuchPort});
        QVERIFY(!f.w().MSComm1->portOpen());
        return;
    }
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('|')));
    f.w().Command3->click();
    Pty& to = reaches == "A" ? ptyA_ : ptyB_;
    Pty& other = reaches == "A" ? ptyB_ : ptyA_;
    QCOMPARE(to.read(kRead1.size()), kRead1);
    QCOMPARE(other.drain(), QByteArray());
    f.w().Command1->click();
}

void TestDevices::tooltipsFollowAssignment()
{
    PanelFixture f;
    const auto tip = [&f](int n) { return f.w().Combo1->itemData(n - 1, Qt::ToolTipRole).toString(); };
    QCOMPARE(tip(6),
             PortTooltip(6, {"/dev/ttyUSB5", comlink::DeviceSource::Default}, comlink::DevicePresent("/dev/ttyUSB5")));

    DeviceDialog* d = openDialog(f).deviceDialog();
    QVERIFY(d->choose(6, stableA_));
    QVERIFY(d->choose(7, byId_.filePath(QStringLiteral("usb-Unplugged_Adapter-if00-port0"))));
    d->buttons->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(tip(6),
             stableA_ + QStringLiteral(" → ") + ptyA_.name()
                 + QStringLiteral("\n来源：串口设备… 中的分配\n√ 设备存在"));
    QCOMPARE(tip(7),
             byId_.filePath(QStringLiteral("usb-Unplugged_Adapter-if00-port0"))
                 + QStringLiteral("\n来源：串口设备… 中的分配\n设备不存在"));

    // The environment goes first, and the tooltip says so when it next
    // shows: a tooltip event on the open list brings every entry up to date.
    qputenv("PSU_PANEL_COM6", QFile::encodeName(ptyB_.name()));
    QCOMPARE(tip(6).section(u'\n', 1, 1), QStringLiteral("来源：串口设备… 中的分配"));
    QWidget* list = f.w().Combo1->view()->viewport();
    QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), list->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(list, &ask);
    QCOMPARE(tip(6), ptyB_.name() + QStringLiteral("\n来源：环境变量 PSU_PANEL_COM6\n√ 设备存在"));
}

// The dialog as the operator sees it, with COM1 and COM2 assigned. With
// A device PSU_PANEL_COMn names, present and not listed by the system (a
// pseudo-terminal), is offered after the system's ones, once.
void TestDevices::environmentDevicesListed_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("which");             // 0: a link to pty A, 1: pty B itself, 2: a missing device
    QTest::addColumn<bool>("listedBySystem");   // pty A is among the system's devices
    QTest::addColumn<int>("added");
    QTest::newRow("a link to a pseudo-terminal") << "PSU_PANEL_COM1" << 0 << false << 1;
    QTest::newRow("a pseudo-terminal") << "PSU_PANEL_COM9" << 1 << false << 1;
    QTest::newRow("a missing device") << "PSU_PANEL_COM2" << 2 << false << 0;
    QTest::newRow("a device the system lists, by another name") << "PSU_PANEL_COM3" << 0 << true << 0;
}

void TestDevices::environmentDevicesListed()
{
    QFETCH(QString, variable);
    QFETCH(int, which);
    QFETCH(bool, listedBySystem);
    QFETCH(int, added);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyPSU"));
    QVERIFY(QFile::link(ptyA_.name(), link));
    const QString device = which == 0 ? link : which == 1 ? ptyB_.name() : dir.filePath(QStringLiteral("ttyNONE"));
    qputenv(variable.toLatin1().constData(), QFile::encodeName(device));
    QList<comlink::SerialDevice> system;
    if (listedBySystem)
        system << comlink::SerialDevice{ptyA_.name(), QString(), QStringLiteral("system"), QString(), QString()};
    const QList<comlink::SerialDevice> all = DeviceDialog::WithEnvironmentDevices(system);
    QCOMPARE(all.size(), system.size() + added);
    if (added) {
        QCOMPARE(all.last().path, device);
        QCOMPARE(all.last().description, QStringLiteral("环境变量 ") + variable);
    }
    // Two variables naming one device: offered once.
    qputenv("PSU_PANEL_COM5", QFile::encodeName(device));
    QCOMPARE(DeviceDialog::WithEnvironmentDevices(system).size(), system.size() + added);
}

// The window's own list (no test lister): the demo's simulator, behind
// PSU_PANEL_COM1, can be chosen in the dialog.
void TestDevices::windowListsTheDemosDevice()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyPSU"));
    QVERIFY(QFile::link(ptyA_.name(), link));
    qputenv("PSU_PANEL_COM1", QFile::encodeName(link));
    PanelFixture f;
    f.w().showDeviceDialog();
    DeviceDialog* d = f.w().deviceDialog();
    QVERIFY(d);
    QList<QTableWidgetItem*> found = d->deviceTable->findItems(link, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    QCOMPARE(d->deviceTable->item(found.first()->row(), 2)->text(), QStringLiteral("环境变量 PSU_PANEL_COM1"));
    QVERIFY(d->choose(4, link));
    d->reject();
}

// A long stable name takes what is left; the other columns are as wide as
// their texts and in view without scrolling.
void TestDevices::columnsShowTheirText()
{
    PanelFixture f;
    const QString longName = byId_.filePath(
        QStringLiteral("usb-Prolific_Technology_Inc._USB-Serial_Controller_"
                       "with_a_rather_long_product_string_0123456789ABCDEF-if00-port0"));
    f.w().listSerialDevices = [&] {
        return QList<comlink::SerialDevice>{
            {ptyA_.name(), longName, QStringLiteral("USB-Serial Controller D (RS-485, isolated)"),
             QStringLiteral("Prolific Technology Inc."), QStringLiteral("A1B2C3D4E5")},
        };
    };
    f.w().showDeviceDialog();
    DeviceDialog* d = f.w().deviceDialog();
    QVERIFY(d);
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QTableWidget* t = d->deviceTable;
    const QHeaderView* h = t->horizontalHeader();
    for (int col : {0, 2, 3, 4}) {
        constexpr int kPadding = 12;   // room beside the text, not only the cell's margins
        const int need = std::max(t->fontMetrics().horizontalAdvance(t->item(0, col)->text()) + kPadding,
                                  h->sectionSizeHint(col));
        QVERIFY2(h->sectionSize(col) >= need,
                 qPrintable(QStringLiteral("column %1: %2 < %3").arg(col).arg(h->sectionSize(col)).arg(need)));
        QVERIFY2(h->sectionViewportPosition(col) >= 0
                     && h->sectionViewportPosition(col) + h->sectionSize(col) <= t->viewport()->width(),
                 qPrintable(QStringLiteral("column %1 out of view").arg(col)));
    }
    QCOMPARE(t->item(0, 1)->toolTip(), longName);   // the whole name, where it is shortened
    d->reject();
}

// PSU_SHOT=FILE (run under a real X server, QT_QPA_PLATFORM=xcb) the picture
// is written to FILE: that is how docs/devices.png is made.
void TestDevices::picture()
{
    PanelFixture f;
    f.w().show();
    DeviceDialog* d = openDialog(f).deviceDialog();
    QVERIFY(d->choose(1, stableA_));
    QVERIFY(d->choose(2, ptyB_.name()));
    QVERIFY(QTest::qWaitForWindowExposed(d));
    const QPixmap shot = d->grab();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.width() >= d->deviceTable->width());
    if (const QString file = qEnvironmentVariable("PSU_SHOT"); !file.isEmpty())
        QVERIFY(shot.save(file));
    d->reject();
}

QTEST_MAIN(TestDevices)
#include "test_devices.moc"
