// SPDX-License-Identifier: GPL-3.0-or-later
// Special files for tests of the settings file: FIFOs, folders, sockets,
// device nodes and links to them, made inside a test's own temporary folder
// (never in /dev), and a child process to run what might hang or must run
// as another user.
//
//   const QString why = MakeSpecial(dir.filePath("com.txt"), "link to device");
//   if (!why.isEmpty()) QSKIP(qPrintable(why));
//   QCOMPARE(TypeAt(path), QStringLiteral("link -> ") + path + ".target");
//   QCOMPARE(InChild([&] { return ReadSomething(path) ? 0 : 1; }), 0);   // -1: it hung
#pragma once

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtTest/QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

inline QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// The type of what stands at path, the link itself not followed: "file",
// "dir", "chr 1,3", "fifo", "socket", "link -> target" or "missing".
inline QString TypeAt(const QString& path)
{
    struct stat st {};
    if (::lstat(Native(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link -> ") + QFile::symLinkTarget(path);
    if (S_ISREG(st.st_mode))
        return QStringLiteral("file");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("dir");
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("chr %1,%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("socket");
    return QStringLiteral("other");
}

// Makes what a row names at path: "fifo", "dir", "socket", "device" (a
// character node with /dev/null's numbers, made here, never in /dev), or
// "link to X" (X made beside it as path + ".target"). Empty on success,
// else why it could not be made.
inline QString MakeSpecial(const QString& path, const QString& what)
{
    if (what.startsWith(QStringLiteral("link to "))) {
        const QString target = path + QStringLiteral(".target");
        const QString why = MakeSpecial(target, what.mid(8));
        if (!why.isEmpty())
            return why;
        return QFile::link(target, path) ? QString() : QStringLiteral("symlink failed");
    }
    const QByteArray p = Native(path);
    if (what == QStringLiteral("fifo"))
        return ::mkfifo(p.constData(), 0644) == 0 ? QString() : QStringLiteral("mkfifo: %1").arg(strerror(errno));
    if (what == QStringLiteral("dir"))
        return ::mkdir(p.constData(), 0755) == 0 ? QString() : QStringLiteral("mkdir: %1").arg(strerror(errno));
    if (what == QStringLiteral("device"))
        return ::mknod(p.constData(), S_IFCHR | 0644, makedev(1, 3)) == 0
            ? QString()
            : QStringLiteral("mknod: %1").arg(strerror(errno));
    if (what == QStringLiteral("socket")) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (size_t(p.size()) >= sizeof addr.sun_path)
            return QStringLiteral("socket path too long");
        memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound ? QString() : QStringLiteral("bind: %1").arg(strerror(errno));
    }
    return QStringLiteral("unknown kind ") + what;
}

// Runs job in a child process and waits for it at most timeoutMs. The
// child's exit code, or -1 when it had to be stopped (it hung) or crashed.
template <class Job>
int InChild(Job job, int timeoutMs = 5000)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -2;
    if (child == 0)
        ::_exit(job());
    QDeadlineTimer deadline(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QTest::qWait(5);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
