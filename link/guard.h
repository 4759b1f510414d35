// SPDX-License-Identifier: GPL-3.0-or-later
// One guard for every place where our code runs under Qt's event loop: an
// exception that reached the loop would end the program, so it stops here and
// is logged to psu.link instead (std::bad_alloc, or a throwing slot).
#pragma once

#include "link/logging.h"

#include <exception>
#include <utility>

namespace comlink {

// Runs f() and returns what it returns; fallback when it throws.
template <class R, class F>
R Guarded(const char* where, R fallback, F&& f) noexcept
{
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        qCWarning(lcLink, "%s: %s", where, e.what());
    } catch (...) {
        qCWarning(lcLink, "%s: unknown exception", where);
    }
    return fallback;
}

// The same for code that returns nothing.
template <class F>
void Guarded(const char* where, F&& f) noexcept
{
    Guarded(where, true, [&] {
        std::forward<F>(f)();
        return true;
    });
}

}   // namespace comlink
