// SPDX-License-Identifier: GPL-3.0-or-later
// The slaves' side of the line: which slave, if any, answers a received
// frame, and with what. libmodbus composes each answer from that slave's
// register model (an independent implementation of the protocol: what it
// accepts checks the master's frames); the fault shaper then spoils it.
#pragma once

#include <string>
#include <vector>

#include <modbus.h>

#include "sim/frames.h"
#include "sim/shaping.h"
#include "sim/slave.h"

namespace sim {

// What was done with one received frame, for the trace.
struct Outcome {
    std::string action;   // reply, exception, address, ignore-...
    std::string extra;    // further " key=value" pairs
    Fault fault = Fault::None;
    int delayMs = 0;   // of a late reply
    Bytes tx;          // the bytes as they go on the line
};

class Responder {
public:
    Responder() = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Sets up libmodbus. Gives the reason and returns false on failure.
    bool start(int baud, std::string& error);

    // Handles one frame cut from the line: answers it as the slave it is
    // for (carrying out its writes), queueing the shaped reply in shaper.
    Outcome handle(const Bytes& frame, std::vector<Slave>& slaves, Shaper& shaper);

private:
    void changeAddress(const Bytes& frame, std::vector<Slave>& slaves, Shaper& shaper, Outcome& out);
    void answer(const Bytes& request, Slave& slave, Shaper& shaper, Outcome& out);
    // libmodbus's reply to request from model's read map; a proper reply
    // carries the request's writes into model, an exception reply does not.
    Bytes compose(const Bytes& request, ModuleModel& model, bool exception);

    modbus_t* modbus_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int replyPipe_[2] = {-1, -1};   // libmodbus writes its replies here
};

}   // namespace sim
