// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: psu-sim's time-stamped request log (--log-times) and the
// frames a sequence sends, as hex texts the log compares with.
#pragma once

#include "tests/support/crc16.h"
#include "tests/support/simprocess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace timedlog {

inline QString hex(const QByteArray& b) { return QString::fromLatin1(b.toHex(' ').toUpper()); }
inline QString frame(const char* hexBody) { return hex(testcrc::WithCrc(QByteArray::fromHex(hexBody))); }
// The setpoint write to address 1 (hundredths of an ampere and a volt).
inline QString setpoints(int cc, int cv)
{
    QByteArray b = QByteArray::fromHex("01100000000204");
    b.append(char(cc >> 8)).append(char(cc & 0xFF)).append(char(cv >> 8)).append(char(cv & 0xFF));
    return hex(testcrc::WithCrc(b));
}
inline const QString kRead = frame("010300000006");
inline const QString kOn = frame("010600020001");
inline const QString kOff = frame("010600020000");

struct Logged {
    double seconds;   // CLOCK_MONOTONIC
    QString frame;
};

// "1263.116572 01 10 ..." lines of psu-sim --log-times.
inline QList<Logged> timedLog(const SimProcess& sim)
{
    QList<Logged> out;
    for (const QString& line : sim.requestLog()) {
        const qsizetype space = line.indexOf(u' ');
        out.append({line.left(space).toDouble(), line.mid(space + 1)});
    }
    return out;
}

// Every frame but the reads.
inline QStringList writesOf(const QList<Logged>& log)
{
    QStringList w;
    for (const Logged& l : log)
        if (l.frame != kRead)
            w.append(l.frame);
    return w;
}

}   // namespace timedlog
