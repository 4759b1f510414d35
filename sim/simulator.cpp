// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// Runs a serial line's slave side in one thread around a single poll loop. Bytes read from the
// line gather in rx_ until the line falls silent, then are split into frames and handed to the
// responder, which queues its answers in the shaper; the loop writes them once they are due.
// Signals arrive through a pipe and console commands through stdin, so both are served between the
// line's own events. peerClosed_ decides whether the line is polled or only probed. start() must
// succeed before run() is called.
constexpr auto kPeerProbe = std::chrono::milliseconds(20);   // while nobody has the device open

// Global because a signal handler gets no object to work on; the read end is the first entry run()
// polls.
int g_signalPipe[2] = {-1, -1};

// Only calls write(), which is async-signal-safe. The pipe is non-blocking, so a full one makes
// the write fail instead of hanging the handler, and the bytes already in it wake the loop anyway.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// "12345.678901": seconds on the steady clock (CLOCK_MONOTONIC), as other
// programs on this machine read it.
std::string stampOf(Clock::time_point t)
{
    // Whole microseconds split into two integers, so no digit is lost to floating point: 5000042
    // gives "5.000042".
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// A null file means that this log is off. Each line is flushed, so a program following the file
// sees it at once.
void writeFileLine(std::FILE* file, const std::string& text)
{
    if (!file)
        return;
    std::fputs(text.c_str(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

}   // namespace

// The gap is 38.5 bit times (3.5 characters of 11 bits) in microseconds, but at least 1750. At
// 9600 baud that is 4010 us; above 22000 baud the floor takes over.
Simulator::Simulator(const Options& options)
    : options_(options), shaper_(options.baud, options.randomSeed), console_(*this),
      gap_(std::max<long>(1750, static_cast<long>(38.5e6 / options.baud)))
{
    for (int address : options.addresses) {
        Slave slave;
        slave.address = address;
        slave.model.load = options.load;
        slave.fault = options.fault;
        slave.lateMs = options.lateMs;
        slaves_.push_back(slave);
    }
}

Simulator::~Simulator()
{
    line_.close();
    if (log_)
        std::fclose(log_);
    if (trace_)
        std::fclose(trace_);
}

bool Simulator::start()
{
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "psu-sim: error: %s\n", why.c_str());
        return false;
    };

    // The pipe must exist before the handlers are installed, since onSignal writes to it.
    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!responder_.start(options_.baud, error))
        return fail(error);
    if (!options_.logPath.empty() && !(log_ = std::fopen(options_.logPath.c_str(), "w")))
        return fail("cannot write " + options_.logPath + ": " + std::strerror(errno));
    if (!options_.tracePath.empty() && !(trace_ = std::fopen(options_.tracePath.c_str(), "w")))
        return fail("cannot write " + options_.tracePath + ": " + std::strerror(errno));

    // A link path selects the pseudo-terminal; without one the named device is opened.
    const bool opened = options_.link.empty() ? line_.openDevice(options_.device, options_.baud, error)
                                              : line_.openPty(options_.link, options_.baud, error);
    if (!opened)
        return fail(error);
    console_.setOpen(options_.useStdin);
    // Non-blocking, so that reading commands cannot stall the line.
    if (console_.isOpen())
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    // Slaves may start out in babble mode from the options without passing through setFault, so
    // the babble clock is set here.
    shaper_.startBabble(Clock::now());
    announce();
    return true;
}

void Simulator::announce()
{
    // Assumes a peer until a read fails; run() then polls the line again instead of probing it.
    peerClosed_ = false;
    say("psu-sim: ready " + line_.description());
}

bool Simulator::babbling() const
{
    return std::any_of(slaves_.begin(), slaves_.end(), [](const Slave& s) { return s.fault == Fault::Babble; });
}

// Takes the earliest of the times at which something must happen: the end of a burst, a due reply,
// owed babble, the next probe. With none of them it returns -1 and poll waits for a descriptor
// alone.
int Simulator::pollTimeoutMs(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake;
    auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (!rx_.empty())
        consider(lastRx_ + gap_);
    if (const auto due = shaper_.nextDue())
        consider(*due);
    if (line_.isOpen() && babbling())
        consider(shaper_.nextBabble());
    if (line_.isOpen() && peerClosed_)
        consider(nextProbe_);
    if (!wake)
        return -1;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*wake - now).count();
    // 1 us left gives 1 ms and 1001 us gives 2 ms; a time already past gives 0.
    return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);   // round up: never wake early and spin
}

int Simulator::run()
{
    while (!quit_) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {g_signalPipe[0], POLLIN, 0};
        const int stdinIndex = console_.isOpen() ? static_cast<int>(count) : -1;
        if (stdinIndex >= 0)
            fds[count++] = {STDIN_FILENO, POLLIN, 0};
        // While nobody has the device end open the master reports POLLHUP
        // without pause; it is probed every 20 ms instead of polled.
        const int lineIndex = line_.isOpen() && !peerClosed_ ? static_cast<int>(count) : -1;
        if (lineIndex >= 0)
            fds[count++] = {line_.fd(), POLLIN, 0};

        const int rc = ::poll(fds, count, pollTimeoutMs(Clock::now()));
        if (rc < 0 && errno != EINTR) {
            std::fprintf(stderr, "psu-sim: error: poll: %s\n", std::strerror(errno));
            return 1;
        }
        const auto now = Clock::now();
        if (rc > 0 && (fds[0].revents & POLLIN))
            break;   // SIGTERM or SIGINT
        // Any event counts, hang-up and error included: the read in readLine then finds out what
        // happened.
        if (lineIndex >= 0 && fds[lineIndex].revents)
            readLine(now);
        if (stdinIndex >= 0 && fds[stdinIndex].revents)
            console_.read();
        if (quit_)
            break;
        if (line_.isOpen() && peerClosed_ && now >= nextProbe_)
            probePeer(now);
        // Checked after readLine, which moves lastRx_ forward, so bytes that have just come in
        // keep the burst open.
        if (!rx_.empty() && now >= lastRx_ + gap_)
            endBurst();
        // The clock is read again because endBurst may just have queued a reply that is due at
        // once.
        writeDue(Clock::now());
        if (babbling()) {
            const Bytes noise = shaper_.babble(Clock::now(), line_.isOpen() && !peerClosed_);
            if (!noise.empty())
                line_.write(noise);
        }
    }
    // A burst still open at the stop goes to the log and the trace as well.
    if (!rx_.empty())
        endBurst();
    line_.close();
    return 0;
}

// Reads until EAGAIN, so the line's descriptor has to be non-blocking. All bytes of one wake-up
// share the time now.
void Simulator::readLine(Clock::time_point now)
{
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(line_.fd(), buf, sizeof buf);
        if (n > 0) {
            if (rx_.empty())
                firstRx_ = now;
            for (ssize_t i = 0; i < n; ++i) {
                rx_.push_back(buf[i]);
                if (rx_.size() >= kMaxFrame)   // no frame is longer: cut here
                    endBurst();
            }
            lastRx_ = now;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // EIO (or end of file): the peer closed its end, or the device went away.
        peerGone();
        return;
    }
}

void Simulator::peerGone()
{
    // Must come before shaper_.clear(): endBurst may queue replies, and these have to be dropped
    // with the others.
    if (!rx_.empty())
        endBurst();   // what arrived before the close still counts
    peerClosed_ = true;
    nextProbe_ = Clock::now() + kPeerProbe;
    shaper_.clear();
    line_.discardQueuedOutput();
}

void Simulator::probePeer(Clock::time_point now)
{
    pollfd p{line_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR)))
        peerClosed_ = false;   // somebody opened the device again
    else
        nextProbe_ = now + kPeerProbe;
}

void Simulator::endBurst()
{
    // rx_ is emptied before the frames are handled; clear() gives the moved-from buffer a known
    // state. Frames split from one burst share the stamp of its first byte.
    const Bytes burst = std::move(rx_);
    rx_.clear();
    for (const Bytes& frame : splitBurst(burst)) {
        writeFileLine(log_, options_.logTimes ? stampOf(firstRx_) + " " + toHex(frame) : toHex(frame));
        handleFrame(frame);
    }
}

void Simulator::handleFrame(const Bytes& frame)
{
    const Outcome out = responder_.handle(frame, slaves_, shaper_);
    if (!trace_)
        return;
    std::string line = "rx=" + toHex(frame) + " action=" + out.action + " fault=" + std::string(faultName(out.fault));
    if (out.delayMs > 0)
        line += " delay=" + std::to_string(out.delayMs);
    // out.extra has to bring its own leading space, as nothing separates it from the field before.
    line += out.extra + " tx=" + toHex(out.tx);
    writeFileLine(trace_, line);
}

void Simulator::writeDue(Clock::time_point now)
{
    // Due bytes leave the queue even when nobody listens; they are lost, not saved for the next
    // peer.
    for (const Bytes& bytes : shaper_.takeDue(now))
        if (line_.isOpen() && !peerClosed_)
            line_.write(bytes);
}

void Simulator::setFault(Slave& slave, Fault fault)
{
    if (fault == Fault::Hangup) {
        // The device vanishes: master closed, link removed.
        if (!rx_.empty())
            endBurst();
        shaper_.clear();
        line_.close();
    }
    // Tested before the new mode is stored, or babbling() would already count this slave. Only the
    // first babbler starts the clock; a second one leaves the running debt alone.
    if (fault == Fault::Babble && !babbling())
        shaper_.startBabble(Clock::now());
    slave.fault = fault;
}

bool Simulator::reopen(std::string& error)
{
    shaper_.clear();
    rx_.clear();
    if (!line_.reopen(error))
        return false;
    // Only after the line is back are hung-up slaves set to none; other fault modes survive the
    // reopening.
    for (Slave& slave : slaves_)
        if (slave.fault == Fault::Hangup)
            slave.fault = Fault::None;
    announce();
    return true;
}

std::string_view Simulator::lineState() const { return !line_.isOpen() ? "closed" : peerClosed_ ? "idle" : "open"; }

}   // namespace sim
