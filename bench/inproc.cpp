// SPDX-License-Identifier: GPL-3.0-or-later
// bench-inproc: the panel's window code in a benchmark process, for the
// figures that need a look inside: the delay from arming Timer1 to the reply
// check, and the latency from a click to the first byte on the wire. The line
// runs through a tap (ptytap.h) to psu-sim, on a thread of its own, so the
// wire times are taken outside the window's thread.
//
//   bench-inproc --upstream DEVICE [--ticks N] [--clicks M] [--hidden]
//       opens COM1 (the tap), polls for N ticks, then clicks Command3 M
//       times; prints one JSON object with the raw samples (nanoseconds).
//   bench-inproc --points
//       prints the click points of the controls the benchmark drives, in
//       window coordinates, as JSON.
#include "panel/frmmain.h"
#include "bench/ptytap.h"

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kReplyGood = QStringLiteral("通讯数据正常！");

// CPU time of the calling thread, nanoseconds (user + system).
std::int64_t ThreadCpuNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Records when a QTimer's own timer event arrives, before its timeout()
// reaches any slot.
class TimerWatch : public QObject {
public:
    std::function<void(QTimer*, std::int64_t)> fired;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            auto* timer = qobject_cast<QTimer*>(watched);
            if (timer && static_cast<QTimerEvent*>(event)->timerId() == timer->timerId() && fired)
                fired(timer, bench::NowNs());
        }
        return false;
    }
};

// Counts the paint events each widget receives (a diagnostic: which
// controls the poll cycle redraws).
class PaintCount : public QObject {
public:
    bool counting = false;
    std::map<QString, int> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (counting && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QString name = watched->objectName();
            for (QObject* p = watched->parent(); name.isEmpty() && p; p = p->parent())
                if (!p->objectName().isEmpty())
                    name = p->objectName() + QStringLiteral("/")
                        + QString::fromLatin1(watched->metaObject()->className());
            ++paints[name.isEmpty() ? QString::fromLatin1(watched->metaObject()->className()) : name];
        }
        return false;
    }
};

// Records every event whose handling kept the window's thread busy for more
// than a millisecond (a diagnostic: what delays a tick).
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    struct Slow {
        std::int64_t ns, duration;
        std::string what;
    };
    std::vector<Slow> slow;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        const std::int64_t t0 = bench::NowNs();
        const int type = event->type();
        const char* cls = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const bool r = QApplication::notify(receiver, event);
        const std::int64_t dt = bench::NowNs() - t0;
        --depth_;
        if (dt > 1000000)
            slow.push_back({t0, dt, std::string(cls) + "/" + name.toStdString() + "/" + std::to_string(type)});
        return r;
    }

private:
    int depth_ = 0;
};

std::string JsonArray(const std::vector<std::int64_t>& v)
{
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < v.size(); ++i)
        out << (i ? "," : "") << v[i];
    out << ']';
    return out.str();
}

int PrintPoints()
{
    frmmain w;
    w.show();
    std::printf("{");
    const char* sep = "";
    for (QPushButton* b : {w.Command1, w.Command_OK3, w.Command3}) {
        const QPoint p = b->mapTo(&w, b->rect().center());
        std::printf("%s\"%s\": [%d, %d]", sep, qPrintable(b->objectName()), p.x(), p.y());
        sep = ", ";
    }
    std::printf("}\n");
    return 0;
}

// The command line.
struct Options {
    std::string upstream;
    int ticks = 300;
    int clicks = 50;
    bool hidden = false;
    bool points = false;
};

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--points")
            o.points = true;
        else if (opt == "--hidden")
            o.hidden = true;
        else if (opt == "--upstream" && i + 1 < argc)
            o.upstream = argv[++i];
        else if (opt == "--ticks" && i + 1 < argc)
            o.ticks = std::atoi(argv[++i]);
        else if (opt == "--clicks" && i + 1 < argc)
            o.clicks = std::atoi(argv[++i]);
    }
    if (o.upstream.empty() && !o.points)
        return std::nullopt;
    return o;
}

// The requests on the wire, as the tap's thread sees them: the time of the
// first chunk of each burst the panel wrote.
class WireLog {
public:
    void onChunk(const bench::Chunk& c)
    {
        if (!c.fromMaster)
            return;
        std::lock_guard<std::mutex> lock(lock_);
        // A request is written at once; a gap of 20 ms starts the next one.
        if (requests_.empty() || c.ns - lastMasterChunk_ > 20000000)
            requests_.push_back(c.ns);
        lastMasterChunk_ = c.ns;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_.size();
    }
    std::vector<std::int64_t> first(std::size_t n)
    {
        std::lock_guard<std::mutex> lock(lock_);
        return {requests_.begin(), requests_.begin() + std::ptrdiff_t(std::min(n, requests_.size()))};
    }
    // The first request at or after t0; 0 when none.
    std::int64_t firstAtOrAfter(std::int64_t t0)
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (std::int64_t ns : requests_)
            if (ns >= t0)
                return ns;
        return 0;
    }

private:
    std::mutex lock_;
    std::vector<std::int64_t> requests_;
    std::int64_t lastMasterChunk_ = 0;
};

// One run, in its steps: the tap, the window with COM1 open, the
// instruments, the ticks, the clicks, the results.
class InprocBench {
public:
    InprocBench(BenchApp& app, const Options& o) : app_(app), o_(o) {}

    int run()
    {
        if (!startTap())
            return 1;
        bool ok = openWindow();
        if (ok) {
            instrument();
            ok = runTicks() && runClicks();
        }
        if (ok)
            printResults();
        window_.reset();
        stopTap();
        return ok ? 0 : 1;
    }

private:
    enum class Armer { None, Tick, Command };

    bool startTap()
    {
        std::string error;
        if (!tap_.open(o_.upstream, error)) {
            std::fprintf(stderr, "bench-inproc: %s\n", error.c_str());
            return false;
        }
        tapThread_ = std::thread([this] { tap_.run([this](const bench::Chunk& c) { wire_.onChunk(c); }); });
        qputenv("PSU_PANEL_COM1", QByteArray::fromStdString(tap_.clientName()));
        return true;
    }

    void stopTap()
    {
        tap_.stop();
        if (tapThread_.joinable())
            tapThread_.join();
    }

    // The window as start-up leaves it, its messages recorded, then COM1 opened.
    bool openWindow()
    {
        const QString settings = dir_.filePath(QStringLiteral("com.txt"));
        std::ofstream(settings.toStdString()) << "1\r\n9600\r\n";
        window_ = std::make_unique<frmmain>();
        frmmain& w = *window_;
        w.settingsPath = settings;
        w.showMessage = [this](const QString& m) { messages_ << m; };
        w.launchUrl = [](const QString&) {};
        w.Form_Load();
        if (!o_.hidden)
            w.show();
        QCoreApplication::processEvents();

        w.Command1->click();
        if (!w.IsConnected()) {
            std::fprintf(stderr, "bench-inproc: COM1 did not open: %s\n", qPrintable(messages_.join(u'|')));
            return false;
        }
        return true;
    }

    // Stamps Timer1's arming and its timer event, Timer2's ticks, the checks'
    // verdicts, the paint events and the thread's CPU, all from outside the
    // window's classes.
    void instrument()
    {
        frmmain& w = *window_;
        app_.installEventFilter(&paintCount_);
        watch_.fired = [this](QTimer* t, std::int64_t ns) {
            if (t == window_->Timer2) {
                tickFires_.push_back(ns);
                return;
            }
            if (armedBy_ == Armer::Tick)
                tickDelays_.push_back(ns - armedAt_);
            else if (armedBy_ == Armer::Command)
                commandDelays_.push_back(ns - armedAt_);
            armedBy_ = Armer::None;
        };
        w.Timer1->installEventFilter(&watch_);
        w.Timer2->installEventFilter(&watch_);
        // Connected after the window's own handlers: these run the moment the
        // handler that armed Timer1 has returned (arming is its last step).
        QObject::connect(w.Timer2, &QTimer::timeout, [this] {
            if (window_->Timer1->isActive()) {
                armedBy_ = Armer::Tick;
                armedAt_ = bench::NowNs();
            }
            if (tickFires_.size() == 1) {
                cpuStart_ = ThreadCpuNs();
                paintCount_.counting = true;
            }
        });
        QObject::connect(w.Command3, &QPushButton::clicked, [this] {
            if (window_->Timer1->isActive()) {
                armedBy_ = Armer::Command;
                armedAt_ = bench::NowNs();
            }
        });
        QObject::connect(w.Timer1, &QTimer::timeout, [this] {
            (window_->Message_Show->toPlainText() == kReplyGood ? accepted_ : rejected_)++;
            if (waiting_)
                waiting_->quit();
        });
    }

    // Runs the event loop until done() or the timeout; returns done().
    bool runUntil(const std::function<bool()>& done, int timeoutMs)
    {
        QEventLoop loop;
        waiting_ = &loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(timeoutMs);
        while (!done() && guard.isActive())
            loop.exec();
        waiting_ = nullptr;
        return done();
    }

    // Acquisition for the given number of checked ticks.
    bool runTicks()
    {
        frmmain& w = *window_;
        w.Command_OK3->click();
        const bool ticked = runUntil([this] { return int(tickDelays_.size()) >= o_.ticks; },
                                     (o_.ticks + 10) * psu::kPollPeriodMs * 2);
        cpuEnd_ = ThreadCpuNs();
        cpuCycles_ = int(tickFires_.size()) - 1;
        paintCount_.counting = false;
        w.Command_OK3->click();   // stop
        if (!ticked) {
            std::fprintf(stderr, "bench-inproc: only %zu ticks checked\n", tickDelays_.size());
            return false;
        }
        wireTickRequests_ = wire_.size();
        // Let the last tick's check pass and the line go quiet.
        runUntil([] { return false; }, 400);
        return true;
    }

    // Operator clicks on 读 取: click to the first byte on the wire.
    bool runClicks()
    {
        for (int i = 0; i < o_.clicks; ++i) {
            const std::size_t checks = commandDelays_.size();
            const std::int64_t t0 = bench::NowNs();
            window_->Command3->click();   // writes, then pauses 100 ms
            if (!runUntil([&] { return commandDelays_.size() > checks; }, 2000)) {
                std::fprintf(stderr, "bench-inproc: click %d got no reply check\n", i);
                return false;
            }
            const std::int64_t first = wire_.firstAtOrAfter(t0);
            if (!first) {
                std::fprintf(stderr, "bench-inproc: click %d wrote nothing\n", i);
                return false;
            }
            clickLatencies_.push_back(first - t0);
            runUntil([] { return false; }, 40);
        }
        return true;
    }

    // One JSON object with the raw samples.
    void printResults()
    {
        const std::vector<std::int64_t> wire = wire_.first(wireTickRequests_);
        std::string paints = "{";
        for (const auto& [name, count] : paintCount_.paints)
            paints += (paints.size() > 1 ? ", \"" : "\"") + name.toStdString() + "\": " + std::to_string(count);
        paints += "}";
        std::string slow = "[";
        for (const auto& e : app_.slow)
            slow += (slow.size() > 1 ? ", [" : "[") + std::to_string(e.ns) + ", " + std::to_string(e.duration) + ", \""
                + e.what + "\"]";
        slow += "]";
        std::printf("{\"paints\": %s,\n \"slow_events\": %s,\n \"tick_fires\": %s,\n \"wire_ticks\": %s,\n"
                    " \"tick_delays\": %s,\n \"command_delays\": %s,\n \"click_latencies\": %s,\n"
                    " \"cpu_ns\": %lld, \"cpu_cycles\": %d, \"accepted\": %d, \"rejected\": %d,"
                    " \"messages\": %lld}\n",
                    paints.c_str(), slow.c_str(), JsonArray(tickFires_).c_str(), JsonArray(wire).c_str(),
                    JsonArray(tickDelays_).c_str(), JsonArray(commandDelays_).c_str(),
                    JsonArray(clickLatencies_).c_str(), static_cast<long long>(cpuEnd_ - cpuStart_), cpuCycles_,
                    accepted_, rejected_, static_cast<long long>(messages_.size()));
        std::fflush(stdout);
    }

    BenchApp& app_;
    const Options o_;
    bench::PtyTap tap_;
    std::thread tapThread_;
    WireLog wire_;
    QTemporaryDir dir_;
    QStringList messages_;
    std::unique_ptr<frmmain> window_;

    PaintCount paintCount_;
    TimerWatch watch_;
    QEventLoop* waiting_ = nullptr;
    Armer armedBy_ = Armer::None;
    std::int64_t armedAt_ = 0;
    std::vector<std::int64_t> tickFires_, tickDelays_, commandDelays_, clickLatencies_;
    int accepted_ = 0, rejected_ = 0;
    std::int64_t cpuStart_ = 0, cpuEnd_ = 0;
    int cpuCycles_ = 0;
    std::size_t wireTickRequests_ = 0;
};

}   // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: bench-inproc --upstream DEVICE [--ticks N] [--clicks M] [--hidden] | --points\n");
        return 2;
    }
    if (options->points)
        return PrintPoints();
    InprocBench bench(app, *options);
    return bench.run();
}
