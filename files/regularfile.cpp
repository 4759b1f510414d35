// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

// Links followed at most, as the kernel does (ELOOP after 40).
constexpr int kMaxLinkHops = 40;

#ifdef Q_OS_UNIX
FileKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}
#endif

// Where a new file of this name would be made: links followed (a dangling
// one too), the folder resolved.
QString Destination(const QString& path)
{
    QString p = QFileInfo(path).absoluteFilePath();
    // The hop limit ends the walk on links that point at each other. A path that is no link leaves
    // at the first pass.
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        const QFileInfo info(p);
        if (!info.isSymLink())
            break;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            break;
        p = target;
    }
    const QFileInfo info(p);
    const QString folder = info.absoluteDir().canonicalPath();
    // canonicalPath() is empty when the folder does not exist, so the unresolved absolute folder
    // stands in. cleanPath also mends the root folder's case: "/" + "/" + "com.txt" becomes
    // "/com.txt".
    return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName());
}

}   // namespace

// stat follows links, so a link to a regular file is Regular and a dangling one Missing. Every
// other stat failure, such as a folder that may not be searched, counts as Missing too.
FileKind KindAt(const QString& path)
{
    if (path.isEmpty())
        return FileKind::Missing;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileKind::Missing;
    return KindOf(st.st_mode);
#else
    const QFileInfo info(path);
    if (!info.exists())
        return FileKind::Missing;
    if (info.isDir())
        return FileKind::Directory;
    return info.isFile() ? FileKind::Regular : FileKind::Other;
#endif
}

// bytes is set only when the read succeeded. A path that is not a regular file comes back with its
// kind alone; a failed open or read keeps kind Regular and fills error.
FileRead ReadRegularFile(const QString& path, qint64 maxBytes)
{
    FileRead r;
    r.kind = KindAt(path);
    if (r.kind != FileKind::Regular)
        return r;
    QFile file;
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps this open from waiting for a writer if a FIFO replaced the file after
    // KindAt.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.error = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {   // put there since it was looked at
        r.kind = KindOf(st.st_mode);
        ::close(fd);
        return r;
    }
    // The whole file's size, which may exceed maxBytes, so a caller can tell that bytes is only
    // the beginning.
    r.size = qint64(st.st_size);
    // From a successful open on, file owns fd and closes it on return; before that each early
    // return closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        r.error = file.errorString();
        return r;
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = file.errorString();
        return r;
    }
    r.size = file.size();
#endif
    QByteArray bytes = file.read(maxBytes);
    // An empty array alone could be an empty file or a failed read; only error() tells them apart.
    if (file.error() != QFileDevice::NoError) {
        r.error = file.errorString();
        return r;
    }
    r.bytes = std::move(bytes);
    return r;
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    struct stat sa {
    }, sb{};
    const bool hasA = ::stat(QFile::encodeName(a).constData(), &sa) == 0;
    const bool hasB = ::stat(QFile::encodeName(b).constData(), &sb) == 0;
    // Device and inode together identify the file, so links, hard links and different spellings
    // all match.
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;
    // Neither file can be reached, so compare where each would be created: "com.txt" and
    // "./com.txt" give the same place.
    return Destination(a) == Destination(b);
#else
    const QFileInfo ia(a), ib(b);
    if (ia.exists() && ib.exists())
        return ia.canonicalFilePath().compare(ib.canonicalFilePath(), Qt::CaseInsensitive) == 0;
    if (ia.exists() != ib.exists())
        return false;
    return Destination(a).compare(Destination(b), Qt::CaseInsensitive) == 0;
#endif
}

}   // namespace files
