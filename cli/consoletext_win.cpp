// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: a console handle (GetConsoleMode answers) takes UTF-16 through
// WriteConsoleW; anything else (a pipe, a file, NUL) takes the UTF-8 bytes
// through WriteFile, unchanged (no CRLF added, no code page applied).
#include "cli/consoletext.h"

#include <QString>

#include <algorithm>
#include <string>

#include <windows.h>

namespace consoletext {

namespace {

constexpr DWORD kConsoleChunk = 8192;   // characters per WriteConsoleW call

}   // namespace

int Write(Stream stream, const QByteArray& text)
{
    const HANDLE h = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        const std::wstring wide = QString::fromUtf8(text).toStdWString();
        const wchar_t* p = wide.data();
        auto left = DWORD(wide.size());
        while (left > 0) {
            DWORD chunk = std::min(left, kConsoleChunk);
            if (chunk < left && IS_HIGH_SURROGATE(p[chunk - 1]))
                --chunk;   // a character's two halves go together
            DWORD n = 0;
            if (!WriteConsoleW(h, p, chunk, &n, nullptr))
                return int(GetLastError());
            if (n == 0)
                return ERROR_WRITE_FAULT;
            p += n;
            left -= n;
        }
        return 0;
    }
    const char* p = text.constData();
    auto left = DWORD(text.size());
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(h, p, left, &n, nullptr))
            return int(GetLastError());
        p += n;
        left -= n;
    }
    return 0;
}

}   // namespace consoletext
