// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbers to devices: PSU_PANEL_COMn, then the saved assignment, then
// /dev/ttyUSB{n-1}; the saved assignment and the stable device names
// (link/deviceassignment.h).
#include "link/deviceassignment.h"
#include "files/devicesfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

// Needed for the "source" column: Qt Test keeps table cells as QVariant and QFETCH takes them out
// by type.
Q_DECLARE_METATYPE(comlink::DeviceSource)

class TestPortNames : public QObject {
    Q_OBJECT
    static void clearEnvironment()
    {
        // Runs from 0 to 10, one step past the valid ports at either end, because two table rows
        // set PSU_PANEL_COM0 and PSU_PANEL_COM10.
        for (int n = 0; n <= 10; ++n)
            qunsetenv(("PSU_PANEL_COM" + QByteArray::number(n)).constData());
    }
    static void clearAssignments()
    {
        // Saving an empty name removes the assignment, so there is no separate call for deleting
        // one.
        for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
            files::SaveDevice(n, QString());
    }
    // The user's own settings are never read or written: the configuration
    // place is a temporary folder for the whole program.
    QTemporaryDir config_;
private slots:
    // Qt Test calls this once, before the first init(). That order matters, because init() already
    // clears assignments and must find the temporary folder in place.
    void initTestCase()
    {
        QVERIFY(config_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        // If the settings file lay elsewhere, the clearing before each test would wipe the user's
        // own assignments. A failure here makes Qt Test skip all the test functions, so that
        // cannot happen.
        QVERIFY2(files::AssignmentFile().startsWith(config_.path()), qPrintable(files::AssignmentFile()));
        // As every program hands it to the link.
        comlink::SetSavedDeviceReader(&files::SavedDevice);
    }
    // Runs before each data row and leaves neither variables nor assignments, so every port starts
    // from the /dev/ttyUSB default.
    void init()
    {
        clearEnvironment();
        clearAssignments();
    }
    void cleanup()
    {
        // Repeated after each row, so that a row that failed halfway leaves nothing behind either,
        // including after the very last one.
        clearEnvironment();
        clearAssignments();
    }

    void deviceForPort_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("variable");   // set before the call when non-empty
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("device");

        // Port numbers start at 1 and the device numbers at 0, hence COM1 gives ttyUSB0 and COM9
        // gives ttyUSB8.
        QTest::newRow("COM1") << 1 << QByteArray() << QByteArray() << "/dev/ttyUSB0";
        QTest::newRow("COM2") << 2 << QByteArray() << QByteArray() << "/dev/ttyUSB1";
        QTest::newRow("COM9") << 9 << QByteArray() << QByteArray() << "/dev/ttyUSB8";
        // Numbers outside the valid range give an empty name. Without the check, port 0 would come
        // out as ttyUSB-1.
        QTest::newRow("port 0") << 0 << QByteArray() << QByteArray() << "";
        QTest::newRow("port 10") << 10 << QByteArray() << QByteArray() << "";
        QTest::newRow("port -1") << -1 << QByteArray() << QByteArray() << "";
        QTest::newRow("COM1 from environment")
            << 1 << QByteArray("PSU_PANEL_COM1") << QByteArray("/dev/ttyACM0") << "/dev/ttyACM0";
        QTest::newRow("COM9 from environment")
            << 9 << QByteArray("PSU_PANEL_COM9") << QByteArray("/dev/pts/7") << "/dev/pts/7";
        QTest::newRow("empty variable is ignored")
            << 3 << QByteArray("PSU_PANEL_COM3") << QByteArray("") << "/dev/ttyUSB2";
        // Guards against reading the wrong variable: the setting for COM1 must not leak into COM2.
        QTest::newRow("other port's variable")
            << 2 << QByteArray("PSU_PANEL_COM1") << QByteArray("/dev/ttyACM0") << "/dev/ttyUSB1";
        // The range check has to come before the look at the environment, otherwise a variable
        // could create a port that does not exist. The row for COM10 covers the other end.
        QTest::newRow("COM0 variable does not make port 0")
            << 0 << QByteArray("PSU_PANEL_COM0") << QByteArray("/dev/ttyACM0") << "";
        QTest::newRow("COM10 variable does not make port 10")
            << 10 << QByteArray("PSU_PANEL_COM10") << QByteArray("/dev/ttyACM0") << "";
    }
    void deviceForPort()
    {
        QFETCH(int, port);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, device);
        // Tests the name and not the value, so the "empty variable" row really does put an empty
        // variable into the environment.
        if (!variable.isEmpty())
            qputenv(variable.constData(), value);
        QCOMPARE(comlink::DeviceForPort(port), device);
    }

    // The environment is read at every call, not once.
    void environmentReadAtCallTime()
    {
        // This first call matters: had the result been remembered, the second call would still
        // return ttyUSB3. The third shows that removing the variable brings the default back.
        QCOMPARE(comlink::DeviceForPort(4), QStringLiteral("/dev/ttyUSB3"));
        qputenv("PSU_PANEL_COM4", "/dev/ttyS0");
        QCOMPARE(comlink::DeviceForPort(4), QStringLiteral("/dev/ttyS0"));
        qunsetenv("PSU_PANEL_COM4");
        QCOMPARE(comlink::DeviceForPort(4), QStringLiteral("/dev/ttyUSB3"));
    }

    // Which rule chooses the device, for every combination of an environment
    // variable and a saved assignment.
    void precedence_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("environment");   // PSU_PANEL_COMn; unset when empty
        QTest::addColumn<QString>("saved");         // the assignment; none when empty
        QTest::addColumn<QString>("device");
        QTest::addColumn<comlink::DeviceSource>("source");

        const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
        using S = comlink::DeviceSource;
        QTest::newRow("COM1 nothing set") << 1 << ""
                                          << ""
                                          << "/dev/ttyUSB0" << S::Default;
        QTest::newRow("COM1 saved") << 1 << "" << byId << byId << S::Saved;
        QTest::newRow("COM1 environment") << 1 << "/dev/ttyACM0"
                                          << ""
                                          << "/dev/ttyACM0" << S::Environment;
        // The key row for the order of the rules: with both set, the environment wins and the
        // assignment is not used.
        QTest::newRow("COM1 environment over saved") << 1 << "/dev/ttyACM0" << byId << "/dev/ttyACM0" << S::Environment;
        QTest::newRow("COM9 saved") << 9 << ""
                                    << "/dev/ttyS4"
                                    << "/dev/ttyS4" << S::Saved;
        QTest::newRow("COM9 nothing set") << 9 << ""
                                          << ""
                                          << "/dev/ttyUSB8" << S::Default;
        // The blanks around the saved name must be gone when the device is resolved, otherwise
        // opening it would fail on a path that looks right on screen.
        QTest::newRow("COM5 saved, blanks trimmed") << 5 << ""
                                                    << " /dev/ttyS1 "
                                                    << "/dev/ttyS1" << S::Saved;
        // Here the save itself is refused, and the source is None and not Default, so a caller can
        // tell "no such port" from a port with nothing set.
        QTest::newRow("port 0 saved is no port") << 0 << ""
                                                 << "/dev/ttyS1"
                                                 << "" << S::None;
        QTest::newRow("port 10 saved is no port") << 10 << ""
                                                  << "/dev/ttyS1"
                                                  << "" << S::None;
    }
    void precedence()
    {
        QFETCH(int, port);
        QFETCH(QString, environment);
        QFETCH(QString, saved);
        QFETCH(QString, device);
        QFETCH(comlink::DeviceSource, source);
        // An empty cell leaves the variable unset. The case of a variable that is set but empty
        // belongs to deviceForPort().
        if (!environment.isEmpty())
            qputenv(comlink::PortVariable(port).toLatin1().constData(), environment.toLocal8Bit());
        const bool inRange = port >= comlink::kFirstPort && port <= comlink::kLastPort;
        // SaveDevice must report failure for ports 0 and 10 and success for the others, so the
        // expected result is worked out from the range.
        QCOMPARE(files::SaveDevice(port, saved), inRange);
        const comlink::PortDevice resolved = comlink::ResolvePortDevice(port);
        QCOMPARE(resolved.device, device);
        QCOMPARE(resolved.source, source);
        // The short call must agree with the full one, so that callers which ask only for the name
        // follow the same rules.
        QCOMPARE(comlink::DeviceForPort(port), device);
        // No other port is touched.
        for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n)
            if (n != port)
                QCOMPARE(comlink::DeviceForPort(n), QStringLiteral("/dev/ttyUSB%1").arg(n - 1));
    }

    // The assignment is in the user's settings file, read by any later
    // reader of it (another program, the next start), and removed again.
    void assignmentSavedInUserSettings()
    {
        const QString file = files::AssignmentFile();
        QCOMPARE(file, QDir(config_.path()).filePath(QStringLiteral("psu-panel/devices.conf")));
        QVERIFY(files::SaveDevice(3, QStringLiteral("/dev/ttyACM1")));
        {
            // A separate reader finds the value by its key, independently of the functions under
            // test. The inner block destroys it before the file is read as plain text.
            QSettings reader(file, QSettings::NativeFormat);
            QCOMPARE(reader.value(QStringLiteral("devices/COM3")).toString(), QStringLiteral("/dev/ttyACM1"));
        }
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // Checks the text on disk, which shows that the value was really written out and is not
        // just shared in memory between settings objects.
        QVERIFY(raw.readAll().contains("COM3=/dev/ttyACM1"));
        raw.close();
        QCOMPARE(files::SavedDevice(3), QStringLiteral("/dev/ttyACM1"));
        // Removing has to undo both effects: the saved name is empty again, and the port falls
        // back to ttyUSB2.
        QVERIFY(files::SaveDevice(3, QString()));
        QCOMPARE(files::SavedDevice(3), QString());
        QCOMPARE(comlink::DeviceForPort(3), QStringLiteral("/dev/ttyUSB2"));
    }

    // A stable name is the link in the by-id folder that leads to the
    // device; a device without one has none.
    void stableName()
    {
        int master[2] = {-1, -1}, slave[2] = {-1, -1};
        char names[2][128] = {};
        // Two real terminals are used because stable names are matched by where a link leads. Only
        // the first one gets a link, so the second stands for a device without a stable name.
        for (int i = 0; i < 2; ++i)
            QVERIFY(::openpty(&master[i], &slave[i], names[i], nullptr, nullptr) == 0);
        QTemporaryDir byId;
        const QString linkA = byId.filePath(QStringLiteral("usb-Maker_Adapter_A1-if00-port0"));
        QVERIFY(QFile::link(QString::fromLocal8Bit(names[0]), linkA));
        // A link that leads nowhere, as when an adapter has been pulled out. The search has to
        // pass over it.
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/tty"), byId.filePath(QStringLiteral("usb-gone"))));

        QCOMPARE(comlink::StableNameFor(QString::fromLocal8Bit(names[0]), byId.path()), linkA);
        QCOMPARE(comlink::StableNameFor(QString::fromLocal8Bit(names[1]), byId.path()), QString());
        // This guards a trap: the canonical path of a missing file is empty, both for this device
        // and for the target of "usb-gone". Comparing the two without checking for empty would
        // wrongly return the dead link.
        QCOMPARE(comlink::StableNameFor(QStringLiteral("/dev/does-not-exist"), byId.path()), QString());
        // A missing folder gives no name and no failure, which is the normal state of a system
        // where no serial adapter has been plugged in.
        QCOMPARE(comlink::StableNameFor(QString::fromLocal8Bit(names[0]), QStringLiteral("/nonexistent")), QString());

        QVERIFY(comlink::DevicePresent(QString::fromLocal8Bit(names[0])));
        // Links must be followed, because an assignment normally holds the stable name and not the
        // device path.
        QVERIFY(comlink::DevicePresent(linkA));
        QVERIFY(!comlink::DevicePresent(QStringLiteral("/dev/does-not-exist")));
        QVERIFY(!comlink::DevicePresent(byId.path()));   // a folder is no device
        QVERIFY(!comlink::DevicePresent(QString()));
        // The descriptors stay open until all the checks are done, since a pseudo-terminal's
        // device node disappears once its master end is closed.
        for (int i = 0; i < 2; ++i) {
            ::close(slave[i]);
            ::close(master[i]);
        }
    }

    // What the system lists: sorted by path, each a device that is there,
    // a stable name only where it leads to that device.
    void listedDevices()
    {
        // The result depends on the machine. Where no serial device is present, the loop has
        // nothing to check and the test passes, so only rules that hold for any list are tested.
        const QList<comlink::SerialDevice> devices = comlink::ListSerialDevices();
        for (qsizetype i = 0; i < devices.size(); ++i) {
            const comlink::SerialDevice& d = devices[i];
            QVERIFY(!d.path.isEmpty());
            // Strictly less, so the check covers duplicates as well as order: a path listed twice
            // would fail.
            if (i > 0)
                QVERIFY(devices[i - 1].path < d.path);
            if (!d.stableName.isEmpty()) {
                QVERIFY(d.stableName.startsWith(comlink::kStableNameDir + u'/'));
                // Both sides are resolved to their real path, because the stable name is a link
                // and would never equal the device path as text.
                QCOMPARE(QFileInfo(d.stableName).canonicalFilePath(), QFileInfo(d.path).canonicalFilePath());
                // The name to be saved is the stable one where it exists, since ttyUSB numbers can
                // change when adapters are plugged in again. Otherwise the plain path has to do.
                QCOMPARE(d.assignedName(), d.stableName);
            } else {
                QCOMPARE(d.assignedName(), d.path);
            }
        }
    }
};

// A core application without a display is enough here, as only paths, settings and the environment
// are involved.
QTEST_GUILESS_MAIN(TestPortNames)
#include "test_portnames.moc"
