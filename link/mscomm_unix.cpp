// SPDX-License-Identifier: GPL-3.0-or-later
// The Unix part of MSComm: looking at a device before Qt opens it.
#include "link/mscomm_p.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace comlink::platform {

namespace {

// A bare name ("ttyACM0") stands for a device under /dev, as Qt reads it.
QString SystemPath(const QString& device)
{
    return device.startsWith(u'/') || device.startsWith(u"./") || device.startsWith(u"../")
        ? device
        : QStringLiteral("/dev/") + device;
}

// Serial programs, Qt among them, hold a port through a lock file
// LCK..<name> (name relative to /dev, "/" as "_") whose first line is the
// holder's process id. Returns that id when a live process holds the lock.
qint64 LiveLockHolder(const QString& path)
{
    QString name = path.startsWith(u"/dev/") ? path.mid(5) : path;
    name.replace(u'/', u'_');
    static const QStringList dirs = {
        QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
    };
    QStringList all = dirs;
    all << QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    for (const QString& dir : all) {
        QFile f(dir + QStringLiteral("/LCK..") + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray head = f.read(64);
        bool ok = false;
        const qint64 pid = head.left(head.indexOf('\n')).trimmed().toLongLong(&ok);
        if (!ok || pid <= 0 || pid > 0x7fffffff)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            return pid;
    }
    return 0;
}

}   // namespace

DeviceLook::DeviceLook(const QString& device) : path_(SystemPath(device))
{
    facts.looked = true;
    const QByteArray path = QFile::encodeName(path_);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        facts.statErrno = errno;
        return;
    }
    facts.characterDevice = S_ISCHR(st.st_mode);
    if (!facts.characterDevice)
        return;
    fd_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        facts.openErrno = errno;
        return;
    }
    facts.terminal = ::isatty(fd_) == 1;
    if (!facts.terminal)
        return;
#ifdef TIOCGEXCL
    // Qt sets TIOCEXCL on every port it opens, so this is asked before Qt's open.
    int exclusive = 0;
    if (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0)
        facts.heldExclusively = exclusive != 0;
#endif
}

DeviceLook::~DeviceLook()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void DeviceLook::afterQtFailure(const QSerialPort& port)
{
    facts.qtOpenFailed = true;
    facts.qtError = port.error();
    facts.qtText = port.errorString();
    facts.lockHolder = LiveLockHolder(path_);
}

QString UnsupportedSettings(const LineSettings& line)
{
    if (line.stopBits == LineSettings::Stop::OneAndHalf)
        return QStringLiteral("1.5 stop bits are not supported here");
    return {};
}

bool DriverTakesBytesNow(qintptr handle)
{
    pollfd p{static_cast<int>(handle), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

bool DiscardDriverInput(qintptr handle) { return ::tcflush(static_cast<int>(handle), TCIFLUSH) == 0; }

}   // namespace comlink::platform
