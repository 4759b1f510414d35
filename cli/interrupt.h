// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C (SIGINT) and SIGTERM during a poll: they end it cleanly instead of
// killing the program, so every line printed so far stays whole.
#pragma once

#include <chrono>

namespace psuctl {

// Hooks SIGINT and SIGTERM. False when they could not be hooked (they then
// end the program as usual).
bool CatchInterrupts();
bool Interrupted();
// Waits until the deadline or an interrupt; true when interrupted.
bool WaitUntil(std::chrono::steady_clock::time_point deadline);

} // namespace psuctl
