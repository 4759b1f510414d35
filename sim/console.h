// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's console: commands on stdin, one per line, each answered by
// "ok" or "error ..." on stdout. The commands are one table (name, arguments,
// what they act on, the action, the help text); "@N " before a command makes
// it act on the slave at address N only.
#pragma once

#include <string>

namespace sim {

class Simulator;

// One line on stdout, flushed: the console's answers and the ready line.
void say(const std::string& text);

// The command list of --help and of the "help" command, from the table.
std::string commandHelp();

class Console {
public:
    explicit Console(Simulator& simulator) : simulator_(simulator) {}

    // Whether stdin is still read.
    bool isOpen() const { return open_; }
    void setOpen(bool open) { open_ = open; }

    // Reads what stdin has and runs each whole line. The end of stdin ends
    // the simulator: whoever drove it is gone.
    void read();
    // Runs one command line and answers it.
    void run(const std::string& line);

private:
    Simulator& simulator_;
    std::string buffer_;
    bool open_ = false;
};

}   // namespace sim
