// SPDX-License-Identifier: GPL-3.0-or-later
// Unix: the bytes as they are; a non-blocking descriptor inherited from the
// caller is waited on, not given up.
#include "cli/consoletext.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace consoletext {

int Write(Stream stream, const QByteArray& text)
{
    const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
    const char* p = text.constData();
    auto left = static_cast<size_t>(text.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n >= 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd w{fd, POLLOUT, 0};
            ::poll(&w, 1, -1);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}   // namespace consoletext
