// SPDX-License-Identifier: GPL-3.0-or-later
// One soak pair: a panel window polling its own psu-sim, which gives its
// replies random faults, with operator commands in between. Every cycle's
// verdict and displays are checked against what reached the panel, and what
// reached the panel against psu-sim's trace of what it sent.
#pragma once

#include "soak/check.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <vector>

class frmmain;
class SimProcess;

namespace soak {

struct WorkerOptions {
    int id = 0;
    int polls = 500;          // poll cycles to judge
    std::vector<int> marks;   // poll counts at which memory and CPU are sampled
    quint32 seed = 1;
    int lateMs = 200;
    int commandEveryMin = 20;   // poll cycles between operator commands
    int commandEveryMax = 50;
    int deadlineMs = 0;
};

class Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(const WorkerOptions& options);
    ~Worker() override;
    // Runs the soak to the end and prints its result lines on stdout.
    // Returns the process exit status.
    int run();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { Poll, Set, Read, Output };
    struct Cycle {
        Kind kind = Kind::Poll;
        QByteArray request;     // what the panel sent (its Send: transcript)
        bool checked = false;   // a reply check ran for this cycle
        Transcript atCheck;     // the receive transcript when the check ran
        Transcript whole;       // and at the next opening step
        Displays before;        // the displays just before the check
        Displays after;
        QString status;       // Message_Show after the check
        QString shownReply;   // Text2 after the check
    };

    void startCycle(Kind kind);
    void endCycle();
    void beforeCheck();
    void afterCheck();
    void issueCommand();
    void finish();
    void abort(const QString& why);
    void sample(int polls);
    Transcript transcriptNow() const;
    Displays displaysNow() const;
    void error(const QString& what);
    // Ended cycles against psu-sim's trace, as far as its lines are written.
    // Each cycle is judged and dropped, so the soak's own memory stays flat.
    void correlateEnded();
    void correlate(int k, const Cycle& c, const TraceLine& t);
    void closeBooks();
    void report();

    WorkerOptions options_;
    QRandomGenerator rng_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<frmmain> window_;

    Cycle current_;
    bool inCycle_ = false;
    int requests_ = 0;          // cycles started
    std::deque<Cycle> ended_;   // ended, their trace line not read yet
    int correlated_ = 0;
    QFile trace_;
    QByteArray traceTail_;   // a trace line still being written
    Arrivals arrivals_;
    int pollsJudged_ = 0;
    int untilCommand_ = 0;
    bool finishing_ = false;
    std::size_t nextMark_ = 0;
    QStringList samples_;
    QStringList errors_;
    QStringList messages_;
    QElapsedTimer clock_;
    int exitCode_ = 0;

    // What correlate() found.
    QMap<QString, int> faults_;     // fault name -> requests
    QMap<QString, int> accepted_;   // "poll late" -> accepted count
    QMap<QString, int> rejected_;
    int commands_[4] = {};
    int superseded_ = 0;
    int wrongVerdicts_ = 0;
    int wrongDisplays_ = 0;
    int lineMismatches_ = 0;
    int carriedOver_ = 0;   // replies that landed in a later cycle
    int offNominal_ = 0;    // checks that saw other bytes than the nominal timing gives
};

}   // namespace soak
