// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/errors.h"

namespace scpi {

// Turns a code and an optional detail into one queue entry: table text, a semicolon, the cleaned
// detail, then quoting over the whole.
const char* ErrorText(int code)
{
    switch (code) {
#define PSU_SCPI_ERROR_CASE(name, code, text)                                                                          \
    case err::name: return text;
        PSU_SCPI_ERRORS(PSU_SCPI_ERROR_CASE)
#undef PSU_SCPI_ERROR_CASE
    default: return "Error";
    }
}

std::string FormatError(int code, std::string_view detail)
{
    std::string text = std::string(ErrorText(code));
    if (!detail.empty()) {
        text.push_back(';');
        std::size_t n = 0;
        for (char c : detail) {
            // A detail of exactly 100 characters stays whole; the 101st brings the dots.
            if (n++ == kMaxDetail) {
                text += "...";
                break;
            }
            // Unsigned, so bytes from 0x80 up fail the range test by value, whatever char's sign.
            const auto u = static_cast<unsigned char>(c);
            text.push_back(u >= 0x20 && u < 0x7F ? c : '?');
        }
    }
    std::string out = std::to_string(code) + ",\"";
    for (char c : text) {
        out.push_back(c);
        if (c == '"')
            out.push_back('"');
    }
    out.push_back('"');
    return out;
}

}   // namespace scpi
