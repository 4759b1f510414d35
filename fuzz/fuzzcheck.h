// SPDX-License-Identifier: GPL-3.0-or-later
// Invariant checks for the fuzz targets. A failed check prints what broke and
// aborts, so libFuzzer keeps the input as a crash and the replay test fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what, const char* file, int line, const std::string& detail)
{
    std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what);
    if (!detail.empty())
        std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Printable form of a text for failure messages: control and non-ASCII
// bytes as \xHH.
inline std::string printable(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

}   // namespace fuzzcheck

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::fuzzcheck::fail(#cond, __FILE__, __LINE__, {});                                                          \
    } while (0)

// detail is an expression giving a std::string, evaluated only on failure.
#define FUZZ_CHECK_MSG(cond, detail)                                                                                   \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::fuzzcheck::fail(#cond, __FILE__, __LINE__, (detail));                                                    \
    } while (0)
