// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' one pseudo-terminal helper.
//  - Pty(): a new pair. The code under test opens name(); the test plays the
//    module on the master end. The slave end stays open in the test too, so
//    termios can be read back and the master never sees a hang-up between
//    two opens.
//  - Pty(device): the device end of another program's pseudo-terminal (the
//    one psu-sim links), opened raw; the test plays the panel there.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class Pty {
public:
    Pty()
    {
        char buf[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (::openpty(&end_, &slave_, buf, &raw, nullptr) == 0) {
            name_ = QString::fromLocal8Bit(buf);
            ::fcntl(end_, F_SETFL, ::fcntl(end_, F_GETFL) | O_NONBLOCK);
        }
    }
    explicit Pty(const QString& device)
        : end_(::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)), name_(device)
    {
        termios tio{};
        if (end_ >= 0 && ::tcgetattr(end_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(end_, TCSANOW, &tio);
        }
    }
    ~Pty() { hangUp(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool valid() const { return end_ >= 0; }
    QString name() const { return name_; }
    int slaveFd() const { return slave_; }

    // What the other end wrote, waiting until `count` bytes have come, the
    // line fails or the timeout passes; the event loop runs meanwhile. Bytes
    // beyond `count` stay for the next read.
    QByteArray read(qsizetype count, int timeoutMs = 2000) { return collect(count, timeoutMs, true); }
    // The same without running the event loop: only what is already with the OS arrives.
    QByteArray readWithoutEvents(qsizetype count, int timeoutMs = 2000) { return collect(count, timeoutMs, false); }
    // Whatever is waiting now.
    QByteArray drain()
    {
        QByteArray got;
        char buf[256];
        ssize_t n;
        while ((n = ::read(end_, buf, sizeof buf)) > 0)
            got.append(buf, n);
        return got;
    }
    // True when every byte went to the other end.
    bool write(const QByteArray& bytes)
    {
        return end_ >= 0 && ::write(end_, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }
    // True once the line reports the other end gone (hang-up or EIO).
    bool waitForHangup(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            pollfd p{end_, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) < 0)
                return false;
            if (p.revents & (POLLHUP | POLLERR))
                return true;
            char buf[256];
            if (p.revents & POLLIN && ::read(end_, buf, sizeof buf) < 0 && errno == EIO)
                return true;
        }
        return false;
    }
    // Closes the test's end (a pair's master: the module goes away); a
    // pair's slave stays open in the test.
    void closeTestEnd()
    {
        if (end_ >= 0)
            ::close(end_);
        end_ = -1;
    }
    // The device vanishes: the other end sees a hang-up.
    void hangUp()
    {
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
        closeTestEnd();
    }

private:
    QByteArray collect(qsizetype count, int timeoutMs, bool runEvents)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            char buf[256];
            const ssize_t n = ::read(end_, buf, size_t(qMin<qsizetype>(sizeof buf, count - got.size())));
            if (n > 0) {
                got.append(buf, n);
                continue;
            }
            if (!(n < 0 && errno == EAGAIN))
                break;   // the line failed, or the other end is gone
            pollfd p{end_, POLLIN, 0};
            ::poll(&p, 1, 5);
            if (runEvents)
                QCoreApplication::processEvents();
        }
        return got;
    }

    int end_ = -1;     // the test's end: a pair's master, or the opened device
    int slave_ = -1;   // a pair's slave, kept open; -1 for an opened device
    QString name_;
};
