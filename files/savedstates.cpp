// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/savedstates.h"

#include "files/comsettings.h"
#include "files/regularfile.h"
#include "psu/module.h"
#include "psu/reading.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace files {

namespace {

// The file, line by line (each ended by LF):
//   psu-panel saved instrument states, version 1
//   state 0
//   channel 1 voltage 5.00 current 2.50 output off ovp off 32.00 ocp off 5.00
//   ...
//   sha256 <64 hex digits of every byte above this line>
constexpr const char* kVersionLine = "psu-panel saved instrument states, version 1";
// The trailing space belongs to the key: the reader strips exactly this many characters and takes
// everything after them as the digest.
constexpr const char* kChecksumKey = "sha256 ";
// Words on a channel line, keys and values together: two each for channel, voltage, current and
// output, three each for ovp and ocp, so 2+2+2+2+3+3 = 14.
constexpr int kChannelFields = 14;
// Also the largest value the uint8_t address holds, and the bound on channel lines in one state.
constexpr int kMaxAddress = 255;

QByteArray onOff(bool on) { return on ? QByteArrayLiteral("on") : QByteArrayLiteral("off"); }

// The output has to stay within what readHundredths accepts, or a file written here is refused
// when it is read back.
QByteArray hundredths(std::uint16_t v) { return QByteArray::fromStdString(psu::FormatHundredths(v)); }

QByteArray checksum(QByteArrayView bytes)
{
    // toHex gives lower-case digits and the comparison on reading is byte for byte, so a digest
    // typed in upper case does not match.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// "12.34": digits, a point, exactly two digits; at most 655.35.
std::optional<std::uint16_t> readHundredths(const QByteArray& text)
{
    const qsizetype point = text.indexOf('.');
    // One to three digits before the point and two after it: "12.34" has its point at 2 and size
    // 5. A missing point gives -1 and ".50" gives 0, so both fail here.
    if (point < 1 || point > 3 || text.size() != point + 3)
        return std::nullopt;
    // At most five digits reach this sum, so it cannot exceed 99999; 32 bits hold that, and the
    // 16-bit range can wait until the end.
    std::uint32_t v = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i == point)
            continue;
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + std::uint32_t(c - '0');
    }
    // "05.00" is refused but "0.50" passes, its zero being the only digit before the point.
    // "655.35" gives 65535 and fits; "655.36" gives 65536 and does not.
    if ((point > 1 && text[0] == '0') || v > 0xFFFF)
        return std::nullopt;
    return std::uint16_t(v);
}

// A whole number 0..max written plainly (no sign, no leading zero).
std::optional<int> readWhole(const QByteArray& text, int max)
{
    // The three-character cap keeps the sum at 999 or less, so it cannot overflow before it is
    // compared with max.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return std::nullopt;
    return v;
}

std::optional<bool> readOnOff(const QByteArray& text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

QString limitsText(const psu::Limits& l)
{
    return QStringLiteral("%1 to %2")
        .arg(QString::fromStdString(psu::FormatHundredths(l.lower)),
             QString::fromStdString(psu::FormatHundredths(l.upper)));
}

// A value of a channel line within its limits, or the reason it is not.
std::optional<std::uint16_t> readLimited(const QByteArray& text, const psu::Limits& limits, const char* what,
                                         QString& why)
{
    const auto v = readHundredths(text);
    if (!v) {
        why =
            QStringLiteral("%1 \"%2\" is not a value such as 5.00").arg(QLatin1String(what), QString::fromLatin1(text));
        return std::nullopt;
    }
    // Both bounds are allowed values. The reason quotes the text from the file, not the parsed
    // number.
    if (*v < limits.lower || *v > limits.upper) {
        why = QStringLiteral("%1 %2 is outside %3")
                  .arg(QLatin1String(what), QString::fromLatin1(text), limitsText(limits));
        return std::nullopt;
    }
    return v;
}

// "channel 1 voltage 5.00 current 2.50 output off ovp off 32.00 ocp off 5.00"
std::optional<SavedChannel> readChannel(const QByteArray& line, QString& why)
{
    // split keeps empty parts, so a doubled or trailing space adds a field and the line fails the
    // count below.
    const QList<QByteArray> f = line.split(' ');
    // A null entry marks a value, checked further down; the other entries must match the word at
    // the same position exactly.
    static const char* const keys[] = {"channel", nullptr, "voltage", nullptr, "current", nullptr, "output",
                                       nullptr,   "ovp",   nullptr,   nullptr, "ocp",     nullptr, nullptr};
    // The count is tested first and stops the loop when wrong, so f[i] here and the fixed indexes
    // below stay in range.
    bool shaped = f.size() == kChannelFields;
    for (int i = 0; shaped && i < kChannelFields; ++i)
        shaped = !keys[i] || f[i] == keys[i];
    if (!shaped) {
        why = QStringLiteral(
            "not a channel line (channel N voltage V current A output on|off ovp on|off V ocp on|off A)");
        return std::nullopt;
    }
    SavedChannel c;
    const auto address = readWhole(f[1], kMaxAddress);
    // readWhole accepts 0, so the lower bound of the address needs its own test.
    if (!address || *address == 0) {
        why = QStringLiteral("address \"%1\" is not 1 to 255").arg(QString::fromLatin1(f[1]));
        return std::nullopt;
    }
    c.address = std::uint8_t(*address);
    const auto output = readOnOff(f[7]);
    const auto ovp = readOnOff(f[9]);
    const auto ocp = readOnOff(f[12]);
    if (!output || !ovp || !ocp) {
        why = QStringLiteral("a state is not on or off");
        return std::nullopt;
    }
    c.output = *output;
    c.overVoltageOn = *ovp;
    c.overCurrentOn = *ocp;
    // Each value is read only if the one before it passed, so why keeps the first failure. It also
    // means that ocpLevel being set proves the other three are, which the dereferences below rely
    // on.
    const auto voltage = readLimited(f[3], psu::kVoltageLimits, "voltage", why);
    const auto current = voltage ? readLimited(f[5], psu::kCurrentLimits, "current", why) : std::nullopt;
    const auto ovpLevel = current ? readLimited(f[10], psu::kVoltageLimits, "ovp level", why) : std::nullopt;
    const auto ocpLevel = ovpLevel ? readLimited(f[13], psu::kCurrentLimits, "ocp level", why) : std::nullopt;
    if (!ocpLevel)
        return std::nullopt;
    c.voltage = *voltage;
    c.current = *current;
    c.overVoltageLevel = *ovpLevel;
    c.overCurrentLevel = *ocpLevel;
    return c;
}

SavedStatesRead refused(int line, const QString& why)
{
    SavedStatesRead r;
    r.error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(why) : why;
    return r;
}

}   // namespace

QByteArray FormatSavedStates(const SavedStates& states)
{
    QByteArray out = QByteArray(kVersionLine) + '\n';
    // Slots go out in ascending order, which ParseSavedStates insists on; a slot never saved
    // leaves no line at all.
    for (int slot = 0; slot < kSavedStateSlots; ++slot) {
        const auto& state = states.saved[std::size_t(slot)];
        if (!state)
            continue;
        out += "state " + QByteArray::number(slot) + '\n';
        for (const SavedChannel& c : state->channels)
            out += "channel " + QByteArray::number(c.address) + " voltage " + hundredths(c.voltage) + " current "
                + hundredths(c.current) + " output " + onOff(c.output) + " ovp " + onOff(c.overVoltageOn) + ' '
                + hundredths(c.overVoltageLevel) + " ocp " + onOff(c.overCurrentOn) + ' '
                + hundredths(c.overCurrentLevel) + '\n';
    }
    // The digest is computed before anything is appended, so it covers all the lines so far,
    // including the last LF, but not its own line.
    out += kChecksumKey + checksum(out) + '\n';
    return out;
}

SavedStatesRead ParseSavedStates(const QByteArray& bytes)
{
    // Empty input is refused here too. The final LF is then chopped so that split yields no empty
    // extra line and lines.last() is the checksum line.
    if (!bytes.endsWith('\n'))
        return refused(0, QStringLiteral("the file is cut short (its last line has no end)"));
    QList<QByteArray> lines = bytes.chopped(1).split('\n');
    if (lines.first() != kVersionLine)
        return refused(1, QStringLiteral("not \"%1\"").arg(QLatin1String(kVersionLine)));
    // Guard: the checksum first, so that nothing of a damaged file is taken.
    const QByteArray& last = lines.last();
    if (lines.size() < 2 || !last.startsWith(kChecksumKey))
        return refused(int(lines.size()), QStringLiteral("the checksum line is missing (the file is cut short?)"));
    // Drops the checksum line and its LF but keeps the LF before it, giving the same bytes
    // FormatSavedStates hashed. With a full digest that is 7 + 64 + 1 = 72 bytes.
    const QByteArray body = bytes.left(bytes.size() - last.size() - 1);
    if (last.mid(qsizetype(qstrlen(kChecksumKey))) != checksum(body))
        return refused(int(lines.size()), QStringLiteral("the checksum does not match the lines above it"));

    SavedStates states;
    // Points into the fixed array inside states, so it stays valid while later slots are filled,
    // up to the move at the end.
    SavedState* current = nullptr;
    int previousSlot = -1;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const int number = int(i) + 1;
        if (line.startsWith("state ")) {
            const auto slot = readWhole(line.mid(6), kSavedStateSlots - 1);
            if (!slot)
                return refused(number, QStringLiteral("the state number is not 0 to 9"));
            // Strictly ascending numbers rule out a repeated state as well as a misplaced one;
            // starting from -1 lets state 0 come first.
            if (*slot <= previousSlot)
                return refused(number, QStringLiteral("state %1 comes again or out of order").arg(*slot));
            // A state is known to be complete only when the next one begins; the last one gets the
            // same test after the loop.
            if (current && current->channels.empty())
                return refused(number, QStringLiteral("state %1 has no channel").arg(previousSlot));
            previousSlot = *slot;
            current = &states.saved[std::size_t(*slot)].emplace();
            continue;
        }
        if (!current)
            return refused(number, QStringLiteral("a channel line before any state line"));
        QString why;
        // Whatever is not a state line must be a channel line, so blank or unknown lines are
        // refused here.
        const auto channel = readChannel(line, why);
        if (!channel)
            return refused(number, why);
        if (current->channels.size() >= std::size_t(kMaxAddress))
            return refused(number, QStringLiteral("more channels than addresses"));
        current->channels.push_back(*channel);
    }
    if (current && current->channels.empty())
        return refused(int(lines.size()), QStringLiteral("state %1 has no channel").arg(previousSlot));
    // A file with just the version and checksum lines is valid and gives ten empty slots.
    SavedStatesRead r;
    r.states = std::move(states);
    return r;
}

SavedStatesRead ReadSavedStates(const QString& path)
{
    // One byte more than allowed is requested so that an oversized file shows: 1048576 bytes pass,
    // while 1048577 are refused below.
    const FileRead file = ReadRegularFile(path, kMaxSavedStatesBytes + 1);
    if (file.kind == FileKind::Missing) {
        SavedStatesRead none;
        // Present but with every slot empty, so that a first run is not mistaken for a refusal.
        none.states.emplace();
        return none;
    }
    if (file.kind != FileKind::Regular)
        return refused(0, QStringLiteral("%1 is not a regular file").arg(path));
    if (!file.bytes)
        return refused(0, QStringLiteral("%1 cannot be read: %2").arg(path, file.error));
    if (file.bytes->size() > kMaxSavedStatesBytes)
        return refused(0, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxSavedStatesBytes));
    SavedStatesRead r = ParseSavedStates(*file.bytes);
    if (!r.states)
        r.error = path + QStringLiteral(": ") + r.error;
    return r;
}

bool WriteSavedStates(const QString& path, const SavedStates& states, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Guard: only a regular file is replaced; a folder, device or FIFO there is left alone.
    const FileKind kind = KindAt(path);
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    const QString folder = QFileInfo(path).absolutePath();
    // This comes before the open because QSaveFile puts its temporary file in the same folder;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("the folder %1 cannot be made").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    const QByteArray bytes = FormatSavedStates(states);
    // A short write skips commit, and QSaveFile then discards the temporary file when it is
    // destroyed, leaving the old file in place.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    return true;
}

QString SavedStatesFile() { return QDir(UserSettingsDir()).filePath(QString::fromLatin1(kSavedStatesFileName)); }

}   // namespace files
