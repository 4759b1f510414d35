// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl run against psu-sim: a three-step file with a ramp on the wire at
// its scheduled times (the simulator's time-stamped request log), a charge
// that ends by taper when the load changes, a simulator falling silent
// mid-run and Ctrl+C, each ending with the output off and its reason, and bad
// files refused with their line and column before anything is sent.
#include "tests/support/crc16.h"
#include "tests/support/simprocess.h"
#include "tests/support/specialfiles.h"
#include "tests/support/timedlog.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifndef PSU_PSUCTL_PATH
#error "PSU_PSUCTL_PATH must name the psuctl binary"
#endif

using namespace timedlog;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

}   // namespace

class TestPsuctlRun : public QObject {
    Q_OBJECT
private slots:
    void threeStepsOnSchedule();
    void csvMarksStepBoundaries();
    void chargeEndsByTaper();
    void silentModuleMidRun();
    void interrupted();
    void portLostMidRun();
    void badFiles_data();
    void badFiles();
    void pollWatchdog_data();
    void pollWatchdog();

private:
    void start(QProcess& p, const SimProcess& sim, const QStringList& args);
    QTemporaryDir dir_;
};

void TestPsuctlRun::start(QProcess& p, const SimProcess& sim, const QStringList& args)
{
    p.setProgram(QStringLiteral(PSU_PSUCTL_PATH));
    p.setArguments(QStringList{QStringLiteral("--port"), sim.linkPath()} + args);
    p.setWorkingDirectory(dir_.path());
    p.start();
    QVERIFY(p.waitForStarted());
}

void TestPsuctlRun::threeStepsOnSchedule()
{
    SimProcess sim(dir_.path(), {QStringLiteral("--log-times")}, QStringLiteral("ttyThree"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    const QString csv = dir_.filePath(QStringLiteral("three.csv"));
    // 5 V 1 A 0.6 s, output off; ramp to 11 V 2 A over 0.6 s, output on; 3.3 V 0.5 A 0.4 s.
    writeFile(csv,
              "voltage_V,current_A,dwell_s,output,ramp\n5,1,0.6,off,hold\n11,2,0.6,on,ramp\n3.3,0.5,0.4,on,hold\n");
    QProcess p;
    start(p, sim, {QStringLiteral("run"), QStringLiteral("--ramp-step"), QStringLiteral("200"), csv});
    QVERIFY(p.waitForFinished(20000));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0, err.constData());
    QVERIFY2(err.contains("psuctl: run completed after 0:00:01; output off"), err.constData());
    // Not a terminal: one line per step.
    QVERIFY2(err.contains("psuctl: step 2/3 pass 1/1 at 0.6"), err.constData());
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(out.contains(" step=2 pass=1 vin=24.00 "), out.constData());

    const QList<Logged> log = timedLog(sim);
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first().frame, kRead);
    // The module starts with its output on: step 1 switches it off first.
    // The ramp from 5 V 1 A: 7, 9, 11 V and 1.33, 1.67, 2 A every 200 ms.
    const QStringList want{kOff,
                           setpoints(100, 500),
                           setpoints(133, 700),
                           kOn,
                           setpoints(167, 900),
                           setpoints(200, 1100),
                           setpoints(50, 330),
                           kOff};
    QCOMPARE(writesOf(log), want);
    // On the wire at their times from the first step's frame: 0, 600, 800,
    // 1000, 1200 ms, and the end at 1600 ms. Loose bounds: this is a shared
    // machine; the bench measures the real figures.
    const auto at = [&](const QString& f, int nth = 0) {
        for (const Logged& l : log)
            if (l.frame == f && nth-- == 0)
                return l.seconds;
        return -1.0;
    };
    const double t0 = at(kOff);
    const QList<std::pair<QString, int>> due{{setpoints(133, 700), 600},
                                             {setpoints(167, 900), 800},
                                             {setpoints(200, 1100), 1000},
                                             {setpoints(50, 330), 1200}};
    for (const auto& [f, ms] : due) {
        const double dev = (at(f) - t0) * 1000.0 - ms;
        QVERIFY2(dev > -2.0 && dev < 100.0, qPrintable(QStringLiteral("%1 at %2 ms off").arg(f).arg(dev)));
    }
    const double end = (at(kOff, 1) - t0) * 1000.0 - 1600;
    QVERIFY2(end > -2.0 && end < 100.0, qPrintable(QString::number(end)));
    QVERIFY(sim.state().endsWith(QStringLiteral("cc=50 cv=330 output=0")));
}

void TestPsuctlRun::csvMarksStepBoundaries()
{
    SimProcess sim(dir_.path(), {}, QStringLiteral("ttyCsv"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    const QString csv = dir_.filePath(QStringLiteral("csv.csv"));
    writeFile(csv, "voltage_V,current_A,dwell_s,output,ramp\n5,1,0.4,on,hold\n7,1,0.6,on,ramp\n3.3,0.5,0.3,off,hold\n");
    QProcess p;
    start(p, sim,
          {QStringLiteral("run"), QStringLiteral("--csv"), QStringLiteral("--ramp-step"), QStringLiteral("200"), csv});
    QVERIFY(p.waitForFinished(20000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QList<QByteArray> rows = p.readAllStandardOutput().trimmed().split('\n');
    QVERIFY(rows.first().endsWith(",sent,received,step"));
    // The step's number on its first frame's row, every other row empty.
    QList<QByteArray> marked;
    for (const QByteArray& row : rows.mid(1)) {
        const QList<QByteArray> f = row.split(',');
        QCOMPARE(f.size(), 14);
        if (!f[13].isEmpty())
            marked << f[13] + ' ' + f[1] + ' ' + f[8] + ' ' + f[9] + ' ' + f[10];
    }
    // The ramp's first increment of three (5 V to 7 V) starts step 2; step 3
    // switches the output off before its setpoints.
    QCOMPARE(marked, (QList<QByteArray>{"1 set 1.00 5.00 ", "2 set 1.00 5.67 ", "3 output   OFF"}));
}

void TestPsuctlRun::chargeEndsByTaper()
{
    // 2 A into 5 ohm is 10 V, below CV 12 V: constant current. A 100 ohm
    // load then draws 0.12 A at 12 V, below the taper threshold of 0.2 A.
    SimProcess sim(dir_.path(), {QStringLiteral("--log-times"), QStringLiteral("--load"), QStringLiteral("5")},
                   QStringLiteral("ttyCharge"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QProcess p;
    start(p, sim,
          {QStringLiteral("--json"), QStringLiteral("run"), QStringLiteral("--interval"), QStringLiteral("100"),
           QStringLiteral("--charge"), QStringLiteral("cv=12,cc=2,taper=0.2,taper-s=1,max-s=120")});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).count('\n') >= 3, 10000);
    QVERIFY2(out.contains("\"iout\":2.00"), out.constData());
    QVERIFY(sim.command(QStringLiteral("load 100")));
    QVERIFY(p.waitForFinished(20000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0, err.constData());
    QVERIFY2(err.contains("\"end\":\"completed\"") && err.contains("\"charge_end\":\"taper\"")
                 && err.contains("\"output_off\":true"),
             err.constData());
    QVERIFY2(out.contains("\"iout\":0.12") && out.contains("\"ah\":0.0"), out.constData());
    QCOMPARE(writesOf(timedLog(sim)).constLast(), kOff);
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
}

void TestPsuctlRun::silentModuleMidRun()
{
    SimProcess sim(dir_.path(), {QStringLiteral("--log-times")}, QStringLiteral("ttySilent"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    const QString csv = dir_.filePath(QStringLiteral("long.csv"));
    writeFile(csv, "voltage_V,current_A,dwell_s\n5,1,1\n6,1,10\n7,1,10\n");
    QProcess p;
    start(p, sim, {QStringLiteral("run"), QStringLiteral("--interval"), QStringLiteral("100"), csv});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("step 2/3"), 10000);
    QVERIFY(sim.command(QStringLiteral("fault silent")));
    QVERIFY(p.waitForFinished(20000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("psuctl: run exchange-failed at step 2 of pass 1") && err.contains("no-reply"),
             err.constData());
    // The simulator takes the writes it does not answer: the output is off,
    // and psuctl says plainly that it could not confirm it.
    QVERIFY2(err.contains("the output-off write failed 3 times") && err.contains("THE OUTPUT MAY STILL BE ON"),
             err.constData());
    const QStringList w = writesOf(timedLog(sim));
    QCOMPARE(w.mid(w.size() - 3), (QStringList{kOff, kOff, kOff}));
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
}

void TestPsuctlRun::interrupted()
{
    SimProcess sim(dir_.path(), {QStringLiteral("--log-times")}, QStringLiteral("ttyStop"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    const QString csv = dir_.filePath(QStringLiteral("stop.csv"));
    writeFile(csv, "voltage_V,current_A,dwell_s\n5,1,30\n");
    QProcess p;
    start(p, sim, {QStringLiteral("run"), QStringLiteral("--repeat"), QStringLiteral("inf"), csv});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("step 1/1"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.state().endsWith(QStringLiteral("cc=100 cv=500 output=1")), 10000);
    p.terminate();   // SIGTERM, handled as Ctrl+C is
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("psuctl: run stopped at step 1 of pass 1") && err.contains("interrupted; output off"),
             err.constData());
    QCOMPARE(writesOf(timedLog(sim)).constLast(), kOff);
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
}

// The device vanishes mid-run: nothing more can be sent, and psuctl says so
// instead of claiming the output is off.
void TestPsuctlRun::portLostMidRun()
{
    SimProcess sim(dir_.path(), {}, QStringLiteral("ttyGone"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    const QString csv = dir_.filePath(QStringLiteral("gone.csv"));
    writeFile(csv, "voltage_V,current_A,dwell_s\n5,1,30\n");
    QProcess p;
    start(p, sim, {QStringLiteral("run"), QStringLiteral("--interval"), QStringLiteral("100"), csv});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("step 1/1"), 10000);
    QVERIFY(sim.command(QStringLiteral("fault hangup")));
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("psuctl: run port-lost at step 1 of pass 1") && err.contains("THE OUTPUT MAY STILL BE ON"),
             err.constData());
}

void TestPsuctlRun::badFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("special");
    QTest::addColumn<QString>("message");

    const QByteArray h = "voltage_V,current_A,dwell_s\n";
    QTest::newRow("wrong header") << QByteArray("volts,amps,s\n5,1,1\n") << ""
                                  << ": line 1, column 1: the header is";
    QTest::newRow("non-number") << h + "5,1,1\n5,x,1\n"
                                << ""
                                << ": line 3, column 2: current_A \"x\" is not";
    QTest::newRow("negative dwell") << h + "5,1,-2\n"
                                    << ""
                                    << ": line 2, column 3: dwell_s \"-2\" is negative";
    QTest::newRow("above 32 V") << h + "32.5,1,1\n"
                                << ""
                                << ": line 2, column 1: voltage_V \"32.5\" is outside";
    QTest::newRow("empty file") << QByteArray() << ""
                                << ": the file is empty";
    QTest::newRow("100 000 rows") << h + QByteArray("5,1,1\n").repeated(100'000) << ""
                                  << ": line 10002: more than 10000 steps";
    QTest::newRow("FIFO") << QByteArray() << "fifo"
                          << ": a FIFO, not a file";
    QTest::newRow("folder") << QByteArray() << "dir"
                            << ": a folder, not a file";
}

void TestPsuctlRun::badFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, special);
    QFETCH(QString, message);
    SimProcess sim(dir_.path(), {}, QStringLiteral("ttyBad"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    const QString path = dir_.filePath(QStringLiteral("bad-%1.csv").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    if (special.isEmpty())
        writeFile(path, content);
    else if (const QString why = MakeSpecial(path, special); !why.isEmpty())
        QSKIP(qPrintable(why));
    QProcess p;
    start(p, sim, {QStringLiteral("run"), path});
    QVERIFY(p.waitForFinished(10000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(err.contains((path + message).toUtf8()) && err.contains("; nothing was sent"), err.constData());
    QVERIFY(sim.requestLog().isEmpty());
}

void TestPsuctlRun::pollWatchdog_data()
{
    QTest::addColumn<bool>("closeStdin");
    QTest::addColumn<QString>("why");
    QTest::newRow("no line for 1 s") << false << "watchdog: no line on standard input for 1 s: output off";
    QTest::newRow("stdin ended") << true << "watchdog: standard input ended: output off";
}

// poll --watchdog: lines on stdin keep the output on; silence or the end of
// stdin switches it off, once, and the poll goes on showing it.
void TestPsuctlRun::pollWatchdog()
{
    QFETCH(bool, closeStdin);
    QFETCH(QString, why);
    SimProcess sim(dir_.path(), {}, QStringLiteral("ttyWatch"));
    QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(sim.state().endsWith(QStringLiteral("output=1")), 5000);
    QProcess p;
    start(p, sim,
          {QStringLiteral("poll"), QStringLiteral("--interval"), QStringLiteral("100"), QStringLiteral("--watchdog"),
           QStringLiteral("1")});
    for (int i = 0; i < 6; ++i) {   // 1.5 s of lines every 250 ms
        p.write("alive\n");
        QTest::qWait(250);
    }
    QVERIFY(sim.state().endsWith(QStringLiteral("output=1")));
    if (closeStdin)
        p.closeWriteChannel();
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains(why.toUtf8()), 5000);
    QVERIFY(sim.state().endsWith(QStringLiteral("output=0")));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += p.readAllStandardOutput()).contains("error=watchdog\n") && out.endsWith("output=off\n"), 5000);
    QCOMPARE(out.count("error=watchdog"), 1);   // once: latched
    p.terminate();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 1);
}

QTEST_GUILESS_MAIN(TestPsuctlRun)
#include "test_psuctl_run.moc"
