// SPDX-License-Identifier: GPL-3.0-or-later
// SimProcess: runs the module simulator psu-sim for one test and stops it again.
//
//   QTemporaryDir dir;
//   SimProcess sim(dir.path());                  // psu-sim --link DIR/ttySIM ...
//   QVERIFY2(sim.isReady(), qPrintable(sim.errorString()));
//   qputenv("PSU_PANEL_COM1", sim.linkPath().toLocal8Bit());
//   ... talk to sim.linkPath() ...
//   QVERIFY(sim.command("fault late"));          // false on "error ..." or timeout
//   QTRY_COMPARE_WITH_TIMEOUT(sim.requestLog(),
//       QStringList{"01 03 00 00 00 06 C5 C8"}, 5000);
//
// The simulator is started with --link DIR/NAME, --log DIR/NAME.log and
// --trace DIR/NAME.trace plus the extra arguments given; it takes commands on
// its stdin (each answered by "ok"), and ends on SIGTERM or at the end of its
// stdin. The destructor stops it by its handle: terminate, wait, kill if it
// has to. Everything blocks with a timeout; no event loop is needed.
#pragma once

#include "tests/support/linereader.h"
#include "tests/support/readfile.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#ifndef PSU_SIM_PATH
#error "PSU_SIM_PATH must name the psu-sim binary"
#endif

class SimProcess {
public:
    static constexpr int kTimeoutMs = 10000;

    // Starts psu-sim on a link named name inside dir and waits for its ready line.
    explicit SimProcess(const QString& dir, const QStringList& extraArgs = {},
                        const QString& name = QStringLiteral("ttySIM"))
        : link_(QDir(dir).filePath(name)), log_(link_ + QStringLiteral(".log")),
          trace_(link_ + QStringLiteral(".trace"))
    {
        QStringList args{QStringLiteral("--link"),  link_, QStringLiteral("--log"), log_,
                         QStringLiteral("--trace"), trace_};
        args += extraArgs;
        process_.setProgram(QStringLiteral(PSU_SIM_PATH));
        process_.setArguments(args);
        process_.start();
        ready_ = process_.waitForStarted(kTimeoutMs) && waitForReady();
    }

    ~SimProcess() { stop(); }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // True once the ready line was seen (and the device end exists).
    bool isReady() const { return ready_; }
    // What went wrong: the simulator's stderr and the last lines it printed.
    QString errorString()
    {
        stderr_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return QStringLiteral("psu-sim: %1 %2").arg(stderr_.trimmed(), lines_.join(u'|'));
    }

    // The symlink the panel opens, e.g. DIR/ttySIM.
    QString linkPath() const { return link_; }
    // The pseudo-terminal it points at, from the last ready line (/dev/pts/N).
    QString devicePath() const { return device_; }
    QString logPath() const { return log_; }
    QString tracePath() const { return trace_; }
    QProcess& process() { return process_; }

    // Writes one command line ("fault late", "load 12", "reopen", "state")
    // and waits for its "ok". False on "error ..." or timeout. Lines the
    // simulator printed before the "ok" are in replyLines().
    bool command(const QString& line, int timeoutMs = kTimeoutMs)
    {
        replyLines_.clear();
        if (process_.state() != QProcess::Running)
            return false;
        process_.write(line.toUtf8() + '\n');
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const QString reply = nextLine(deadline);
            if (reply.isNull() || reply.startsWith(QStringLiteral("error")))
                return false;
            if (reply == QStringLiteral("ok"))
                return true;
            if (reply.startsWith(QStringLiteral("psu-sim: ready ")))
                device_ = reply.section(QStringLiteral(" -> "), 1);
            replyLines_ << reply;
        }
    }
    QStringList replyLines() const { return replyLines_; }

    // The register model on one line: "state address=1 load=24 fault=none
    // ... vin=2400 vout=1200 iout=50 cc=100 cv=1200 output=1"; empty on failure.
    QString state() { return command(QStringLiteral("state")) ? replyLines_.value(0) : QString(); }

    // Every request frame the simulator received so far, one hex string each
    // ("01 03 00 00 00 06 C5 C8"), in order.
    QStringList requestLog() const { return readLines(log_); }
    // One line per received frame: "rx=HEX action=A fault=F [key=value...] tx=HEX".
    QStringList trace() const { return readLines(trace_); }

    // Stops the simulator (SIGTERM, then SIGKILL if it does not end) and
    // returns its exit code, or -1 if it did not exit normally.
    int stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(kTimeoutMs)) {
                process_.kill();
                process_.waitForFinished(kTimeoutMs);
            }
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    bool waitForReady()
    {
        QDeadlineTimer deadline(kTimeoutMs);
        for (;;) {
            const QString line = nextLine(deadline);
            if (line.isNull())
                return false;
            if (line.startsWith(QStringLiteral("psu-sim: ready "))) {
                device_ = line.section(QStringLiteral(" -> "), 1);
                return true;
            }
        }
    }

    // The next line on the simulator's stdout; a null string on timeout or exit.
    QString nextLine(const QDeadlineTimer& deadline)
    {
        // waitForReadyRead fails at once when the simulator has exited.
        if (!WaitForLine(process_, deadline))
            return QString();
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        lines_ << line;
        if (lines_.size() > 20)
            lines_.removeFirst();
        return line;
    }

    static QStringList readLines(const QString& path)
    {
        QStringList lines;
        // Only whole lines: the simulator may be halfway through writing one.
        const QByteArray data = readFile(path);
        const qsizetype end = data.lastIndexOf('\n');
        if (end < 0)
            return {};
        for (const QByteArray& line : data.left(end).split('\n'))
            lines << QString::fromLatin1(line);
        return lines;
    }

    QProcess process_;
    QString link_;
    QString log_;
    QString trace_;
    QString device_;
    QStringList lines_;
    QStringList replyLines_;
    QString stderr_;
    bool ready_ = false;
};
