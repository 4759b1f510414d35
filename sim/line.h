// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's end of the serial line: the master side of a
// pseudo-terminal whose device end is linked at a path, or a real serial
// device. Non-blocking; the caller polls fd().
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();

    // A new pseudo-terminal, its device end linked at linkPath (a stale link
    // is replaced; anything else at that path is left alone and refused).
    bool openPty(const std::string& linkPath, int baud, std::string& error);
    // An existing serial device, raw 8N1 at baud.
    bool openDevice(const std::string& device, int baud, std::string& error);
    // Closes the line; a pseudo-terminal's link is removed, so the device
    // vanishes for whoever had it open.
    void close();
    // Opens the same kind of line again at the same place.
    bool reopen(std::string& error);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // "PATH -> /dev/pts/N" for the ready line.
    std::string description() const;

    // Writes what the peer can take now; the rest is dropped, as on a line
    // nobody listens to. Returns the number of bytes written.
    std::size_t write(std::span<const std::uint8_t> bytes);

    // The peer closed its end: bytes already queued for it are discarded,
    // so whoever opens the device next does not read a stale reply.
    void discardQueuedOutput();

    static bool validBaud(int baud);

private:
    int fd_ = -1;
    bool pty_ = false;
    int baud_ = 9600;
    std::string link_;    // pty: the link path; device: the device path
    std::string slave_;   // pty: /dev/pts/N
};

}   // namespace sim
