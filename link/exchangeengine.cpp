// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exchangeengine.h"

#include "link/guard.h"
#include "link/logging.h"
#include "link/mscomm.h"
#include "psu/requests.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace comlink {

namespace {

constexpr qint64 kUsPerMs = 1000;

// A reply worth ending the wait for: complete, and either accepted or a
// proper exception reply. Anything else may still be followed by more bytes,
// which change the verdict, so the wait goes on.
bool settlesEarly(const ExchangeResult& r, protocol::ReplyCheck& check)
{
    if (r.receivedCount != r.reply.size() || !protocol::ReplyComplete(r.request, r.replyBytes()))
        return false;
    check = protocol::CheckReply(r.request, r.replyBytes(), static_cast<std::size_t>(r.receivedCount));
    return check.accepted() || check.verdict == protocol::ReplyVerdict::Exception;
}

}   // namespace

const char* LinkErrorName(LinkError error)
{
    switch (error) {
    case LinkError::None: return "";
    case LinkError::PortClosed: return "port-closed";
    case LinkError::PortLost: return "port-lost";
    case LinkError::WriteFailed: return "write-failed";
    }
    return "port-lost";
}

std::string ExchangeResult::receiveHex() const { return protocol::AppendHex({}, replyBytes()); }

ExchangeEngine::ExchangeEngine(MSComm& port, QObject* parent)
    : QObject(parent), port_(port), deadline_(new QTimer(this))
{
    clock_.start();
    deadline_->setSingleShot(true);
    deadline_->setTimerType(Qt::PreciseTimer);   // a coarse timer may fire 5 % late
    connect(deadline_, &QTimer::timeout, this, [this] { Guarded("ExchangeEngine deadline", [&] { onDeadline(); }); });
    // A notice as soon as one byte waits.
    port_.setRThreshold(1);
    connect(&port_, &MSComm::OnComm, this, [this] { Guarded("ExchangeEngine OnComm", [&] { onComm(); }); });
    connect(&port_, &MSComm::Disconnected, this,
            [this] { Guarded("ExchangeEngine Disconnected", [&] { onDisconnected(); }); });
}

ExchangeEngine::~ExchangeEngine() = default;

std::uint64_t ExchangeEngine::submit(OwnerId owner, protocol::Bytes request, int timeoutMs, Callback done)
{
    Pending p;
    p.id = ++lastRequest_;
    p.timeoutMs = std::max(timeoutMs, 0);
    p.done = std::move(done);
    p.result.owner = owner;
    p.result.request = std::move(request);
    p.result.queuedUs = nowUs();
    queue_.push_back(std::move(p));
    if (state_ == State::Idle)
        startNext();
    return lastRequest_;
}

void ExchangeEngine::cancel(OwnerId owner)
{
    std::erase_if(queue_, [owner](const Pending& p) { return p.result.owner == owner; });
    if (current_ && current_->result.owner == owner)
        current_->done = nullptr;
}

void ExchangeEngine::startNext()
{
    if (state_ != State::Idle || queue_.empty())
        return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    ExchangeResult& r = current_->result;
    state_ = State::Writing;
    r.device = port_.deviceName();
    r.writtenUs = nowUs();
    if (!port_.portOpen()) {
        fail(LinkError::PortClosed);
        settle(false);
        return;
    }
    const QByteArray frame(reinterpret_cast<const char*>(r.request.data()), qsizetype(r.request.size()));
    // Guard: everything the line holds is dropped just before the write, the driver's buffer
    // too: a late answer to an earlier request waits there, and would be judged as this one's reply.
    port_.discardInput();
    if (!port_.Output(frame)) {
        fail(LinkError::WriteFailed);
        settle(false);
        return;
    }
    r.writtenUs = nowUs();
    deadlineUs_ = r.writtenUs + current_->timeoutMs * kUsPerMs;
    state_ = State::AwaitingReply;
    deadline_->start(current_->timeoutMs);
}

void ExchangeEngine::onComm()
{
    if (port_.CommEvent() == MSComm::kEvReceive)
        takeInput();
}

void ExchangeEngine::takeInput()
{
    if (state_ != State::AwaitingReply)
        return;   // a late answer stays in the port until the next request drops it
    const QByteArray in = port_.Input();
    if (in.isEmpty())
        return;
    ExchangeResult& r = current_->result;
    r.receivedCount += in.size();
    const qsizetype room = kExchangeKeptBytes - r.reply.size();
    if (room > 0)
        r.reply.append(in.left(room));
    protocol::ReplyCheck check;
    if (settlesEarly(r, check)) {
        r.check = check;
        settle(true);
    }
}

void ExchangeEngine::onDeadline()
{
    if (state_ != State::AwaitingReply)
        return;
    ExchangeResult& r = current_->result;
    if (!port_.portOpen()) {   // lost meanwhile; its notice is on its way
        fail(LinkError::PortLost);
    } else {
        takeInput();   // what came since the last notice counts
        if (state_ != State::AwaitingReply)
            return;
        r.check = protocol::CheckReply(r.request, r.replyBytes(), static_cast<std::size_t>(r.receivedCount));
    }
    settle(true);
}

void ExchangeEngine::onDisconnected()
{
    if (state_ != State::AwaitingReply)
        return;
    fail(LinkError::PortLost);
    settle(true);
}

void ExchangeEngine::fail(LinkError error)
{
    ExchangeResult& r = current_->result;
    r.error = error;
    r.detail = port_.lastErrorDetail();
    if (r.detail.isEmpty())
        r.detail = QStringLiteral("port closed");
    r.check = {protocol::ReplyVerdict::NoReply, 0};
}

void ExchangeEngine::settle(bool now)
{
    deadline_->stop();
    state_ = State::Settled;
    ExchangeResult& r = current_->result;
    r.settledUs = nowUs();
    if (r.accepted() && psu::KindOf(r.request) == psu::RequestKind::Read)
        r.reading = psu::DecodeReading(r.replyBytes());
    qCDebug(lcLink) << "exchange" << r.device
                    << (r.error != LinkError::None ? LinkErrorName(r.error)
                            : r.check.accepted()   ? "ok"   // as the record file says it
                                                   : protocol::ReasonKey(r.check).c_str())
                    << r.receivedCount << "bytes in" << r.elapsedUs() << "us";
    if (now) {
        deliver();
        return;
    }
    // Inside submit or a delivery: the result goes out on the next turn, so
    // no callback runs inside the code that asked.
    if (!deliveryQueued_) {
        deliveryQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                deliveryQueued_ = false;
                Guarded("ExchangeEngine delivery", [&] { deliver(); });
            },
            Qt::QueuedConnection);
    }
}

void ExchangeEngine::deliver()
{
    if (state_ != State::Settled)
        return;
    Pending p = std::move(*current_);
    current_.reset();
    state_ = State::Idle;
    if (p.done)
        p.done(p.result);
    emit settled(p.result);
    startNext();   // unless a callback has already sent the next one
}

ExchangeResult ExchangeEngine::run(OwnerId owner, protocol::Bytes request, int timeoutMs)
{
    std::optional<ExchangeResult> out;
    submit(owner, std::move(request), timeoutMs, [&out](const ExchangeResult& r) { out = r; });
    while (!out) {
        switch (state_) {
        case State::Idle:
            if (queue_.empty()) {   // cancelled meanwhile: nothing was sent for it
                ExchangeResult none;
                none.owner = owner;
                none.error = LinkError::PortClosed;
                none.settledUs = none.writtenUs = none.queuedUs = nowUs();
                return none;
            }
            startNext();
            break;
        case State::Writing:   // never seen here: the write ends inside startNext
        case State::Settled: deliver(); break;
        case State::AwaitingReply: {
            const qint64 leftMs = (deadlineUs_ - nowUs() + kUsPerMs - 1) / kUsPerMs;
            if (leftMs <= 0) {
                onDeadline();
                break;
            }
            // The port's notice may come inside the wait and settle it there.
            const bool ready = port_.waitForInput(int(std::min<qint64>(leftMs, INT_MAX)));
            if (state_ != State::AwaitingReply)
                break;
            if (ready) {
                takeInput();
            } else if (!port_.portOpen()) {
                fail(LinkError::PortLost);
                settle(true);
            }
            break;
        }
        }
    }
    return std::move(*out);
}

}   // namespace comlink
