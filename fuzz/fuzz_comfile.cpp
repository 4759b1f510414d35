// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "comfile": arbitrary bytes as com.txt, read back, the port
// position taken from line 1, and the lines read saved and read again.
#include "files/comsettings.h"
#include "fuzz/fuzzcheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace files;
using fuzzcheck::printable;

namespace {

// Below this size the file's first two lines must come back whole: a real
// com.txt is a few bytes, and any bound on reading lies far above it.
constexpr std::size_t kSurelyWhole = 256;

QTemporaryDir& workDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/psu-fuzz-comfile-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        std::abort();
    }
    return dir;
}

std::string show(const std::optional<QString>& s) { return s ? printable(s->toStdString()) : std::string("(none)"); }

bool hasLineBreak(const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); }

bool isAscii(const QByteArray& b)
{
    for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The line that starts at pos: up to LF, without it or a CR before it. A CR at
// the very end of the file may or may not be taken as a line end.
struct ExpectedLine {
    QByteArray text;
    bool endsInCr = false;
};

std::optional<ExpectedLine> lineAt(const QByteArray& data, qsizetype& pos)
{
    if (pos >= data.size())
        return std::nullopt;
    qsizetype end = data.indexOf('\n', pos);
    const bool lf = end >= 0;
    if (!lf)
        end = data.size();
    ExpectedLine line{data.mid(pos, end - pos)};
    pos = lf ? end + 1 : end;
    if (line.text.endsWith('\r')) {
        if (lf)
            line.text.chop(1);
        else
            line.endsInCr = true;
    }
    return line;
}

void checkLine(const char* which, const std::optional<QString>& got, const std::optional<ExpectedLine>& want,
               bool whole)
{
    const std::string detail = std::string(which) + " " + show(got);
    FUZZ_CHECK_MSG(!got || !got->contains(u'\n'), detail);
    if (!whole)
        return;
    FUZZ_CHECK_MSG(got.has_value() == want.has_value(), detail);
    if (!got || !isAscii(want->text))
        return;
    const QString exact = QString::fromLatin1(want->text);
    QString withoutCr = exact;
    if (want->endsInCr)
        withoutCr.chop(1);
    FUZZ_CHECK_MSG(*got == exact || *got == withoutCr, detail + ", expected " + printable(exact.toStdString()));
}

// Line 1 of plain digits, with at most one "." among them and at most six
// digits in all, gives the position value - 1, halves to even.
std::optional<int> expectedPosition(const QString& line)
{
    int digits = 0, points = 0;
    for (QChar c : line) {
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || digits > 6 || points > 1)
        return std::nullopt;
    const double value = std::strtod(line.toLatin1().constData(), nullptr);
    return int(std::nearbyint(value - 1.0));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = workDir().filePath(QStringLiteral("com.txt"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }

    const ComFileLines lines = ReadComFile(path);
    qsizetype pos = 0;
    const auto want1 = lineAt(bytes, pos);
    const auto want2 = lineAt(bytes, pos);
    const bool whole = size <= kSurelyWhole;
    checkLine("line 1", lines.line1, want1, whole);
    checkLine("line 2", lines.line2, want2, whole);
    FUZZ_CHECK(lines.line1 || !lines.line2);

    // Port position from line 1.
    const QString line1 = lines.line1.value_or(QString());
    const int position = PortPositionFromLine(line1);
    bool anyDigit = false;
    for (QChar c : line1)
        anyDigit = anyDigit || (c >= u'0' && c <= u'9');
    if (!anyDigit)
        FUZZ_CHECK_MSG(position == -1, show(lines.line1) + " gave " + std::to_string(position));
    if (const auto expected = expectedPosition(line1))
        FUZZ_CHECK_MSG(position == *expected,
                       show(lines.line1) + " gave " + std::to_string(position) + ", expected "
                           + std::to_string(*expected));

    // Save what was read, the way closing the window does, and read it again.
    const QString baud = lines.line2.value_or(QString::fromLatin1(kDefaultBaud));
    if (!hasLineBreak(baud) && baud.toLatin1() == baud.toUtf8() /* plain ASCII */) {
        const int port = position >= -1 && position < 1000000 ? position + 1 : 0;
        const QString saved = workDir().filePath(QStringLiteral("saved-com.txt"));
        QString error;
        FUZZ_CHECK_MSG(WriteComFile(saved, port, baud, &error), error.toStdString());
        const ComFileLines again = ReadComFile(saved);
        FUZZ_CHECK_MSG(again.line1 == QString::number(port), show(again.line1));
        // A baud text near the read bound comes back cut short, never changed.
        FUZZ_CHECK(again.line2.has_value());
        if (baud.size() <= qsizetype(kSurelyWhole))
            FUZZ_CHECK_MSG(again.line2 == baud, show(again.line2) + " for " + show(baud));
        else
            FUZZ_CHECK_MSG(baud.startsWith(*again.line2), show(again.line2) + " for " + show(baud));
        FUZZ_CHECK(PortPositionFromLine(*again.line1) == port - 1);
        // Exactly the two lines, each ending in CR LF.
        QFile f(saved);
        FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        FUZZ_CHECK_MSG(content == QByteArray::number(port) + "\r\n" + baud.toLatin1() + "\r\n",
                       printable(content.toStdString()));
    }
    return 0;
}
