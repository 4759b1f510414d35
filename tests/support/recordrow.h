// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a record row of an accepted read, as the window writes it
// (2026-12-22 14:03:07.123 at UTC+08:00 unless told otherwise).
#pragma once

#include "files/recordfile.h"
#include "psu/requests.h"

#include <QDateTime>
#include <QTimeZone>

inline QDateTime sampleTime(int offsetSeconds = 8 * 3600)
{
    return QDateTime(QDate(2026, 12, 22), QTime(14, 3, 7, 123), QTimeZone(offsetSeconds));
}

inline files::RecordRow readRow()
{
    files::RecordRow row;
    row.time = sampleTime();
    row.request = psu::RequestKind::Read;
    row.slave = 1;
    row.accepted = true;
    row[psu::ReadSlot::InputVoltage] = "24.00";
    row[psu::ReadSlot::OutputVoltage] = "12.00";
    row[psu::ReadSlot::OutputCurrent] = "0.50";
    row[psu::ReadSlot::CurrentSetpoint] = "1.00";
    row[psu::ReadSlot::VoltageSetpoint] = "12.00";
    row[psu::ReadSlot::OutputState] = "ON";
    row.sent = "01 03 00 00 00 06 C5 C8";
    row.received = "01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63";
    return row;
}
