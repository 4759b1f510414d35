// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi/lan/telemetry.h"

#include "link/exchangeengine.h"
#include "protocol/reply.h"
#include "psu/reading.h"
#include "psu/requests.h"
#include "scpi/instrument.h"

#include <QDateTime>

namespace lan {

namespace {

// Below its setpoint by more than this, the module's current limit holds the voltage down.
constexpr std::uint16_t kRegulationSlack = 5;
constexpr double kUsPerSecond = 1e6;

}   // namespace

// Sorts each settled request under at most one failure reason, tested in order: port lost, reply
// refused by the check, then a read whose accepted reply holds no reading. With no reason the
// request counts as a success and its round trip is recorded.
void Telemetry::observe(const comlink::ExchangeResult& x)
{
    if (x.request.empty() || x.request[0] == 0)
        return;   // a broadcast has no channel
    // The entry is made the first time an address is seen, so it can exist with failures or trips
    // and no reading yet.
    PerAddress& p = stats_[x.request[0]];
    const bool read = psu::KindOf(x.request) == psu::RequestKind::Read;
    std::string reason;
    if (x.portLost())
        reason = comlink::LinkErrorName(x.error);
    else if (!x.check.accepted())
        reason = protocol::ReasonKey(x.check);
    else if (read && !x.reading)
        reason = "wrong-length";
    if (!reason.empty()) {
        ++p.failures[reason];
    } else {
        // Elapsed microseconds become seconds here: 25000 gives 0.025.
        p.roundTrips.observe(double(x.elapsedUs()) / kUsPerSecond);
        if (x.reading) {
            const psu::Reading& r = *x.reading;
            ++p.reads;
            ChannelSnapshot::Reading s;
            s.inputVoltage = r.inputVoltage();
            s.outputVoltage = r.outputVoltage();
            s.outputCurrent = r.outputCurrent();
            s.currentSetpoint = r.currentSetpoint();
            s.voltageSetpoint = r.voltageSetpoint();
            s.outputOn = r.outputOn();
            // The slack is in the same raw units as the readings. With a setpoint of 500, an
            // output of 494 gives 499 < 500 and counts as constant current; 495 gives 500 and does
            // not.
            s.constantCurrent = s.outputOn && s.outputVoltage + kRegulationSlack < s.voltageSetpoint;
            s.atMs = QDateTime::currentMSecsSinceEpoch();
            // Replaced only by a good read, so after failures the last reading stays, with its
            // older time.
            p.reading = s;
        }
    }
    // A write that succeeds changes no reading and stays silent. The signal comes last, so a
    // directly connected slot sees the updated figures.
    if (read || !reason.empty())
        emit changed();
}

void Telemetry::noteTrips(const scpi::Instrument& instrument)
{
    for (std::size_t ch = 0; ch < instrument.channelCount(); ++ch) {
        const scpi::Channel& c = instrument.channel(ch);
        PerAddress& p = stats_[c.address];
        // Compared before the stored state is updated below; otherwise no rise would be seen. The
        // states off, on, on, off, on count as two trips.
        p.ovpTrips += (c.overVoltage.tripped && !p.ovpWas) ? 1 : 0;
        p.ocpTrips += (c.overCurrent.tripped && !p.ocpWas) ? 1 : 0;
        p.ovpWas = c.overVoltage.tripped;
        p.ocpWas = c.overCurrent.tripped;
    }
}

ServerSnapshot Telemetry::snapshot(scpi::Instrument& instrument, const std::map<std::string, int>& clients,
                                   const std::string& version) const
{
    ServerSnapshot s;
    s.clients = clients;
    s.errorsQueued = instrument.errors().size();
    s.version = version;
    for (std::size_t ch = 0; ch < instrument.channelCount(); ++ch) {
        const scpi::Channel& c = instrument.channel(ch);
        ChannelSnapshot out;
        out.name = scpi::Instrument::channelName(ch);
        out.address = c.address;
        out.noReply = c.noReply;
        out.overVoltageOn = c.overVoltage.on;
        out.overCurrentOn = c.overCurrent.on;
        out.overVoltageLevel = c.overVoltage.level;
        out.overCurrentLevel = c.overCurrent.level;
        out.overVoltageTripped = c.overVoltage.tripped;
        out.overCurrentTripped = c.overCurrent.tripped;
        // Looks up without inserting, so an address not yet heard from leaves the statistics
        // unchanged.
        if (const auto it = stats_.find(c.address); it != stats_.end()) {
            const PerAddress& p = it->second;
            out.reading = p.reading;
            out.reads = p.reads;
            out.failures = p.failures;
            out.roundTrips = p.roundTrips;
            // Adds a trip noteTrips() has not taken up yet, without storing it. Two counted trips
            // and a new latched one show 3; after noteTrips() the total is 3 and nothing is added.
            out.overVoltageTrips = p.ovpTrips + ((c.overVoltage.tripped && !p.ovpWas) ? 1 : 0);
            out.overCurrentTrips = p.ocpTrips + ((c.overCurrent.tripped && !p.ocpWas) ? 1 : 0);
        } else {
            out.overVoltageTrips = c.overVoltage.tripped ? 1 : 0;
            out.overCurrentTrips = c.overCurrent.tripped ? 1 : 0;
        }
        s.channels.push_back(std::move(out));
    }
    return s;
}

}   // namespace lan
