// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/linesettings.h"

#include <QStringList>

namespace comlink {

// Converts between the four-field settings text and its parts. Parsing checks baud, parity, data
// bits and stop bits in that order and stops at the first bad field, so why names one problem. On
// success why is left untouched, so success must be read from the returned optional.
std::optional<LineSettings> ParseLineSettings(const QString& text, QString* why)
{
    auto refuse = [&](const QString& reason) -> std::optional<LineSettings> {
        if (why)
            *why = QStringLiteral("settings \"%1\": %2").arg(text, reason);
        return std::nullopt;
    };
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return refuse(QStringLiteral("expected baud,parity,data bits,stop bits"));

    LineSettings s;
    const QString baud = fields[0].trimmed();
    // At most nine digits: 999999999 still fits a 32-bit int, so the loop below cannot overflow.
    if (baud.isEmpty() || baud.size() > 9)
        return refuse(QStringLiteral("baud rate is not a number"));
    int value = 0;
    for (QChar c : baud) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return refuse(QStringLiteral("baud rate is not a number"));
        value = value * 10 + (c.unicode() - u'0');
    }
    // Signs were already refused as non-digits, so this catches only zeros such as "0" or "000".
    if (value <= 0)
        return refuse(QStringLiteral("baud rate must be greater than 0"));
    s.baud = value;

    const QString parity = fields[1].trimmed().toUpper();
    // The size test comes first because parity[0] needs a character to exist.
    if (parity.size() != 1 || !QStringLiteral("NOEMS").contains(parity[0]))
        return refuse(QStringLiteral("parity must be N, O, E, M or S"));
    s.parity = static_cast<char>(parity[0].unicode());

    const QString data = fields[2].trimmed();
    if (data.size() != 1 || data[0].unicode() < u'5' || data[0].unicode() > u'8')
        return refuse(QStringLiteral("data bits must be 5 to 8"));
    s.dataBits = data[0].unicode() - u'0';

    const QString stop = fields[3].trimmed();
    if (stop == u"1")
        s.stopBits = LineSettings::Stop::One;
    else if (stop == u"1.5")
        s.stopBits = LineSettings::Stop::OneAndHalf;
    else if (stop == u"2")
        s.stopBits = LineSettings::Stop::Two;
    else
        return refuse(QStringLiteral("stop bits must be 1, 1.5 or 2"));
    return s;
}

QString JoinCommSettings(const QString& baud, const QString& parity, const QString& dataBits, const QString& stopBits)
{
    // Nothing is checked here; a comma inside an argument would add a field, which
    // ParseLineSettings refuses.
    return QStringList{baud, parity, dataBits, stopBits}.join(QLatin1Char(','));
}

}   // namespace comlink
