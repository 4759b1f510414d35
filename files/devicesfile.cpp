// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/devicesfile.h"

#include "files/comsettings.h"
#include "files/regularfile.h"
#include "psu/module.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <string>
#include <utility>

namespace files {

namespace {

// The same file for every program of the project (psu-panel, psuctl),
// whatever the application's own name is.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("psu-panel"),
                     QStringLiteral("devices"));
}

QString Key(int port) { return QStringLiteral("devices/COM%1").arg(port); }

bool InRange(int port) { return port >= psu::kFirstPort && port <= psu::kLastPort; }

#ifndef Q_OS_WIN
// Nine short lines; anything this big is no file the dialog wrote.
constexpr qint64 kAssignmentFileCap = 64 * 1024;
constexpr char kSection[] = "devices";
// Beyond any code point: what follows is no part of the escape.
constexpr int kMaxHexDigits = 6;

// Why the file cannot be read, in a warning's words; empty when it can
// (a missing file included: no assignment yet).
QString Unusable(const FileRead& read)
{
    switch (read.kind) {
    case FileKind::Missing: return {};
    case FileKind::Regular: break;
    case FileKind::Directory: return QStringLiteral("is a folder, not a regular file");
    case FileKind::Device: return QStringLiteral("is a device, not a regular file");
    case FileKind::Fifo: return QStringLiteral("is a FIFO, not a regular file");
    case FileKind::Socket: return QStringLiteral("is a socket, not a regular file");
    case FileKind::Other: return QStringLiteral("is not a regular file");
    }
    if (read.size > kAssignmentFileCap)
        return QStringLiteral("is %1 bytes, more than 64 KiB").arg(read.size);
    if (!read.bytes)
        return QStringLiteral("cannot be read (%1)").arg(read.error);
    return {};
}

// Said once per run, on stderr: the programs go on with the default devices.
void WarnOnce(const QString& file, const QString& why)
{
    static std::atomic_bool warned{false};
    if (warned.exchange(true))
        return;
    qWarning("%s: warning: %s %s: the serial devices assigned there are not used",
             qPrintable(QCoreApplication::applicationName()), qPrintable(file), qPrintable(why));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

void AppendUtf8(QByteArray& out, uint code)
{
    const char32_t c = char32_t(code);
    out += QString::fromUcs4(&c, 1).toUtf8();
}

// One value as QSettings writes a string into its INI file: quoted where it
// holds ; , = or leading or trailing blanks, C escapes (\n, \", \\, \x1f,
// octal), UTF-8, and a leading "@" doubled. Empty for what is no device name:
// a list (an unquoted comma), a QVariant form (@Variant(...)), control
// characters.
QString DeviceValue(QByteArrayView raw)
{
    QByteArray out;
    qsizetype kept = 0;   // out's length up to its last quoted or non-blank byte
    bool quoted = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            kept = out.size();
            continue;
        }
        if (!quoted && c == ';')
            break;   // a comment
        if (!quoted && c == ',')
            return {};   // a list
        if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            static constexpr char kFrom[] = "abfnrtv\"'?\\;,=#";
            static constexpr char kTo[] = "\a\b\f\n\r\t\v\"'?\\;,=#";
            if (const char* at = std::char_traits<char>::find(kFrom, sizeof kFrom - 1, e)) {
                out += kTo[at - kFrom];
            } else if (e == 'x') {   // \x4e2d: hex digits, as many as there are
                uint code = 0;
                for (int digits = 0; digits < kMaxHexDigits && i + 1 < raw.size() && HexDigit(raw[i + 1]) >= 0;
                     ++digits)
                    code = code * 16 + uint(HexDigit(raw[++i]));
                AppendUtf8(out, code);
            } else if (IsOctal(e)) {   // \101: up to three octal digits
                uint code = uint(e - '0');
                for (int digits = 1; digits < 3 && i + 1 < raw.size() && IsOctal(raw[i + 1]); ++digits)
                    code = code * 8 + uint(raw[++i] - '0');
                AppendUtf8(out, code);
            } else {
                out += e;
            }
            kept = out.size();
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            if (!out.isEmpty())
                out += c;   // inner blanks stay, outer ones go
            continue;
        }
        out += c;
        kept = out.size();
    }
    out.truncate(kept);
    QString value = QString::fromUtf8(out);
    if (value.startsWith(QStringLiteral("@@")))
        value.remove(0, 1);
    else if (value.startsWith(u'@'))
        return {};
    for (QChar ch : std::as_const(value))
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            return {};
    return value.trimmed();
}

// COMn's value in the [devices] section of the file's text; the last one
// counts when a key is there twice.
QString DeviceIn(const QByteArray& text, int port)
{
    const QByteArray key = "COM" + QByteArray::number(port);
    QString device;
    bool inSection = false;
    for (QByteArrayView line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const qsizetype end = line.indexOf(']');
            inSection = end > 0 && line.sliced(1, end - 1).trimmed() == kSection;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (inSection && eq > 0 && line.first(eq).trimmed() == key)
            device = DeviceValue(line.sliced(eq + 1));
    }
    return device;
}
#endif

}   // namespace

QString AssignmentFile()
{
#ifdef Q_OS_WIN
    return Store().fileName();   // a place in the registry
#else
    // Named without QSettings, which reads the file as it is made.
    return UserSettingsDir() + QStringLiteral("/devices.conf");
#endif
}

QString SavedDevice(int port)
{
    if (!InRange(port))
        return {};
#ifdef Q_OS_WIN
    return Store().value(Key(port)).toString().trimmed();
#else
    // Guard: read only a regular file of sane size, by hand: QSettings would block on a FIFO,
    // take seconds and hundreds of MB on megabytes of keys, and its value decoder warns on stderr.
    const QString file = AssignmentFile();
    const FileRead read = ReadRegularFile(file, kAssignmentFileCap + 1);
    if (const QString why = Unusable(read); !why.isEmpty()) {
        WarnOnce(file, why);
        return {};
    }
    return read.bytes ? DeviceIn(*read.bytes, port) : QString();
#endif
}

bool SaveDevice(int port, const QString& device)
{
    if (!InRange(port))
        return false;
#ifndef Q_OS_WIN
    // QSettings reads the file before it writes it: not one that would block or cost.
    if (const FileKind kind = KindAt(AssignmentFile()); kind != FileKind::Missing
        && (kind != FileKind::Regular || QFileInfo(AssignmentFile()).size() > kAssignmentFileCap))
        return false;
#endif
    QSettings settings = Store();
    const QString name = device.trimmed();
    if (name.isEmpty())
        settings.remove(Key(port));
    else
        settings.setValue(Key(port), name);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}   // namespace files
