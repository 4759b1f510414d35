// SPDX-License-Identifier: GPL-3.0-or-later
// What the LAN front ends know of the line without asking it: every result
// the line's exchange engine settles (whoever asked: a client, the poll)
// gives, per slave address, the last good reading, the reads and failures
// by reason and the round trip from write to reply. The web page, the
// metrics and the announcements read it through snapshot(); nothing here
// sends a frame of its own.
#pragma once

#include "scpi/lan/snapshot.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <string>

namespace comlink {
struct ExchangeResult;
}

namespace scpi {
class Instrument;
}

namespace lan {

class Telemetry : public QObject {
    Q_OBJECT
public:
    explicit Telemetry(QObject* parent = nullptr) : QObject(parent) {}

    // The instrument's state with what the line last gave; clients per transport.
    ServerSnapshot snapshot(scpi::Instrument& instrument, const std::map<std::string, int>& clients,
                            const std::string& version) const;
    // Counts a rising latched trip as one trip: called after every result with the instrument's state.
    void noteTrips(const scpi::Instrument& instrument);

public slots:
    // One settled request (the engine's settled signal).
    void observe(const comlink::ExchangeResult& result);

signals:
    // A read gave a new reading (or a request failed): the live page pushes it.
    void changed();

private:
    struct PerAddress {
        std::optional<ChannelSnapshot::Reading> reading;
        std::uint64_t reads = 0;
        std::map<std::string, std::uint64_t> failures;
        RoundTrips roundTrips;
        std::uint64_t ovpTrips = 0, ocpTrips = 0;
        bool ovpWas = false, ocpWas = false;
    };

    std::map<std::uint8_t, PerAddress> stats_;
};

}   // namespace lan
