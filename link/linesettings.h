// SPDX-License-Identifier: GPL-3.0-or-later
// The line settings text "baud,parity,data bits,stop bits" ("9600,N,8,1"):
// composed from the window's selectors, and parsed for the serial control.
#pragma once

#include <QString>
#include <optional>

namespace comlink {

struct LineSettings {
    enum class Stop { One, OneAndHalf, Two };
    int baud = 9600;
    char parity = 'N';   // N, O, E, M or S
    int dataBits = 8;    // 5..8
    Stop stopBits = Stop::One;
};

// Baud: decimal digits only, greater than 0. Parity letter in either case.
// Blanks around a field are ignored. Empty, with a reason in why, otherwise.
std::optional<LineSettings> ParseLineSettings(const QString& text, QString* why = nullptr);

// baud,parity,data,stop joined by "," with no blanks: "9600,N,8,1".
QString JoinCommSettings(const QString& baud, const QString& parity, const QString& dataBits, const QString& stopBits);

}   // namespace comlink
