// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/readingformat.h"

namespace psuctl {

namespace {

// Builds psuctl's output text in two steps: a reading becomes an ordered list of fields, then
// FieldsLine or FieldsJson writes that list out. Both forms take the five numeric values from
// readingFields, so their keys, order and digits agree. The output state is appended separately
// because it reads on/off in one form and true/false in the other.
QString value(const psu::Reading& r, psu::ReadSlot slot) { return QString::fromStdString(psu::ValueText(r, slot)); }

QList<Field> readingFields(const psu::Reading& r)
{
    using psu::ReadSlot;
    return {{QStringLiteral("vin"), value(r, ReadSlot::InputVoltage)},
            {QStringLiteral("vout"), value(r, ReadSlot::OutputVoltage)},
            {QStringLiteral("iout"), value(r, ReadSlot::OutputCurrent)},
            {QStringLiteral("cc"), value(r, ReadSlot::CurrentSetpoint)},
            {QStringLiteral("cv"), value(r, ReadSlot::VoltageSetpoint)}};
}

} // namespace

QByteArray ReadingLine(const psu::Reading& r)
{
    QList<Field> f = readingFields(r);
    f.append({QStringLiteral("output"), r.outputOn() ? QStringLiteral("on") : QStringLiteral("off")});
    return FieldsLine(f);
}

QByteArray ReadingJson(const psu::Reading& r, const QString& time)
{
    QList<Field> f;
    if (!time.isEmpty())
        f.append({QStringLiteral("time"), time, true});
    f.append(readingFields(r));
    f.append({QStringLiteral("output"), r.outputOn() ? QStringLiteral("true") : QStringLiteral("false")});
    return FieldsJson(f);
}

QByteArray FieldsLine(const QList<Field>& fields)
{
    QByteArray out;
    for (const Field& f : fields) {
        if (!out.isEmpty())
            out += ' ';
        out += f.key.toUtf8() + '=' + f.value.toUtf8();
    }
    return out;
}

QByteArray FieldsJson(const QList<Field>& fields)
{
    QByteArray out = "{";
    for (const Field& f : fields) {
        // The opening brace is already one byte, so only a size above 1 means a field came before;
        // an empty list gives "{}".
        if (out.size() > 1)
            out += ',';
        out += JsonString(f.key) + ':' + (f.quoted ? JsonString(f.value) : f.value.toUtf8());
    }
    return out + '}';
}

QByteArray JsonString(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
        // test for control characters below; as unsigned they are 0x80 or more and are copied
        // unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            out += "\\u00" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

} // namespace psuctl
