// SPDX-License-Identifier: GPL-3.0-or-later
// The window's state as a value: the connection, the acquisition and the
// output asked of or read from the module. The handlers decide by it; the
// captions of Command1, Command_OK3 and Command5 show it (CaptionOf).
#pragma once

#include <QString>
#include <cstdint>

enum class Connection : std::uint8_t { Closed, Open };
enum class Acquisition : std::uint8_t { Idle, Polling };

struct PanelState {
    Connection connection = Connection::Closed;
    Acquisition acquisition = Acquisition::Idle;   // Polling exactly while Timer2 runs
    bool outputOn = false;                         // what Command5 shows
};

// Command1's caption: what a click does ("打开串口" while closed).
const QString& CaptionOf(Connection c);
// Command_OK3's caption: "采 集" while idle, "停 止" while polling.
const QString& CaptionOf(Acquisition a);
// Command5's caption: "ON" or "OFF".
const QString& OutputCaptionOf(bool on);
