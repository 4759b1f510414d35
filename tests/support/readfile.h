// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' one file reader: the whole file as bytes; empty for a file that
// is not there, "<unreadable>" for one that is there but cannot be read (a
// folder, a file without read permission), so neither passes for the other.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        return f.readAll();
    return QFileInfo::exists(path) ? QByteArray("<unreadable>") : QByteArray();
}
