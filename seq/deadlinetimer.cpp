// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/deadlinetimer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <limits>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace seq {

namespace {
constexpr std::int64_t kNsPerMs = 1'000'000;
#ifdef Q_OS_LINUX
constexpr std::int64_t kNsPerS = 1'000'000'000;
#endif
}   // namespace

DeadlineTimer::DeadlineTimer(QObject* parent) : QObject(parent)
{
    coarse_.setSingleShot(true);
    coarse_.setTimerType(Qt::PreciseTimer);
    connect(&coarse_, &QTimer::timeout, this, &DeadlineTimer::fire);
#ifdef Q_OS_LINUX
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &DeadlineTimer::onReadable);
    }
#endif
}

DeadlineTimer::~DeadlineTimer()
{
#ifdef Q_OS_LINUX
    if (fd_ >= 0) {
        delete notifier_;
        ::close(fd_);
    }
#endif
}

void DeadlineTimer::start(std::int64_t leftNs)
{
    stop();
    armed_ = true;
#ifdef Q_OS_LINUX
    if (leftNs > 0 && fd_ >= 0) {
        itimerspec due{};
        due.it_value.tv_sec = time_t(leftNs / kNsPerS);
        due.it_value.tv_nsec = long(leftNs % kNsPerS);
        if (::timerfd_settime(fd_, 0, &due, nullptr) == 0)
            return;
        // Not expected with a valid descriptor and value: the coarse timer keeps the deadline.
    }
#endif
    // Rounded up: never before the deadline.
    const std::int64_t ms = leftNs <= 0 ? 0 : (leftNs + kNsPerMs - 1) / kNsPerMs;
    coarse_.start(int(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())));
}

void DeadlineTimer::stop()
{
    armed_ = false;
    coarse_.stop();
#ifdef Q_OS_LINUX
    if (fd_ >= 0) {
        // Disarming also clears an expiry not yet read, so a notice that
        // comes after this finds nothing to read and is dropped.
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
    }
#endif
}

void DeadlineTimer::onReadable()
{
#ifdef Q_OS_LINUX
    std::uint64_t expiries = 0;
    const ssize_t n = ::read(fd_, &expiries, sizeof expiries);
    if (n != ssize_t(sizeof expiries))
        return;   // EAGAIN: moved or stopped after the event loop saw it
    fire();
#endif
}

void DeadlineTimer::fire()
{
    if (!armed_)
        return;
    armed_ = false;
    emit timeout();
}

}   // namespace seq
