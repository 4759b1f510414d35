// SPDX-License-Identifier: GPL-3.0-or-later
// Files in places the user controls (com.txt, devices.conf, the record file):
// what stands at a path, a bounded read that never opens anything but a
// regular file, and whether two names lead to one file. A FIFO would block an
// open or a read for ever, and opening a device may act on it.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace files {

enum class FileKind { Missing, Regular, Directory, Device, Fifo, Socket, Other };

// What stands at path, links followed; Missing when nothing does (a dangling
// link included) or it cannot be looked at.
FileKind KindAt(const QString& path);

struct FileRead {
    FileKind kind = FileKind::Missing;   // as found when opening
    std::optional<QByteArray> bytes;     // the first bytes, when a regular file was read
    qint64 size = -1;                    // the whole file's size then
    QString error;                       // why a regular file could not be opened or read
};

// Reads at most maxBytes of path when it is a regular file (links followed).
// Anything else is never opened; the file is opened non-blocking and looked
// at again once open, so a FIFO put there meanwhile blocks nothing either.
FileRead ReadRegularFile(const QString& path, qint64 maxBytes);

// Whether a and b name one file: the same file when both exist (relative
// names, links and hard links alike), else the same place once links and the
// folder are resolved (a name that a new file would take).
bool SameFile(const QString& a, const QString& b);

}   // namespace files
