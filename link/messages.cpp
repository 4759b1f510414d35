// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/messages.h"

#include "link/mscomm.h"

namespace comlink {

// Picks the operator's text for an open error number; numbers without their own case get the
// general text.
QString OpenErrorMessage(int error)
{
    switch (error) {
    case MSComm::kErrNoSuchPort: return kMsgNoSuchPort;
    case MSComm::kErrPortAlreadyOpen: return kMsgPortAlreadyOpen;
    default: return kMsgOtherError;
    }
}

}   // namespace comlink
