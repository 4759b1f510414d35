// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' text on standard output and standard error, UTF-8 in our
// hands, in the terms of whatever is at the other end: on Windows a console
// gets it as UTF-16 through WriteConsoleW (so 串口不存在！ shows as such
// whatever the console's code page), a pipe or a file gets the UTF-8 bytes
// (so `psuctl.exe read > out.txt` holds UTF-8); elsewhere every stream gets
// the bytes. Used by psuctl (console.h) and by psu-panel's command line.
#pragma once

#include <QByteArray>

namespace consoletext {

enum class Stream { Out, Err };

// Writes all of text. 0 when done, else the system's error: errno, or
// GetLastError() on Windows (ERROR_INVALID_HANDLE for a missing stream).
int Write(Stream stream, const QByteArray& text);

}   // namespace consoletext
