// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/interrupt.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace psuctl {

namespace {

// Turns SIGINT and SIGTERM into a flag plus a byte in a pipe, so that a sleep or an event loop
// wakes at once. CatchInterrupts comes first: it makes the pipe, then hooks the signals. WaitUntil
// polls the pipe's read end and leaves the byte there, while QuitOnInterrupt gives that end to a
// Qt notifier, which drains it. Without the pipe WaitUntil merely sleeps and QuitOnInterrupt
// refuses.
volatile std::sig_atomic_t g_interrupted = 0;
int g_wakeFds[2] = {-1, -1};

// Only async-signal-safe work: a flag and one byte into a pipe.
extern "C" void onInterrupt(int)
{
    const int savedErrno = errno;
    g_interrupted = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFds[1], &byte, 1);
    errno = savedErrno;
}

}   // namespace

bool CatchInterrupts()
{
    // The pipe must exist before the handlers that write to it. Non-blocking ends keep a full pipe
    // from hanging the handler and let the drain loop in QuitOnInterrupt stop once the pipe is
    // empty.
    if (g_wakeFds[0] < 0 && ::pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool Interrupted() { return g_interrupted != 0; }

bool WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    while (!Interrupted()) {
        const auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero())
            return false;
        const auto ns = duration_cast<nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        if (g_wakeFds[0] < 0) {
            ::nanosleep(&ts, nullptr);
            continue;
        }
        pollfd p{g_wakeFds[0], POLLIN, 0};
        ::ppoll(&p, 1, &ts, nullptr);
    }
    return true;
}

bool QuitOnInterrupt(QObject* parent)
{
    if (g_wakeFds[0] < 0)
        return false;
    auto* notifier = new QSocketNotifier(g_wakeFds[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char bytes[16];
        while (::read(g_wakeFds[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    // quit() has no effect before exec(), so the call is queued for the loop to deliver.
    if (Interrupted())   // before the loop runs: it ends at once
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

}   // namespace psuctl
