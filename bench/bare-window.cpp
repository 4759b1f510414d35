// SPDX-License-Identifier: GPL-3.0-or-later
// bare-window: the toolkit's floor for the benchmarks. An empty Qt Widgets
// window of the panel's client size, titled and placed the way the panel's
// main() places its window, and nothing else.
//
// With --poll-label it also holds one label whose text changes twice per
// 333 ms cycle, at the tick and 160 ms later, the way the panel's transcript
// boxes change: the least a window can spend on showing each poll.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {
constexpr int kWidth = 640;   // the panel's client area: 9600 x 5130 twips
constexpr int kHeight = 342;
constexpr int kPollMs = 333;
constexpr int kCheckMs = 160;
}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("bare-window"));
    w.setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = w.screen()) {
        QRect frame = w.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w.move(frame.topLeft());
    }

    QTimer tick, check;
    if (argc > 1 && std::strcmp(argv[1], "--poll-label") == 0) {
        auto* label = new QLabel(&w);
        label->setGeometry(216, 280, 417, 25);
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(kPollMs);
        check.setTimerType(Qt::PreciseTimer);
        check.setSingleShot(true);
        check.setInterval(kCheckMs);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            label->setText(QStringLiteral("01 03 00 00 00 06 C5 C8 "));
            check.start();
        });
        QObject::connect(&check, &QTimer::timeout, [label] {
            label->setText(QStringLiteral("01 03 0C 09 60 04 B0 00 32 00 64 04 B0 00 01 7B 5C "));
        });
        tick.start();
    }
    w.show();
    return app.exec();
}
