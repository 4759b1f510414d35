// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/transaction.h"

#include "link/logging.h"
#include "link/mscomm.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <span>

namespace comlink {

namespace {

constexpr std::size_t kCharsPerByte = 3;   // "HH "

std::span<const std::uint8_t> bytesOf(const QByteArray& a)
{
    return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}

// The window's verdict on what was received: the transcript text as kept,
// with the full length, so a babbling line is judged as a whole.
protocol::ReplyCheck judge(const protocol::Bytes& request, const TransactionResult& r)
{
    const std::string sendHex = protocol::AppendHex({}, request);
    return protocol::CheckReply(sendHex, r.receiveHex(),
                                static_cast<std::size_t>(r.receivedCount) * kCharsPerByte);
}

// A reply worth ending the wait for: complete, and either accepted or a
// proper exception reply. Anything else may still be followed by more bytes,
// which change the verdict, so the wait goes on.
bool settled(const protocol::Bytes& request, const TransactionResult& r, protocol::ReplyCheck& check)
{
    if (r.receivedCount != r.reply.size() || !protocol::ReplyComplete(request, bytesOf(r.reply)))
        return false;
    check = judge(request, r);
    return check.accepted() || check.verdict == protocol::ReplyVerdict::Exception;
}

} // namespace

std::string TransactionResult::receiveHex() const
{
    return protocol::AppendHex({}, bytesOf(reply));
}

TransactionResult Transact(MSComm& port, const protocol::Bytes& request, int timeoutMs)
{
    TransactionResult r;
    const auto done = [&] {
        qCDebug(lcLink) << "transaction" << port.deviceName()
                        << (r.portLost ? "port-lost" : protocol::ReasonKey(r.check).c_str()) << r.receivedCount
                        << "bytes in" << r.elapsedUs << "us";
        return r;
    };
    const auto lost = [&] {
        r.portLost = true;
        r.lossReason = port.lastErrorText();
        if (r.lossReason.isEmpty())
            r.lossReason = QStringLiteral("%1: port closed").arg(port.deviceName());
        r.check = {protocol::ReplyVerdict::NoReply, 0};
        return done();
    };
    if (!port.portOpen())
        return lost();

    const QByteArray frame(reinterpret_cast<const char*>(request.data()), qsizetype(request.size()));
    // Guard: everything the line holds is dropped just before the write, the driver's buffer
    // too: a late answer to an earlier request waits there while nobody reads, and
    // would be judged as this one's reply.
    port.discardInput();
    QElapsedTimer clock;
    clock.start();
    if (!port.Output(frame))
        return lost();
    QDeadlineTimer deadline(timeoutMs < 0 ? 0 : timeoutMs, Qt::PreciseTimer);

    for (;;) {
        const QByteArray in = port.Input();
        if (!in.isEmpty()) {
            r.receivedCount += in.size();
            const qsizetype room = kTransactionKeptBytes - r.reply.size();
            if (room > 0)
                r.reply.append(in.left(room));
            protocol::ReplyCheck check{protocol::ReplyVerdict::NoReply, 0};
            if (settled(request, r, check)) {
                r.check = check;
                r.elapsedUs = clock.nsecsElapsed() / 1000;
                return done();
            }
        }
        if (!port.portOpen()) {
            r.elapsedUs = clock.nsecsElapsed() / 1000;
            return lost();
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!port.waitForInput(int(left)) && !port.portOpen()) {
            r.elapsedUs = clock.nsecsElapsed() / 1000;
            return lost();
        }
    }
    r.elapsedUs = clock.nsecsElapsed() / 1000;
    r.check = judge(request, r);
    return done();
}

} // namespace comlink
