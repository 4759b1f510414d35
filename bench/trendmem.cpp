// SPDX-License-Identifier: GPL-3.0-or-later
// bench-trend-mem: the trend window and the record file fed fast, in this
// process, with more than an hour's worth of readings (at the 333 ms poll
// period, with a failed check now and then), shown offscreen and painted as
// they come. Prints JSON: the resident memory when the ring is first full
// and after twice and three times as many readings, and how long the window's
// thread is busy per reading (adding it and painting) once the ring is full.
#include "files/recordfile.h"
#include "panel/trendwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kPollMs = 333;
constexpr int kGapEvery = 50;    // one failed check in fifty
constexpr int kPaintEvery = 1;   // a paint after every reading, as at the poll rate

long RssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    files::RecordFile record;
    if (!dir.isValid() || !record.open(dir.filePath(QStringLiteral("bench.csv")))) {
        std::fprintf(stderr, "bench-trend-mem: no record file\n");
        return 1;
    }
    TrendWindow w;
    w.setSpanSeconds(3600);
    w.setVinShown(true);
    w.show();
    QApplication::processEvents();

    const std::size_t capacity = w.ring().capacity();
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    std::size_t fed = 0;
    std::vector<double> busyUs;
    QElapsedTimer clock;
    clock.start();
    const auto feed = [&](std::size_t n, bool timed) {
        for (std::size_t i = 0; i < n; ++i, ++fed, ms += kPollMs) {
            QElapsedTimer t;
            t.start();
            files::RecordRow row;
            row.time = QDateTime::fromMSecsSinceEpoch(ms);
            row.slave = 1;
            if (fed % kGapEvery == kGapEvery - 1) {
                row.reason = QStringLiteral("no-reply");
                w.addGap(ms);
            } else {
                const double vout = 12.0 + 2.0 * std::sin(double(fed) / 500.0);
                row.accepted = true;
                row[psu::ReadSlot::OutputVoltage] = QString::number(vout, 'f', 2);
                w.addReading(ms, 24.0, vout, vout / 24.0);
            }
            record.append(row);
            if (fed % kPaintEvery == 0)
                w.repaint();
            if (timed)
                busyUs.push_back(double(t.nsecsElapsed()) / 1000.0);
        }
        QApplication::processEvents();
    };

    feed(capacity, false);
    const long first = RssKb();
    feed(capacity, true);
    const long twice = RssKb();
    feed(capacity, false);
    const long thrice = RssKb();
    const double seconds = double(clock.elapsed()) / 1000.0;

    std::sort(busyUs.begin(), busyUs.end());
    const auto pct = [&](double q) {
        return busyUs.empty() ? 0.0
                              : busyUs[std::min(busyUs.size() - 1, std::size_t(q / 100.0 * double(busyUs.size())))];
    };
    std::printf("{\"capacity\": %zu, \"fed\": %zu, \"hours_fed\": %.2f, \"ring_size\": %zu, "
                "\"rss_first_full_kb\": %ld, \"rss_twice_kb\": %ld, \"rss_thrice_kb\": %ld, "
                "\"busy_us_p50\": %.0f, \"busy_us_p99\": %.0f, \"busy_us_max\": %.0f, \"seconds\": %.1f, "
                "\"rows\": %lld}\n",
                capacity, fed, double(fed) * kPollMs / 3.6e6, w.ring().size(), first, twice, thrice, pct(50), pct(99),
                busyUs.empty() ? 0.0 : busyUs.back(), seconds, record.rowCount());
    return record.isOpen() ? 0 : 1;
}
