// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user devices.conf as a hostile place leaves it: a FIFO, a link to
// one, a folder, megabytes of keys, values only Qt's variant decoder knows.
// psuctl and the panel must neither hang nor pay for it, warn in one line and
// go on with the default devices; a readable file still assigns its ports.
#include "tests/support/simprocess.h"
#include "tests/support/specialfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#ifndef PSU_PSUCTL_PATH
#error "PSU_PSUCTL_PATH must name the psuctl binary"
#endif

namespace {

constexpr int kTimeoutMs = 10000;
// COM9 opens /dev/ttyUSB8 by default: no machine here has nine adapters.
const QString kDefaultCom9 = QStringLiteral("/dev/ttyUSB8");
const QByteArray kHeader =
    "time,request,slave,verdict,reason,vin_V,vout_V,iout_A,cc_A,cv_V,output,sent,received,step\n";

// Fills path as a row names it; the simulator's link is what a good
// assignment names. Empty on success, else why it could not be made.
QString MakeDevicesConf(const QString& path, const QString& what, const QString& simLink)
{
    const QByteArray good = "[devices]\nCOM9=" + QFile::encodeName(simLink) + '\n';
    QFile f(path);
    if (what == "fifo" || what == "link to fifo" || what == "dir")
        return MakeSpecial(path, what);
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    if (what == "good") {
        f.write(good);
    } else if (what == "variant garbage") {
        // Values Qt would hand to its QVariant decoder, which warns on stderr.
        f.write("[devices]\nCOM2=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Hello)\n"
                "COM3=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)\n"
                "COM9="
                + QFile::encodeName(simLink) + "\n");
    } else if (what == "megabytes") {
        // A good assignment first, then a flood of keys.
        f.write(good);
        QByteArray block;
        for (int i = 0; i < 1000; ++i)
            block += "key" + QByteArray::number(i) + "=/dev/ttyUSB" + QByteArray::number(i % 10) + '\n';
        while (f.size() < 4 * 1024 * 1024)
            f.write(block);
    } else {
        return QStringLiteral("unknown kind ") + what;
    }
    return {};
}

QStringList Lines(const QByteArray& text) { return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts); }

}   // namespace

class TestDevicesConf : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(config_.isValid() && work_.isValid());
        folder_ = QDir(config_.path()).filePath(QStringLiteral("psu-panel"));
        QDir(folder_).removeRecursively();
        QVERIFY(QDir().mkpath(folder_));
    }

    void psuctl_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("assigned");     // COM9 reaches the simulator
        QTest::addColumn<QString>("warning");   // in the one warning line; empty: stderr stays empty

        QTest::newRow("good file") << "good" << true << "";
        QTest::newRow("Qt variant values beside a good one") << "variant garbage" << true << "";
        QTest::newRow("FIFO") << "fifo" << false << "FIFO";
        QTest::newRow("link to a FIFO") << "link to fifo" << false << "FIFO";
        QTest::newRow("folder") << "dir" << false << "folder";
        QTest::newRow("4 MB of keys") << "megabytes" << false << "64 KiB";
    }
    // psuctl --port COM9 read: ends, and reaches the simulator only through
    // a file it may read; otherwise the default device after one warning.
    void psuctl()
    {
        QFETCH(QString, kind);
        QFETCH(bool, assigned);
        QFETCH(QString, warning);
        SimProcess sim(work_.path());
        QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
        const QString conf = QDir(folder_).filePath(QStringLiteral("devices.conf"));
        const QString why = MakeDevicesConf(conf, kind, sim.linkPath());
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        if (QFile::exists(kDefaultCom9))
            QSKIP("this machine has a /dev/ttyUSB8");

        QProcess psuctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.remove(QStringLiteral("PSU_PANEL_COM9"));
        psuctl.setProcessEnvironment(env);
        psuctl.setWorkingDirectory(work_.path());
        psuctl.start(QStringLiteral(PSU_PSUCTL_PATH),
                     {QStringLiteral("--port"), QStringLiteral("COM9"), QStringLiteral("read")});
        QVERIFY(psuctl.waitForStarted(kTimeoutMs));
        if (!psuctl.waitForFinished(kTimeoutMs)) {
            psuctl.kill();   // our own child, by its handle
            psuctl.waitForFinished(kTimeoutMs);
            QFAIL("psuctl did not end");
        }
        const QStringList err = Lines(psuctl.readAllStandardError());
        const QString out = QString::fromUtf8(psuctl.readAllStandardOutput());
        if (assigned) {
            QVERIFY2(psuctl.exitCode() == 0, qPrintable(err.join(u'\n')));
            QVERIFY2(out.startsWith(QStringLiteral("vin=24.00 ")), qPrintable(out));
            QCOMPARE(err, QStringList());
            return;
        }
        QCOMPARE(psuctl.exitCode(), 3);
        QCOMPARE(sim.requestLog(), QStringList());
        QVERIFY2(err.size() == 2, qPrintable(err.join(u'\n')));
        QVERIFY2(err[0].startsWith(QStringLiteral("psuctl: warning: ") + conf) && err[0].contains(warning),
                 qPrintable(err[0]));
        QVERIFY2(err[1].contains(kDefaultCom9) && err[1].contains(QStringLiteral("port-missing")), qPrintable(err[1]));
    }

    void panel_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("4 MB of keys") << "megabytes";
    }
    // The panel comes up (its record file gets its header), warns once, and
    // closes on SIGTERM as always, saving com.txt.
    void panel()
    {
        QFETCH(QString, kind);
        const QString conf = QDir(folder_).filePath(QStringLiteral("devices.conf"));
        const QString why = MakeDevicesConf(conf, kind, QStringLiteral("/dev/null"));
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("up.csv"));
        QProcess panel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        panel.setProcessEnvironment(env);
        panel.setWorkingDirectory(dir.path());
        panel.start(QStringLiteral(PSU_PANEL_PATH), {QStringLiteral("--record"), record});
        QVERIFY(panel.waitForStarted(kTimeoutMs));
        const auto contents = [&record] {
            QFile f(record);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const bool up = QTest::qWaitFor([&] { return contents() == kHeader; }, kTimeoutMs);
        panel.terminate();
        if (!panel.waitForFinished(kTimeoutMs)) {
            panel.kill();   // our own child, by its handle
            panel.waitForFinished(kTimeoutMs);
        }
        QVERIFY2(up, "the panel did not come up");
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 0);
        const QStringList warnings = Lines(panel.readAllStandardError()).filter(QStringLiteral("devices.conf"));
        QVERIFY2(warnings.size() == 1, qPrintable(warnings.join(u'\n')));
        QVERIFY2(warnings[0].startsWith(QStringLiteral("psu-panel: warning: ") + conf), qPrintable(warnings[0]));
        QFile saved(dir.filePath(QStringLiteral("com.txt")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("0\r\n9600\r\n"));
    }

private:
    QTemporaryDir config_;
    QTemporaryDir work_;
    QString folder_;
};

QTEST_GUILESS_MAIN(TestDevicesConf)
#include "test_devices_conf.moc"
