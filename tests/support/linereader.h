// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' one line reader, for anything line-based that a test waits on
// (a socket, a program's stdout or stderr): blocking, with a deadline, no
// event loop needed. Qt only: the Windows tests use it too.
//
//   const QString answer = ReadLineWithin(socket, 5000);   // null on timeout
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QIODevice>
#include <QtCore/QString>

// True once device holds a whole line; false when the deadline passed first.
inline bool WaitForLine(QIODevice& device, const QDeadlineTimer& deadline)
{
    while (!device.canReadLine()) {
        if (deadline.hasExpired() || !device.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return device.canReadLine();
    }
    return true;
}

// The next line as it came, its LF included; a null array on timeout or close.
inline QByteArray ReadRawLineWithin(QIODevice& device, int timeoutMs)
{
    if (!WaitForLine(device, QDeadlineTimer(timeoutMs)))
        return {};
    return device.readLine();
}

// The next line without its LF (UTF-8); a null string on timeout or close.
inline QString ReadLineWithin(QIODevice& device, int timeoutMs)
{
    QByteArray line = ReadRawLineWithin(device, timeoutMs);
    if (line.isNull())
        return {};
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromUtf8(line);
}
