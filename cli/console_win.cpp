// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: psuctl's standard output through the system's handle. A pipe
// whose reader has gone (ERROR_BROKEN_PIPE, ERROR_NO_DATA) ends the run
// quietly; any other failed write ends it with "psuctl: write error".
#include "cli/console.h"

#include "cli/psuctl.h"

#include <cstdio>

#include <windows.h>

namespace psuctl {

namespace {

enum class Output { Good, ReaderGone, Failed };

Output g_output = Output::Good;
DWORD g_error = 0;

bool fail(DWORD error)
{
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
        g_output = Output::ReaderGone;
    } else {
        g_output = Output::Failed;
        g_error = error;
    }
    return false;
}

HANDLE Out()
{
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

} // namespace

// No SIGPIPE here, and a missing standard handle is never reused by an open.
void PrepareConsole() {}

// Guard: every write to stdout is checked: a full disk must not look like a finished run.
bool WriteOut(const QByteArray& bytes)
{
    if (g_output != Output::Good)
        return false;
    const HANDLE out = Out();
    if (!out)
        return fail(ERROR_INVALID_HANDLE);
    const char* p = bytes.constData();
    auto left = DWORD(bytes.size());
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(out, p, left, &n, nullptr))
            return fail(GetLastError());
        p += n;
        left -= n;
    }
    return true;
}

bool OutputEnded() { return g_output != Output::Good; }

int FinishOutput(int status)
{
    if (g_output == Output::Good && std::fflush(stdout) != 0)
        fail(ERROR_WRITE_FAULT);
    if (g_output != Output::Failed)
        return status;
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_error, 0, text,
                   sizeof text - 1, nullptr);
    PrintErr(QByteArray("psuctl: write error: ") + QByteArray(text).trimmed());
    return kExitWrite;
}

} // namespace psuctl
