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

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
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
                    name = p->objectName() + QStringLiteral("/") + QString::fromLatin1(watched->metaObject()->className());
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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);

    std::string upstream;
    int ticks = 300;
    int clicks = 50;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--points")
            return PrintPoints();
        if (opt == "--hidden")
            hidden = true;
        else if (opt == "--upstream" && i + 1 < argc)
            upstream = argv[++i];
        else if (opt == "--ticks" && i + 1 < argc)
            ticks = std::atoi(argv[++i]);
        else if (opt == "--clicks" && i + 1 < argc)
            clicks = std::atoi(argv[++i]);
    }
    if (upstream.empty()) {
        std::fprintf(stderr, "usage: bench-inproc --upstream DEVICE [--ticks N] [--clicks M] [--hidden] | --points\n");
        return 2;
    }

    bench::PtyTap tap;
    std::string error;
    if (!tap.open(upstream, error)) {
        std::fprintf(stderr, "bench-inproc: %s\n", error.c_str());
        return 1;
    }
    std::mutex wireLock;
    std::vector<std::int64_t> wireRequests;   // first chunk of each burst the panel wrote
    std::int64_t lastMasterChunk = 0;
    std::thread tapThread([&] {
        tap.run([&](const bench::Chunk& c) {
            if (!c.fromMaster)
                return;
            std::lock_guard<std::mutex> lock(wireLock);
            // A request is written at once; a gap of 20 ms starts the next one.
            if (wireRequests.empty() || c.ns - lastMasterChunk > 20000000)
                wireRequests.push_back(c.ns);
            lastMasterChunk = c.ns;
        });
    });
    qputenv("PSU_PANEL_COM1", QByteArray::fromStdString(tap.clientName()));

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("com.txt"));
    {
        std::ofstream(settings.toStdString()) << "1\r\n9600\r\n";
    }
    QStringList messages;
    auto w = std::make_unique<frmmain>();
    w->settingsPath = settings;
    w->showMessage = [&](const QString& m) { messages << m; };
    w->launchUrl = [](const QString&) {};
    w->Form_Load();
    if (!hidden)
        w->show();
    QCoreApplication::processEvents();

    auto finish = [&](int status) {
        tap.stop();
        tapThread.join();
        return status;
    };

    w->Command1->click();
    if (!w->IsConnected()) {
        std::fprintf(stderr, "bench-inproc: COM1 did not open: %s\n", qPrintable(messages.join(u'|')));
        return finish(1);
    }

    // ---- instrumentation ------------------------------------------------
    enum class Armer { None, Tick, Command };
    Armer armedBy = Armer::None;
    std::int64_t armedAt = 0;
    std::vector<std::int64_t> tickFires, tickDelays, commandDelays;
    int accepted = 0, rejected = 0;
    QEventLoop* waiting = nullptr;
    std::int64_t cpuStart = 0, cpuEnd = 0;
    int cpuCycles = 0;

    PaintCount paintCount;
    app.installEventFilter(&paintCount);
    TimerWatch watch;
    watch.fired = [&](QTimer* t, std::int64_t ns) {
        if (t == w->Timer2) {
            tickFires.push_back(ns);
            return;
        }
        if (armedBy == Armer::Tick)
            tickDelays.push_back(ns - armedAt);
        else if (armedBy == Armer::Command)
            commandDelays.push_back(ns - armedAt);
        armedBy = Armer::None;
    };
    w->Timer1->installEventFilter(&watch);
    w->Timer2->installEventFilter(&watch);
    // Connected after the window's own handlers: these run the moment the
    // handler that armed Timer1 has returned (arming is its last step).
    QObject::connect(w->Timer2, &QTimer::timeout, [&] {
        if (w->Timer1->isActive()) {
            armedBy = Armer::Tick;
            armedAt = bench::NowNs();
        }
        if (tickFires.size() == 1) {
            cpuStart = ThreadCpuNs();
            paintCount.counting = true;
        }
    });
    QObject::connect(w->Command3, &QPushButton::clicked, [&] {
        if (w->Timer1->isActive()) {
            armedBy = Armer::Command;
            armedAt = bench::NowNs();
        }
    });
    QObject::connect(w->Timer1, &QTimer::timeout, [&] {
        (w->Message_Show->toPlainText() == kReplyGood ? accepted : rejected)++;
        if (waiting)
            waiting->quit();
    });

    auto runUntil = [&](const std::function<bool()>& done, int timeoutMs) {
        QEventLoop loop;
        waiting = &loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(timeoutMs);
        while (!done() && guard.isActive())
            loop.exec();
        waiting = nullptr;
        return done();
    };

    // ---- acquisition: ticks ---------------------------------------------
    w->Command_OK3->click();
    const bool ticked = runUntil([&] { return int(tickDelays.size()) >= ticks; },
                                 (ticks + 10) * kPollPeriodMs * 2);
    cpuEnd = ThreadCpuNs();
    cpuCycles = int(tickFires.size()) - 1;
    paintCount.counting = false;
    w->Command_OK3->click();   // stop
    if (!ticked) {
        std::fprintf(stderr, "bench-inproc: only %zu ticks checked\n", tickDelays.size());
        return finish(1);
    }
    std::size_t wireTickRequests;
    {
        std::lock_guard<std::mutex> lock(wireLock);
        wireTickRequests = wireRequests.size();
    }
    // Let the last tick's check pass and the line go quiet.
    runUntil([] { return false; }, 400);

    // ---- operator command: clicks -----------------------------------------
    std::vector<std::int64_t> clickLatencies;
    for (int i = 0; i < clicks; ++i) {
        const std::size_t checks = commandDelays.size();
        const std::int64_t t0 = bench::NowNs();
        w->Command3->click();   // writes, then pauses 100 ms
        if (!runUntil([&] { return commandDelays.size() > checks; }, 2000)) {
            std::fprintf(stderr, "bench-inproc: click %d got no reply check\n", i);
            return finish(1);
        }
        std::int64_t first = 0;
        {
            std::lock_guard<std::mutex> lock(wireLock);
            for (std::int64_t ns : wireRequests)
                if (ns >= t0) {
                    first = ns;
                    break;
                }
        }
        if (!first) {
            std::fprintf(stderr, "bench-inproc: click %d wrote nothing\n", i);
            return finish(1);
        }
        clickLatencies.push_back(first - t0);
        runUntil([] { return false; }, 40);
    }

    std::vector<std::int64_t> wire;
    {
        std::lock_guard<std::mutex> lock(wireLock);
        wire.assign(wireRequests.begin(), wireRequests.begin() + std::ptrdiff_t(wireTickRequests));
    }
    std::string paints = "{";
    for (const auto& [name, count] : paintCount.paints)
        paints += (paints.size() > 1 ? ", \"" : "\"") + name.toStdString() + "\": " + std::to_string(count);
    paints += "}";
    std::string slow = "[";
    for (const auto& e : app.slow)
        slow += (slow.size() > 1 ? ", [" : "[") + std::to_string(e.ns) + ", " + std::to_string(e.duration) + ", \"" + e.what + "\"]";
    slow += "]";
    std::printf("{\"paints\": %s,\n \"slow_events\": %s,\n \"tick_fires\": %s,\n \"wire_ticks\": %s,\n \"tick_delays\": %s,\n"
                " \"command_delays\": %s,\n \"click_latencies\": %s,\n"
                " \"cpu_ns\": %lld, \"cpu_cycles\": %d, \"accepted\": %d, \"rejected\": %d,"
                " \"messages\": %lld}\n",
                paints.c_str(), slow.c_str(), JsonArray(tickFires).c_str(), JsonArray(wire).c_str(), JsonArray(tickDelays).c_str(),
                JsonArray(commandDelays).c_str(), JsonArray(clickLatencies).c_str(),
                static_cast<long long>(cpuEnd - cpuStart), cpuCycles, accepted, rejected,
                static_cast<long long>(messages.size()));
    std::fflush(stdout);
    w.reset();
    return finish(0);
}
