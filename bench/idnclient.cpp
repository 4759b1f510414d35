// SPDX-License-Identifier: GPL-3.0-or-later
// bench-idn: *IDN? against psuctl serve, over the raw socket and over VXI-11
// (device_write, then device_read), taken in turns, with a client that costs
// next to nothing itself: plain blocking sockets and the few XDR words these
// calls need, so that what is timed is the server and the loopback between.
//
//   bench-idn --raw PORT --vxi11 PORT [--count N] [--host ADDRESS]
//   bench-idn --floor [--count N]
//
// The VXI-11 port is the core channel's (serve names it on stderr). Prints two
// lines, "raw US US ..." and "vxi11 US US ...", each query's time in
// microseconds; exit status 1 with a message on stderr on any fault.
//
// --floor measures what the machine itself gives: a line server of a few
// lines here (poll, recv, send: no event loop, no parser), in a process of
// its own, answers the same *IDN? line, and the client times one round trip
// against two, in turns ("one ..." and "two ..."). Two round trips are what
// every VXI-11 query costs, so their p99 against one round trip's is what a
// VXI-11 server whose calls cost as little as its raw lines shows here.
#include "bench/ptytap.h"   // bench::NowNs: the clock of the tap's stamps

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kCoreProgram = 0x0607AF;
constexpr std::uint32_t kCreateLink = 10, kDeviceWrite = 11, kDeviceRead = 12;
constexpr std::uint32_t kEndFlag = 0x08, kTermCharSet = 0x80;
constexpr std::uint32_t kReasonEndOrTerm = 0x06;
constexpr std::uint32_t kTimeoutMs = 10000;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "bench-idn: %s\n", what.c_str());
    std::exit(1);
}

int Connect(const char* host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || ::inet_pton(AF_INET, host, &a.sin_addr) != 1
        || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Fail(std::string("connect to ") + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void SendAll(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            Fail(std::string("send: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

// Reads what the peer has sent into buf (appending); fails on its end.
void RecvSome(int fd, std::string& buf)
{
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        Fail(n == 0 ? "the server closed the connection" : std::string("recv: ") + std::strerror(errno));
    buf.append(chunk, std::size_t(n));
}

class Raw {
public:
    explicit Raw(int fd) : fd_(fd) {}
    std::string query(const std::string& line)
    {
        SendAll(fd_, line + "\n");
        std::size_t lf;
        while ((lf = buf_.find('\n')) == std::string::npos)
            RecvSome(fd_, buf_);
        std::string answer = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return answer;
    }

private:
    int fd_;
    std::string buf_;
};

void Put(std::string& out, std::uint32_t v)
{
    const std::uint32_t be = htonl(v);
    out.append(reinterpret_cast<const char*>(&be), 4);
}

void PutOpaque(std::string& out, std::string_view data)
{
    Put(out, std::uint32_t(data.size()));
    out.append(data);
    out.append((4 - data.size() % 4) % 4, '\0');
}

std::uint32_t Get(std::string_view in, std::size_t word)
{
    if (in.size() < (word + 1) * 4)
        Fail("VXI-11: a reply shorter than its results");
    std::uint32_t be;
    std::memcpy(&be, in.data() + word * 4, 4);
    return ntohl(be);
}

class Vxi11 {
public:
    explicit Vxi11(int fd) : fd_(fd)
    {
        std::string args;
        Put(args, 1);   // client id
        Put(args, 0);   // no lock
        Put(args, 0);
        PutOpaque(args, "inst0");
        const std::string r = call(kCreateLink, args);
        if (Get(r, 0) != 0)
            Fail("create_link: error " + std::to_string(Get(r, 0)));
        link_ = Get(r, 1);
    }

    std::string query(const std::string& line)
    {
        std::string args;
        Put(args, link_);
        Put(args, kTimeoutMs);
        Put(args, 0);
        Put(args, kEndFlag);
        PutOpaque(args, line + "\n");
        const std::string w = call(kDeviceWrite, args);
        if (Get(w, 0) != 0)
            Fail("device_write: error " + std::to_string(Get(w, 0)));
        std::string data;
        for (;;) {
            args.clear();
            Put(args, link_);
            Put(args, 4096);
            Put(args, kTimeoutMs);
            Put(args, 0);
            Put(args, kTermCharSet);
            Put(args, '\n');
            const std::string r = call(kDeviceRead, args);
            if (Get(r, 0) != 0)
                Fail("device_read: error " + std::to_string(Get(r, 0)));
            const std::uint32_t n = Get(r, 2);
            if (r.size() < 12 + std::size_t(n))
                Fail("device_read: data shorter than its length");
            data.append(r, 12, n);
            if (Get(r, 1) & kReasonEndOrTerm)
                break;
        }
        while (!data.empty() && (data.back() == '\n' || data.back() == '\r'))
            data.pop_back();
        return data;
    }

private:
    // One call and its reply's results (after the accepted-reply header).
    std::string call(std::uint32_t proc, const std::string& args)
    {
        std::string msg;
        Put(msg, ++xid_);
        Put(msg, 0);   // CALL
        Put(msg, 2);   // RPC version
        Put(msg, kCoreProgram);
        Put(msg, 1);
        Put(msg, proc);
        for (int i = 0; i < 4; ++i)
            Put(msg, 0);   // AUTH_NONE credential and verifier
        msg += args;
        std::string framed;
        Put(framed, 0x80000000u | std::uint32_t(msg.size()));
        SendAll(fd_, framed + msg);
        for (;;) {   // one record, in one fragment as the server sends it
            if (buf_.size() >= 4) {
                const std::uint32_t mark = Get(buf_, 0);
                const std::size_t n = mark & 0x7FFFFFFF;
                if (!(mark & 0x80000000u))
                    Fail("VXI-11: a reply in more than one fragment");
                if (buf_.size() >= 4 + n) {
                    std::string reply = buf_.substr(4, n);
                    buf_.erase(0, 4 + n);
                    if (Get(reply, 0) != xid_ || Get(reply, 1) != 1 || Get(reply, 2) != 0 || Get(reply, 5) != 0)
                        Fail("VXI-11: call " + std::to_string(proc) + " not accepted");
                    return reply.substr(24);
                }
            }
            RecvSome(fd_, buf_);
        }
    }

    int fd_;
    std::uint32_t xid_ = 0;
    std::uint32_t link_ = 0;
    std::string buf_;
};

// The least a line server can do: one connection, an answer per LF.
void FloorServer(int listener)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        Fail(std::string("accept: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static constexpr std::string_view kAnswer = "psu-panel,DC module 32V 5A,1,0.2.0\n";
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '\n')
                ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

int FloorListener(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Fail(std::string("listen: ") + std::strerror(errno));
    port = ntohs(a.sin_port);
    return fd;
}

void Print(const char* name, const std::vector<double>& us)
{
    std::printf("%s", name);
    for (const double v : us)
        std::printf(" %.1f", v);
    std::printf("\n");
}

}   // namespace

int main(int argc, char** argv)
{
    int rawPort = 0, vxiPort = 0, count = 3000;
    bool floor = false;
    const char* host = "127.0.0.1";
    for (int i = 1; i < argc; i += 2) {
        const std::string_view opt = argv[i];
        if (opt == "--floor") {
            floor = true;
            --i;   // takes no value
            continue;
        }
        if (i + 1 >= argc)
            Fail("a value is missing after " + std::string(opt));
        if (opt == "--raw")
            rawPort = std::atoi(argv[i + 1]);
        else if (opt == "--vxi11")
            vxiPort = std::atoi(argv[i + 1]);
        else if (opt == "--count")
            count = std::atoi(argv[i + 1]);
        else if (opt == "--host")
            host = argv[i + 1];
        else
            Fail("unknown option " + std::string(opt));
    }
    if (floor && count > 0) {
        int port = 0;
        const int listener = FloorListener(port);
        const pid_t server = ::fork();   // a process of its own, as psuctl serve is
        if (server < 0)
            Fail(std::string("fork: ") + std::strerror(errno));
        if (server == 0) {
            FloorServer(listener);
            ::_exit(0);
        }
        const int fd = Connect("127.0.0.1", port);
        Raw line(fd);
        line.query("*IDN?");
        std::vector<double> oneUs, twoUs;
        auto timed = [&line](int trips, std::vector<double>& out) {
            const std::int64_t t = bench::NowNs();
            for (int k = 0; k < trips; ++k)
                line.query("*IDN?");
            out.push_back(double(bench::NowNs() - t) / 1000.0);
        };
        for (int i = 0; i < count; ++i) {
            timed(i % 2 ? 2 : 1, i % 2 ? twoUs : oneUs);
            timed(i % 2 ? 1 : 2, i % 2 ? oneUs : twoUs);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::waitpid(server, nullptr, 0);
        ::close(fd);
        ::close(listener);
        Print("one", oneUs);
        Print("two", twoUs);
        return 0;
    }
    if (rawPort <= 0 || vxiPort <= 0 || count <= 0)
        Fail("usage: bench-idn --raw PORT --vxi11 PORT [--count N] [--host ADDRESS] | --floor [--count N]");
    Raw raw(Connect(host, rawPort));
    Vxi11 vxi(Connect(host, vxiPort));
    const std::string expected = raw.query("*IDN?");
    if (expected.empty() || vxi.query("*IDN?") != expected)
        Fail("*IDN? answers differ between the raw socket and VXI-11");
    std::vector<double> rawUs, vxiUs;
    rawUs.reserve(std::size_t(count));
    vxiUs.reserve(std::size_t(count));
    auto timed = [](auto& client, std::vector<double>& out) {
        const std::int64_t t = bench::NowNs();
        client.query("*IDN?");
        out.push_back(double(bench::NowNs() - t) / 1000.0);
    };
    for (int i = 0; i < count; ++i) {   // in turns, so that a change of load meets both alike
        if (i % 2) {
            timed(vxi, vxiUs);
            timed(raw, rawUs);
        } else {
            timed(raw, rawUs);
            timed(vxi, vxiUs);
        }
    }
    Print("raw", rawUs);
    Print("vxi11", vxiUs);
    return 0;
}
