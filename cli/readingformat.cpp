// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/readingformat.h"

namespace psuctl {

namespace {

// "24.00V" -> "24.00": the window's text without its unit.
std::optional<QString> withoutUnit(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    QString s = QString::fromStdString(*text);
    if (s.endsWith(u'V') || s.endsWith(u'A'))
        s.chop(1);
    return s;
}

QList<Field> readingFields(const Reading& r)
{
    return {{QStringLiteral("vin"), r.vin},   {QStringLiteral("vout"), r.vout},
            {QStringLiteral("iout"), r.iout}, {QStringLiteral("cc"), r.cc},
            {QStringLiteral("cv"), r.cv}};
}

} // namespace

std::optional<Reading> ReadingFrom(const protocol::ReadingTexts& texts)
{
    Reading r;
    const auto vin = withoutUnit(texts.measured[0]);
    const auto vout = withoutUnit(texts.measured[1]);
    const auto iout = withoutUnit(texts.measured[2]);
    if (!vin || !vout || !iout || !texts.currentSetpoint || !texts.voltageSetpoint || !texts.outputCaption)
        return std::nullopt;
    r.vin = *vin;
    r.vout = *vout;
    r.iout = *iout;
    r.cc = QString::fromStdString(*texts.currentSetpoint);
    r.cv = QString::fromStdString(*texts.voltageSetpoint);
    r.output = *texts.outputCaption == "ON";
    return r;
}

QByteArray ReadingLine(const Reading& r)
{
    QList<Field> f = readingFields(r);
    f.append({QStringLiteral("output"), r.output ? QStringLiteral("on") : QStringLiteral("off")});
    return FieldsLine(f);
}

QByteArray ReadingJson(const Reading& r, const QString& time)
{
    QList<Field> f;
    if (!time.isEmpty())
        f.append({QStringLiteral("time"), time, true});
    f.append(readingFields(r));
    f.append({QStringLiteral("output"), r.output ? QStringLiteral("true") : QStringLiteral("false")});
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
