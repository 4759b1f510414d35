// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: Ctrl+C, Ctrl+Break and the console's closing reach a console
// handler (on a thread of its own), which sets a flag and an event.
#include "cli/interrupt.h"

#include <QCoreApplication>
#include <QWinEventNotifier>

#include <atomic>

#include <windows.h>

namespace psuctl {

namespace {

std::atomic<bool> g_interrupted{false};
HANDLE g_wake = nullptr;   // manual-reset: set once, stays set

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_interrupted = true;
        if (g_wake)
            SetEvent(g_wake);
        return TRUE;
    default: return FALSE;
    }
}

}   // namespace

bool CatchInterrupts()
{
    if (!g_wake)
        g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return g_wake && SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() { return g_interrupted; }

bool WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    while (!Interrupted()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (g_wake)
            WaitForSingleObject(g_wake, DWORD(left));
        else
            Sleep(DWORD(left));
    }
    return true;
}

bool QuitOnInterrupt(QObject* parent)
{
    if (!g_wake)
        return false;
    auto* notifier = new QWinEventNotifier(g_wake, parent);
    QObject::connect(notifier, &QWinEventNotifier::activated, notifier, [notifier] {
        notifier->setEnabled(false);   // the event stays set
        QCoreApplication::quit();
    });
    return true;
}

}   // namespace psuctl
