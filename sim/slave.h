// SPDX-License-Identifier: GPL-3.0-or-later
// One simulated module on the line: its slave address, its register model and
// its fault mode. Several of them share one line, each with its own state.
#pragma once

#include <algorithm>
#include <vector>

#include "sim/faults.h"
#include "sim/model.h"

namespace sim {

struct Slave {
    int address = 0;
    ModuleModel model;
    Fault fault = Fault::None;
    int lateMs = 0;   // delay of its late replies
};

// The slave at address among slaves; null when none is served there.
inline Slave* findSlave(std::vector<Slave>& slaves, int address)
{
    const auto it = std::find_if(slaves.begin(), slaves.end(),
                                 [address](const Slave& s) { return s.address == address; });
    return it == slaves.end() ? nullptr : &*it;
}

}   // namespace sim
