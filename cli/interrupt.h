// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C (SIGINT) and SIGTERM during a poll or a server's run: they end it
// cleanly instead of killing the program, so every line printed so far
// stays whole.
#pragma once

#include <chrono>

class QObject;

namespace psuctl {

// Hooks SIGINT and SIGTERM. False when they could not be hooked (they then
// end the program as usual).
bool CatchInterrupts();
bool Interrupted();
// Waits until the deadline or an interrupt; true when interrupted.
bool WaitUntil(std::chrono::steady_clock::time_point deadline);
// For a program that runs the event loop (after CatchInterrupts): the
// application quits at the first interrupt, woken by it, with no timer
// looking for it. The notifier is a child of parent. False when it cannot
// (the interrupts then end the program as usual).
bool QuitOnInterrupt(QObject* parent);

}   // namespace psuctl
