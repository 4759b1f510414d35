// SPDX-License-Identifier: GPL-3.0-or-later
// The soak's own judge: what the panel must make of the bytes that reached
// it, written from the module's frame rules and not from the panel's code,
// and the bookkeeping that ties the panel's transcripts to what psu-sim says
// it sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace soak {

// CRC-16/MODBUS of bytes (polynomial 0xA001 reflected, start 0xFFFF).
quint16 Crc16(const QByteArray& bytes);

// "01 03 0C " (the panel's transcripts) or "01 03 0C" (psu-sim's) to bytes.
QByteArray BytesOfHex(const QString& hex);
QString HexOfBytes(const QByteArray& bytes);

// The reply check: something received, address and function code equal to
// the request's, a length of 7, 8, 15, 17 or 21 bytes, and the reply's own
// CRC right (the panel refuses a spoiled frame, so that no wrong reading is
// ever shown).
bool ReplyAccepted(const QByteArray& request, const QByteArray& received);

// What the six displays show after a read reply: AI_SHOW(0..2), Text3,
// Text4, Command5.
using Displays = std::array<QString, 6>;
// The displays an accepted reply leaves: decoded from a 17-byte read reply,
// unchanged for a write reply. Empty when the reply is an accepted read reply
// of a length this soak never expects (the simulator only sends 17 bytes).
std::optional<Displays> DisplaysAfter(const QByteArray& received, const Displays& before);

// One line of psu-sim's trace:
// "rx=HEX action=A fault=F [delay=MS] [key=value...] tx=HEX".
struct TraceLine {
    QByteArray rx;
    QString action;
    QString fault;
    int delayMs = 0;
    QByteArray tx;
};
std::optional<TraceLine> ParseTraceLine(const QString& line);

// What the panel's receive transcript held at a moment: the kept bytes (the
// whole transcript up to 22 bytes) and the full length in bytes.
struct Transcript {
    QByteArray kept;
    qsizetype length = 0;
};

// Replies that psu-sim has sent and the panel has not yet been seen to
// receive. Each cycle's whole transcript (everything that arrived between
// its opening step and the next one) must be made of whole replies from
// here, in the order they arrived; they leave the list when matched.
class Arrivals {
public:
    void sent(int request, const QByteArray& bytes);
    // Matches a cycle's whole transcript. Returns the requests whose replies
    // it was made of, in order; empty optional when no order of waiting
    // replies gives exactly these bytes.
    std::optional<std::vector<int>> receive(const Transcript& whole);
    int waiting() const { return int(items_.size()); }
    QStringList describeWaiting() const;

private:
    struct Item {
        int request;
        QByteArray bytes;
    };
    bool search(const Transcript& whole, QByteArray& soFar, std::vector<int>& used, std::vector<bool>& taken) const;
    std::vector<Item> items_;
};

// Checks of the checker itself on the module's documented frames; an empty
// list when all hold.
QStringList SelfTest();

}   // namespace soak
