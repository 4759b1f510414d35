// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace sim {

namespace {

constexpr auto kPeerProbe = std::chrono::milliseconds(20);   // while nobody has the device open
constexpr auto kSplitPause = std::chrono::milliseconds(15);  // between the pieces of a split reply
constexpr int kSplitPieces = 3;
constexpr std::size_t kNoiseBytes = 3;
constexpr auto kBabbleTick = std::chrono::milliseconds(5);
constexpr std::uint8_t kExceptionCode = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;   // 0x02
constexpr std::uint8_t kFuncRead = 0x03;
constexpr std::uint8_t kFuncWriteSingle = 0x06;
constexpr std::uint8_t kFuncWriteMultiple = 0x10;
constexpr std::uint16_t kRegAddress = 0;   // broadcast write here: new slave address

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void say(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void writeFileLine(std::FILE *file, const std::string &text)
{
    if (!file)
        return;
    std::fputs(text.c_str(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

std::uint16_t word(const Bytes &frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// A reply of the wrong shape with its CRC right: the faults a master can only
// catch by judging the reply against its request. Other replies pass as they are.
Bytes reshape(Bytes reply, Fault fault)
{
    constexpr std::size_t kReadHead = 3;         // address, function, byte count
    constexpr std::size_t kEchoSize = 8;         // a write's reply
    constexpr std::uint8_t kExtraRegisters = 2;  // of a long read
    const bool read = reply.size() >= kReadHead + 2 + 2 && reply[1] == kFuncRead;
    const bool write = reply.size() == kEchoSize && (reply[1] == kFuncWriteSingle || reply[1] == kFuncWriteMultiple);
    if (fault == Fault::ShortRead && read) {
        reply.resize(kReadHead + 2);
        reply[2] = 2;
    } else if (fault == Fault::LongRead && read) {
        reply.resize(reply.size() - 2);
        reply[2] = static_cast<std::uint8_t>(reply[2] + 2 * kExtraRegisters);
        reply.insert(reply.end(), 2 * kExtraRegisters, 0);
    } else if (fault == Fault::WrongEcho && write) {
        // Single write: another value; two-register write: another quantity.
        reply.resize(kEchoSize - 2);
        reply[5] ^= 0x01;
    } else {
        return reply;
    }
    appendCrc(reply);
    return reply;
}

} // namespace

Simulator::Simulator(const Options &options)
    : options_(options),
      address_(options.address),
      fault_(options.fault),
      lateMs_(options.lateMs),
      randomSeed_(options.randomSeed),
      faultRng_(options.randomSeed.value_or(0)),
      byteRng_(options.randomSeed ? *options.randomSeed + 1 : std::random_device{}()),
      gap_(std::max<long>(1750, static_cast<long>(38.5e6 / options.baud)))
{
    model_.load = options.load;
}

Simulator::~Simulator()
{
    line_.close();
    if (mapping_)
        modbus_mapping_free(mapping_);
    // Not modbus_close(): libmodbus never opened anything of ours.
    if (modbus_)
        modbus_free(modbus_);
    for (int fd : replyPipe_)
        if (fd >= 0)
            ::close(fd);
    if (log_)
        std::fclose(log_);
    if (trace_)
        std::fclose(trace_);
}

bool Simulator::start()
{
    auto fail = [](const std::string &why) {
        std::fprintf(stderr, "psu-sim: error: %s\n", why.c_str());
        return false;
    };

    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0 || ::pipe2(replyPipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // libmodbus composes the reply to every request for this slave. It
    // writes into a pipe, so that the fault mode can still delay, cut or
    // spoil the bytes before they go on the line. The device name is never
    // opened: modbus_set_socket hands it the pipe instead of modbus_connect.
    modbus_ = modbus_new_rtu("/dev/null", options_.baud, 'N', 8, 1);
    if (!modbus_)
        return fail(std::string("modbus_new_rtu: ") + modbus_strerror(errno));
    modbus_set_socket(modbus_, replyPipe_[1]);
    modbus_set_slave(modbus_, address_);
    // An exception reply makes libmodbus wait the response timeout first
    // (meant to flush a line); keep that wait negligible.
    modbus_set_response_timeout(modbus_, 0, 1);
    mapping_ = modbus_mapping_new(0, 0, kReadRegisters, 0);
    if (!mapping_)
        return fail(std::string("modbus_mapping_new: ") + modbus_strerror(errno));

    if (!options_.logPath.empty() && !(log_ = std::fopen(options_.logPath.c_str(), "w")))
        return fail("cannot write " + options_.logPath + ": " + std::strerror(errno));
    if (!options_.tracePath.empty() && !(trace_ = std::fopen(options_.tracePath.c_str(), "w")))
        return fail("cannot write " + options_.tracePath + ": " + std::strerror(errno));

    std::string error;
    const bool opened = options_.link.empty() ? line_.openDevice(options_.device, options_.baud, error)
                                              : line_.openPty(options_.link, options_.baud, error);
    if (!opened)
        return fail(error);
    stdinOpen_ = options_.useStdin;
    if (stdinOpen_)
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    lastBabble_ = Clock::now();
    announce();
    return true;
}

void Simulator::announce()
{
    peerClosed_ = false;
    say("psu-sim: ready " + line_.description());
}

int Simulator::pollTimeoutMs(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake;
    auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    if (!rx_.empty())
        consider(lastRx_ + gap_);
    if (!pending_.empty())
        consider(pending_.front().due);
    if (line_.isOpen() && fault_ == Fault::Babble)
        consider(lastBabble_ + kBabbleTick);
    if (line_.isOpen() && peerClosed_)
        consider(nextProbe_);
    if (!wake)
        return -1;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*wake - now).count();
    return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);   // round up: never wake early and spin
}

int Simulator::run()
{
    while (!quit_) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {g_signalPipe[0], POLLIN, 0};
        const int stdinIndex = stdinOpen_ ? static_cast<int>(count) : -1;
        if (stdinOpen_)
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
        if (lineIndex >= 0 && fds[lineIndex].revents)
            readLine(now);
        if (stdinIndex >= 0 && fds[stdinIndex].revents)
            readStdin();
        if (quit_)
            break;
        if (line_.isOpen() && peerClosed_ && now >= nextProbe_)
            probePeer(now);
        if (!rx_.empty() && now >= lastRx_ + gap_)
            endBurst();
        writeDue(Clock::now());
        if (fault_ == Fault::Babble)
            babble(Clock::now());
    }
    if (!rx_.empty())
        endBurst();
    line_.close();
    return 0;
}

void Simulator::readLine(Clock::time_point now)
{
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(line_.fd(), buf, sizeof buf);
        if (n > 0) {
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
    if (!rx_.empty())
        endBurst();   // what arrived before the close still counts
    peerClosed_ = true;
    nextProbe_ = Clock::now() + kPeerProbe;
    pending_.clear();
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
    const Bytes burst = std::move(rx_);
    rx_.clear();
    for (const Bytes &frame : splitBurst(burst)) {
        writeFileLine(log_, toHex(frame));
        handleFrame(frame);
    }
}

Fault Simulator::pickFault()
{
    if (fault_ != Fault::None || !randomSeed_)
        return fault_;
    // Half of the replies stay proper; the other half share the six faults.
    static constexpr Fault kChoices[] = {Fault::Silent, Fault::BadCrc, Fault::Exception,
                                         Fault::Split, Fault::Late, Fault::Noise};
    std::uniform_int_distribution<int> pick(0, 11);
    const int r = pick(faultRng_);
    return r < 6 ? Fault::None : kChoices[r - 6];
}

void Simulator::handleFrame(const Bytes &frame)
{
    std::string action;
    std::string extra;
    Fault fault = Fault::None;
    Bytes tx;
    int delayMs = 0;

    const std::uint8_t slave = frame.empty() ? 0 : frame[0];
    if (!crcOk(frame)) {
        action = "ignore-crc";
    } else if (slave == MODBUS_BROADCAST_ADDRESS) {
        // The module's address change: a broadcast write of register 0, which
        // this module (unlike a standard slave) answers with an echo. Other
        // broadcasts are neither answered nor carried out.
        if (frame.size() == 8 && frame[1] == kFuncWriteSingle && word(frame, 2) == kRegAddress) {
            fault = pickFault();
            Bytes reply;
            if (fault == Fault::Exception) {
                reply = buildReply(frame, true);
                action = "exception";
            } else {
                if (frame[5] != 0) {
                    address_ = frame[5];
                    modbus_set_slave(modbus_, address_);   // refuses above 247; unused in replies
                }
                reply = frame;   // the echo, address 0 included
                action = "address";
                extra = " address=" + std::to_string(address_);
            }
            if (fault != Fault::Babble)
                tx = deliver(std::move(reply), fault, delayMs);
        } else {
            action = "ignore-broadcast";
        }
    } else if (slave != address_) {
        action = "ignore-address";
    } else if (const std::size_t need = requestLength(frame); need != 0 && need != frame.size()) {
        action = "ignore-length";   // good CRC, but not a whole request of its kind
    } else {
        fault = pickFault();
        const bool exception = (fault == Fault::Exception);
        Bytes reply = buildReply(frame, exception);
        if (reply.size() >= 2 && (reply[1] & 0x80))
            action = "exception";
        else {
            action = "reply";
            applyWrites(frame);
        }
        if (fault != Fault::Babble && !reply.empty())
            tx = deliver(std::move(reply), fault, delayMs);
    }

    if (trace_) {
        std::string line = "rx=" + toHex(frame) + " action=" + action + " fault=" + std::string(faultName(fault));
        if (delayMs > 0)
            line += " delay=" + std::to_string(delayMs);
        line += extra + " tx=" + toHex(tx);
        writeFileLine(trace_, line);
    }
}

Bytes Simulator::buildReply(const Bytes &request, bool exception)
{
    // Refresh the read map before libmodbus looks at it.
    const auto regs = model_.readMap();
    std::copy(regs.begin(), regs.end(), mapping_->tab_registers);
    // libmodbus may look a few bytes past a short frame: give it room.
    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH + 8] = {};
    std::copy(request.begin(), request.end(), req);
    if (exception)
        modbus_reply_exception(modbus_, req, kExceptionCode);
    else
        modbus_reply(modbus_, req, static_cast<int>(request.size()), mapping_);

    Bytes reply;
    std::uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t n;
    while ((n = ::read(replyPipe_[0], buf, sizeof buf)) > 0)
        reply.insert(reply.end(), buf, buf + n);
    return reply;
}

void Simulator::applyWrites(const Bytes &request)
{
    // libmodbus has written the request's registers into the mapping; the
    // write map takes them from there, and the read map is rebuilt from the
    // model before the next reply.
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    if (request[1] == kFuncWriteSingle) {
        first = word(request, 2);
        count = 1;
    } else if (request[1] == kFuncWriteMultiple) {
        first = word(request, 2);
        count = word(request, 4);
    }
    for (std::uint32_t reg = first; reg < first + count && reg < kReadRegisters; ++reg)
        model_.write(static_cast<std::uint16_t>(reg), mapping_->tab_registers[reg]);
}

Bytes Simulator::deliver(Bytes reply, Fault fault, int &delayMs)
{
    const auto now = Clock::now();
    switch (fault) {
    case Fault::Silent:
    case Fault::Babble:
    case Fault::Hangup:
        return {};
    case Fault::BadCrc:
        reply[reply.size() - 1] ^= 0xFF;
        reply[reply.size() - 2] ^= 0xFF;
        break;
    case Fault::Split: {
        const std::size_t piece = (reply.size() + kSplitPieces - 1) / kSplitPieces;
        for (int i = 0; i < kSplitPieces; ++i) {
            const std::size_t from = std::min(reply.size(), i * piece);
            const std::size_t to = std::min(reply.size(), from + piece);
            schedule(now + i * kSplitPause, Bytes(reply.begin() + from, reply.begin() + to));
        }
        return reply;
    }
    case Fault::Late:
        delayMs = lateMs_;
        schedule(now + std::chrono::milliseconds(lateMs_), reply);
        return reply;
    case Fault::Noise: {
        Bytes noisy = randomBytes(kNoiseBytes);
        noisy.insert(noisy.end(), reply.begin(), reply.end());
        reply = std::move(noisy);
        break;
    }
    case Fault::ShortRead:
    case Fault::LongRead:
    case Fault::WrongEcho:
        reply = reshape(std::move(reply), fault);
        break;
    case Fault::None:
    case Fault::Exception:
        break;
    }
    schedule(now, reply);
    return reply;
}

void Simulator::schedule(Clock::time_point due, Bytes bytes)
{
    if (bytes.empty())
        return;
    const auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                                     [](Clock::time_point t, const Pending &p) { return t < p.due; });
    pending_.insert(at, Pending{due, std::move(bytes)});
}

void Simulator::writeDue(Clock::time_point now)
{
    while (!pending_.empty() && pending_.front().due <= now) {
        if (line_.isOpen() && !peerClosed_)
            line_.write(pending_.front().bytes);
        pending_.pop_front();
    }
}

void Simulator::babble(Clock::time_point now)
{
    if (now < lastBabble_ + kBabbleTick)
        return;
    // Ten bit times per byte (8N1): about one byte a millisecond at 9600.
    babbleCredit_ += std::chrono::duration<double>(now - lastBabble_).count() * options_.baud / 10.0;
    lastBabble_ = now;
    const auto count = static_cast<std::size_t>(std::min(babbleCredit_, 256.0));
    babbleCredit_ -= static_cast<double>(count);
    if (babbleCredit_ > 1)
        babbleCredit_ = 0;   // a stalled loop does not owe the line a burst
    if (count > 0 && line_.isOpen() && !peerClosed_)
        line_.write(randomBytes(count));
}

Bytes Simulator::randomBytes(std::size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(byte(byteRng_));
    return bytes;
}

void Simulator::readStdin()
{
    char buf[1024];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            stdinBuffer_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        ended = !(n < 0 && (errno == EAGAIN || errno == EINTR));
        break;
    }
    if (ended)
        stdinBuffer_ += '\n';   // a last line without its newline still counts
    std::size_t nl;
    while (!quit_ && (nl = stdinBuffer_.find('\n')) != std::string::npos) {
        const std::string line = stdinBuffer_.substr(0, nl);
        stdinBuffer_.erase(0, nl + 1);
        handleCommand(line);
    }
    if (ended) {
        // End of stdin: whoever drove the simulator is gone.
        stdinOpen_ = false;
        quit_ = true;
    }
}

void Simulator::handleCommand(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return;
    auto error = [](const std::string &why) { say("error " + why); };
    const std::string &cmd = words[0];
    long n = 0;

    if (cmd == "fault") {
        const auto fault = words.size() >= 2 ? faultFromName(words[1]) : std::nullopt;
        if (!fault || words.size() > 3 || (words.size() == 3 && *fault != Fault::Late))
            return error("usage: fault none|silent|badcrc|exception|split|late [MS]|noise|babble|hangup"
                         "|shortread|longread|wrongecho");
        if (words.size() == 3) {
            if (!parseInt(words[2], 0, 60000, n))
                return error("late delay must be 0 to 60000 ms");
            lateMs_ = static_cast<int>(n);
        }
        if (*fault == Fault::Hangup) {
            // The device vanishes: master closed, link removed.
            if (!rx_.empty())
                endBurst();
            pending_.clear();
            line_.close();
        }
        if (*fault == Fault::Babble && fault_ != Fault::Babble) {
            lastBabble_ = Clock::now();
            babbleCredit_ = 0;
        }
        fault_ = *fault;
    } else if (cmd == "load") {
        double load = 0;
        if (words.size() != 2 || !parseLoad(words[1], load))
            return error("usage: load OHMS (above 0)");
        model_.load = load;
    } else if (cmd == "address") {
        if (words.size() != 2 || !parseInt(words[1], 1, 255, n))
            return error("usage: address N (1 to 255)");
        address_ = static_cast<int>(n);
        modbus_set_slave(modbus_, address_);
    } else if (cmd == "random") {
        if (words.size() == 2 && words[1] == "off")
            randomSeed_.reset();
        else if (words.size() == 2 && parseInt(words[1], 0, 0xFFFFFFFFL, n)) {
            randomSeed_ = static_cast<std::uint32_t>(n);
            faultRng_.seed(*randomSeed_);
        } else
            return error("usage: random SEED|off");
    } else if (cmd == "reopen") {
        if (words.size() != 1)
            return error("usage: reopen");
        pending_.clear();
        rx_.clear();
        std::string why;
        if (!line_.reopen(why))
            return error(why);
        if (fault_ == Fault::Hangup)
            fault_ = Fault::None;
        announce();
    } else if (cmd == "state") {
        if (words.size() != 1)
            return error("usage: state");
        say(stateLine());
    } else if (cmd == "quit") {
        quit_ = true;
    } else {
        return error("unknown command: " + cmd);
    }
    say("ok");
}

std::string Simulator::stateLine() const
{
    const auto regs = model_.readMap();
    char load[32];
    std::snprintf(load, sizeof load, "%g", model_.load);
    std::string text = "state address=" + std::to_string(address_) + " load=" + load
        + " fault=" + std::string(faultName(fault_));
    if (fault_ == Fault::Late)
        text += " late=" + std::to_string(lateMs_);
    text += " random=" + (randomSeed_ ? std::to_string(*randomSeed_) : std::string("off"));
    text += std::string(" line=") + (!line_.isOpen() ? "closed" : peerClosed_ ? "idle" : "open");
    static constexpr const char *kNames[] = {"vin", "vout", "iout", "cc", "cv", "output"};
    for (int i = 0; i < 6; ++i)
        text += std::string(" ") + kNames[i] + "=" + std::to_string(regs[i]);
    return text;
}

} // namespace sim
