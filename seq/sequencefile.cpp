// SPDX-License-Identifier: GPL-3.0-or-later
#include "seq/sequencefile.h"

#include "files/regularfile.h"
#include "psu/reading.h"
#include "psu/setpoints.h"

#include <QList>

#include <array>

namespace seq {

namespace {

// Reads the steps of a sequence from CSV text and writes steps out in the same form.
// ReadSequenceFile turns away whatever is not a regular file of acceptable size, then gives the
// bytes to ParseSequenceCsv, which matches the header first and then takes the rows from the top,
// stopping at the first fault. A fault travels in the result's error with line and column counted
// from 1, where 0 means that none applies, and ErrorText joins it to the path. The order of
// kColumns matters: its indices serve the header check, the field lookup and the messages.
constexpr std::array<const char*, 5> kColumns{"voltage_V", "current_A", "dwell_s", "output", "ramp"};
constexpr int kVoltageColumn = 0;
constexpr int kCurrentColumn = 1;
constexpr int kDwellColumn = 2;
constexpr int kRequiredColumns = 3;
constexpr int kMsPerSecond = 1000;
constexpr int kMsDigits = 3;
constexpr int kMaxFieldShown = 40;   // a field quoted in a message is cut here

// Where the optional columns stand in this file, and how many fields each row must have.
struct Header {
    int outputAt = -1;   // the column of output, or -1
    int rampAt = -1;     // the column of ramp, or -1
    int count = kRequiredColumns;
};

// Strips spaces and tabs alone, unlike QByteArray::trimmed, so a stray carriage return stays in
// the field and is refused by the check of its contents.
QByteArray trimmed(const QByteArray& field)
{
    qsizetype from = 0, to = field.size();
    while (from < to && (field[from] == ' ' || field[from] == '\t'))
        ++from;
    while (to > from && (field[to - 1] == ' ' || field[to - 1] == '\t'))
        --to;
    return field.mid(from, to - from);
}

QString shown(const QByteArray& field)
{
    // The cut counts bytes before decoding, not characters.
    QString s = QString::fromUtf8(field.left(kMaxFieldShown));
    if (field.size() > kMaxFieldShown)
        s += QStringLiteral("...");
    return u'"' + s + u'"';
}

// The header's columns; empty with badColumn (from 1) naming the first wrong one.
std::optional<Header> readHeader(const QList<QByteArray>& names, int& badColumn)
{
    // The three required columns must come first, in this order and in this exact spelling, case
    // included.
    for (int i = 0; i < kRequiredColumns; ++i)
        if (i >= names.size() || names[i] != kColumns[std::size_t(i)]) {
            badColumn = i + 1;
            return std::nullopt;
        }
    Header h;
    h.count = int(names.size());
    for (int i = kRequiredColumns; i < names.size(); ++i) {
        // Output is accepted only before ramp, and each at most once. A header ending in
        // "ramp,output" is refused at its fifth column, while ramp alone as the fourth is fine.
        if (names[i] == "output" && h.outputAt < 0 && h.rampAt < 0) {
            h.outputAt = i;
        } else if (names[i] == "ramp" && h.rampAt < 0) {
            h.rampAt = i;
        } else {
            badColumn = i + 1;
            return std::nullopt;
        }
    }
    return h;
}

// A dwell in seconds, "2", "0.5", "1.250": plain decimal digits with at most
// one point, exact to the millisecond (later digits must be zeros).
enum class DwellFault { None, Negative, NotANumber, FinerThanMs, OutOfRange };
// Leaves ms untouched when the text itself is faulty, but has already written it when the final
// range check refuses the value.
DwellFault parseDwell(const QByteArray& text, std::int64_t& ms)
{
    // A lone "-" falls through to the loop and is reported as not a number.
    if (text.startsWith('-') && text.size() > 1)
        return DwellFault::Negative;
    std::int64_t whole = 0;
    std::int64_t fraction = 0;
    int fractionDigits = 0;
    int digits = 0;
    bool point = false;
    bool tooBig = false;
    for (char c : text) {
        if (c == '.') {
            if (point)
                return DwellFault::NotANumber;
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return DwellFault::NotANumber;
        ++digits;
        const int d = c - '0';
        if (!point) {
            whole = whole * 10 + d;
            // Guards against overflow on long digit strings: whole is in seconds but is held just
            // above a limit in milliseconds, which is far more than any valid dwell needs. The
            // exact range check comes at the end.
            tooBig = tooBig || whole > kMaxDwellMs;
            if (tooBig)
                whole = kMaxDwellMs + 1;
        } else if (fractionDigits < kMsDigits) {
            // Takes the first three decimals; later ones may only be zeros, so "1.2500" passes and
            // "1.2505" is finer than a millisecond.
            fraction = fraction * 10 + d;
            ++fractionDigits;
        } else if (d != 0) {
            return DwellFault::FinerThanMs;
        }
    }
    // Catches an empty field and a lone point, neither of which fails in the loop.
    if (digits == 0)
        return DwellFault::NotANumber;
    // Pads the fraction to milliseconds: "0.5" leaves 5 after one digit, which becomes 50, then
    // 500.
    for (; fractionDigits < kMsDigits; ++fractionDigits)
        fraction *= 10;
    if (tooBig)
        return DwellFault::OutOfRange;
    ms = whole * kMsPerSecond + fraction;
    return ms < kMinDwellMs || ms > kMaxDwellMs ? DwellFault::OutOfRange : DwellFault::None;
}

// Ignores case and also takes 1 and 0. No value means the word was not recognised; an empty field
// is not a fault but gives the caller's default.
std::optional<bool> parseWord(const QByteArray& text, const char* yes, const char* no, bool empty)
{
    const QByteArray w = text.toLower();
    if (w.isEmpty())
        return empty;
    if (w == yes || w == "1")
        return true;
    if (w == no || w == "0")
        return false;
    return std::nullopt;
}

// Returns an empty string when the text is accepted, and writes value in that case alone.
QString setpointFault(const QByteArray& text, const psu::Limits& l, std::uint16_t& value)
{
    const QString t = QString::fromUtf8(text);
    const psu::CheckedSetpoint c = psu::CheckSetpointText(t, l);
    switch (c.refusal) {
    case psu::SetpointRefusal::None: value = c.hundredths; return {};
    case psu::SetpointRefusal::Empty:
        return QStringLiteral("is empty: a value from %1 to %2 %3 is needed")
            .arg(psu::LimitText(l.lower), psu::LimitText(l.upper), QLatin1String(l.unit));
    case psu::SetpointRefusal::NotANumber:
        return shown(text) + QStringLiteral(" is not a plain decimal number such as 2.5");
    // Leaves the switch for the message below, which quotes the field and both limits.
    case psu::SetpointRefusal::OutOfRange: break;
    }
    return shown(text)
        + QStringLiteral(" is outside %1 to %2 %3 (the module's limits)")
              .arg(psu::LimitText(l.lower), psu::LimitText(l.upper), QLatin1String(l.unit));
}

// The result carries no steps, so a fault further down never hands back the rows read before it.
SequenceFile failed(int line, int column, const QString& message)
{
    SequenceFile f;
    f.error = FileError{line, column, message};
    return f;
}

}   // namespace

SequenceFile ParseSequenceCsv(const QByteArray& input)
{
    QByteArray bytes = input;
    // A UTF-8 byte order mark would otherwise stick to the first column name and make the header
    // fail.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Splitting at line feeds and then dropping one carriage return per line accepts both Unix and
    // Windows line ends.
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // Empty lines at the end (a last line end, an editor's blank lines) are no rows.
    while (!lines.isEmpty() && trimmed(lines.constLast()).isEmpty())
        lines.removeLast();
    // Splitting empty input gives one empty line, which the loop above removes, so an empty file
    // and one of blank lines both end here.
    if (lines.isEmpty())
        return failed(0, 0,
                      QStringLiteral("the file is empty: a header \"voltage_V,current_A,dwell_s\" and at "
                                     "least one step are needed"));
    QList<QByteArray> names = lines[0].split(',');
    for (QByteArray& n : names)
        n = trimmed(n);
    int badColumn = 0;
    const auto header = readHeader(names, badColumn);
    if (!header)
        return failed(1, badColumn,
                      QStringLiteral("the header is %1, not voltage_V,current_A,dwell_s with output and "
                                     "ramp after them if wanted")
                          .arg(shown(lines[0])));
    if (lines.size() == 1)
        return failed(2, 0, QStringLiteral("no steps after the header"));
    if (lines.size() - 1 > kMaxSteps)
        return failed(kMaxSteps + 2, 0,
                      QStringLiteral("more than %1 steps: a sequence holds at most %1").arg(kMaxSteps));

    SequenceFile f;
    f.steps.reserve(std::size_t(lines.size() - 1));
    for (int li = 1; li < lines.size(); ++li) {
        const int line = li + 1;
        // Blank lines at the end are already gone, so one found here has a step after it.
        if (trimmed(lines[li]).isEmpty())
            return failed(line, 0, QStringLiteral("an empty line between steps"));
        QList<QByteArray> fields = lines[li].split(',');
        // Points at the first missing field or the first surplus one: under a header of 3, a row
        // of 2 fields reports column 3 and a row of 5 reports column 4.
        if (fields.size() != header->count)
            return failed(line, int(fields.size()) < header->count ? int(fields.size()) + 1 : header->count + 1,
                          QStringLiteral("%1 fields, the header has %2").arg(fields.size()).arg(header->count));
        for (QByteArray& field : fields)
            field = trimmed(field);
        // Takes an index from 0 and reports it from 1. Suits the three required columns only,
        // whose place in the file equals their place in kColumns; output and ramp report the
        // position found in the header.
        const auto fault = [&](int column, const QString& why) {
            return failed(line, column + 1, QLatin1String(kColumns[std::size_t(column)]) + u' ' + why);
        };
        Step step;
        if (const QString why = setpointFault(fields[kVoltageColumn], psu::kVoltageLimits, step.voltage);
            !why.isEmpty())
            return fault(kVoltageColumn, why);
        if (const QString why = setpointFault(fields[kCurrentColumn], psu::kCurrentLimits, step.current);
            !why.isEmpty())
            return fault(kCurrentColumn, why);
        switch (parseDwell(fields[kDwellColumn], step.dwellMs)) {
        case DwellFault::None: break;
        case DwellFault::Negative:
            return fault(kDwellColumn, shown(fields[kDwellColumn]) + QStringLiteral(" is negative"));
        case DwellFault::NotANumber:
            return fault(kDwellColumn,
                         shown(fields[kDwellColumn]) + QStringLiteral(" is not a plain decimal number of seconds"));
        case DwellFault::FinerThanMs:
            return fault(kDwellColumn, shown(fields[kDwellColumn]) + QStringLiteral(" is finer than a millisecond"));
        case DwellFault::OutOfRange:
            return fault(kDwellColumn,
                         shown(fields[kDwellColumn])
                             + QStringLiteral(" is outside %1 s to %2 s")
                                   .arg(QString::number(kMinDwellMs / 1000.0))
                                   .arg(kMaxDwellMs / 1000));
        }
        // Without the column, Step's own default of output on stays, the same as an empty field
        // gives. For ramp, both ways give hold.
        if (header->outputAt >= 0) {
            const auto on = parseWord(fields[header->outputAt], "on", "off", true);
            if (!on)
                return failed(
                    line, header->outputAt + 1,
                    QStringLiteral("output %1 is none of on, off, 1, 0").arg(shown(fields[header->outputAt])));
            step.output = *on;
        }
        if (header->rampAt >= 0) {
            const auto ramp = parseWord(fields[header->rampAt], "ramp", "hold", false);
            if (!ramp)
                return failed(line, header->rampAt + 1,
                              QStringLiteral("ramp %1 is none of ramp, hold, 1, 0").arg(shown(fields[header->rampAt])));
            step.ramp = *ramp;
        }
        f.steps.push_back(step);
    }
    return f;
}

SequenceFile ReadSequenceFile(const QString& path)
{
    // Asks for one byte over the limit, so that a file of exactly the limit can be told from a
    // larger one by the size check below.
    const files::FileRead r = files::ReadRegularFile(path, kMaxSequenceFileBytes + 1);
    switch (r.kind) {
    case files::FileKind::Regular: break;
    case files::FileKind::Missing: return failed(0, 0, QStringLiteral("no such file"));
    case files::FileKind::Directory: return failed(0, 0, QStringLiteral("a folder, not a file"));
    case files::FileKind::Fifo: return failed(0, 0, QStringLiteral("a FIFO, not a file: it is not read"));
    case files::FileKind::Device: return failed(0, 0, QStringLiteral("a device, not a file: it is not read"));
    case files::FileKind::Socket:
    case files::FileKind::Other: return failed(0, 0, QStringLiteral("not a regular file: it is not read"));
    }
    // A regular file can still fail to be read; this has to come before the size is looked at.
    if (!r.bytes)
        return failed(0, 0, QStringLiteral("cannot be read: %1").arg(r.error));
    if (r.bytes->size() > kMaxSequenceFileBytes)
        return failed(0, 0,
                      QStringLiteral("larger than %1 MiB: a sequence holds at most %2 steps")
                          .arg(kMaxSequenceFileBytes / (1024 * 1024))
                          .arg(kMaxSteps));
    return ParseSequenceCsv(*r.bytes);
}

QString ErrorText(const QString& path, const FileError& e)
{
    QString where = path;
    if (e.line > 0)
        where += QStringLiteral(": line %1").arg(e.line);
    if (e.column > 0)
        where += QStringLiteral(", column %1").arg(e.column);
    return where + QStringLiteral(": ") + e.message;
}

QByteArray FormatSequenceCsv(const std::vector<Step>& steps)
{
    QByteArray out = "voltage_V,current_A,dwell_s,output,ramp\n";
    for (const Step& s : steps) {
        QByteArray dwell = QByteArray::number(s.dwellMs / kMsPerSecond);
        // The padding keeps leading zeros: 1050 ms leaves 50, written ".050" and cut to "1.05".
        // Zeros are chopped only when there is a fraction, or a dwell of 10 s would become "1".
        if (const std::int64_t ms = s.dwellMs % kMsPerSecond; ms != 0) {
            dwell += '.' + QByteArray::number(ms).rightJustified(kMsDigits, '0');
            while (dwell.endsWith('0'))
                dwell.chop(1);
        }
        out += QByteArray(psu::FormatHundredths(s.voltage).c_str()) + ',' + psu::FormatHundredths(s.current).c_str()
            + ',' + dwell + ',' + (s.output ? "on" : "off") + ',' + (s.ramp ? "ramp" : "hold") + '\n';
    }
    return out;
}

}   // namespace seq
