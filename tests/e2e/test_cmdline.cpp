// SPDX-License-Identifier: GPL-3.0-or-later
// psu-panel's command line: --help and --version answer without any display,
// a wrong option is refused, --record FILE records from the start and refuses
// what is no record file, and com.txt lives where --settings-dir,
// --user-settings or the desktop entry say (the working directory otherwise).
#include "version.h"
#include "tests/support/specialfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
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

const QByteArray kHeader =
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step\n";

QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The panel, offscreen, in a working directory, with its per-user folder
// under config; its diagnostics on so that a refused record file is seen.
struct Panel {
    Panel(const QString& workDir, const QString& config, const QStringList& args,
          const QString& program = QStringLiteral(PSU_PANEL_PATH))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("QT_LOGGING_RULES", "psu.panel.info=true");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        process.start(program, args);
        started = process.waitForStarted(kWait);
    }
    ~Panel()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();   // our own child, by its handle
            process.waitForFinished(kWait);
        }
    }
    // Waits until stderr holds text.
    bool said(const QString& text)
    {
        return QTest::qWaitFor(
            [&] {
                err += QString::fromLocal8Bit(process.readAllStandardError());
                return err.contains(text);
            },
            kWait);
    }
    // SIGTERM, as a logout sends it: the window closes the normal way. The
    // exit code, or -1 when it crashed or did not end.
    int terminate()
    {
        process.terminate();
        if (!process.waitForFinished(kWait))
            return -1;
        err += QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;
    bool started = false;
    QString err;
};

}   // namespace

class TestCmdline : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--record <FILE>"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--trend"
                            << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "psu-panel " PSU_VERSION << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "bogus";
        QTest::newRow("--record without a file") << QStringList{"--record"} << 2 << ""
                                                 << "record";
        QTest::newRow("stray argument") << QStringList{"file.csv"} << 2 << ""
                                        << "file.csv";
        QTest::newRow("--help names --settings-dir") << QStringList{"--help"} << 0 << "--settings-dir <DIR>"
                                                     << "";
        QTest::newRow("--settings-dir without a folder") << QStringList{"--settings-dir"} << 2 << ""
                                                         << "settings-dir";
        QTest::newRow("--settings-dir of a missing folder")
            << QStringList{"--settings-dir", "/nonexistent/psu"} << 2 << ""
            << "/nonexistent/psu";
        QTest::newRow("--settings-dir of a file") << QStringList{"--settings-dir", "/etc/hostname"} << 2 << ""
                                                  << "/etc/hostname";
        QTest::newRow("--settings-dir and --user-settings")
            << QStringList{"--settings-dir", "/tmp", "--user-settings"} << 2 << ""
            << "--user-settings";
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
            "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step\n";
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

    // What --record must not write to: the settings file (the save at close
    // would overwrite the record), and anything that is no regular file (a
    // FIFO with no reader froze the window in open()). The panel says why,
    // goes on, and closes on SIGTERM with com.txt saved.
    void recordRefused_data()
    {
        QTest::addColumn<QStringList>("args");   // WORK, SETTINGS stand for the folders
        QTest::addColumn<QString>("target");     // what FILE is: "none", "fifo", "link to com.txt"
        QTest::addColumn<QString>("why");        // in the reason
        QTest::addColumn<QString>("comTxt");     // where com.txt is saved

        QTest::newRow("com.txt, not there yet") << QStringList{"--record", "com.txt"} << "none"
                                                << "com.txt"
                                                << "WORK";
        QTest::newRow("./com.txt by its full path") << QStringList{"--record", "WORK/com.txt"} << "none"
                                                    << "com.txt"
                                                    << "WORK";
        QTest::newRow("a link to com.txt") << QStringList{"--record", "WORK/rec.csv"} << "link to com.txt"
                                           << "com.txt"
                                           << "WORK";
        QTest::newRow("com.txt of --settings-dir")
            << QStringList{"--settings-dir", "SETTINGS", "--record", "SETTINGS/com.txt"} << "none"
            << "com.txt"
            << "SETTINGS";
        QTest::newRow("FIFO without a reader") << QStringList{"--record", "WORK/rec.csv"} << "fifo"
                                               << "FIFO"
                                               << "WORK";
    }
    void recordRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, target);
        QFETCH(QString, why);
        QFETCH(QString, comTxt);
        QTemporaryDir work, settings, config;
        for (QString& a : args)
            a.replace("WORK", work.path()).replace("SETTINGS", settings.path());
        const QString rec = QDir(work.path()).filePath("rec.csv");
        if (target == "fifo")
            QVERIFY(MakeSpecial(rec, "fifo").isEmpty());
        else if (target == "link to com.txt")
            QVERIFY(QFile::link(QDir(work.path()).filePath("com.txt"), rec));

        Panel p(work.path(), config.path(), args);
        QVERIFY(p.started);
        const bool refused = p.said("record file refused:");
        QCOMPARE(p.terminate(), 0);
        QVERIFY2(refused, qPrintable(p.err));
        const QString reason = p.err.section("record file refused:", 1).section(u'\n', 0, 0);
        QVERIFY2(reason.contains(why), qPrintable(reason));
        QVERIFY2(p.err.contains("not recording to"), qPrintable(p.err));
        // The settings were saved where they belong, and nothing else was made.
        const QString saved = QDir(comTxt == "WORK" ? work.path() : settings.path()).filePath("com.txt");
        QCOMPARE(Contents(saved), QByteArray("0\r\n9600\r\n"));
        if (target == "fifo")
            QCOMPARE(TypeAt(rec), QStringLiteral("fifo"));
        QCOMPARE(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // Where com.txt is read from and saved to. Each candidate holds its own
    // port and baud rate: the one the panel uses is saved unchanged, the
    // others are left as they were.
    void settingsFolder_data()
    {
        QTest::addColumn<QStringList>("args");   // SETTINGS stands for the folder
        QTest::addColumn<QString>("used");       // "work", "settings", "user"
        QTest::addColumn<bool>("userExists");    // the per-user folder is there at start

        QTest::newRow("started from a terminal: the working directory") << QStringList{} << "work" << true;
        QTest::newRow("--settings-dir DIR") << QStringList{"--settings-dir", "SETTINGS"} << "settings" << true;
        QTest::newRow("--user-settings: beside devices.conf") << QStringList{"--user-settings"} << "user" << true;
        QTest::newRow("--user-settings, no folder yet") << QStringList{"--user-settings"} << "user" << false;
    }
    void settingsFolder()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, used);
        QFETCH(bool, userExists);
        QTemporaryDir work, settings, config, records;
        for (QString& a : args)
            a.replace("SETTINGS", settings.path());
        const QString user = QDir(config.path()).filePath("psu-panel");
        const QMap<QString, QString> files{{"work", QDir(work.path()).filePath("com.txt")},
                                           {"settings", QDir(settings.path()).filePath("com.txt")},
                                           {"user", QDir(user).filePath("com.txt")}};
        const QMap<QString, QByteArray> before{
            {"work", "5\r\n19200\r\n"}, {"settings", "3\r\n9600\r\n"}, {"user", "2\r\n4800\r\n"}};
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it.key() != "user" || userExists)
                Put(*it, before[it.key()]);

        const QString up = QDir(records.path()).filePath("up.csv");
        Panel p(work.path(), config.path(), args + QStringList{"--record", up});
        QVERIFY(p.started);
        QTRY_COMPARE_WITH_TIMEOUT(Contents(up), kHeader, kWait);
        QCOMPARE(p.terminate(), 0);
        for (auto it = files.begin(); it != files.end(); ++it) {
            QByteArray expected = before[it.key()];
            if (it.key() == "user" && !userExists)   // made at close only when used, with what start-up had
                expected = used == "user" ? QByteArray("0\r\n9600\r\n") : QByteArray();
            QVERIFY2(Contents(*it) == expected, qPrintable(it.key() + ": " + QString::fromLatin1(Contents(*it))));
        }
    }

    // Started as the desktop menu starts it (the entry's Exec line, in the
    // home folder): com.txt goes to the per-user folder beside devices.conf,
    // not into the home folder.
    void desktopEntry()
    {
        QSettings entry(QStringLiteral(PSU_SOURCE_DIR "/packaging/org.psupanel.PsuPanel.desktop"),
                        QSettings::IniFormat);
        const QString exec = entry.value("Desktop Entry/Exec").toString();
        QStringList words = exec.split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(!words.isEmpty() && words.takeFirst() == "psu-panel", qPrintable(exec));
        QVERIFY2(words.filter(QRegularExpression("^%")).isEmpty(), qPrintable(exec));   // no file arguments
        QTemporaryDir home, config, records;
        const QString up = QDir(records.path()).filePath("up.csv");
        Panel p(home.path(), config.path(), words + QStringList{"--record", up});
        QVERIFY(p.started);
        QTRY_COMPARE_WITH_TIMEOUT(Contents(up), kHeader, kWait);
        QCOMPARE(p.terminate(), 0);
        QCOMPARE(Contents(QDir(config.path()).filePath("psu-panel/com.txt")), QByteArray("0\r\n9600\r\n"));
        QCOMPARE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCmdline)
#include "test_cmdline.moc"
