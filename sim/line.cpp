// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

speed_t speedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// Raw 8N1 at the given rate. A pseudo-terminal keeps these settings for
// whoever opens its device end later, so a plain open() there is raw too.
bool makeRaw(int fd, int baud, std::string& error)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = std::string("tcgetattr: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speedFor(baud));
    cfsetospeed(&tio, speedFor(baud));
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::string("tcsetattr: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string readLink(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Points linkPath at target, atomically: a new link under a temporary name,
// renamed over the old one.
bool makeLink(const std::string& linkPath, const std::string& target, std::string& error)
{
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = linkPath + " exists and is not a symbolic link";
        return false;
    }
    const std::string temp = linkPath + ".psu-sim-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        error = "symlink " + temp + ": " + std::strerror(errno);
        return false;
    }
    if (::rename(temp.c_str(), linkPath.c_str()) != 0) {
        error = "rename " + temp + " to " + linkPath + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}   // namespace

bool Line::validBaud(int baud) { return speedFor(baud) != B0; }

Line::~Line() { close(); }

bool Line::openPty(const std::string& linkPath, int baud, std::string& error)
{
    close();
    pty_ = true;
    link_ = linkPath;
    baud_ = baud;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pseudo-terminal setup: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    // Set the device end raw once; then let it go, so that the peer's close
    // shows up on the master side (POLLHUP, EIO).
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        error = std::string("open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    const bool raw = makeRaw(slave, baud, error);
    ::close(slave);
    if (!raw || !makeLink(linkPath, name, error)) {
        ::close(master);
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    fd_ = master;
    slave_ = name;
    return true;
}

bool Line::openDevice(const std::string& device, int baud, std::string& error)
{
    close();
    pty_ = false;
    link_ = device;
    baud_ = baud;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "open " + device + ": " + std::strerror(errno);
        return false;
    }
    if (!makeRaw(fd, baud, error)) {
        ::close(fd);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return true;
}

void Line::close()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    // Remove the link only while it is still ours.
    if (pty_ && !slave_.empty() && readLink(link_) == slave_)
        ::unlink(link_.c_str());
}

bool Line::reopen(std::string& error)
{
    if (link_.empty()) {
        error = "no line to reopen";
        return false;
    }
    const std::string where = link_;
    return pty_ ? openPty(where, baud_, error) : openDevice(where, baud_, error);
}

std::string Line::description() const { return pty_ ? link_ + " -> " + slave_ : link_ + " -> " + link_; }

std::size_t Line::write(std::span<const std::uint8_t> bytes)
{
    if (fd_ < 0 || bytes.empty())
        return 0;
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Line::discardQueuedOutput()
{
    if (fd_ < 0)
        return;
    if (!pty_) {
        tcflush(fd_, TCOFLUSH);
        return;
    }
    // Bytes that already reached the device end's input queue can only be
    // flushed from that end: open it for a moment.
    tcflush(fd_, TCOFLUSH);
    const int slave = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        ::close(slave);
    }
}

}   // namespace sim
