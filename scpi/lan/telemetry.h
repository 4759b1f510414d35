// SPDX-License-Identifier: GPL-3.0-or-later
// What the LAN front ends know of the line without asking it: a module link
// that passes every request through to the real one and keeps, per slave
// address, the last good reading, the reads and failures by reason and the
// round trips. The web page, the metrics and the announcements read it
// through Snapshot(); nothing here sends a frame of its own.
#pragma once

#include "scpi/lan/snapshot.h"
#include "scpi/modulelink.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <map>

namespace scpi {
class Instrument;
}

namespace lan {

class Telemetry : public QObject, public scpi::ModuleLink {
    Q_OBJECT
public:
    explicit Telemetry(scpi::ModuleLink& line, QObject* parent = nullptr);

    scpi::Exchange exchange(const protocol::Bytes& request) override;

    // The instrument's state with what the line last gave; clients per transport.
    ServerSnapshot snapshot(scpi::Instrument& instrument, const std::map<std::string, int>& clients,
                            const std::string& version) const;
    // Counts a rising latched trip as one trip: called after every exchange with the instrument's state.
    void noteTrips(const scpi::Instrument& instrument);

signals:
    // A read gave a new reading (or failed): the live page pushes it.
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

    scpi::ModuleLink& line_;
    std::map<std::uint8_t, PerAddress> stats_;
};

} // namespace lan
