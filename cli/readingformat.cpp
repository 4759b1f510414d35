// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/readingformat.h"

#include "psu/readfields.h"

namespace psuctl {

namespace {

// One field per read-back field, in read-map order, as front sees it.
QList<Field> readingFields(const psu::Reading& r, psu::Front front)
{
    // Fields keep the order of psu::kReadFields. The front picks the spelling of each value, so
    // the text line and the JSON object differ through FieldText alone.
    QList<Field> fields;
    for (const psu::ReadField& f : psu::kReadFields)
        fields.append({QString::fromLatin1(f.key), QString::fromStdString(psu::FieldText(r, f, front))});
    return fields;
}

}   // namespace

QByteArray ReadingLine(const psu::Reading& r) { return FieldsLine(readingFields(r, psu::Front::Text)); }

QByteArray ReadingJson(const psu::Reading& r, const QString& time)
{
    QList<Field> f;
    if (!time.isEmpty())
        f.append({QStringLiteral("time"), time, true});
    f.append(readingFields(r, psu::Front::Json));
    return FieldsJson(f);
}

QByteArray FieldsLine(const QList<Field>& fields)
{
    QByteArray out;
    for (const Field& f : fields) {
        // Empty out means that no field was written yet, so the blank goes between fields and none
        // leads the line.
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
        // out starts as "{", so a size above 1 means that a field is already there and needs a
        // comma after it.
        if (out.size() > 1)
            out += ',';
        // An unquoted value goes in byte for byte, so the caller must pass something that is valid
        // JSON by itself, such as 12.00 or true.
        out += JsonString(f.key) + ':' + (f.quoted ? JsonString(f.value) : f.value.toUtf8());
    }
    return out + '}';
}

QByteArray JsonString(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        // char may be signed: the first UTF-8 byte of "é", 0xC3, would be negative and pass the
        // test below 0x20. As unsigned it is 195 and is copied unchanged.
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

}   // namespace psuctl
