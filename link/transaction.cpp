// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/transaction.h"

#include "link/logging.h"
#include "link/mscomm.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <span>

namespace comlink {

namespace {

// The window's verdict on what was received: the bytes as kept, with the
// full count, so a babbling line is judged as a whole.
protocol::ReplyCheck judge(const protocol::Bytes& request, const TransactionResult& r)
{
    return protocol::CheckReply(request, r.replyBytes(), static_cast<std::size_t>(r.receivedCount));
}

// A reply worth ending the wait for: complete, and either accepted or a
// proper exception reply. Anything else may still be followed by more bytes,
// which change the verdict, so the wait goes on.
bool settled(const protocol::Bytes& request, const TransactionResult& r, protocol::ReplyCheck& check)
{
    if (r.receivedCount != r.reply.size() || !protocol::ReplyComplete(request, r.replyBytes()))
        return false;
    check = judge(request, r);
    return check.accepted() || check.verdict == protocol::ReplyVerdict::Exception;
}

} // namespace

std::string TransactionResult::receiveHex() const
{
    return protocol::AppendHex({}, replyBytes());
}

TransactionResult Transact(MSComm& port, const protocol::Bytes& request, int timeoutMs,
                            const std::function<void()>& whileWaiting)
{
    TransactionResult r;
    const auto done = [&] {
        qCDebug(lcLink) << "transaction" << port.deviceName()
                        << (r.portLost           ? "port-lost"
                            : r.check.accepted() ? "ok"   // as the record file says it
                                                 : protocol::ReasonKey(r.check).c_str())
                        << r.receivedCount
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
        const int wait = whileWaiting ? int(qMin<qint64>(left, kWaitSliceMs)) : int(left);
        if (!port.waitForInput(wait) && !port.portOpen()) {
            r.elapsedUs = clock.nsecsElapsed() / 1000;
            return lost();
        }
        if (whileWaiting)
            whileWaiting();
    }
    r.elapsedUs = clock.nsecsElapsed() / 1000;
    r.check = judge(request, r);
    return done();
}

} // namespace comlink
