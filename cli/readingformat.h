// SPDX-License-Identifier: GPL-3.0-or-later
// What psuctl prints for a reading and for the values it sent: one
// "key=value" line, or one JSON object. Pure functions, "." always.
#pragma once

#include "psu/reading.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace psuctl {

// The values of a reading, one per read-back field (psu::kReadFields: its
// key, its text spelling), as the window shows them but without units:
// "vin=24.00 vout=12.00 iout=0.50 cc=1.00 cv=12.00 output=on"
QByteArray ReadingLine(const psu::Reading& r);
// {"vin":24.00,"vout":12.00,"iout":0.50,"cc":1.00,"cv":12.00,"output":true}
// With a time, it comes first: {"time":"...","vin":...}.
QByteArray ReadingJson(const psu::Reading& r, const QString& time = {});

// Fields in order: a value is written as it is (a number, true/false) unless
// quoted is set, when it becomes a JSON string.
struct Field {
    QString key;
    QString value;
    bool quoted = false;
};
// "key=value key=value" (values never quoted)
QByteArray FieldsLine(const QList<Field>& fields);
// {"key":value,...}
QByteArray FieldsJson(const QList<Field>& fields);

// A JSON string literal with its quotes; UTF-8, control characters escaped.
QByteArray JsonString(const QString& text);

}   // namespace psuctl
