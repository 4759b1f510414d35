// A pseudo-terminal pair for the serial tests: the code under test opens
// name(), the test plays the module on the master end. The slave end stays
// open in the test too, so termios can be read back and the master never
// sees a hang-up between two opens.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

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
        if (::openpty(&master_, &slave_, buf, &raw, nullptr) == 0) {
            name_ = QString::fromLocal8Bit(buf);
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() { closeAll(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool valid() const { return master_ >= 0; }
    QString name() const { return name_; }
    int slaveFd() const { return slave_; }

    // What the other end wrote, waiting until `count` bytes have come or the
    // timeout passes; the event loop runs meanwhile.
    QByteArray read(qsizetype count, int timeoutMs = 2000) { return collect(count, timeoutMs, true); }
    // The same without running the event loop: only what is already with the OS arrives.
    QByteArray readWithoutEvents(qsizetype count, int timeoutMs = 2000) { return collect(count, timeoutMs, false); }
    // Whatever is waiting now.
    QByteArray drain()
    {
        QByteArray got;
        char buf[256];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0)
            got.append(buf, n);
        return got;
    }
    // True when every byte went to the other end.
    bool write(const QByteArray& bytes)
    {
        return ::write(master_, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }
    // The far end goes away; the slave stays open in the test.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    // The device vanishes: the other end sees a hang-up.
    void hangUp() { closeAll(); }

private:
    QByteArray collect(qsizetype count, int timeoutMs, bool runEvents)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 5);
            if (runEvents)
                QCoreApplication::processEvents();
        }
        return got;
    }
    void closeAll()
    {
        if (slave_ >= 0)
            ::close(slave_);
        closeMaster();
        slave_ = -1;
    }
    int master_ = -1;
    int slave_ = -1;
    QString name_;
};
