// SPDX-License-Identifier: GPL-3.0-or-later
// A tap on the serial line: a pseudo-terminal that the master under test
// (the panel, or another Modbus master) opens instead of the simulator's
// device. Every byte is passed on unchanged both ways, and every chunk read
// from either side is handed to a callback with its arrival time, so the
// poll period and the write latency are measured on the wire, outside the
// program under test. It can also flood the master with noise, as a
// babbling device would. Paced, it hands each byte on only when a serial
// line of the given rate would have delivered it, so that a master and the
// simulator meet the line's real round trip instead of a pseudo-terminal's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sched.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process.
inline std::int64_t NowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Chunk {
    std::int64_t ns;   // when the tap read it (or, delivered, wrote it on)
    int bytes;
    bool fromMaster;          // true: written by the master under test
    bool delivered = false;   // paced only: handed on to the other end at ns
};

// An 8N1 character is ten bit times: start bit, eight data bits, stop bit.
constexpr int kBitsPerByte = 10;

// One direction of a serial line: a byte goes on the line when it is written
// or when the byte before it has been sent, whichever is later, and arrives
// one character time after that.
class PacedDirection {
public:
    explicit PacedDirection(std::int64_t byteNs) : byteNs_(byteNs) {}

    void push(const std::uint8_t* p, std::size_t n, std::int64_t now)
    {
        for (std::size_t i = 0; i < n; ++i) {
            lineFree_ = std::max(lineFree_, now) + byteNs_;
            queue_.push_back({lineFree_, p[i]});
        }
    }
    // Takes the bytes that have arrived by `now`.
    std::size_t take(std::int64_t now, std::vector<std::uint8_t>& out)
    {
        out.clear();
        while (!queue_.empty() && queue_.front().due <= now) {
            out.push_back(queue_.front().byte);
            queue_.pop_front();
        }
        return out.size();
    }
    bool empty() const { return queue_.empty(); }
    std::int64_t nextDue() const { return queue_.front().due; }

private:
    struct Byte {
        std::int64_t due;
        std::uint8_t byte;
    };
    std::int64_t byteNs_;
    std::int64_t lineFree_ = 0;
    std::deque<Byte> queue_;
};

class PtyTap {
public:
    PtyTap() = default;
    PtyTap(const PtyTap&) = delete;
    PtyTap& operator=(const PtyTap&) = delete;
    ~PtyTap()
    {
        for (int fd : {master_, slave_, upstream_, wake_})
            if (fd >= 0)
                ::close(fd);
    }

    // Opens the simulator's device end and creates the master's pseudo-terminal.
    bool open(const std::string& upstream, std::string& error)
    {
        upstream_ = ::open(upstream.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (upstream_ < 0)
            return fail(error, "open " + upstream);
        termios raw{};
        if (::tcgetattr(upstream_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(upstream_, TCSANOW, &raw);
        }
        char name[128] = {};
        termios rawPty{};
        ::cfmakeraw(&rawPty);
        if (::openpty(&master_, &slave_, name, &rawPty, nullptr) != 0)
            return fail(error, "openpty");
        // The slave stays open here as well, so the master end never reports a
        // hang-up while the program under test has the port closed, and
        // FIONREAD on it tells how much the program has not read yet.
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        clientName_ = name;
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0)
            return fail(error, "eventfd");
        std::mt19937 rng(12345);
        noise_.resize(1 << 16);
        for (auto& b : noise_)
            b = static_cast<std::uint8_t>(rng());
        return true;
    }

    // The device the master under test opens.
    const std::string& clientName() const { return clientName_; }

    // From now on each byte takes a character time at `baud` (8N1) each way,
    // as on the real line: 9600 baud is 1.04 ms a byte. The babble stays as
    // fast as the master reads. Call before run(), on the thread that will
    // start run()'s thread: the timing below is inherited. False when the
    // system refuses the real-time priority.
    bool pace(int baud)
    {
        const std::int64_t byteNs = std::int64_t(kBitsPerByte) * 1000000000 / baud;
        toUpstream_.emplace(byteNs);
        toMaster_.emplace(byteNs);
        // Wake-ups to the microsecond, not the default 50 us late.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        // A wire does not wait for a busy machine: a tap held back by other
        // programs for more than 3.5 character times would split a frame the
        // way no line does (the module takes that silence for a frame's end).
        sched_param rt{};
        rt.sched_priority = 10;
        return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &rt) == 0;
    }

    // Passes bytes both ways until stop(). onChunk runs on the calling thread.
    void run(const std::function<void(const Chunk&)>& onChunk)
    {
        std::vector<std::uint8_t> buf(4096);
        std::vector<std::uint8_t> due;
        while (!stop_.load()) {
            const bool flooding = babbleLeft_.load() > 0;
            pollfd fds[3] = {
                {master_, short(POLLIN | (flooding ? POLLOUT : 0)), 0},
                {upstreamGone_ ? -1 : upstream_, POLLIN, 0},
                {wake_, POLLIN, 0},
            };
            timespec wait{};
            const int rc = ::ppoll(fds, 3, nextWake(wait), nullptr);
            if (rc < 0 && errno != EINTR)
                return;
            if (fds[2].revents & POLLIN) {
                std::uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(master_, buf.data(), buf.size());
                if (n > 0) {
                    const std::int64_t now = NowNs();
                    onChunk({now, int(n), true});
                    if (!toUpstream_)
                        writeAll(upstream_, buf.data(), size_t(n));
                    else
                        toUpstream_->push(buf.data(), size_t(n), now);
                }
            }
            if (!upstreamGone_ && (fds[1].revents & POLLIN)) {
                const ssize_t n = ::read(upstream_, buf.data(), buf.size());
                if (n > 0) {
                    const std::int64_t now = NowNs();
                    onChunk({now, int(n), false});
                    if (!toMaster_)
                        writeAll(master_, buf.data(), size_t(n));
                    else
                        toMaster_->push(buf.data(), size_t(n), now);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    upstreamGone_ = true;
                }
            } else if (!upstreamGone_ && (fds[1].revents & (POLLHUP | POLLERR))) {
                upstreamGone_ = true;
            }
            if (flooding && (fds[0].revents & POLLOUT))
                floodOnce();
            deliver(onChunk, due);
        }
    }

    void stop()
    {
        stop_.store(true);
        poke();
    }

    // Queues `count` noise bytes for the master, sent as fast as it reads them.
    void babble(std::size_t count)
    {
        babbleLeft_.fetch_add(count);
        poke();
    }
    std::size_t babbleLeft() const { return babbleLeft_.load(); }
    // Bytes written towards the master that it has not read yet.
    int masterUnread() const
    {
        int n = 0;
        return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    }

private:
    // How long ppoll may wait: until the next paced byte arrives, or for good.
    const timespec* nextWake(timespec& wait) const
    {
        std::int64_t next = -1;
        for (const auto* d : {&toUpstream_, &toMaster_})
            if (*d && !(*d)->empty())
                next = next < 0 ? (*d)->nextDue() : std::min(next, (*d)->nextDue());
        if (next < 0)
            return nullptr;
        const std::int64_t left = std::max<std::int64_t>(0, next - NowNs());
        wait.tv_sec = time_t(left / 1000000000);
        wait.tv_nsec = long(left % 1000000000);
        return &wait;
    }
    // Paced: hands on the bytes whose character time is over.
    void deliver(const std::function<void(const Chunk&)>& onChunk, std::vector<std::uint8_t>& due)
    {
        if (!toUpstream_)
            return;
        const std::int64_t now = NowNs();
        if (toUpstream_->take(now, due) > 0) {
            writeAll(upstream_, due.data(), due.size());
            onChunk({NowNs(), int(due.size()), true, true});
        }
        if (toMaster_->take(now, due) > 0) {
            writeAll(master_, due.data(), due.size());
            onChunk({NowNs(), int(due.size()), false, true});
        }
    }
    static bool fail(std::string& error, const std::string& what)
    {
        error = what + ": " + std::strerror(errno);
        return false;
    }
    void poke()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
    // Small frames: wait for room rather than drop a byte.
    static void writeAll(int fd, const std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EAGAIN) {
                pollfd pf{fd, POLLOUT, 0};
                if (::poll(&pf, 1, 1000) <= 0)
                    return;
                continue;
            }
            return;
        }
    }
    void floodOnce()
    {
        const std::size_t left = babbleLeft_.load();
        const std::size_t chunk = std::min<std::size_t>({left, 4096, noise_.size() - noiseAt_});
        const ssize_t w = ::write(master_, noise_.data() + noiseAt_, chunk);
        if (w > 0) {
            babbleLeft_.fetch_sub(size_t(w));
            noiseAt_ = (noiseAt_ + size_t(w)) % noise_.size();
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int upstream_ = -1;
    int wake_ = -1;
    bool upstreamGone_ = false;
    std::string clientName_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> babbleLeft_{0};
    std::vector<std::uint8_t> noise_;
    std::size_t noiseAt_ = 0;
    std::optional<PacedDirection> toUpstream_;   // paced only
    std::optional<PacedDirection> toMaster_;
};

}   // namespace bench
