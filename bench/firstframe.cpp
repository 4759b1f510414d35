// SPDX-License-Identifier: GPL-3.0-or-later
// bench-firstframe: starts a program on the X display and measures, from
// outside, how long it takes until its window is first mapped and first
// drawn, and how much memory it has taken by then.
//
//   bench-firstframe [--settle-ms MS] [--windows N] -- PROGRAM [ARGS...]
//
// Time zero is just before the fork. "Drawn" is the first damage the X
// server reports on a mapped top-level window (the first pixels the program
// puts there), or with --windows N on the N-th of its windows. MS after
// that (default 500) the peak and current resident size are read from
// /proc, the program is ended with SIGTERM and one line is printed:
//   map_us=N paint_us=N hwm_kb=N rss_kb=N
// The display must be otherwise idle: every top-level window counts.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t NowUs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A window may be gone before its damage object is made: not an error here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

long StatusKb(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

}   // namespace

int main(int argc, char** argv)
{
    int settleMs = 500;
    int timeoutMs = 30000;
    std::size_t windows = 1;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--") {
            ++i;
            break;
        }
        if (opt == "--settle-ms" && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (opt == "--timeout-ms" && i + 1 < argc)
            timeoutMs = std::atoi(argv[++i]);
        else if (opt == "--windows" && i + 1 < argc)
            windows = std::size_t(std::max(1, std::atoi(argv[++i])));
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: bench-firstframe [--settle-ms MS] [--windows N] -- PROGRAM [ARGS...]\n");
        return 2;
    }

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "bench-firstframe: cannot open display\n");
        return 1;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        std::fprintf(stderr, "bench-firstframe: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(IgnoreXError);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const std::int64_t t0 = NowUs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ConnectionNumber(dpy));
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "bench-firstframe: exec %s: %s\n", argv[i], std::strerror(errno));
        ::_exit(127);
    }
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }

    std::set<Window> mapped;
    std::set<Window> drawn;
    std::int64_t mapUs = -1, paintUs = -1;
    const int fd = ConnectionNumber(dpy);
    int status = 0;
    bool exited = false;
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            const std::int64_t now = NowUs();
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
                XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (ev.type == MapNotify && ev.xmap.event == root) {
                mapped.insert(ev.xmap.window);
                if (mapUs < 0)
                    mapUs = now - t0;
            } else if (ev.type == damageEvent + XDamageNotify) {
                const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
                if (mapped.count(d->drawable))
                    drawn.insert(d->drawable);
                if (paintUs < 0 && drawn.size() >= windows)
                    paintUs = now - t0;
                XDamageSubtract(dpy, d->damage, None, None);
            }
        }
        const std::int64_t now = NowUs();
        if (paintUs >= 0 && now - t0 >= paintUs + std::int64_t(settleMs) * 1000)
            break;
        if (now - t0 > std::int64_t(timeoutMs) * 1000)
            break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5);
    }

    const long hwm = exited ? -1 : StatusKb(pid, "VmHWM");
    const long rss = exited ? -1 : StatusKb(pid, "VmRSS");
    if (!exited) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    }
    XCloseDisplay(dpy);
    if (exited || paintUs < 0) {
        std::fprintf(stderr, "bench-firstframe: %s\n",
                     exited ? "the program ended before its window was drawn" : "no window was drawn in time");
        return 1;
    }
    std::printf("map_us=%lld paint_us=%lld hwm_kb=%ld rss_kb=%ld\n", static_cast<long long>(mapUs),
                static_cast<long long>(paintUs), hwm, rss);
    return 0;
}
