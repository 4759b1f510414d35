// SPDX-License-Identifier: GPL-3.0-or-later
// A module behind a seq::LineOwner, for the sequencer's tests: it takes the
// three requests as the module does (setpoints, output, read of the six
// registers), answers each after a zero timer with the tests' own CRC, and
// notes when each request came. Faults: silent from some request on, an
// exception to a setpoint write, its output switched off as its own
// protection would, the port lost.
#pragma once

#include "seq/lineowner.h"
#include "tests/support/crc16.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>

class FakeModule : public seq::LineOwner {
public:
    struct Heard {
        qint64 ms;   // since the fake was made
        QByteArray frame;
    };

    FakeModule() { clock_.start(); }

    void submit(const protocol::Bytes& request, Done done) override
    {
        const QByteArray frame(reinterpret_cast<const char*>(request.data()), qsizetype(request.size()));
        queue_.push_back({frame, std::move(done)});
        if (queue_.size() == 1)
            QTimer::singleShot(0, &context_, [this] { next(); });
    }
    void dropQueued() override
    {
        // A request is answered as it leaves the queue: all still in it go.
        queue_.clear();
        ++dropped_;
    }

    // Registers in hundredths: what the module holds.
    std::uint16_t cc = 100, cv = 500;
    bool output = false;
    double loadOhms = 10.0;
    int silentFrom = -1;            // requests from this one on get no reply
    bool refuseSetpoints = false;   // exception 03 to a setpoint write
    bool tripOutput = false;        // the output goes off by itself at the next read
    int portLostFrom = -1;
    QList<Heard> heard;
    int dropped_ = 0;

    std::uint16_t outputVoltage() const
    {
        if (!output)
            return 0;
        const double v = std::min(cv / 100.0, cc / 100.0 * loadOhms);
        return std::uint16_t(v * 100.0 + 0.5);
    }
    std::uint16_t outputCurrent() const
    {
        return output ? std::uint16_t(outputVoltage() / 100.0 / loadOhms * 100.0 + 0.5) : 0;
    }

private:
    struct Pending {
        QByteArray frame;
        Done done;
    };

    void next()
    {
        if (queue_.empty())
            return;
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        const int index = int(heard.size());
        heard.append({clock_.elapsed(), p.frame});
        seq::ExchangeResult r;
        if (portLostFrom >= 0 && index >= portLostFrom) {
            r.portLost = true;
            r.reasonKey = QStringLiteral("port-lost");
            r.reasonText = QStringLiteral("the device went away");
        } else {
            const QByteArray reply = answer(p.frame);
            if (silentFrom >= 0 && index >= silentFrom) {
                r.reasonKey = QStringLiteral("no-reply");
                r.reasonText = QStringLiteral("no reply");
            } else if (reply.size() >= 2 && (std::uint8_t(reply[1]) & 0x80)) {
                r.reasonKey = QStringLiteral("exception-03");
                r.reasonText = QStringLiteral("exception reply");
                r.reply = reply;
            } else {
                r.accepted = true;
                r.check.verdict = protocol::ReplyVerdict::Accepted;
                r.reply = reply;
            }
        }
        p.done(r);
        if (!queue_.empty())
            QTimer::singleShot(0, &context_, [this] { next(); });
    }

    static std::uint16_t word(const QByteArray& f, int at)
    {
        return std::uint16_t((std::uint8_t(f[at]) << 8) | std::uint8_t(f[at + 1]));
    }
    static void put(QByteArray& b, std::uint16_t v) { b.append(char(v >> 8)).append(char(v & 0xFF)); }

    // Applies the request and gives the reply the module would send.
    QByteArray answer(const QByteArray& f)
    {
        const char address = f[0];
        switch (std::uint8_t(f[1])) {
        case 0x10:
            if (refuseSetpoints)
                return testcrc::WithCrc(QByteArray(1, address) + char(0x90) + char(0x03));
            cc = word(f, 7);
            cv = word(f, 9);
            return testcrc::WithCrc(f.left(6));
        case 0x06: output = word(f, 4) == 1; return testcrc::WithCrc(f.left(6));
        case 0x03: {
            if (tripOutput)
                output = false;
            QByteArray b = QByteArray(1, address) + char(0x03) + char(2 * 6);
            for (std::uint16_t v :
                 {std::uint16_t(2400), outputVoltage(), outputCurrent(), cc, cv, std::uint16_t(output ? 1 : 0)})
                put(b, v);
            return testcrc::WithCrc(b);
        }
        }
        return {};
    }

    QObject context_;
    QElapsedTimer clock_;
    std::deque<Pending> queue_;
};
