// SPDX-License-Identifier: GPL-3.0-or-later
#include "soak/check.h"

#include <QRegularExpression>

#include <algorithm>

namespace soak {

namespace {

// Judges replies independently of the program under test and matches received bytes to sent ones.
// A reply first passes ReplyAccepted, and only then may DisplaysAfter decode it, since that
// function indexes bytes without checking for an empty array. ParseTraceLine turns the simulator's
// log text into bytes, and Arrivals keeps the sent replies until a received transcript accounts
// for them. SelfTest runs all of this on fixed frames and reports what does not hold.
constexpr std::array<qsizetype, 5> kAcceptedLengths{7, 8, 15, 17, 21};
// Address, function code and byte count, twelve data bytes, two CRC bytes: 3 + 12 + 2.
constexpr qsizetype kReadReplyLength = 17;   // six registers
constexpr quint8 kFuncRead = 0x03;

// Registers start at byte 3 with the high byte first, so slot 0 of "01 03 0C 09 60" is 0x0960 =
// 2400. The quint8 casts keep a byte such as B0 from being sign-extended. The caller makes sure
// the reply is long enough.
quint16 registerAt(const QByteArray& reply, int slot)
{
    const auto hi = quint8(reply[3 + 2 * slot]);
    const auto lo = quint8(reply[4 + 2 * slot]);
    return quint16(hi << 8 | lo);
}

// value div 100, ".", value mod 100 as two digits.
QString hundredths(quint16 value)
{
    // The remainder is padded with zeros: 2400 gives "24.00", 50 gives "0.50" and 1205 gives
    // "12.05".
    return QStringLiteral("%1.%2").arg(value / 100).arg(value % 100, 2, 10, QLatin1Char('0'));
}

}   // namespace

quint16 Crc16(const QByteArray& bytes)
{
    // Each byte is folded into the low end and shifted out bit by bit. The read request 01 03 00
    // 00 00 06 gives 0xC8C5, which travels as C5 C8.
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray BytesOfHex(const QString& hex)
{
    QByteArray digits = hex.toLatin1();
    digits.replace(' ', "");
    return QByteArray::fromHex(digits);
}

QString HexOfBytes(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// The size test comes first because the next one indexes both arrays. An exception reply already
// fails on the function code, 83 against 03, before its length or CRC is looked at.
bool ReplyAccepted(const QByteArray& request, const QByteArray& received)
{
    if (received.size() < 2 || request.size() < 2)
        return false;
    if (received[0] != request[0] || received[1] != request[1])
        return false;
    if (std::find(kAcceptedLengths.begin(), kAcceptedLengths.end(), received.size()) == kAcceptedLengths.end())
        return false;
    // The low-order CRC byte goes first on the wire.
    const QByteArray body = received.left(received.size() - 2);
    const quint16 crc = Crc16(body);
    return quint8(received[received.size() - 2]) == (crc & 0xFF) && quint8(received[received.size() - 1]) == (crc >> 8);
}

// Expects a reply that ReplyAccepted has passed. The empty result means a read reply of another
// accepted length, which is not the same as displays left unchanged.
std::optional<Displays> DisplaysAfter(const QByteArray& received, const Displays& before)
{
    if (quint8(received[1]) != kFuncRead)
        return before;   // a write reply changes no display
    if (received.size() != kReadReplyLength)
        return std::nullopt;
    Displays d;
    d[0] = hundredths(registerAt(received, 0)) + u'V';
    d[1] = hundredths(registerAt(received, 1)) + u'V';
    d[2] = hundredths(registerAt(received, 2)) + u'A';
    d[3] = hundredths(registerAt(received, 3));
    d[4] = hundredths(registerAt(received, 4));
    // Only the value 1 shows as ON; any other value shows as OFF.
    d[5] = registerAt(received, 5) == 1 ? QStringLiteral("ON") : QStringLiteral("OFF");
    return d;
}

std::optional<TraceLine> ParseTraceLine(const QString& line)
{
    // The optional fields hold no spaces in their values, while the hex fields do. tx= must be
    // there but may be empty, as for a silent reply.
    static const QRegularExpression re(
        QStringLiteral("^rx=([0-9A-F ]*) action=(\\S+) fault=(\\S+)((?: \\S+=\\S+)*?) tx=([0-9A-F ]*)$"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    TraceLine t;
    t.rx = BytesOfHex(m.captured(1));
    t.action = m.captured(2);
    t.fault = m.captured(3);
    // The leading space stops a longer key that merely ends in "delay" from matching. Without the
    // field delayMs stays 0.
    static const QRegularExpression delay(QStringLiteral(" delay=(\\d+)"));
    if (const auto d = delay.match(m.captured(4)); d.hasMatch())
        t.delayMs = d.captured(1).toInt();
    t.tx = BytesOfHex(m.captured(5));
    return t;
}

void Arrivals::sent(int request, const QByteArray& bytes)
{
    // A reply without bytes can never be seen to arrive, and as an entry it would fit anywhere in
    // a transcript.
    if (!bytes.isEmpty())
        items_.push_back({request, bytes});
}

// Depth-first search with backtracking: soFar is the bytes joined so far, used the chosen entries
// in order, taken the same as flags. On success they hold the answer; on failure each step is
// undone. Entries are tried oldest first, so of two identical replies the one sent earlier is
// matched.
bool Arrivals::search(const Transcript& whole, QByteArray& soFar, std::vector<int>& used,
                      std::vector<bool>& taken) const
{
    const qsizetype keptLen = whole.kept.size();
    // What has been put together must agree with the kept bytes as far as both go.
    const qsizetype common = std::min(keptLen, soFar.size());
    // Cuts off a wrong start early, which keeps the number of orders tried small. Beyond the kept
    // bytes only the total length can tell candidates apart.
    if (soFar.left(common) != whole.kept.left(common))
        return false;
    // A transcript of length 0 succeeds here at once, with no replies used.
    if (soFar.size() == whole.length)
        return true;
    if (soFar.size() > whole.length)
        return false;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (taken[i])
            continue;
        taken[i] = true;
        used.push_back(int(i));
        const qsizetype mark = soFar.size();
        soFar.append(items_[i].bytes);
        if (search(whole, soFar, used, taken))
            return true;
        soFar.truncate(mark);
        used.pop_back();
        taken[i] = false;
    }
    return false;
}

std::optional<std::vector<int>> Arrivals::receive(const Transcript& whole)
{
    QByteArray soFar;
    std::vector<int> used;
    std::vector<bool> taken(items_.size(), false);
    // Without a match items_ stays as it was, so the replies can still be matched later.
    if (!search(whole, soFar, used, taken))
        return std::nullopt;
    // The indexes in used refer to the old list, so the request numbers are collected before
    // items_ is replaced.
    std::vector<int> requests;
    for (int i : used)
        requests.push_back(items_[std::size_t(i)].request);
    std::vector<Item> rest;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!taken[i])
            rest.push_back(items_[i]);
    items_ = std::move(rest);
    return requests;
}

QStringList Arrivals::describeWaiting() const
{
    QStringList out;
    for (const Item& item : items_)
        out << QStringLiteral("request %1: %2").arg(item.request).arg(HexOfBytes(item.bytes));
    return out;
}

QStringList SelfTest()
{
    QStringList failures;
    // Collects failures instead of stopping, so one run names them all.
    auto expect = [&](bool ok, const QString& what) {
        if (!ok)
            failures << what;
    };
    const QByteArray read = BytesOfHex(QStringLiteral("01 03 00 00 00 06 C5 C8"));
    const QByteArray reply = BytesOfHex(QStringLiteral("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"));
    expect(Crc16(read.left(6)) == 0xC8C5, QStringLiteral("CRC of the read request"));
    expect(ReplyAccepted(read, reply), QStringLiteral("the documented read reply is accepted"));
    const auto shown = DisplaysAfter(reply, {});
    expect(shown && *shown == Displays{"24.00V", "12.00V", "0.50A", "1.00", "12.00", "ON"},
           QStringLiteral("the documented read reply decodes to 24.00V 12.00V 0.50A 1.00 12.00 ON"));

    QByteArray spoiled = reply;
    // Byte 16 is the last one, the high half of the CRC; the length and the header stay right, so
    // only the CRC test can refuse it.
    spoiled[16] = char(spoiled[16] ^ 0xFF);
    expect(!ReplyAccepted(read, spoiled), QStringLiteral("a wrong CRC is refused"));
    expect(!ReplyAccepted(read, reply.left(16)), QStringLiteral("a short reply is refused"));
    expect(!ReplyAccepted(read, QByteArray("\x07", 1) + reply), QStringLiteral("a stray byte first is refused"));
    expect(!ReplyAccepted(read, {}), QStringLiteral("no reply is refused"));
    const QByteArray exception = BytesOfHex(QStringLiteral("01 83 02 C0 F1"));
    expect(!ReplyAccepted(read, exception), QStringLiteral("an exception reply is refused"));

    const QByteArray on = BytesOfHex(QStringLiteral("01 06 00 02 00 01 E9 CA"));
    expect(ReplyAccepted(on, on), QStringLiteral("the output echo is accepted"));
    const Displays before{"a", "b", "c", "d", "e", "f"};
    const auto afterWrite = DisplaysAfter(on, before);
    expect(afterWrite && *afterWrite == before, QStringLiteral("a write reply changes no display"));

    const auto t = ParseTraceLine(QStringLiteral("rx=01 03 00 00 00 06 C5 C8 action=reply fault=late delay=200 tx=01 "
                                                 "03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 A6 63"));
    expect(t && t->rx == read && t->fault == QStringLiteral("late") && t->delayMs == 200 && t->tx == reply,
           QStringLiteral("a trace line with a delay parses"));
    const auto silent = ParseTraceLine(QStringLiteral("rx=01 03 00 00 00 06 C5 C8 action=reply fault=silent tx="));
    expect(silent && silent->tx.isEmpty(), QStringLiteral("a silent trace line parses"));

    // A late reply that lands in the next cycle, after that cycle's own reply.
    Arrivals a;
    a.sent(0, reply);
    a.sent(1, exception);
    // Sent as 0, 1 but received as 1, 0. The search tries the 17-byte reply first, fails at the
    // second byte (03 against 83), backs out and then finds 5 + 17 = 22 bytes.
    const auto got = a.receive({(exception + reply).left(22), exception.size() + reply.size()});
    expect(got && *got == std::vector<int>{1, 0} && a.waiting() == 0,
           QStringLiteral("two replies in one transcript are told apart"));
    a.sent(2, reply);
    // The first 16 bytes agree, but the only waiting reply makes 17, which is longer than the
    // transcript.
    expect(!a.receive({reply.left(16), 16}), QStringLiteral("a reply that lost a byte does not match"));
    return failures;
}

}   // namespace soak
