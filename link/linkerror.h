// SPDX-License-Identifier: GPL-3.0-or-later
// Why a request has no reply to judge, as the serial line sees it: a value,
// as the reply check's verdicts are. The texts for people are made where
// they are shown (psuctl's message, the SCPI error's detail).
#pragma once

namespace comlink {

enum class LinkError {
    None,
    PortClosed,    // the port was not open when the request's turn came: nothing written
    PortLost,      // the device went away while the request waited for its reply
    WriteFailed,   // the driver refused the request's bytes (the port is closed now)
};

// "port-closed", "port-lost", "write-failed"; "" for None: for logs and metrics.
const char* LinkErrorName(LinkError error);

}   // namespace comlink
