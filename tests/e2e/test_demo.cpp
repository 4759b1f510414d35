// SPDX-License-Identifier: GPL-3.0-or-later
// tools/demo, as ./run demo starts it, on an X server of its own: a session
// that opens the save dialog of the record action leaves the home folder as
// it was (the toolkit's settings land in the demo's folder), and --help is
// the script's description without its licence line.
#include "tests/support/x11session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWaitMs = 20000;
const QString kDemo = QStringLiteral(PSU_SOURCE_DIR "/tools/demo");

// Every file and folder under dir, relative to it.
QStringList Tree(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The first visible window whose title matches name, on any process.
QString FindWindow(X11Session& x11, const QString& name)
{
    QDeadlineTimer deadline(kWaitMs);
    do {
        QString out;
        if (x11.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name},
                        &out)
            && !out.isEmpty())
            return out.section(u'\n', 0, 0);
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return {};
}

}   // namespace

class TestDemo : public QObject {
    Q_OBJECT
private slots:
    void helpIsTheDescription();
    void leavesTheHomeFolderAsItWas();
};

void TestDemo::helpIsTheDescription()
{
    QProcess p;
    p.start(kDemo, {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(out.startsWith(QStringLiteral("tools/demo: the panel against the module simulator")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("./run demo --load 12")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("SPDX")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("set -euo")), qPrintable(out));
}

void TestDemo::leavesTheHomeFolderAsItWas()
{
    X11Session& x11 = X11Session::instance();
    if (!x11.isReady())
        QSKIP(qPrintable(x11.errorString()));
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("home"));
    const QString demoDir = tmp.filePath(QStringLiteral("demo-run"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/psu-panel")));
    {
        QFile keep(home + QStringLiteral("/.config/psu-panel/devices.conf"));   // a user's own file
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("[devices]\n");
    }
    const QStringList before = Tree(home);

    // The user's environment: the home folder, no XDG folders of the test's own.
    QProcessEnvironment env = x11.environment();
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "PSU_PANEL_COM1"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("PSU_DEMO_DIR"), demoDir);
    env.insert(QStringLiteral("PSU_DEMO_BUILD"), QFileInfo(QStringLiteral(PSU_PANEL_PATH)).absolutePath());
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(kDemo);
    QVERIFY(demo.waitForStarted(kWaitMs));
    // However the test ends, the demo closes its panel and stops its simulator.
    const auto stop = qScopeGuard([&demo] {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(pid_t(demo.processId()), SIGTERM);
            if (!demo.waitForFinished(kWaitMs))
                demo.kill();
        }
    });
    const auto output = [&demo] { return QString::fromUtf8(demo.readAll()); };

    const QString panel = FindWindow(x11, QStringLiteral("^数控可调电源"));
    QVERIFY2(!panel.isEmpty(), qPrintable(output()));
    // The record action's save dialog (Ctrl+R), a file typed into it.
    const QString record = tmp.filePath(QStringLiteral("run.csv"));
    QVERIFY(x11.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), panel, QStringLiteral("key"),
                         QStringLiteral("ctrl+r")}));
    const QString dialog = FindWindow(x11, QStringLiteral("^开始记录$"));
    QVERIFY2(!dialog.isEmpty(), "no save dialog");
    QVERIFY(
        x11.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog, QStringLiteral("type"), record}));
    QVERIFY(x11.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, kWaitMs);   // recording: its header is there

    // Closed the normal way (the demo passes SIGTERM on to the panel).
    ::kill(pid_t(demo.processId()), SIGTERM);
    QVERIFY2(demo.waitForFinished(kWaitMs), qPrintable(output()));
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QVERIFY2(demo.exitCode() == 0, qPrintable(output()));

    QCOMPARE(Tree(home), before);
    // What the dialog and the panel keep went to the demo's folder.
    QVERIFY2(QFileInfo::exists(demoDir + QStringLiteral("/config/QtProject.conf")),
             qPrintable(Tree(demoDir).join(u' ')));
    QVERIFY(QFileInfo::exists(demoDir + QStringLiteral("/com.txt")));
    x11.screenshotIfFailed(QStringLiteral("tst_e2e_demo"));
}

X11_TEST_MAIN(TestDemo)
#include "test_demo.moc"
