// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: psuctl's standard output through the system's handle, a console
// in its own terms (consoletext.h). A pipe
// whose reader has gone (ERROR_BROKEN_PIPE, ERROR_NO_DATA) ends the run
// quietly; any other failed write ends it with "psuctl: write error".
#include "cli/console.h"

#include "cli/consoletext.h"
#include "cli/psuctl.h"

#include <QString>

#include <cstdio>
#include <iterator>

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

}   // namespace

// No SIGPIPE here, and a missing standard handle is never reused by an open.
void PrepareConsole() {}

// Guard: every write to stdout is checked: a full disk must not look like a finished run.
// A console shows the text in its own terms (consoletext.h).
bool WriteOut(const QByteArray& bytes)
{
    if (g_output != Output::Good)
        return false;
    if (const int error = consoletext::Write(consoletext::Stream::Out, bytes); error != 0)
        return fail(DWORD(error));
    return true;
}

bool OutputEnded() { return g_output != Output::Good; }

int FinishOutput(int status)
{
    if (g_output == Output::Good && std::fflush(stdout) != 0)
        fail(ERROR_WRITE_FAULT);
    if (g_output != Output::Failed)
        return status;
    wchar_t text[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_error, 0, text,
                   DWORD(std::size(text) - 1), nullptr);
    PrintErr(QByteArray("psuctl: write error: ") + QString::fromWCharArray(text).trimmed().toUtf8());
    return kExitWrite;
}

}   // namespace psuctl
