// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl --port COMn opens the device the window would: PSU_PANEL_COMn, then
// the saved assignment, then /dev/ttyUSB{n-1}. A table of cases against two
// simulators; a device path given to --port is taken as it is.
#include "link/deviceassignment.h"
#include "files/devicesfile.h"
#include "tests/support/simprocess.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#ifndef PSU_PSUCTL_PATH
#error "PSU_PSUCTL_PATH must name the psuctl binary"
#endif

namespace {
constexpr int kTimeoutMs = 10000;
// Slave 1, function 03, start register 0, count 0x0006, then the CRC with its low byte first: the
// single request a successful "psuctl read" must put on the wire.
const QString kRead1 = QStringLiteral("01 03 00 00 00 06 C5 C8");
}   // namespace

// Qt Test runs init(), precedence() and cleanup() once for each row of precedence_data(), so no
// row sees the port variables or assignments of the row before.
class TestPsuctlPorts : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first init(), which matters because init() already calls SaveDevice():
    // XDG_CONFIG_HOME has to point at the temporary folder by then. psuctl inherits the variable
    // as a child process.
    void initTestCase()
    {
        QVERIFY(config_.isValid() && work_.isValid());
        // This program's settings and psuctl's: never the user's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    }
    // Unsets the variable and saves an empty assignment for every port from kFirstPort to
    // kLastPort, so a PSU_PANEL_COMn exported in the developer's shell cannot decide a row.
    void init()
    {
        for (int n = comlink::kFirstPort; n <= comlink::kLastPort; ++n) {
            qunsetenv(comlink::PortVariable(n).toLatin1().constData());
            QVERIFY(files::SaveDevice(n, QString()));
        }
    }
    void cleanup() { init(); }

    void precedence_data()
    {
        QTest::addColumn<QString>("port");          // psuctl --port
        QTest::addColumn<QString>("environment");   // PSU_PANEL_COM3: "", "A", "B" or "missing"
        QTest::addColumn<QString>("saved");         // COM3's assignment
        QTest::addColumn<QString>("reaches");       // "A", "B", or "" (exit 3, names the device)

        QTest::newRow("COM3 saved B") << "COM3"
                                      << ""
                                      << "B"
                                      << "B";
        QTest::newRow("COM3 saved A") << "COM3"
                                      << ""
                                      << "A"
                                      << "A";
        // Both devices are live simulators here, so a wrong precedence shows up as a request in
        // B's log and not just as a failed open.
        QTest::newRow("COM3 environment A over saved B") << "COM3"
                                                         << "A"
                                                         << "B"
                                                         << "A";
        QTest::newRow("COM3 environment B, nothing saved") << "COM3"
                                                           << "B"
                                                           << ""
                                                           << "B";
        QTest::newRow("COM3 saved device missing") << "COM3"
                                                   << ""
                                                   << "missing"
                                                   << "";
        // The saved B is a decoy: a path given to --port must reach A although COM3 has an
        // assignment.
        QTest::newRow("device path A, COM3 saved B") << "A"
                                                     << ""
                                                     << "B"
                                                     << "A";
    }
    void precedence()
    {
        QFETCH(QString, port);
        QFETCH(QString, environment);
        QFETCH(QString, saved);
        QFETCH(QString, reaches);
        // Started anew for each row, so both request logs begin empty. The two link names differ
        // because the simulators share one folder.
        SimProcess simA(work_.path(), {}, QStringLiteral("ttySIM-A"));
        SimProcess simB(work_.path(), {}, QStringLiteral("ttySIM-B"));
        QVERIFY2(simA.isReady(), qPrintable(simA.errorString()));
        QVERIFY2(simB.isReady(), qPrintable(simB.errorString()));
        // Nothing creates this path, so opening it must fail; the name is distinctive enough to be
        // looked for in psuctl's error text.
        const QString missing = work_.filePath(QStringLiteral("usb-Unplugged_Adapter-if00-port0"));
        // Turns a table word into a path; any other word, including the empty one, gives a null
        // string, which stands for no device.
        const auto device = [&](const QString& which) {
            return which == "A"      ? simA.linkPath()
                : which == "B"       ? simB.linkPath()
                : which == "missing" ? missing
                                     : QString();
        };
        // An empty cell leaves the variable unset, as init() left it, instead of setting it to an
        // empty value.
        if (!environment.isEmpty())
            qputenv("PSU_PANEL_COM3", QFile::encodeName(device(environment)));
        QVERIFY(files::SaveDevice(3, device(saved)));

        QProcess psuctl;
        psuctl.setWorkingDirectory(work_.path());   // no com.txt: 9600 baud
        // "COM3" goes through unchanged, while "A" becomes the simulator's link path.
        const QString portArg = port.startsWith(QStringLiteral("COM")) ? port : device(port);
        psuctl.start(QStringLiteral(PSU_PSUCTL_PATH), {QStringLiteral("--port"), portArg, QStringLiteral("read")});
        QVERIFY(psuctl.waitForStarted(kTimeoutMs));
        if (!psuctl.waitForFinished(kTimeoutMs)) {
            psuctl.kill();   // our own child, by its handle
            psuctl.waitForFinished(kTimeoutMs);
            QFAIL("psuctl did not end");
        }
        const QString err = QString::fromLocal8Bit(psuctl.readAllStandardError());
        const QString out = QString::fromLocal8Bit(psuctl.readAllStandardOutput());
        // Both logs must stay empty: a missing saved device is an error, with no fallback to
        // another one.
        if (reaches.isEmpty()) {
            QCOMPARE(psuctl.exitCode(), 3);
            QVERIFY2(err.contains(missing), qPrintable(err));
            QCOMPARE(simA.requestLog(), QStringList());
            QCOMPARE(simB.requestLog(), QStringList());
            return;
        }
        QVERIFY2(psuctl.exitCode() == 0, qPrintable(err));
        QVERIFY2(out.startsWith(QStringLiteral("vin=24.00 ")), qPrintable(out));
        SimProcess& to = reaches == "A" ? simA : simB;
        SimProcess& other = reaches == "A" ? simB : simA;
        // Comparing the whole list also catches a repeated or additional request, not only a wrong
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(to.requestLog(), QStringList{kRead1}, kTimeoutMs);
        QCOMPARE(other.requestLog(), QStringList());
    }

private:
    // Both folders last as long as the test object, so the paths in the environment stay valid
    // across all rows.
    QTemporaryDir config_;
    QTemporaryDir work_;
};

QTEST_GUILESS_MAIN(TestPsuctlPorts)
#include "test_psuctl_ports.moc"
