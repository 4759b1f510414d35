// SPDX-License-Identifier: GPL-3.0-or-later
// psu-panel's command line: --help and --version answer without any display,
// a wrong option is refused, --record FILE records from the start.
#include "version.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWait = 10000;

// The environment of a shell with no display at all.
QProcessEnvironment NoDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

class TestCmdline : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--record <FILE>" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--trend" << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "psu-panel " PSU_VERSION << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "" << "bogus";
        QTest::newRow("--record without a file") << QStringList{"--record"} << 2 << "" << "record";
        QTest::newRow("stray argument") << QStringList{"file.csv"} << 2 << "" << "file.csv";
    }
    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcess p;
        p.setProcessEnvironment(NoDisplay());
        p.start(QStringLiteral(PSU_PANEL_PATH), args);
        QVERIFY(p.waitForFinished(kWait));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
    }

    // --record FILE: the file has its header as soon as the panel is up; a
    // signal closes the panel the normal way.
    void recordFromTheStart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("start.csv");
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PSU_PANEL_PATH), {"--record", file, "--trend"});
        QVERIFY(p.waitForStarted(kWait));
        const QByteArray header =
            "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received\n";
        const auto contents = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(contents(), header, kWait);
        p.terminate();
        QVERIFY(p.waitForFinished(kWait));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(contents(), header);
    }
};

QTEST_GUILESS_MAIN(TestCmdline)
#include "test_cmdline.moc"
