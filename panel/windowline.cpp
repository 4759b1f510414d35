// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/windowline.h"

#include "link/mscomm.h"
#include "panel/frmmain.h"
#include "panel/logging.h"
#include "protocol/reply.h"
#include "psu/requests.h"

#include <QTimer>

namespace {

// How often a closed port or a pending verdict is looked at again while a
// frame waits (a verdict also wakes it through replyChecked).
constexpr int kRetryMs = 20;

seq::ExchangeResult PortLost(const QString& why)
{
    seq::ExchangeResult r;
    r.portLost = true;
    r.reasonKey = QStringLiteral("port-lost");
    r.reasonText = why;
    return r;
}

}   // namespace

WindowLine::WindowLine(frmmain& window, QObject* parent) : QObject(parent), w_(window)
{
    replyTimer_.setSingleShot(true);
    replyTimer_.setTimerType(Qt::PreciseTimer);
    replyTimer_.setInterval(kReplyWindowMs);
    connect(&replyTimer_, &QTimer::timeout, this, [this] { judge(); });
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, [this] { pump(); });
    // Right after the window's verdict is the start of a gap.
    connect(&w_, &frmmain::replyChecked, this, [this] {
        if (!current_ && !queue_.empty())
            QTimer::singleShot(0, this, [this] { pump(); });
    });
    connect(w_.MSComm1, &comlink::MSComm::Disconnected, this, [this](const QString& reason) {
        if (busy())
            QTimer::singleShot(0, this, [this, reason] { failAll(reason); });
    });
    w_.takeReceivedBytes = [this] { return takeBytes(); };
}

WindowLine::~WindowLine() { w_.takeReceivedBytes = nullptr; }

void WindowLine::submit(const protocol::Bytes& request, Done done)
{
    queue_.push_back({request, std::move(done), {}});
    queue_.back().queued.start();
    // Never from inside submit: the sequencer expects its result later.
    if (!current_ && !wake_.isActive())
        wake_.start(0);
}

void WindowLine::dropQueued()
{
    // The frame on the line runs out, but calls nobody back.
    queue_.clear();
    if (current_)
        current_->done = nullptr;
}

void WindowLine::pump()
{
    if (current_ || queue_.empty())
        return;
    if (!w_.IsConnected() || !w_.MSComm1->portOpen()) {
        failAll(QStringLiteral("the port is closed"));
        return;
    }
    if (queue_.front().queued.elapsed() > kLongestWaitMs) {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        seq::ExchangeResult r;
        r.reasonKey = QStringLiteral("line-busy");
        r.reasonText = QStringLiteral("no room on the window's line for %1 ms").arg(p.queued.elapsed());
        if (!queue_.empty())
            wake_.start(0);
        if (p.done)
            p.done(r);
        return;
    }
    // The window's request is waiting for its verdict: the line is its own.
    if (w_.Timer1->isActive()) {
        wake_.start(std::max(kRetryMs, w_.Timer1->remainingTime() + 1));
        return;
    }
    // The window's next tick must find the line free again.
    if (w_.Timer2->isActive()) {
        const int left = w_.Timer2->remainingTime();
        if (left < kReplyWindowMs + kTickMarginMs) {
            // After the tick and its verdict (replyChecked wakes it earlier).
            wake_.start(left + psu::kReplyWindowMs + kTickMarginMs);
            return;
        }
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    received_.clear();
    receivedCount_ = 0;
    const protocol::Bytes& f = current_->request;
    qCDebug(lcPanel) << "sequence frame" << psu::KindName(psu::KindOf(f));
    replyTimer_.start();
    if (!w_.MSComm1->Output(QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size())))) {
        replyTimer_.stop();
        current_.reset();
        failAll(w_.MSComm1->lastErrorDetail());
    }
}

bool WindowLine::takeBytes()
{
    // sendOutputOffNow is waiting on the line: the bytes are its own.
    if (sink_) {
        const QByteArray in = w_.MSComm1->Input();
        sink_->insert(sink_->end(), in.begin(), in.end());
        return true;
    }
    // The window's own request on the line (a tick that came early): the
    // bytes are its own, and this exchange fails for want of a reply.
    if (!current_ || w_.Timer1->isActive() || w_.MSComm1->CommEvent() != comlink::MSComm::kEvReceive)
        return false;
    const QByteArray in = w_.MSComm1->Input();
    receivedCount_ += std::size_t(in.size());
    // Only the first bytes are kept: enough for any reply that can be accepted.
    const std::size_t room = kKeptBytes - std::min(kKeptBytes, received_.size());
    received_.insert(received_.end(), in.begin(), in.begin() + qsizetype(std::min(room, std::size_t(in.size()))));
    const auto check = protocol::CheckReply(current_->request, received_, receivedCount_);
    // A whole reply that the check accepts ends the exchange at once; anything
    // else is judged when the reply window ends.
    if (protocol::ReplyComplete(current_->request, received_) && check.accepted()) {
        replyTimer_.stop();
        judge();
    }
    return true;
}

void WindowLine::judge()
{
    if (!current_)
        return;
    seq::ExchangeResult r;
    r.check = protocol::CheckReply(current_->request, received_, receivedCount_);
    r.accepted = r.check.accepted();
    r.reply = QByteArray(reinterpret_cast<const char*>(received_.data()), qsizetype(received_.size()));
    if (!r.accepted) {
        r.reasonKey = QString::fromStdString(protocol::ReasonKey(r.check));
        r.reasonText = QString::fromStdString(protocol::ReasonText(r.check));
    }
    finish(r);
}

void WindowLine::finish(const seq::ExchangeResult& result)
{
    Pending p = std::move(*current_);
    current_.reset();
    received_.clear();
    if (!queue_.empty())
        wake_.start(0);
    if (p.done)
        p.done(result);
}

void WindowLine::failAll(const QString& why)
{
    // Each caller hears of it once, in order, and nothing more is sent.
    replyTimer_.stop();
    wake_.stop();
    std::deque<Pending> all;
    if (current_)
        all.push_back(std::move(*current_));
    current_.reset();
    received_.clear();
    for (Pending& p : queue_)
        all.push_back(std::move(p));
    queue_.clear();
    const seq::ExchangeResult r = PortLost(why);
    for (Pending& p : all)
        if (p.done)
            p.done(r);
}

bool WindowLine::sendOutputOffNow(std::uint8_t address)
{
    // No event loop is left: the line is watched directly, for a bounded time.
    comlink::MSComm& port = *w_.MSComm1;
    if (!port.portOpen())
        return false;
    // A reply still on its way (ours, or the window's) goes by first: a frame
    // written into it would be lost with it. The line is quiet after
    // kQuietMs without a byte.
    // The port's notices arrive inside waitForInput: the bytes land in sink_.
    protocol::Bytes in;
    sink_ = &in;
    const auto take = [&] {
        const QByteArray b = port.Input();
        in.insert(in.end(), b.begin(), b.end());
    };
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kReplyWindowMs + psu::kReplyWindowMs && port.waitForInput(kQuietMs))
        take();
    replyTimer_.stop();
    wake_.stop();
    current_.reset();
    queue_.clear();
    const protocol::Bytes f = psu::BuildOutputFrame(address, false);
    // Tried as the sequence's end tries it: up to three times, each judged
    // by the reply check on its echo.
    bool confirmed = false;
    for (int attempt = 0; attempt < kOutputOffAttempts && !confirmed && port.portOpen(); ++attempt) {
        in.clear();
        if (!port.Output(QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()))))
            break;
        QElapsedTimer t;
        t.start();
        while (!protocol::ReplyComplete(f, in) && t.elapsed() < kReplyWindowMs
               && port.waitForInput(int(kReplyWindowMs - t.elapsed())))
            take();
        confirmed = protocol::CheckReply(f, in).accepted();
    }
    sink_ = nullptr;
    return confirmed;
}
