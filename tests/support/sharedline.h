// SPDX-License-Identifier: GPL-3.0-or-later
// SharedLine: one pseudo-terminal in front of several serial devices, as
// modules share one RS-485 pair. What the program writes to the line reaches
// every device; what any device answers reaches the program (and not the
// other devices, which is all a Modbus slave needs).
//
//   SimProcess one(dir, {"--address", "1"}, "ttyONE"), two(dir, {"--address", "2"}, "ttyTWO");
//   SharedLine line(dir + "/ttyBUS", {one.linkPath(), two.linkPath()});
//   QVERIFY2(line.isReady(), qPrintable(line.errorString()));
//   ... psuctl --port DIR/ttyBUS serve --address 1,2 ...
//
// A thread relays the bytes; the destructor stops it through a pipe and
// closes everything it opened. Every device is opened raw (8N1, no echo).
#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

class SharedLine {
public:
    SharedLine(const QString& linkPath, const QStringList& devices) : link_(linkPath)
    {
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            fail("pipe");
            return;
        }
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            fail("openpty");
            return;
        }
        // Held open by us too, so that the program closing its end never hangs up the master.
        makeRaw(slave_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        QFile::remove(link_);
        if (::symlink(::ptsname(master_), link_.toLocal8Bit().constData()) != 0) {
            fail("symlink " + link_);
            return;
        }
        for (const QString& d : devices) {
            const int fd = ::open(d.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                fail("open " + d);
                return;
            }
            makeRaw(fd);
            members_.push_back(fd);
        }
        thread_ = std::thread([this] { relay(); });
        ready_ = true;
    }

    ~SharedLine()
    {
        if (thread_.joinable()) {
            const char c = 'x';
            (void)!::write(stop_[1], &c, 1);
            thread_.join();
        }
        for (int fd : members_)
            ::close(fd);
        for (int fd : {master_, slave_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
        QFile::remove(link_);
    }

    SharedLine(const SharedLine&) = delete;
    SharedLine& operator=(const SharedLine&) = delete;

    bool isReady() const { return ready_; }
    QString errorString() const { return error_; }

private:
    void fail(const QString& what) { error_ = what + ": " + QString::fromLocal8Bit(std::strerror(errno)); }

    static void makeRaw(int fd)
    {
        termios t{};
        if (::tcgetattr(fd, &t) != 0)
            return;
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }

    static void writeAll(int fd, const char* data, ssize_t n)
    {
        for (int tries = 0; n > 0 && tries < 1000; ++tries) {
            const ssize_t w = ::write(fd, data, size_t(n));
            if (w > 0) {
                data += w;
                n -= w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    }

    void relay()
    {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        for (int fd : members_)
            fds.push_back({fd, POLLIN, 0});
        char buffer[4096];
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        fds[i].fd = -1;   // that end is gone: poll skips it from now on
                    continue;
                }
                if (i == 1) {
                    for (std::size_t k = 2; k < fds.size(); ++k)
                        if (fds[k].fd >= 0)
                            writeAll(fds[k].fd, buffer, n);
                } else {
                    writeAll(master_, buffer, n);
                }
            }
        }
    }

    QString link_;
    int master_ = -1;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::vector<int> members_;
    std::thread thread_;
    bool ready_ = false;
    QString error_;
};
