// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: "01 03 00 00" <-> bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> hexBytes(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

inline QByteArray bytesOf(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

// The transcript form: each byte as two uppercase digits and a space.
inline std::string transcriptOf(const char* hex)
{
    std::string out;
    for (std::uint8_t b : hexBytes(hex)) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}
