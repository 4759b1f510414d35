// SPDX-License-Identifier: GPL-3.0-or-later
// LateResponder: a module stand-in on a pseudo-terminal that numbers its
// replies and sends each one a fixed time after its request, whether or not
// anybody still has the line open then. Its read reply k carries k volts as
// the input voltage (register 0 = k * 100), so a test sees which request a
// printed reading answers.
//
//   LateResponder module(200);             // 200 ms late
//   run psuctl --port module.device() ... // prints vin=1.00 for reply 1
//   QTRY_COMPARE(module.answered(), 1);
//
// The test's side of the pair keeps the device end open too, as a serial
// line keeps what arrives while no program reads it: a reply written after
// psuctl has closed waits in the line for the next program that opens it.
// It answers a read (01 03 ...) with 17 bytes, a single write (06) with its
// echo and a setpoint write (10) with the usual 8 bytes, all with their CRC
// right, for any slave address. A worker thread does it, so the test may
// block in QProcess meanwhile; the destructor stops it.
#pragma once

#include "tests/support/crc16.h"
#include "tests/support/pty.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

class LateResponder {
public:
    explicit LateResponder(int lateMs) : late_(lateMs)
    {
        if (pty_.valid())
            worker_ = std::thread([this] { run(); });
    }
    ~LateResponder()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }
    LateResponder(const LateResponder&) = delete;
    LateResponder& operator=(const LateResponder&) = delete;

    bool valid() const { return pty_.valid(); }
    // The device end to give psuctl.
    QString device() const { return pty_.name(); }
    // Requests taken and replies written so far.
    int requests() const { return requests_; }
    int answered() const { return answered_; }

    // The numbered reply to a read of six registers.
    static QByteArray readReply(char address, int number)
    {
        const int vin = number * 100;
        QByteArray body;
        body.append(address).append('\x03').append('\x0C');
        for (const int reg : {vin, 1200, 50, 100, 1200, 1})
            body.append(char((reg >> 8) & 0xFF)).append(char(reg & 0xFF));
        return testcrc::WithCrc(body);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr qsizetype kShortFrame = 8;   // read, single write
    static constexpr qsizetype kSetpointFrame = 13;
    static constexpr int kPollMs = 5;
    struct Pending {
        Clock::time_point due;
        QByteArray bytes;
    };

    void run()
    {
        QByteArray in;
        std::deque<Pending> pending;
        while (!stop_) {
            // The pair's end is non-blocking: look every few ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            in += pty_.drain();
            for (;;) {
                if (in.size() < 2)
                    break;
                const char function = in[1];
                const qsizetype size = function == '\x10' ? kSetpointFrame : kShortFrame;
                if (in.size() < size)
                    break;
                const QByteArray frame = in.left(size);
                in.remove(0, size);
                if (!testcrc::CrcHolds(frame)) {   // out of step: start over
                    in.clear();
                    break;
                }
                ++requests_;
                QByteArray reply;
                if (function == '\x03')
                    reply = readReply(frame[0], requests_);
                else if (function == '\x06')
                    reply = frame;
                else
                    reply = testcrc::WithCrc(frame.left(6));
                pending.push_back({Clock::now() + std::chrono::milliseconds(late_), reply});
            }
            while (!pending.empty() && pending.front().due <= Clock::now()) {
                pty_.write(pending.front().bytes);
                pending.pop_front();
                ++answered_;
            }
        }
    }

    Pty pty_;
    const int late_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> answered_{0};
    std::thread worker_;
};
