// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console.h"

#include "cli/consoletext.h"
#include "cli/psuctl.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace psuctl {

namespace {

enum class Output { Good, ReaderGone, Failed };

Output g_output = Output::Good;
int g_errno = 0;
bool g_closedAtStart = false;   // psuctl >&-

bool fail(int error)
{
    if (error == EPIPE) {
        g_output = Output::ReaderGone;
    } else {
        g_output = Output::Failed;
        g_errno = error;
    }
    return false;
}

}   // namespace

void PrepareConsole()
{
    // Guard: SIGPIPE would kill psuctl with the port still held (TIOCEXCL stays set on a
    // pseudo-terminal); EPIPE ends the run instead, with the port closed.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Guard: a closed standard descriptor is taken by /dev/null, or the next open (Qt's
        // eventfd, the serial port) would get it and receive what is printed.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        if (fd == STDOUT_FILENO)
            g_closedAtStart = true;
    }
}

// Guard: every write to stdout is checked, and the close at the end: a full disk must
// not look like a finished run.
bool WriteOut(const QByteArray& bytes)
{
    if (g_output != Output::Good)
        return false;
    if (g_closedAtStart)
        return fail(EBADF);
    if (const int error = consoletext::Write(consoletext::Stream::Out, bytes); error != 0)
        return fail(error);
    return true;
}

bool OutputEnded() { return g_output != Output::Good; }

int FinishOutput(int status)
{
    // Whatever went through stdio, then the descriptor: a file system may
    // report a failed write only at close.
    if (g_output == Output::Good && !g_closedAtStart) {
        if (std::fflush(stdout) != 0)
            fail(errno);
        else if (::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF)
            fail(errno);
    }
    if (g_output != Output::Failed)
        return status;
    PrintErr(QByteArray("psuctl: write error: ") + std::strerror(g_errno));
    return kExitWrite;
}

}   // namespace psuctl
