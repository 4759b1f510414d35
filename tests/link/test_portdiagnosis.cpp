// SPDX-License-Identifier: GPL-3.0-or-later
// The open-failure judgement as one table: what the system said of a device,
// and the error number (so the operator's message) it gives.
#include "link/messages.h"
#include "link/mscomm.h"
#include "link/portdiagnosis.h"

#include <QTest>

#include <cerrno>

using comlink::DeviceFacts;
using comlink::MSComm;

// Lets the facts travel through Qt Test's data table, which stores its cells as QVariant. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(DeviceFacts)

namespace {

// A device that looks fine on Unix: a terminal we could open, nobody holding it.
DeviceFacts Fine()
{
    DeviceFacts f;
    // Marks the device as examined, so that the facts about it count. Left at false, as in the
    // last group of rows, only Qt's error is used.
    f.looked = true;
    return f;
}

// Adds a failure of Qt's own open to a set of facts. The argument is a copy, so a base such as
// Fine() or lockFailed can be used for several rows.
DeviceFacts QtFailed(DeviceFacts f, QSerialPort::SerialPortError e, const char* text)
{
    f.qtOpenFailed = true;
    f.qtError = e;
    f.qtText = QString::fromLatin1(text);
    return f;
}

}   // namespace

// The table holds made-up facts, and verdict() passes each row to DiagnoseOpen, then turns the
// resulting number into the operator's message. Rare failures can be covered this way without a
// device that produces them.
class TestPortDiagnosis : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
};

void TestPortDiagnosis::verdict_data()
{
    QTest::addColumn<DeviceFacts>("facts");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    // "none" stays an empty string and only fills the column in rows without an error, where
    // verdict() does not compare the message.
    const QString none, missing = comlink::kMsgNoSuchPort, held = comlink::kMsgPortAlreadyOpen,
                        other = comlink::kMsgOtherError;
    // Returns a copy with one member changed, chosen by a member pointer. Each row thus differs
    // from its base in a single fact, which is then the reason for its verdict.
    auto with = [](DeviceFacts f, auto member, auto value) {
        f.*member = value;
        return f;
    };

    QTest::newRow("fine, before Qt's open") << Fine() << MSComm::kErrNone << none;
    QTest::newRow("stat ENOENT") << with(Fine(), &DeviceFacts::statErrno, ENOENT) << MSComm::kErrNoSuchPort << missing;
    QTest::newRow("stat ENOTDIR") << with(Fine(), &DeviceFacts::statErrno, ENOTDIR) << MSComm::kErrNoSuchPort
                                  << missing;
    // EACCES does not say that the device is missing, only that it could not be examined, so it
    // gives the general error and not "no such port".
    QTest::newRow("stat EACCES") << with(Fine(), &DeviceFacts::statErrno, EACCES) << MSComm::kErrOther << other;
    QTest::newRow("regular file") << with(Fine(), &DeviceFacts::characterDevice, false) << MSComm::kErrOther << other;
    QTest::newRow("open EBUSY") << with(Fine(), &DeviceFacts::openErrno, EBUSY) << MSComm::kErrPortAlreadyOpen << held;
    // For ENXIO, ENODEV and EIO the node is there but no working device answers behind it. To the
    // operator that is the same as a missing port.
    QTest::newRow("open ENXIO") << with(Fine(), &DeviceFacts::openErrno, ENXIO) << MSComm::kErrNoSuchPort << missing;
    QTest::newRow("open ENODEV") << with(Fine(), &DeviceFacts::openErrno, ENODEV) << MSComm::kErrNoSuchPort << missing;
    QTest::newRow("open EIO") << with(Fine(), &DeviceFacts::openErrno, EIO) << MSComm::kErrNoSuchPort << missing;
    QTest::newRow("open ENOENT") << with(Fine(), &DeviceFacts::openErrno, ENOENT) << MSComm::kErrNoSuchPort << missing;
    QTest::newRow("open EACCES") << with(Fine(), &DeviceFacts::openErrno, EACCES) << MSComm::kErrOther << other;
    QTest::newRow("not a terminal") << with(Fine(), &DeviceFacts::terminal, false) << MSComm::kErrOther << other;
    QTest::newRow("TIOCEXCL by another") << with(Fine(), &DeviceFacts::heldExclusively, true)
                                         << MSComm::kErrPortAlreadyOpen << held;

    const DeviceFacts lockFailed = QtFailed(Fine(), QSerialPort::PermissionError,
                                            "Permission error while locking the device");
    // This row and the next share the same Qt error and differ only in the lock holder. A known
    // process, here 4242, makes the port "already open"; without one the cause stays general.
    QTest::newRow("Qt failed, live lock holder")
        << with(lockFailed, &DeviceFacts::lockHolder, qint64(4242)) << MSComm::kErrPortAlreadyOpen << held;
    QTest::newRow("Qt failed, no lock holder") << lockFailed << MSComm::kErrOther << other;
    QTest::newRow("Qt failed, unsupported")
        << QtFailed(Fine(), QSerialPort::UnsupportedOperationError, "x") << MSComm::kErrOther << other;
    // What the device says comes first: a missing node is missing whatever Qt said.
    QTest::newRow("Qt failed, node gone")
        << with(lockFailed, &DeviceFacts::statErrno, ENOENT) << MSComm::kErrNoSuchPort << missing;

    // Without a look at the device (Windows), Qt's error alone decides.
    const DeviceFacts unlooked;
    QTest::newRow("Qt alone: fine") << unlooked << MSComm::kErrNone << none;
    QTest::newRow("Qt alone: not found") << QtFailed(unlooked, QSerialPort::DeviceNotFoundError, "x")
                                         << MSComm::kErrNoSuchPort << missing;
    // The same Qt error gave the general verdict above, where the device had been examined and no
    // lock holder was found. With nothing else to go by, it is taken to mean that the port is in
    // use.
    QTest::newRow("Qt alone: permission")
        << QtFailed(unlooked, QSerialPort::PermissionError, "x") << MSComm::kErrPortAlreadyOpen << held;
    QTest::newRow("Qt alone: open error")
        << QtFailed(unlooked, QSerialPort::OpenError, "x") << MSComm::kErrOther << other;
}

void TestPortDiagnosis::verdict()
{
    QFETCH(DeviceFacts, facts);
    QFETCH(int, error);
    QFETCH(QString, message);

    const comlink::OpenVerdict v = comlink::DiagnoseOpen(facts, QStringLiteral("COM1 (/dev/ttyUSB0)"));
    QCOMPARE(v.error, error);
    // Ties the two results together in both directions: a failure must give a reason, and success
    // must not leave one behind.
    QCOMPARE(v.reason.isEmpty(), error == MSComm::kErrNone);
    if (error != MSComm::kErrNone) {
        QVERIFY2(v.reason.startsWith(u"COM1 (/dev/ttyUSB0): "), qPrintable(v.reason));
        // The message is derived from the number in the verdict, which checks the path from the
        // facts to the words the operator reads.
        QCOMPARE(comlink::OpenErrorMessage(v.error), message);
    }
}

// No application object is created, as the test runs no event loop.
QTEST_APPLESS_MAIN(TestPortDiagnosis)
#include "test_portdiagnosis.moc"
