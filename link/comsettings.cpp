#include "link/comsettings.h"

#include <QFile>
#include <QSaveFile>

#include <climits>
#include <cmath>

namespace comlink {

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

} // namespace

ComFileLines ReadComFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.read(kReadCap);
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
    // QSaveFile writes a temporary file beside path and renames it over path
    // on commit, so a failed save leaves the old settings as they were.
    QSaveFile file(path);
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(what, file.errorString());
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(path));
    QByteArray content = QByteArray::number(portNumber);
    content += "\r\n";
    content += baud.toLatin1();
    content += "\r\n";
    if (file.write(content) != content.size())
        return fail(QStringLiteral("cannot write %1").arg(path));
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot replace %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace comlink
