// SPDX-License-Identifier: GPL-3.0-or-later
// WindowLine: the window's own port as a sequence's line. The window keeps
// its transaction as it is (a request, then its verdict 160 ms later; a tick
// every 333 ms while acquiring); a sequence's frame goes on the line only in
// the gaps between them: never while the window's verdict is pending, and
// only when its own reply window ends before the window's next tick. Its
// reply is read by this class (the window's transcripts never see it) and
// judged by the same check on the bytes (protocol::CheckReply).
//
//   WindowLine line(window);            // window outlives it
//   seq::Runner runner(line, address);
#pragma once

#include "protocol/modbus.h"
#include "protocol/reply.h"
#include "seq/lineowner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <optional>

class frmmain;

class WindowLine : public QObject, public seq::LineOwner {
    Q_OBJECT
public:
    // A sequence frame's reply window: shorter than the window's 160 ms, so
    // that a frame and its reply fit into the 173 ms between a verdict and
    // the next tick, and a second one often too. The module answers a read
    // in about 30 ms at 9600 baud.
    static constexpr int kReplyWindowMs = 100;
    // Kept free before the window's next tick, for the timers' jitter.
    static constexpr int kTickMarginMs = 10;
    // A frame waits at most about 270 ms for a gap (a verdict pending and
    // the room before the next tick). One that has waited this long means
    // the sequence asks more of the line than the window leaves it: it
    // fails ("line-busy"), and the sequence stops, instead of running
    // later and later behind its schedule.
    static constexpr int kLongestWaitMs = 1000;
    // sendOutputOffNow: the silence that ends a reply, and its attempts.
    static constexpr int kQuietMs = 20;
    static constexpr int kOutputOffAttempts = 3;

    explicit WindowLine(frmmain& window, QObject* parent = nullptr);
    ~WindowLine() override;

    void submit(const protocol::Bytes& request, Done done) override;
    void dropQueued() override;

    // A request of the sequence is on the line or waiting for a gap.
    bool busy() const { return current_.has_value() || !queue_.empty(); }
    // The output off when the program ends while a sequence runs, with no
    // event loop left: waits (blocking, at most about 260 ms) for a reply
    // still on the line, writes the output-off frame and waits for its echo,
    // up to three times. True when an echo confirmed it. The sequence's
    // requests are dropped.
    bool sendOutputOffNow(std::uint8_t address);

private:
    struct Pending {
        protocol::Bytes request;
        Done done;
        QElapsedTimer queued;   // since submit
    };
    // Sends the next frame when the window leaves a gap for it; otherwise
    // wakes up when it might.
    void pump();
    bool takeBytes();
    void judge();
    void finish(const seq::ExchangeResult& result);
    void failAll(const QString& why);

    frmmain& w_;
    std::deque<Pending> queue_;
    std::optional<Pending> current_;   // on the line
    static constexpr std::size_t kKeptBytes = protocol::ReceiveTranscript::kKeptBytes;
    protocol::Bytes received_;          // the first bytes of the reply
    std::size_t receivedCount_ = 0;     // every byte of it
    protocol::Bytes* sink_ = nullptr;   // sendOutputOffNow's, while it waits
    QTimer replyTimer_;                 // the reply window of the frame on the line
    QTimer wake_;                       // the next look for a gap
};
