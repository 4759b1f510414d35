// psu-panel: the control panel of the power-supply module.
#include "frmmain.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The title of the operator's message boxes.
    QCoreApplication::setApplicationName(QStringLiteral("psu-panel"));

    frmmain w;
    w.Form_Load();

    // First placement: centred on the screen.
    if (const QScreen* screen = w.screen()) {
        QRect frame = w.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w.move(frame.topLeft());
    }
    w.show();
    return app.exec();
}
