// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl's standard output, checked as the core utilities check theirs:
// every write and the final close. A full disk or a closed stdout ends the
// run with "psuctl: write error: REASON" and status 1; a pipe whose reader
// has gone (`psuctl poll | head -1`) ends it quietly, like Ctrl+C.
#pragma once

#include <QByteArray>

namespace psuctl {

// Before anything opens a file: SIGPIPE ignored (a closed pipe is EPIPE, not
// death with the port still open and TIOCEXCL set), and a closed standard
// descriptor taken by /dev/null, so that no device or Qt's own descriptors
// become "standard output". A stdout that was closed then fails every write
// with EBADF.
void PrepareConsole();

// Writes all of bytes to standard output. False once any write to it has
// failed (this one or an earlier one): the caller ends its run.
bool WriteOut(const QByteArray& bytes);
// True once a write to standard output failed: nothing more is written.
bool OutputEnded();

// At the end of the run: closes standard output and reports a write error
// there or earlier on stderr. Returns status, or kExitWrite after a write
// error; a reader that went away (EPIPE) is no error.
int FinishOutput(int status);

}   // namespace psuctl
