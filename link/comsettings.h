// com.txt, the two-line settings file in the working directory: line 1 the
// port number, line 2 the baud-rate text.
#pragma once

#include <QString>
#include <optional>

namespace comlink {

constexpr const char* kSettingsFileName = "com.txt";
constexpr const char* kDefaultBaud = "9600";

struct ComFileLines {
    std::optional<QString> line1;   // without its line end; empty when missing
    std::optional<QString> line2;
};

// Reads at most the first two lines (CR LF or LF ends). A missing or
// unreadable file gives two empty optionals; a huge or binary file is read
// only as far as two lines within a bounded number of bytes.
ComFileLines ReadComFile(const QString& path);

// Combo1 position for line 1: the number at its start minus 1, rounded half to
// even; -1 when the line gives no number. Positions outside the list are the
// caller's to refuse.
int PortPositionFromLine(const QString& line1);

// Writes "port\r\nbaud\r\n" to a new file beside path and renames it over path,
// so the old settings survive a failed save. False, with a reason, on failure.
bool WriteComFile(const QString& path, int portNumber, const QString& baud, QString* error = nullptr);

} // namespace comlink
