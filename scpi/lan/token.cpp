// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/token.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

namespace lan {

namespace {

// Keeps one random secret in a small file and gives the same value at each start. The folder comes
// from the environment or the platform's default; loadOrCreate() builds the file path from it and
// reuses the stored text if its form and its permissions pass. Otherwise it draws a new value and
// replaces the file, which makes the old value useless to whoever still holds it. On failure the
// caller gets nothing, and the reason is left in why_.
constexpr char kFileName[] = "http-token";
// Bounds the read: a longer file is cut here and then fails the length test unless what is left
// trims to 64 characters.
constexpr qint64 kMaxFileBytes = 256;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner;

// Accepts exactly 64 lower-case hex digits, the form toHex() writes; upper case is refused.
bool wellFormed(const QByteArray& t)
{
    if (t.size() != 2 * TokenStore::kTokenBytes)
        return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}   // namespace

QString TokenStore::defaultDirectory()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/psuctl");
#else
    const QByteArray systemd = qgetenv("STATE_DIRECTORY");
    // systemd separates several state directories with colons; "/var/lib/a:/var/lib/b" gives
    // "/var/lib/a".
    if (!systemd.isEmpty())
        return QFile::decodeName(systemd.split(':').front());
    const QByteArray xdg = qgetenv("XDG_STATE_HOME");
    // A relative path is ignored and the home folder is used instead.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(xdg)))
        return QFile::decodeName(xdg) + QStringLiteral("/psuctl");
    return QDir::homePath() + QStringLiteral("/.local/state/psuctl");
#endif
}

TokenStore::TokenStore(QString directory) : directory_(std::move(directory)) {}

QString TokenStore::path() const { return directory_ + u'/' + QLatin1String(kFileName); }

std::optional<QString> TokenStore::loadOrCreate()
{
    QFile existing(path());
    if (existing.exists()) {
        // A file that exists but cannot be opened is an error, not a cause to make a new token.
        if (!existing.open(QIODevice::ReadOnly)) {
            why_ = QStringLiteral("cannot read %1: %2").arg(path(), existing.errorString());
            return std::nullopt;
        }
        const QByteArray t = existing.read(kMaxFileBytes).trimmed();
#ifdef Q_OS_WIN
        const bool private_ = true;   // the user's own profile folder, private by its ACL (no mode bits to check)
#else
        // Guard: a token others may read is no secret: it is made again.
        const bool private_ = (existing.permissions()
                               & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                  | QFileDevice::WriteOther))
            == 0;
#endif
        if (wellFormed(t) && private_)
            return QString::fromLatin1(t);
    }
    if (!QDir().mkpath(directory_)) {
        why_ = QStringLiteral("cannot make the folder %1").arg(directory_);
        return std::nullopt;
    }
#ifndef Q_OS_WIN
    // Also narrows a folder that existed before.
    QFile::setPermissions(directory_, kOwnerFolder);
#endif
    QByteArray raw(kTokenBytes, '\0');
    // The generator fills 32-bit words: 32 bytes are 8 of them.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), kTokenBytes / int(sizeof(quint32)));
    const QByteArray token = raw.toHex();
    // QSaveFile writes to a temporary file and renames it at commit(), so a failed write leaves
    // the old file in place.
    QSaveFile f(path());
    bool ok = f.open(QIODevice::WriteOnly);
#ifndef Q_OS_WIN
    ok = ok && f.setPermissions(kOwnerOnly);   // the file is private before the token is in it
#endif
    if (!ok || f.write(token + '\n') < 0 || !f.commit()) {
        why_ = QStringLiteral("cannot write %1: %2").arg(path(), f.errorString());
        return std::nullopt;
    }
#ifndef Q_OS_WIN
    QFile::setPermissions(path(), kOwnerOnly);
#endif
    return QString::fromLatin1(token);
}

}   // namespace lan
