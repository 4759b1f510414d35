// bare-window: the toolkit's floor for the start-up figures. An empty Qt
// Widgets window of the panel's client size, titled and placed the way the
// panel's main() places its window, and nothing else.
#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace {
constexpr int kWidth = 640;   // the panel's client area: 9600 x 5130 twips
constexpr int kHeight = 342;
} // namespace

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
    w.show();
    return app.exec();
}
