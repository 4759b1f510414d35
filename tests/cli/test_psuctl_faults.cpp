// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl run as a process where the surroundings go wrong: a module that
// answers late (a responder that numbers its replies), standard output that
// is full, closed or a pipe whose reader left, and the manual's board test
// when the module does not answer.
#include "tests/support/lateresponder.h"
#include "tests/support/simprocess.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifndef PSU_PSUCTL_PATH
#error "PSU_PSUCTL_PATH must name the psuctl binary"
#endif

namespace {

constexpr int kRunMs = 20000;
constexpr int kLogWaitMs = 5000;
constexpr int kLateMs = 300;   // well after the default 160 ms timeout

const char* const kRead = "01 03 00 00 00 06 C5 C8";
const char* const kOutputOff = "01 06 00 02 00 00 28 0A";

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QString psuctl() { return QStringLiteral(PSU_PSUCTL_PATH); }

// The input voltage of each printed reading, "error" for a failed one.
QStringList vinPerLine(const QByteArray& out)
{
    static const QRegularExpression vin(QStringLiteral("(?:^| )vin=([0-9.]+) "));
    QStringList got;
    for (const QByteArray& line : out.trimmed().split('\n')) {
        const auto m = vin.match(QString::fromUtf8(line));
        got << (m.hasMatch()                   ? m.captured(1)
                    : line.contains(" error=") ? QStringLiteral("error")
                                               : QString::fromUtf8(line));
    }
    return got;
}

}   // namespace

class TestPsuctlFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void lateRepliesNeverPassForLaterOnes_data();
    void lateRepliesNeverPassForLaterOnes();
    void readAfterALateReplyIsNotOneBehind();
    void writeErrorsAreReported_data();
    void writeErrorsAreReported();
    void pipeIntoHeadEndsCleanly();
    void boardTestExample_data();
    void boardTestExample();

private:
    // psuctl ARGS, or with shell set: bash -c SCRIPT with $PSUCTL and $DEV.
    Result run(const QStringList& args, const QString& script = {}, const QProcessEnvironment& extra = {});

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimProcess> sim;
};

void TestPsuctlFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestPsuctlFaults::cleanup()
{
    sim.reset();
    dir.reset();
}

Result TestPsuctlFaults::run(const QStringList& args, const QString& script, const QProcessEnvironment& extra)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("PSUCTL"), psuctl());
    if (sim)
        env.insert(QStringLiteral("DEV"), sim->linkPath());
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir->path());
    if (script.isEmpty())
        p.start(psuctl(), args);
    else
        p.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), script} + args);
    Result r;
    if (!p.waitForStarted(kRunMs) || !p.waitForFinished(kRunMs)) {
        p.kill();
        p.waitForFinished(kRunMs);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void TestPsuctlFaults::lateRepliesNeverPassForLaterOnes_data()
{
    QTest::addColumn<QStringList>("timeout");
    QTest::addColumn<QStringList>("vins");   // per printed line
    QTest::addColumn<int>("exitCode");
    // Each late reply is waiting in the line when the next request goes out.
    QTest::newRow("160 ms, 300 ms late: no reading is good")
        << QStringList{} << QStringList{"error", "error", "error"} << 1;
    QTest::newRow("700 ms, 300 ms late: each reading its own reply")
        << QStringList{"--timeout", "700"} << QStringList{"1.00", "2.00", "3.00"} << 0;
}

void TestPsuctlFaults::lateRepliesNeverPassForLaterOnes()
{
    QFETCH(QStringList, timeout);
    QFETCH(QStringList, vins);
    QFETCH(int, exitCode);
    LateResponder module(kLateMs);
    QVERIFY(module.valid());
    const Result r = run(QStringList{"--port", module.device()} + timeout
                         + QStringList{"poll", "--interval", "1000", "--count", "3"});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(vinPerLine(r.out), vins);
    QCOMPARE(module.requests(), 3);
}

void TestPsuctlFaults::readAfterALateReplyIsNotOneBehind()
{
    LateResponder module(kLateMs);
    QVERIFY(module.valid());
    const Result first = run({"--port", module.device(), "read"});
    QCOMPARE(first.exitCode, 1);
    QVERIFY2(first.err.contains("no-reply"), first.err.constData());
    // Reply 1 comes after psuctl has gone and waits in the line.
    QTRY_COMPARE_WITH_TIMEOUT(module.answered(), 1, kLogWaitMs);

    const Result second = run({"--port", module.device(), "--timeout", "1000", "read"});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(vinPerLine(second.out), QStringList{"2.00"});
}

void TestPsuctlFaults::writeErrorsAreReported_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("frames");   // what went on the line
    // clang-format off
    QTest::newRow("read >/dev/full") << R"("$PSUCTL" --port "$DEV" read >/dev/full)"
        << "No space left on device" << QStringList{kRead};
    QTest::newRow("read >&-") << R"("$PSUCTL" --port "$DEV" read >&-)"
        << "Bad file descriptor" << QStringList{kRead};
    QTest::newRow("set >&-: nothing but the frame on the line") << R"("$PSUCTL" --port "$DEV" set 1 12 >&-)"
        << "Bad file descriptor" << QStringList{"01 10 00 00 00 02 04 00 64 04 B0 B1 04"};
    // The header fails first: polling never starts.
    QTest::newRow("poll --csv on a full disk") << R"("$PSUCTL" --port "$DEV" poll --csv --count 20 --interval 20 >/dev/full)"
        << "No space left on device" << QStringList{};
    QTest::newRow("poll --json >&-: ends at its first line") << R"("$PSUCTL" --port "$DEV" --json poll --count 20 --interval 20 >&-)"
        << "Bad file descriptor" << QStringList{kRead};
    // clang-format on
}

void TestPsuctlFaults::writeErrorsAreReported()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    QFETCH(QStringList, frames);
    sim = std::make_unique<SimProcess>(dir->path());
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));

    const Result r = run({}, script);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.err), QStringLiteral("psuctl: write error: %1\n").arg(reason));

    // A read after it is logged after everything the failed run sent, and
    // finds the port free.
    const Result after = run({"--port", sim->linkPath(), "read"});
    QCOMPARE(after.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(sim->requestLog(), frames + QStringList{kRead}, kLogWaitMs);
}

void TestPsuctlFaults::pipeIntoHeadEndsCleanly()
{
    sim = std::make_unique<SimProcess>(dir->path());
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
    const Result r = run({}, QStringLiteral(R"("$PSUCTL" --port "$DEV" poll --interval 50 | head -1
                                               echo "psuctl=${PIPESTATUS[0]}" >&2)"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(vinPerLine(r.out), QStringList{"24.00"});
    QCOMPARE(r.err, QByteArray("psuctl=0\n"));   // quiet, and done
    // The port was closed: the next program finds it free.
    const Result next = run({"--port", sim->linkPath(), "read"});
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(next.err, QByteArray());
}

void TestPsuctlFaults::boardTestExample_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("the module answers") << true;
    QTest::newRow("no answer to the last read") << false;
}

// The board test of docs/psuctl.md, run as written with only the device, the length
// of the poll and the psuctl found on PATH changed.
void TestPsuctlFaults::boardTestExample()
{
    QFETCH(bool, answers);
    QFile readme(QStringLiteral(PSU_SOURCE_DIR "/docs/psuctl.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype heading = text.indexOf(u"## Example: a board test");
    QVERIFY(heading >= 0);
    QString script;
    for (const QString& line : text.mid(heading).split(u'\n').mid(2)) {
        if (!line.startsWith(u"    ") && !line.isEmpty())
            break;
        script += line.mid(4) + u'\n';
    }
    QVERIFY2(script.contains(u"psuctl --json read"), qPrintable(script));

    sim = std::make_unique<SimProcess>(dir->path());
    QVERIFY2(sim->isReady(), qPrintable(sim->errorString()));
    script.replace(QRegularExpression(QStringLiteral("PSU_PANEL_COM1=\\S+")),
                   QStringLiteral("PSU_PANEL_COM1=") + sim->linkPath());
    QVERIFY(script.contains(u"--interval 1000 --count 60"));
    script.replace(QStringLiteral("--interval 1000 --count 60"), QStringLiteral("--interval 50 --count 2"));

    // psuctl on PATH; for the silent module, one that asks an address nobody has.
    const QString bin = QDir(dir->path()).filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    if (answers) {
        QVERIFY(QFile::link(psuctl(), bin + QStringLiteral("/psuctl")));
    } else {
        QFile wrapper(bin + QStringLiteral("/psuctl"));
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\n[ \"$*\" = \"--json read\" ] && set -- --address 7 \"$@\"\nexec \""
                      + psuctl().toUtf8() + "\" \"$@\"\n");
        wrapper.close();
        QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    }
    QFile file(QDir(dir->path()).filePath(QStringLiteral("board.sh")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();

    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin + u':' + qEnvironmentVariable("PATH"));
    const Result r = run({}, QStringLiteral("exec sh board.sh"), env);
    QVERIFY2(!r.err.contains("Traceback"), r.err.constData());
    if (answers) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        QFile csv(QDir(dir->path()).filePath(QStringLiteral("board-42.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count('\n'), 3);   // header and two rows
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("\"address\":7,\"error\":\"no-reply\""), r.err.constData());
    }
    // Output off however it ended.
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestLog().value(sim->requestLog().size() - 1) == QLatin1String(kOutputOff),
                             kLogWaitMs);
}

QTEST_GUILESS_MAIN(TestPsuctlFaults)
#include "test_psuctl_faults.moc"
