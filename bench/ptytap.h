// SPDX-License-Identifier: GPL-3.0-or-later
// A tap on the serial line: a pseudo-terminal that the master under test
// (the panel, or another Modbus master) opens instead of the simulator's
// device. Every byte is passed on unchanged both ways, and every chunk read
// from either side is handed to a callback with its arrival time, so the
// poll period and the write latency are measured on the wire, outside the
// program under test. It can also flood the master with noise, as a
// babbling device would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
    std::int64_t ns;  // when the tap read it
    int bytes;
    bool fromMaster;  // true: written by the master under test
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

    // Passes bytes both ways until stop(). onChunk runs on the calling thread.
    void run(const std::function<void(const Chunk&)>& onChunk)
    {
        std::vector<std::uint8_t> buf(4096);
        while (!stop_.load()) {
            const bool flooding = babbleLeft_.load() > 0;
            pollfd fds[3] = {
                {master_, short(POLLIN | (flooding ? POLLOUT : 0)), 0},
                {upstreamGone_ ? -1 : upstream_, POLLIN, 0},
                {wake_, POLLIN, 0},
            };
            const int rc = ::poll(fds, 3, -1);
            if (rc < 0 && errno != EINTR)
                return;
            if (fds[2].revents & POLLIN) {
                std::uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(master_, buf.data(), buf.size());
                if (n > 0) {
                    onChunk({NowNs(), int(n), true});
                    writeAll(upstream_, buf.data(), size_t(n));
                }
            }
            if (!upstreamGone_ && (fds[1].revents & POLLIN)) {
                const ssize_t n = ::read(upstream_, buf.data(), buf.size());
                if (n > 0) {
                    onChunk({NowNs(), int(n), false});
                    writeAll(master_, buf.data(), size_t(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    upstreamGone_ = true;
                }
            } else if (!upstreamGone_ && (fds[1].revents & (POLLHUP | POLLERR))) {
                upstreamGone_ = true;
            }
            if (flooding && (fds[0].revents & POLLOUT))
                floodOnce();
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
};

} // namespace bench
