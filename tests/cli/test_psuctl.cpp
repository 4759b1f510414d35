// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl against the module simulator on a pseudo-terminal: for each
// command, the frame on the wire (from the simulator's request log), what
// psuctl prints and its exit status, through every fault mode, a missing
// device and a busy one. Also: no widget or GUI library is linked.
#include "tests/support/simprocess.h"
#include "version.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#ifndef PSU_PSUCTL_PATH
#error "PSU_PSUCTL_PATH must name the psuctl binary"
#endif

namespace {

// Runs the psuctl binary as a child process against a simulator process and compares exit status,
// output and the frames the simulator logged. Before each test or data row, init() makes a fresh
// temporary directory and simulator, which the test body shares through two members and cleanup()
// drops. start() prepares the environment and launches psuctl; run() builds on it, waits for the
// end and collects the result, while the tests that act on a running poll call start() themselves.
// The table in commands_data() holds the single-command cases, and commands() plays one row of it.
constexpr int kRunMs = 20000;
// The log comes from another process, so the tests poll for the expected frames up to this limit
// instead of looking once.
constexpr int kLogWaitMs = 5000;

// A Modbus RTU request: slave 01, function 03 (read holding registers), start register 0000, 0006
// registers, then the CRC with its low byte first.
const char* const kRead = "01 03 00 00 00 06 C5 C8";
// Ends in a newline because commands() compares standard output exactly, not by substring.
const char* const kReadingLine = "vin=24.00 vout=12.00 iout=0.50 cc=1.00 cv=12.00 output=on\n";
const char* const kRecordHeader =
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step\n";

// Where psuctl is pointed.
enum class Port { Sim, SimAsCom3, Missing, Busy };

struct Result {
    // Stays -1 when psuctl does not start, overruns the time limit or crashes, so it cannot match
    // an expected status, which is 0 to 3 in these tests.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

}   // namespace

// QTest::addColumn and QFETCH need Port as a known metatype. The macro has to stand at global
// scope, hence after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Port)

class TestPsuctl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void pollPrintsEachReading_data();
    void pollPrintsEachReading();
    void pollEndsOnCtrlC();
    void pollReportsTheLostDevice();
    void baudFromComFile_data();
    void baudFromComFile();
    void helpAndVersion();
    void noWidgetsLinked();

private:
    Result run(const QStringList& args, const QString& workDir = {});
    // Starts psuctl without waiting for it.
    void start(QProcess& p, const QStringList& args, const QString& workDir = {});

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after dir, so it is also destroyed first should cleanup() not have run: the
    // simulator was given that directory's path.
    std::unique_ptr<SimProcess> sim;
};

// Qt Test calls this before each test function and again for each data row, so a fault set or a
// frame logged in one row cannot reach the next. A failed check here keeps the test body from
// running.
void TestPsuctl::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    sim = std::make_unique<SimProcess>(dir->path());
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
}

void TestPsuctl::cleanup()
{
    // The simulator goes before the directory it was given, since destroying the QTemporaryDir
    // deletes the directory.
    sim.reset();
    dir.reset();
}

void TestPsuctl::start(QProcess& p, const QStringList& args, const QString& workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Maps COM3 to this test's simulator, which lets rows pass the COM name instead of a path.
    env.insert(QStringLiteral("PSU_PANEL_COM3"), sim->linkPath());
    // A mapping inherited from the caller's environment would break the rows that expect COM4 to
    // be /dev/ttyUSB3.
    env.remove(QStringLiteral("PSU_PANEL_COM4"));
    // Inherited logging rules could switch on Qt messages on standard error, which has to be empty
    // after a successful command.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    p.setProcessEnvironment(env);
    // By default psuctl runs in the test's own directory. baudFromComFile() relies on this: it
    // puts its com.txt there, and the other tests run without one.
    p.setWorkingDirectory(workDir.isEmpty() ? dir->path() : workDir);
    p.start(QStringLiteral(PSU_PSUCTL_PATH), args);
}

// Blocks until psuctl ends. Each wait has its own limit of kRunMs; when one runs out, the caller
// gets the default Result with status -1 and empty output.
Result TestPsuctl::run(const QStringList& args, const QString& workDir)
{
    QProcess p;
    start(p, args, workDir);
    Result r;
    if (!p.waitForStarted(kRunMs) || !p.waitForFinished(kRunMs)) {
        p.kill();
        // Waits after the kill so that the child has ended before the QProcess is destroyed.
        p.waitForFinished(kRunMs);
        return r;
    }
    // exitCode() means nothing after a crash, so a psuctl ended by a signal counts as -1 and not
    // as some ordinary status.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Each row is one psuctl run. A new row has to name the fault too, "none" included, as commands()
// sends it to the simulator as it stands.
void TestPsuctl::commands_data()
{
    QTest::addColumn<Port>("port");
    QTest::addColumn<QString>("fault");   // simulator fault before the command
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("frames");   // what the simulator received
    // As the rows use it: 0 is success; 1 is a request that was sent but failed; 2 is refused
    // arguments, with nothing sent; 3 is a port that could not be opened, again with nothing sent.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");       // stdout, exactly
    // "%" stands for the simulator's bare path. The COM3 rows need it, because there "@" becomes
    // the COM name with the path in brackets.
    QTest::addColumn<QStringList>("err");   // each must appear on stderr; "@" stands for the device

    // Serves as "no frames" and as "no required error text". An empty list of texts checks nothing
    // by itself; commands() demands an empty standard error only when the status is 0.
    const QStringList none;
    const QStringList read{kRead};
    const QString noOut;
    // clang-format off
    QTest::newRow("read") << Port::Sim << "none" << QStringList{"read"} << read << 0
        << kReadingLine << none;
    QTest::newRow("read --json") << Port::Sim << "none" << QStringList{"--json", "read"} << read << 0
        << "{\"vin\":24.00,\"vout\":12.00,\"iout\":0.50,\"cc\":1.00,\"cv\":12.00,\"output\":true}\n" << none;
    QTest::newRow("read COM3 as the window maps it") << Port::SimAsCom3 << "none" << QStringList{"read"} << read << 0
        << kReadingLine << none;
    // Function 10 (hex) writes registers in a block: start 0000, 0002 registers, 04 data bytes.
    // Values travel as hundredths: 1 A is 100 = 00 64, and 12 V is 1200 = 04 B0.
    QTest::newRow("set 1 12: 01 10 00 00 00 02 04 00 64 04 B0 B1 04") << Port::Sim << "none"
        << QStringList{"set", "1", "12"} << QStringList{"01 10 00 00 00 02 04 00 64 04 B0 B1 04"} << 0
        << "cc=1.00 cv=12.00\n" << none;
    // Without --clamp nothing is defaulted or clamped: refused, nothing sent.
    QTest::newRow("set 99 99: refused, limits named") << Port::Sim << "none"
        << QStringList{"set", "99", "99"} << none << 2 << noOut
        << QStringList{"set: current \"99\" is outside 0.03 to 5.00 A", "--clamp", "Usage: psuctl"};
    QTest::newRow("set 1 330: refused, limits named") << Port::Sim << "none"
        << QStringList{"set", "1", "330"} << none << 2 << noOut
        << QStringList{"set: voltage \"330\" is outside 0.10 to 32.00 V"};
    QTest::newRow("set empty texts: refused") << Port::Sim << "none"
        << QStringList{"set", "", ""} << none << 2 << noOut
        << QStringList{"set: current is empty: give a value from 0.03 to 5.00 A"};
    QTest::newRow("set 1 empty: refused") << Port::Sim << "none"
        << QStringList{"set", "1", ""} << none << 2 << noOut
        << QStringList{"set: voltage is empty: give a value from 0.10 to 32.00 V"};
    // Both values are out of range; the text expected is the one for the current.
    QTest::newRow("set 0 0.05: refused") << Port::Sim << "none"
        << QStringList{"set", "0", "0.05"} << none << 2 << noOut << QStringList{"outside 0.03 to 5.00 A"};
    // The limits hold for the hundredths sent, rounded half to even on the decimal text.
    QTest::newRow("set 0.025 1: 0.02 A refused") << Port::Sim << "none"
        << QStringList{"set", "0.025", "1"} << none << 2 << noOut << QStringList{"\"0.025\" is outside"};
    // 501.5 hundredths is a tie and goes to the even 502, which is above the limit of 500. Compare
    // 5.005 below, which is also above 5.00 as typed but rounds to 500 and is sent.
    QTest::newRow("set 5.015 1: 5.02 A refused") << Port::Sim << "none"
        << QStringList{"set", "5.015", "1"} << none << 2 << noOut << QStringList{"\"5.015\" is outside"};
    // No tie here: 3200.6 hundredths rounds up to 3201, one past the limit.
    QTest::newRow("set 1 32.006: 32.01 V refused") << Port::Sim << "none"
        << QStringList{"set", "1", "32.006"} << none << 2 << noOut << QStringList{"\"32.006\" is outside"};
    // 0.125 V is 12.5 hundredths, which goes to the even 12 = 00 0C; 2.5 A is 250 = 00 FA.
    QTest::newRow("set 2.5 0.125: half to even") << Port::Sim << "none"
        << QStringList{"set", "2.5", "0.125"} << QStringList{"01 10 00 00 00 02 04 00 FA 00 0C D3 9B"} << 0
        << "cc=2.50 cv=0.12\n" << none;
    QTest::newRow("set 5.005 1: 500 100") << Port::Sim << "none"
        << QStringList{"set", "5.005", "1"} << QStringList{"01 10 00 00 00 02 04 01 F4 00 64 B2 4A"} << 0
        << "cc=5.00 cv=1.00\n" << none;
    // Both are ties that go down to the even neighbour: 54.5 to 54 = 00 36 and 3200.5 to 3200 = 0C
    // 80. The voltage is taken although its text is above 32.00, because the limit applies after
    // rounding.
    QTest::newRow("set 0.545 32.005: 54 3200, not 55 3201") << Port::Sim << "none"
        << QStringList{"set", "0.545", "32.005"} << QStringList{"01 10 00 00 00 02 04 00 36 0C 80 17 01"} << 0
        << "cc=0.54 cv=32.00\n" << none;
    // Ties in both directions: 101.5 goes up to 102 = 00 66, 800.5 goes down to 800 = 03 20. A
    // binary double cannot hold 1.015 or 8.005 exactly, so rounding one would miss the tie.
    QTest::newRow("set 1.015 8.005: 102 800, not 101 801") << Port::Sim << "none"
        << QStringList{"set", "1.015", "8.005"} << QStringList{"01 10 00 00 00 02 04 00 66 03 20 12 98"} << 0
        << "cc=1.02 cv=8.00\n" << none;
    // The lower limits after rounding: 3.5 goes to 4, and 9.5 goes to 10, which is just the 0.10 V
    // allowed although 0.095 is below it.
    QTest::newRow("set 0.035 0.095: 4 10") << Port::Sim << "none"
        << QStringList{"set", "0.035", "0.095"} << QStringList{"01 10 00 00 00 02 04 00 04 00 0A 32 69"} << 0
        << "cc=0.04 cv=0.10\n" << none;
    // Just above the tie, so it rounds up to 101 = 00 65, where 1.005 would give 100. The last
    // digit is beyond the precision of a double, so this row fails if the text is converted to one
    // before rounding.
    QTest::newRow("set 1.0050000000000000001 1: 101, not 100") << Port::Sim << "none"
        << QStringList{"set", "1.0050000000000000001", "1"} << QStringList{"01 10 00 00 00 02 04 00 65 00 64 E2 5B"}
        << 0 << "cc=1.01 cv=1.00\n" << none;
    // --clamp: the window's rules.
    QTest::newRow("set --clamp 9 40: limits 5 A 32 V") << Port::Sim << "none"
        << QStringList{"set", "--clamp", "9", "40"} << QStringList{"01 10 00 00 00 02 04 01 F4 0C 80 B7 01"} << 0
        << "cc=5.00 cv=32.00\n" << none;
    // With --clamp an empty text takes its default, 250 = 00 FA and 500 = 01 F4; without it the
    // same arguments are refused above.
    QTest::newRow("set --clamp empty texts: defaults 2.5 A 5 V") << Port::Sim << "none"
        << QStringList{"set", "--clamp", "", ""} << QStringList{"01 10 00 00 00 02 04 00 FA 01 F4 D3 89"} << 0
        << "cc=2.50 cv=5.00\n" << none;
    QTest::newRow("set --clamp 0 0.05: lower limits") << Port::Sim << "none"
        << QStringList{"set", "--clamp", "0", "0.05"} << QStringList{"01 10 00 00 00 02 04 00 03 00 0A 83 A8"} << 0
        << "cc=0.03 cv=0.10\n" << none;
    QTest::newRow("set --clamp 0.545 32.005: 54, and 32 V the limit") << Port::Sim << "none"
        << QStringList{"set", "--clamp", "0.545", "32.005"} << QStringList{"01 10 00 00 00 02 04 00 36 0C 80 17 01"}
        << 0 << "cc=0.54 cv=32.00\n" << none;
    // --clamp moves numbers into range but does not make a number of malformed text: this is still
    // refused with nothing sent.
    QTest::newRow("set --clamp 1.2.3 5: refused") << Port::Sim << "none"
        << QStringList{"set", "--clamp", "1.2.3", "5"} << none << 2 << noOut << QStringList{"参数设置错误！"};
    QTest::newRow("set --json") << Port::Sim << "none"
        << QStringList{"--json", "set", "1", "12"} << QStringList{"01 10 00 00 00 02 04 00 64 04 B0 B1 04"} << 0
        << "{\"cc\":1.00,\"cv\":12.00}\n" << none;
    QTest::newRow("set 1.2.3 5: refused") << Port::Sim << "none" << QStringList{"set", "1.2.3", "5"} << none << 2
        << noOut << QStringList{"参数设置错误！", "1.2.3", "Usage: psuctl"};
    // "--" ends the options, so -1 reaches the command as a plain argument. The rows below expect
    // the same kind of message without it.
    QTest::newRow("set -- -1 5: refused") << Port::Sim << "none" << QStringList{"set", "--", "-1", "5"} << none << 2
        << noOut << QStringList{"set: current \"-1\" is negative: give a value from 0.03 to 5.00 A"};
    // A negative value is a setpoint outside the limits, not an option.
    QTest::newRow("set 1 -1: refused, limits named") << Port::Sim << "none" << QStringList{"set", "1", "-1"} << none
        << 2 << noOut << QStringList{"set: voltage \"-1\" is negative: give a value from 0.10 to 32.00 V", "Usage: psuctl"};
    QTest::newRow("set -0.5 5: refused, limits named") << Port::Sim << "none" << QStringList{"set", "-0.5", "5"}
        << none << 2 << noOut << QStringList{"set: current \"-0.5\" is negative: give a value from 0.03 to 5.00 A"};
    // A negative value without a leading zero must be told from an option as well, and --clamp
    // does not lift it to the lower limit.
    QTest::newRow("set --clamp 1 -.5: refused, limits named") << Port::Sim << "none"
        << QStringList{"set", "--clamp", "1", "-.5"} << none << 2 << noOut
        << QStringList{"set: voltage \"-.5\" is negative: give a value from 0.10 to 32.00 V"};
    // The options before the command take values of their own; they must not upset the recognition
    // of -1 as a setpoint.
    QTest::newRow("set -1 5 after global options") << Port::Sim << "none"
        << QStringList{"--address", "1", "--timeout", "200", "set", "-1", "5"} << none << 2 << noOut
        << QStringList{"set: current \"-1\" is negative"};
    QTest::newRow("set 2,5 1: refused, limits named") << Port::Sim << "none" << QStringList{"set", "2,5", "1"} << none
        << 2 << noOut << QStringList{"set: current \"2,5\" is not a plain decimal number from 0.03 to 5.00 A"};
    QTest::newRow("set one value: usage") << Port::Sim << "none" << QStringList{"set", "1"} << none << 2
        << noOut << QStringList{"set: 1 argument given, the command is: set [--clamp] CURRENT VOLTAGE", "Usage: psuctl"};
    // Function 06 writes one register: register 0002 gets 0001 for on and 0000 for off.
    QTest::newRow("output on: 01 06 00 02 00 01 E9 CA") << Port::Sim << "none" << QStringList{"output", "on"}
        << QStringList{"01 06 00 02 00 01 E9 CA"} << 0 << "output=on\n" << none;
    QTest::newRow("output off: 01 06 00 02 00 00 28 0A") << Port::Sim << "none" << QStringList{"output", "off"}
        << QStringList{"01 06 00 02 00 00 28 0A"} << 0 << "output=off\n" << none;
    QTest::newRow("output --json on") << Port::Sim << "none" << QStringList{"--json", "output", "on"}
        << QStringList{"01 06 00 02 00 01 E9 CA"} << 0 << "{\"output\":true}\n" << none;
    QTest::newRow("output maybe: usage") << Port::Sim << "none" << QStringList{"output", "maybe"} << none << 2
        << noOut << QStringList{"maybe", "Usage: psuctl"};
    // Slave 00 is the Modbus broadcast address, so the frame is meant for all modules on the line
    // and carries the new address 2 as its value. That reach is why the next row expects a refusal
    // without --yes.
    QTest::newRow("address 2 --yes: 00 06 00 00 00 02 09 DA") << Port::Sim << "none"
        << QStringList{"address", "2", "--yes"} << QStringList{"00 06 00 00 00 02 09 DA"} << 0
        << "address=2\n" << none;
    QTest::newRow("address 2 without --yes: refused") << Port::Sim << "none" << QStringList{"address", "2"}
        << none << 2 << noOut << QStringList{"--yes", "every module on the line"};
    QTest::newRow("address 300: refused") << Port::Sim << "none" << QStringList{"address", "300", "--yes"}
        << none << 2 << noOut << QStringList{"参数设置错误！"};
    // 247 = F7 replaces the slave byte and changes the CRC. The frame does go out, so the failure
    // is a missing reply with status 1 and not a refused argument.
    QTest::newRow("read at address 247: F7 03 00 00 00 06 D1 5E, no reply") << Port::Sim << "none"
        << QStringList{"--address", "247", "read"} << QStringList{"F7 03 00 00 00 06 D1 5E"} << 1 << noOut
        << QStringList{"@, address 247: no-reply: 无应答"};

    // Every fault mode of the simulator.
    QTest::newRow("fault silent") << Port::Sim << "silent" << QStringList{"read"} << read << 1 << noOut
        << QStringList{"@, address 1: no-reply: 无应答"};
    // With --json the error object goes to standard error and standard output stays empty. The
    // expected text stops inside the object, so what follows the reason is left open.
    QTest::newRow("fault silent --json") << Port::Sim << "silent" << QStringList{"--json", "read"} << read << 1
        << noOut << QStringList{"{\"device\":\"@\",\"address\":1,\"error\":\"no-reply\",\"reason\":\"无应答"};
    QTest::newRow("fault badcrc") << Port::Sim << "badcrc" << QStringList{"read"} << read << 1 << noOut
        << QStringList{"@, address 1: bad-crc: "};
    // Code 02 in a Modbus exception reply is Illegal Data Address; the message has to give both
    // the number and the name.
    QTest::newRow("fault exception") << Port::Sim << "exception" << QStringList{"read"} << read << 1 << noOut
        << QStringList{"@, address 1: exception-02: ", "Illegal Data Address"};
    QTest::newRow("fault split") << Port::Sim << "split" << QStringList{"read"} << read << 0
        << kReadingLine << none;
    QTest::newRow("fault late") << Port::Sim << "late" << QStringList{"read"} << read << 1 << noOut
        << QStringList{"@, address 1: no-reply: "};
    // The same fault as the row above with a longer timeout: the reply now arrives in time and
    // gives a normal reading.
    QTest::newRow("fault late, longer timeout") << Port::Sim << "late" << QStringList{"--timeout", "1500", "read"}
        << read << 0 << kReadingLine << none;
    // Here and for babble just the device and address are checked; which error psuctl names is
    // left open.
    QTest::newRow("fault noise") << Port::Sim << "noise" << QStringList{"read"} << read << 1 << noOut
        << QStringList{"@, address 1: "};
    QTest::newRow("fault babble") << Port::Sim << "babble" << QStringList{"read"} << read << 1 << noOut
        << QStringList{"@, address 1: "};
    QTest::newRow("fault exception on set") << Port::Sim << "exception" << QStringList{"set", "1", "12"}
        << QStringList{"01 10 00 00 00 02 04 00 64 04 B0 B1 04"} << 1 << noOut
        << QStringList{"exception-02: "};
    // The fault is set before psuctl starts, so the device is gone when it tries to open it:
    // status 3 and no frame. pollReportsTheLostDevice() covers the loss during a run.
    QTest::newRow("fault hangup: device gone") << Port::Sim << "hangup" << QStringList{"read"} << none << 3
        << noOut << QStringList{"@: port-missing: 串口不存在！"};

    // The port.
    QTest::newRow("missing device") << Port::Missing << "none" << QStringList{"read"} << none << 3 << noOut
        << QStringList{"@: port-missing: 串口不存在！"};
    // "error" follows "device" directly: a port that did not open is reported without an address,
    // unlike the missing reply above.
    QTest::newRow("missing device --json") << Port::Missing << "none" << QStringList{"--json", "read"} << none << 3
        << noOut << QStringList{"{\"device\":\"@\",\"error\":\"port-missing\",\"reason\":\"串口不存在！\""};
    // JSON: device is always the device path, port the COM name it came from.
    QTest::newRow("fault silent, COM3 --json: device and port") << Port::SimAsCom3 << "silent"
        << QStringList{"--json", "read"} << read << 1 << noOut
        << QStringList{"{\"device\":\"%\",\"port\":\"COM3\",\"address\":1,\"error\":\"no-reply\""};
    // The row brings its own --port, so commands() adds none and Port::Sim merely means that
    // nothing else is set up. With no mapping in the environment COM4 is /dev/ttyUSB3.
    QTest::newRow("missing COM4 --json: device and port") << Port::Sim << "none"
        << QStringList{"--json", "--port", "COM4", "read"} << none << 3 << noOut
        << QStringList{"{\"device\":\"/dev/ttyUSB3\",\"port\":\"COM4\",\"error\":\"port-missing\""};
    // A bare device name is the device under /dev, and named so.
    QTest::newRow("bare name: its full path") << Port::Sim << "none"
        << QStringList{"--port", "ttyPSUCTL-TEST-NONE", "read"} << none << 3 << noOut
        << QStringList{"psuctl: /dev/ttyPSUCTL-TEST-NONE: port-missing: 串口不存在！"};
    QTest::newRow("bare name --json: its full path") << Port::Sim << "none"
        << QStringList{"--json", "--port", "ttyPSUCTL-TEST-NONE", "read"} << none << 3 << noOut
        << QStringList{"{\"device\":\"/dev/ttyPSUCTL-TEST-NONE\",\"error\":\"port-missing\""};
    QTest::newRow("missing COM4 names its device") << Port::Sim << "none" << QStringList{"--port", "COM4", "read"}
        << none << 3 << noOut << QStringList{"COM4 (/dev/ttyUSB3): port-missing: 串口不存在！"};
    // The message has the COM name alone, with no device path in brackets as for COM4.
    QTest::newRow("COM12: no such port") << Port::Sim << "none" << QStringList{"--port", "COM12", "read"}
        << none << 3 << noOut << QStringList{"COM12: port-missing: 串口不存在！"};
    QTest::newRow("busy device") << Port::Busy << "none" << QStringList{"read"} << none << 3 << noOut
        << QStringList{"@: port-busy: 串口已打开！"};

    // Usage.
    QTest::newRow("no command") << Port::Sim << "none" << QStringList{} << none << 2 << noOut
        << QStringList{"Usage: psuctl"};
    QTest::newRow("unknown command") << Port::Sim << "none" << QStringList{"frobnicate"} << none << 2 << noOut
        << QStringList{"frobnicate", "Usage: psuctl"};
    QTest::newRow("unknown option") << Port::Sim << "none" << QStringList{"--frob", "read"} << none << 2 << noOut
        << QStringList{"frob", "Usage: psuctl"};
    QTest::newRow("--csv with read") << Port::Sim << "none" << QStringList{"read", "--csv"} << none << 2 << noOut
        << QStringList{"--csv belongs to poll"};
    QTest::newRow("--timeout abc") << Port::Sim << "none" << QStringList{"--timeout", "abc", "read"} << none << 2
        << noOut << QStringList{"--timeout"};
    QTest::newRow("--timeout 0") << Port::Sim << "none" << QStringList{"--timeout", "0", "read"} << none << 2
        << noOut << QStringList{"--timeout \"0\"", "14 ms"};
    // The limit fits the 13-byte set frame at ten bits a byte: 130 bits / 9600 baud is 13.54 ms,
    // rounded up to 14. It holds for read as well, though that request is shorter.
    QTest::newRow("--timeout 13: shorter than a request at 9600") << Port::Sim << "none"
        << QStringList{"--timeout", "13", "read"} << none << 2 << noOut
        << QStringList{"--timeout \"13\" is shorter than one request takes at 9600 baud: at least 14 ms"};
    // The same 130 bits at 1200 baud take 108.3 ms, so at least 109.
    QTest::newRow("--timeout 100 at 1200 baud: needs 109") << Port::Sim << "none"
        << QStringList{"--baud", "1200", "--timeout", "100", "read"} << none << 2 << noOut
        << QStringList{"at 1200 baud: at least 109 ms"};
    // The boundary value. Status 3 instead of 2 shows that the timeout was accepted and psuctl
    // went on to the port, which is missing.
    QTest::newRow("--timeout 14: taken, the port is next") << Port::Missing << "none"
        << QStringList{"--timeout", "14", "read"} << none << 3 << noOut << QStringList{"@: port-missing: "};
    QTest::newRow("--address 256") << Port::Sim << "none" << QStringList{"--address", "256", "read"} << none << 2
        << noOut << QStringList{"--address"};
    QTest::newRow("--baud 9k6") << Port::Sim << "none" << QStringList{"--baud", "9k6", "read"} << none << 2
        << noOut << QStringList{"--baud"};
    // clang-format on
}

// Plays one row: sets up the port and the fault, runs psuctl, then checks status, standard output,
// standard error and finally the simulator's log.
void TestPsuctl::commands()
{
    QFETCH(Port, port);
    QFETCH(QString, fault);
    QFETCH(QStringList, args);
    QFETCH(QStringList, frames);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QStringList, err);

    // The name error messages are expected to give the port; it replaces "@" in the expected
    // texts. For COM3 it differs from what is passed to --port.
    QString device = sim->linkPath();
    // Declared outside the switch so that in the busy case the port stays open until the test
    // function returns, and so during the whole psuctl run.
    QSerialPort holder;
    switch (port) {
    case Port::Sim: break;
    case Port::SimAsCom3: device = QStringLiteral("COM3 (%1)").arg(sim->linkPath()); break;
    case Port::Missing: device = QDir(dir->path()).filePath(QStringLiteral("ttyNONE")); break;
    case Port::Busy:
        // Held through the lock, as another program holds it.
        holder.setPortName(sim->linkPath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        break;
    }
    // Must come before psuctl starts, so that the fault already applies to its first request.
    QVERIFY(sim->command(QStringLiteral("fault ") + fault));

    QStringList all;
    // The port option goes in front of the row's own arguments, unless the row tests --port
    // itself.
    if (!args.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << (port == Port::SimAsCom3 ? QStringLiteral("COM3") : device);
    all += args;
    const Result r = run(all);

    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), out);
    // Taken by value, as the placeholders are replaced in the copy.
    for (QString part : err) {
        part.replace(u'@', device);
        part.replace(u'%', sim->linkPath());
        QVERIFY2(QString::fromUtf8(r.err).contains(part), qPrintable(QString::fromUtf8(r.err)));
    }
    if (args.contains(QStringLiteral("set")))
        QVERIFY2(!r.err.contains("Unknown option"), r.err.constData());   // a value is no option
    // Success has to be silent on standard error. For other statuses the texts above must appear,
    // and more may stand around them.
    if (exitCode == 0)
        QCOMPARE(r.err, QByteArray());
    // The simulator logs a frame as it takes it, before it answers.
    QTRY_COMPARE_WITH_TIMEOUT(sim->requestLog(), frames, kLogWaitMs);
}

void TestPsuctl::pollPrintsEachReading_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("firstLine");   // exact, or empty
    QTest::addColumn<QString>("row");         // each reading's line, a pattern

    // Date and time to the millisecond with a UTC offset. The value changes with each run, so just
    // its form can be checked.
    const QString time = QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    QTest::newRow("lines") << QStringList{} << QString()
                           << time
            + QStringLiteral(" vin=24\\.00 vout=12\\.00 iout=0\\.50 cc=1\\.00 cv=12\\.00 output=on");
    QTest::newRow("--json") << QStringList{"--json"} << QString()
                            << QStringLiteral("\\{\"time\":\"") + time
            + QStringLiteral("\",\"vin\":24\\.00,\"vout\":12\\.00,\"iout\":0\\.50,\"cc\":1\\.00,"
                             "\"cv\":12\\.00,\"output\":true\\}");
    // The row holds the raw reply next to the decoded values: 0C announces 12 data bytes, then 09
    // 60 = 2400 gives 24.00, 00 32 = 50 gives 0.50 and the last register 00 01 gives ON. The
    // header is trimmed because the output is compared line by line.
    QTest::newRow("--csv: the record file") << QStringList{"--csv"} << QString::fromLatin1(kRecordHeader).trimmed()
                                            << time
            + QStringLiteral(",read,1,ok,,24\\.00,12\\.00,0\\.50,1\\.00,12\\.00,ON,"
                             "01 03 00 00 00 06 C5 C8,"
                             "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63,");   // no step
}

// Runs a poll of three readings and takes the output apart: the empty piece after the last
// newline, then the header if one is expected. What remains must be exactly three lines.
void TestPsuctl::pollPrintsEachReading()
{
    QFETCH(QStringList, options);
    QFETCH(QString, firstLine);
    QFETCH(QString, row);
    const Result r = run(QStringList{"--port", sim->linkPath()} + options
                         + QStringList{"poll", "--interval", "50", "--count", "3"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QStringList lines = QString::fromUtf8(r.out).split(u'\n');
    // split() leaves an empty last piece only if the output ends in a newline. Taking it off here
    // also keeps it out of the line count below.
    QCOMPARE(lines.takeLast(), QString());   // every line ended
    if (!firstLine.isEmpty())
        QCOMPARE(lines.takeFirst(), firstLine);
    QCOMPARE(lines.size(), 3);
    // Anchored at both ends, so extra text before or after a reading fails the match.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(row));
    for (const QString& line : lines)
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
    // Exactly three requests: a repeated or additional one would make the log longer and fail the
    // comparison.
    QTRY_COMPARE_WITH_TIMEOUT(sim->requestLog(), QStringList(3, QString::fromLatin1(kRead)), kLogWaitMs);
}

// Polls without --count, so the signal is what ends the run. psuctl must then exit by itself with
// status 0 and leave no line half written.
void TestPsuctl::pollEndsOnCtrlC()
{
    QProcess p;
    start(p, {"--port", sim->linkPath(), "poll", "--interval", "50"});
    QVERIFY(p.waitForStarted(kRunMs));
    QByteArray out;
    // Each try drains what has arrived and appends it, so lines split over several reads still
    // count. Two newlines show that polling is under way before the signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).count('\n') >= 2, kRunMs);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(kRunMs));
    // A process killed by SIGINT would be reported as CrashExit; NormalExit shows that psuctl
    // handled the signal.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    QVERIFY(out.endsWith('\n'));
    // Checks the end of each line only, because a changing time stamp stands in front.
    for (const QByteArray& line : out.trimmed().split('\n'))
        QVERIFY2(line.endsWith(" vin=24.00 vout=12.00 iout=0.50 cc=1.00 cv=12.00 output=on"), line.constData());
}

// Takes the device away after at least one line has been printed. The status is then 1, not the 3
// of a port that could not be opened.
void TestPsuctl::pollReportsTheLostDevice()
{
    QProcess p;
    start(p, {"--port", sim->linkPath(), "poll", "--interval", "50"});
    QVERIFY(p.waitForStarted(kRunMs));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).count('\n') >= 1, kRunMs);
    QVERIFY(sim->command(QStringLiteral("fault hangup")));
    QVERIFY(p.waitForFinished(kRunMs));
    QCOMPARE(p.exitCode(), 1);
    out += p.readAllStandardOutput();
    // The failure is also a line of the poll's own output, and the last one; the full reason goes
    // to standard error.
    QVERIFY2(out.trimmed().endsWith(" error=port-lost"), out.constData());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(sim->linkPath() + QStringLiteral(": port-lost: 串口已断开！")), qPrintable(err));
}

// The baud rate stands on the second line of com.txt. A file without that line is accepted, while
// text that is no number is refused with status 3.
void TestPsuctl::baudFromComFile_data()
{
    QTest::addColumn<QByteArray>("comFile");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("19200 from com.txt") << QByteArray("1\r\n19200\r\n") << 0 << QString();
    QTest::newRow("no second line: 9600") << QByteArray("1\r\n") << 0 << QString();
    QTest::newRow("abc from com.txt: refused")
        << QByteArray("1\r\nabc\r\n") << 3 << QStringLiteral("port-error: 其它错误");
}

void TestPsuctl::baudFromComFile()
{
    QFETCH(QByteArray, comFile);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFile f(QDir(dir->path()).filePath(QStringLiteral("com.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(comFile);
    // Closed before psuctl starts, so that the content is flushed and can be read by the other
    // process.
    f.close();
    // No --baud is given, so the file is what settles the rate.
    const Result r = run({"--port", sim->linkPath(), "read"});
    QCOMPARE(r.exitCode, exitCode);
    // The two good rows have no error text and check the status alone. The refused one must also
    // name the file, so the user knows where the bad rate came from.
    if (!err.isEmpty()) {
        QVERIFY2(QString::fromUtf8(r.err).contains(err), r.err.constData());
        QVERIFY2(r.err.contains("com.txt"), r.err.constData());
    }
}

void TestPsuctl::helpAndVersion()
{
    const Result help = run({"--help"});
    QCOMPARE(help.exitCode, 0);
    // The spaces and newlines in these texts are part of the check: they tie a command to its own
    // entry in the help instead of a mention elsewhere.
    for (const char* part : {"Usage: psuctl [--port DEVICE|COMn] [--baud RATE] [--address N] [--timeout MS] [--json] "
                             "COMMAND [ARGS]",
                             "  read ", "  set [--clamp] CURRENT VOLTAGE\n", "  output on|off ", "  address NEW --yes ",
                             "  poll [--interval MS] [--count N] [--csv]", "--port <DEVICE|COMn>", "Exit status"})
        QVERIFY2(help.out.contains(part), part);
    const Result version = run({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("psuctl " PSU_VERSION "\n"));
}

// ldd also lists libraries pulled in by other libraries, so an indirect dependency on the GUI
// modules is found too.
void TestPsuctl::noWidgetsLinked()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(PSU_PSUCTL_PATH)});
    QVERIFY(ldd.waitForFinished(kRunMs));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libs = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // Guards the two checks below: if the listing were empty or showed no Qt at all, they would
    // pass without proving anything.
    QVERIFY2(libs.contains(u"libQt6Core"), qPrintable(libs));
    QVERIFY2(!libs.contains(u"libQt6Widgets"), qPrintable(libs));
    QVERIFY2(!libs.contains(u"libQt6Gui"), qPrintable(libs));
}

// Creates a QCoreApplication, which is enough for QProcess and the waiting macros and needs no
// display. The moc output is included after it because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestPsuctl)
#include "test_psuctl.moc"
