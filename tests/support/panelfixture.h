// Test helpers for the window: a pseudo-terminal standing in for the module's
// line, and a window set up as start-up leaves it, with its messages recorded.
#pragma once

#include "panel/frmmain.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

// A pseudo-terminal pair; the panel opens name(), the test plays the module
// on the master end.
class Pty {
public:
    Pty()
    {
        char buf[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, buf, &raw, nullptr) == 0) {
            name_ = QString::fromLocal8Bit(buf);
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() { closeAll(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool valid() const { return master_ >= 0; }
    QString name() const { return name_; }

    // What the panel wrote, waiting (with the event loop running) until
    // `count` bytes have come or the timeout passes.
    QByteArray read(int count, int timeoutMs = 2000)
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
            QCoreApplication::processEvents();
        }
        return got;
    }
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
    void write(const QByteArray& bytes) { (void)!::write(master_, bytes.constData(), size_t(bytes.size())); }
    // The device vanishes: the panel's end sees a hang-up.
    void hangUp()
    {
        closeAll();
    }

private:
    void closeAll()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }
    int master_ = -1;
    int slave_ = -1;
    QString name_;
};

// A window after start-up, reading com.txt from its own temporary directory,
// with every operator message recorded instead of shown.
struct PanelFixture {
    explicit PanelFixture(const QByteArray& comTxt = "1\r\n9600\r\n")
    {
        settings = dir.filePath(QStringLiteral("com.txt"));
        QFile f(settings);
        if (f.open(QIODevice::WriteOnly))
            f.write(comTxt);
        f.close();
        window = std::make_unique<frmmain>();
        window->settingsPath = settings;
        window->showMessage = [this](const QString& m) { messages << m; };
        window->launchUrl = [this](const QString& u) { launched << u; };
        window->Form_Load();
    }
    frmmain& w() { return *window; }

    QTemporaryDir dir;
    QString settings;
    QStringList messages;
    QStringList launched;
    std::unique_ptr<frmmain> window;
};

inline QByteArray bytesOf(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }
