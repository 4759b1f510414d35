// SPDX-License-Identifier: GPL-3.0-or-later
// A single-shot timer to the microsecond, for a step that must go on the wire
// when it is due. A QTimer takes whole milliseconds and the event loop rounds
// its wait up to the next one as well, so a frame would go up to two
// milliseconds late, or early if the interval were rounded down. On Linux
// this is a timerfd on CLOCK_MONOTONIC (the clock of std::chrono::steady_clock)
// watched by the event loop like any other descriptor: nothing spins, nothing
// sleeps. Elsewhere, or if the descriptor cannot be had, it is a precise
// QTimer rounded up: late by up to the timer's unit, never early.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

class QSocketNotifier;

namespace seq {

class DeadlineTimer : public QObject {
    Q_OBJECT
public:
    explicit DeadlineTimer(QObject* parent = nullptr);
    ~DeadlineTimer() override;
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Fires once, leftNs from now; zero or less: at the event loop's next turn.
    // A start while armed moves the deadline.
    void start(std::int64_t leftNs);
    void stop();
    bool isActive() const { return armed_; }
    // Whether the microsecond path (the timerfd) is in use.
    bool precise() const { return fd_ >= 0; }

signals:
    void timeout();

private:
    void onReadable();
    void fire();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer coarse_;   // the fallback, and the next turn for a deadline already past
    bool armed_ = false;
};

}   // namespace seq
