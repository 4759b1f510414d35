// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/windowtext.h"

// Maps a parity caption to its line-settings letter by exact comparison, so changed caption text
// yields an empty string.
QString ParityLetterFor(const QString& parityText)
{
    if (parityText == kParityNone)
        return QStringLiteral("N");
    if (parityText == kParityOdd)
        return QStringLiteral("O");
    if (parityText == kParityEven)
        return QStringLiteral("E");
    return {};
}
