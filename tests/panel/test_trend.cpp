// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window and its ring: an hour of points at most, gaps at failed
// checks, the figures beside the chart over the chosen span, pause, clear,
// and the chart saved as PNG.
#include "panel/trendwindow.h"

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

constexpr qint64 kStart = 1'800'000'000'000;   // some time in 2027
constexpr qint64 kTick = 333;

// Pixels of one colour in an image.
int Count(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    }
    return n;
}

// The right-most column holding the colour, -1 when none does.
int RightMost(const QImage& image, const QColor& colour)
{
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) == colour)
                return x;
        }
    }
    return -1;
}

const QColor kVoutBlue(0x1f, 0x5f, 0xd0);
const QColor kVinGreen(0x20, 0x90, 0x40);

TrendPoint reading(qint64 ms, float vout)
{
    TrendPoint p;
    p.ms = ms;
    p.vin = 24.0f;
    p.vout = vout;
    p.iout = vout / 24.0f;
    return p;
}

}   // namespace

class TestTrend : public QObject {
    Q_OBJECT
private slots:
    void ringHoldsAtMostItsCapacity()
    {
        TrendRing ring(100);
        for (int i = 0; i < 250; ++i)
            ring.push(reading(kStart + i * kTick, float(i)));
        QCOMPARE(ring.size(), std::size_t(100));
        QCOMPARE(ring.at(0).vout, 150.0f);
        QCOMPARE(ring.back().vout, 249.0f);
    }

    void ringHoldsOneHour()
    {
        TrendRing ring;
        QCOMPARE(ring.capacity(), std::size_t(3600 * 1000 / 333 + 1));
        // Sparse points: the time limit, not the capacity, drops them.
        for (int i = 0; i <= 130; ++i)
            ring.push(reading(kStart + i * 60'000, float(i)));
        QCOMPARE(ring.back().ms - ring.at(0).ms, TrendRing::kKeptMs);
        QCOMPARE(ring.size(), std::size_t(61));
    }

    void gapsAreStoredOnce()
    {
        TrendRing ring(10);
        ring.push(reading(kStart, 1));
        ring.pushGap(kStart + kTick);
        ring.pushGap(kStart + 2 * kTick);
        ring.pushGap(kStart + 3 * kTick);
        ring.push(reading(kStart + 4 * kTick, 2));
        QCOMPARE(ring.size(), std::size_t(3));
        QVERIFY(ring.at(1).isGap());
        QCOMPARE(ring.at(1).ms, kStart + kTick);
    }

    void stats_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<float>("latest");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<int>("count");
        QTest::newRow("all") << kStart << 5.0f << 1.0f << 9.0f << 5;
        QTest::newRow("last three") << kStart + 2 * kTick << 5.0f << 2.0f << 9.0f << 3;
        QTest::newRow("last one") << kStart + 5 * kTick << 5.0f << 5.0f << 5.0f << 1;
        QTest::newRow("none") << kStart + 10 * kTick << float(NAN) << float(NAN) << float(NAN) << 0;
    }
    void stats()
    {
        QFETCH(qint64, from);
        QFETCH(float, latest);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(int, count);
        TrendRing ring;
        const float values[] = {1, 3, 9, NAN, 2, 5};
        for (int i = 0; i < 6; ++i) {
            if (std::isnan(values[i]))
                ring.pushGap(kStart + i * kTick);
            else
                ring.push(reading(kStart + i * kTick, values[i]));
        }
        const TrendStats s = ring.stats(TrendRing::Quantity::Vout, from);
        QCOMPARE(int(s.count), count);
        if (count == 0) {
            QVERIFY(std::isnan(s.latest));
            return;
        }
        QCOMPARE(s.latest, latest);
        QCOMPARE(s.min, min);
        QCOMPARE(s.max, max);
    }

    // The figures beside the chart follow the span.
    void figuresOverTheSpan()
    {
        TrendWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two minutes: 20 V for the first, 10 V with 0.5 A for the second.
        for (int i = 0; i < 360; ++i) {
            const double vout = i < 170 ? 20.0 : 10.0;
            w.addReading(kStart + i * kTick, 24.0, vout, vout / 20.0);
        }
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 0), QString("10.00 V"));
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 1), QString("10.00 V"));
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 2), QString("10.00 V"));
        QCOMPARE(w.statText(TrendRing::Quantity::Iout, 0), QString("0.50 A"));
        QCOMPARE(w.statText(TrendRing::Quantity::Vin, 0), QString("24.00 V"));
        QCOMPARE(w.viewToMs() - w.viewFromMs(), qint64(60'000));

        w.setSpanSeconds(600);
        QCOMPARE(w.findChild<QComboBox*>("span")->currentText(), QString("10 分钟"));
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 1), QString("10.00 V"));
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 2), QString("20.00 V"));
        QCOMPARE(w.statText(TrendRing::Quantity::Iout, 2), QString("1.00 A"));
        QCOMPARE(w.viewToMs() - w.viewFromMs(), qint64(600'000));
        w.setSpanSeconds(3600);
        QCOMPARE(w.viewToMs() - w.viewFromMs(), qint64(3'600'000));

        w.addGap(kStart + 360 * kTick);
        QVERIFY(w.ring().back().isGap());
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 0), QString("10.00 V"));
    }

    // Paused, the view stands still while the readings keep coming.
    void pauseAndClear()
    {
        TrendWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.addReading(kStart, 24, 12, 0.5);
        const qint64 to = w.viewToMs();
        w.findChild<QPushButton*>("pause")->click();
        QVERIFY(w.isPaused());
        QCOMPARE(w.findChild<QPushButton*>("pause")->text(), QString("继续"));
        QVERIFY(w.windowTitle().contains("暂停"));
        // Later than the view reaches: paused, it stays where it is.
        w.addReading(to + 60'000, 24, 6, 0.25);
        QCOMPARE(w.ring().size(), std::size_t(2));
        QCOMPARE(w.viewToMs(), to);
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 0), QString("12.00 V"));
        w.findChild<QPushButton*>("pause")->click();
        QVERIFY(!w.isPaused());
        QVERIFY(w.viewToMs() >= to + 60'000 && w.viewFromMs() <= to + 60'000);
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 0), QString("6.00 V"));

        w.findChild<QPushButton*>("clear")->click();
        QVERIFY(w.ring().empty());
        QCOMPARE(w.statText(TrendRing::Quantity::Vout, 0), QString("—"));
    }

    void vinSwitchable()
    {
        TrendWindow w;
        QVERIFY(!w.vinShown());
        w.setVinShown(true);
        QVERIFY(w.vinShown());
    }

    // The input voltage's line and legend entry are drawn only while its box is checked.
    void vinLineFollowsItsBox()
    {
        TrendWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (int i = 0; i < 30; ++i)
            w.addReading(kStart + i * kTick, 24, 12, 0.5);
        QTemporaryDir dir;
        const QString path = dir.filePath("trend.png");
        QVERIFY(w.savePng(path));
        QCOMPARE(Count(QImage(path), kVinGreen), 0);
        w.setVinShown(true);
        QVERIFY(w.savePng(path));
        QVERIFY(Count(QImage(path), kVinGreen) > 50);
        w.setVinShown(false);
        QVERIFY(w.savePng(path));
        QCOMPARE(Count(QImage(path), kVinGreen), 0);
    }

    // Between steps of the time axis only the newest readings' strip is drawn
    // again: on the screen the line grows as far as a whole drawing reaches,
    // and the two pictures are the same.
    void newestReadingsReachTheScreen()
    {
        TrendWindow w;
        w.resize(900, 480);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* plot = w.findChild<QWidget*>("TrendChart");
        QVERIFY(plot);
        const auto onScreen = [&] {
            const QPoint at = plot->mapTo(&w, QPoint(0, 0));
            return w.screen()->grabWindow(w.winId(), at.x(), at.y(), plot->width(), plot->height()).toImage();
        };
        w.addReading(kStart, 24, 12, 0.5);   // the axes fitted: all drawn again
        int first = -1;
        QTRY_VERIFY_WITH_TIMEOUT((first = RightMost(onScreen(), kVoutBlue)) > 0, 5000);
        // Ten seconds more, in the same view and range: drawn on later, as a strip.
        for (int i = 1; i <= 30; ++i)
            w.addReading(kStart + i * kTick, 24, 12, 0.5);
        const int whole = RightMost(plot->grab().toImage(), kVoutBlue);
        QVERIFY2(whole > first + 50, qPrintable(QString("%1 -> %2").arg(first).arg(whole)));
        QTRY_COMPARE_WITH_TIMEOUT(RightMost(onScreen(), kVoutBlue), whole, 5000);
        QCOMPARE(onScreen().convertToFormat(QImage::Format_RGB32),
                 plot->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    void recordingSignInTitle()
    {
        TrendWindow w;
        const QString plain = w.windowTitle();
        w.setRecordingSign("/tmp/x.csv");
        QVERIFY(w.windowTitle().contains("记录中"));
        QVERIFY(w.windowTitle().contains("/tmp/x.csv"));
        w.setRecordingSign(QString());
        QCOMPARE(w.windowTitle(), plain);
    }

    // The saved chart shows the line, broken where a check failed.
    void savedPngShowsTheGap()
    {
        TrendWindow w;
        w.resize(900, 480);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // 45 s, all in the one-minute view, the middle 15 s failed.
        for (int i = 0; i < 135; ++i) {
            if (i >= 45 && i < 90)
                w.addGap(kStart + i * kTick);
            else
                w.addReading(kStart + i * kTick, 24, 12, 0.5);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("trend.png");
        QString error;
        QVERIFY2(w.savePng(path, &error), qPrintable(error));
        QImage image(path);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() > 300);

        // The output voltage's colour along the row of the 12 V line: present
        // in the first and last thirds, absent in the middle one.
        int best = -1, bestCount = 0;
        for (int y = 0; y < image.height(); ++y) {
            int count = 0;
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == kVoutBlue;
            if (count > bestCount) {
                bestCount = count;
                best = y;
            }
        }
        QVERIFY(best >= 0);
        std::vector<int> xs;
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, best) == kVoutBlue)
                xs.push_back(x);
        }
        QVERIFY(xs.size() > 100);
        // The longest run without the colour between its first and last pixel
        // is about a third of the line.
        int widestHole = 0;
        for (std::size_t i = 1; i < xs.size(); ++i)
            widestHole = std::max(widestHole, xs[i] - xs[i - 1]);
        const int line = xs.back() - xs.front();
        QVERIFY2(widestHole > line / 4 && widestHole < line / 2,
                 qPrintable(QString("hole %1 of %2").arg(widestHole).arg(line)));

        QVERIFY(!w.savePng(dir.filePath("no/such/dir/t.png"), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(TestTrend)
#include "test_trend.moc"
