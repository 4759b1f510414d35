// SPDX-License-Identifier: GPL-3.0-or-later
// com.txt, the two-line settings file: line 1 the port number, line 2 the
// baud-rate text. It lives in the working directory, or in the folder the
// panel's command line names (the desktop menu's entry names the per-user one).
#pragma once

#include <QString>
#include <optional>

namespace files {

constexpr const char* kSettingsFileName = "com.txt";
constexpr const char* kDefaultBaud = "9600";

struct ComFileLines {
    std::optional<QString> line1;   // without its line end; empty when missing
    std::optional<QString> line2;
};

// Reads at most the first two lines (CR LF or LF ends). A missing or
// unreadable file gives two empty optionals; a huge or binary file is read
// only as far as two lines within a bounded number of bytes. Only a regular
// file (or a link to one) is read: a directory, device, FIFO or socket is
// never opened for reading and counts as missing, so none can hang start-up.
ComFileLines ReadComFile(const QString& path);

// Combo1 position for line 1: the number at its start minus 1, rounded half to
// even; -1 when the line gives no number. Positions outside the list are the
// caller's to refuse.
int PortPositionFromLine(const QString& line1);

// Writes "port\r\nbaud\r\n" to a new file beside path and renames it over path,
// so the old settings survive a failed save. Where the folder takes no new
// file but the file itself is writable, the file is written in place. Only a
// regular file (a link to one is followed) is replaced, or a new one made: a
// path that is or leads to a directory, device, FIFO or socket is left as it
// is. False, with the reason (without the path), on failure.
bool WriteComFile(const QString& path, int portNumber, const QString& baud, QString* error = nullptr);

// The per-user folder that keeps com.txt when the panel is started from the
// desktop menu (psu-panel --user-settings). On Linux
// $XDG_CONFIG_HOME/psu-panel (~/.config/psu-panel), which holds devices.conf
// too. Each platform's place is chosen here and nowhere else.
QString UserSettingsDir();

// com.txt in dir; the working directory's "com.txt" for an empty dir.
QString SettingsFileIn(const QString& dir);

// The operator's message for a save that failed: the file and the reason.
QString SaveFailedMessage(const QString& path, const QString& reason);

}   // namespace files
