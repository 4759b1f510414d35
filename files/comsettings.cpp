// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/comsettings.h"

#include "files/regularfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <climits>
#include <cmath>

namespace files {

namespace {

// Two lines of digits need a few bytes; whatever lies beyond this is never
// looked at, so a huge or binary file costs one bounded read.
constexpr qint64 kReadCap = 4096;

// One line from data starting at pos, without its line end (LF or CR LF).
// Nothing when pos is already past the data.
std::optional<QString> TakeLine(const QByteArray& data, qsizetype& pos)
{
    if (pos >= data.size())
        return std::nullopt;
    qsizetype end = data.indexOf('\n', pos);
    qsizetype next = end < 0 ? data.size() : end + 1;
    if (end < 0)
        end = data.size();
    qsizetype len = end - pos;
    if (len > 0 && data.at(pos + len - 1) == '\r')
        --len;
    // Single-byte text: each byte stands for one character, whatever it is.
    QString line = QString::fromLatin1(data.constData() + pos, len);
    pos = next;
    return line;
}

// What stands at path (links followed) when it exists and is no regular
// file, in a reason's words; empty otherwise.
QString SpecialFileAt(const QString& path)
{
    switch (KindAt(path)) {
    case FileKind::Missing:
    case FileKind::Regular: return {};
    case FileKind::Directory: return QStringLiteral("a directory");
    case FileKind::Device: return QStringLiteral("a device");
    case FileKind::Fifo: return QStringLiteral("a FIFO");
    case FileKind::Socket: return QStringLiteral("a socket");
    case FileKind::Other: break;
    }
    return QStringLiteral("not a regular file");
}

}   // namespace

ComFileLines ReadComFile(const QString& path)
{
    // A FIFO would block the open or the read for ever, and opening a device
    // may act on it: only a regular file is opened, and checked again once open.
    const FileRead read = ReadRegularFile(path, kReadCap);
    if (!read.bytes)
        return {};
    const QByteArray& data = *read.bytes;
    qsizetype pos = 0;
    ComFileLines lines;
    lines.line1 = TakeLine(data, pos);
    if (lines.line1)
        lines.line2 = TakeLine(data, pos);
    return lines;
}

int PortPositionFromLine(const QString& line1)
{
    // The number at the start of the line, read the way a classic Val() does:
    // leading blanks, an optional sign, digits, an optional fraction. No
    // number at all counts as 0.
    qsizetype i = 0;
    const qsizetype n = line1.size();
    while (i < n && (line1[i] == u' ' || line1[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < n && (line1[i] == u'+' || line1[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && line1[i] >= u'0' && line1[i] <= u'9') {
        ++i;
        ++digits;
    }
    if (i < n && line1[i] == u'.') {
        ++i;
        while (i < n && line1[i] >= u'0' && line1[i] <= u'9') {
            ++i;
            ++digits;
        }
    }
    double value = 0.0;
    if (digits > 0) {
        // QString::toDouble reads "." as the decimal point in every locale.
        bool ok = false;
        value = line1.mid(start, i - start).toDouble(&ok);
        if (!ok || std::isnan(value))
            value = 0.0;
    }
    // Position n - 1, halves to even (the default rounding mode).
    const double position = std::nearbyint(value - 1.0);
    if (position < double(INT_MIN))
        return INT_MIN;
    if (position > double(INT_MAX))
        return INT_MAX;
    return int(position);
}

bool WriteComFile(const QString& path, int portNumber, const QString& baud, QString* error)
{
    // A rename over a device node, FIFO or socket would destroy it (as root,
    // a com.txt linked to /dev/ttyUSB0 would take the adapter's node away).
    if (const QString kind = SpecialFileAt(path); !kind.isEmpty()) {
        if (error)
            *error = QStringLiteral("it is %1, not a regular file; left as it is").arg(kind);
        return false;
    }
    // QSaveFile writes a temporary file beside path and renames it over path
    // on commit, so a failed save leaves the old settings as they were. Where
    // the folder takes no new file (EACCES), it writes the file in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    auto fail = [&](const QString& what) {
        if (error)
            *error = what.isEmpty() ? file.errorString() : QStringLiteral("%1: %2").arg(what, file.errorString());
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail({});
    QByteArray content = QByteArray::number(portNumber);
    content += "\r\n";
    content += baud.toLatin1();
    content += "\r\n";
    if (file.write(content) != content.size())
        return fail({});
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot replace the file: %1").arg(file.errorString());
        return false;
    }
    return true;
}

QString UserSettingsDir()
{
#ifdef Q_OS_WIN
    // %APPDATA%\psu-panel (the user's roaming application data), whichever
    // program asks.
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = appData.isEmpty() ? QDir::homePath() + QStringLiteral("/AppData/Roaming")
                                           : QDir::fromNativeSeparators(appData);
    return QDir(base).filePath(QStringLiteral("psu-panel"));
#else
    // $XDG_CONFIG_HOME/psu-panel (~/.config/psu-panel), where devices.conf is too.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .absoluteFilePath(QStringLiteral("psu-panel"));
#endif
}

QString SettingsFileIn(const QString& dir)
{
    if (dir.isEmpty())
        return QString::fromLatin1(kSettingsFileName);
    return QDir(dir).filePath(QString::fromLatin1(kSettingsFileName));
}

QString SaveFailedMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("设置未能保存到 %1\n%2").arg(QFileInfo(path).absoluteFilePath(), reason);
}

}   // namespace files
