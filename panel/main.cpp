#include "frmmain.h"
#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    frmmain w;
    w.Form_Load();
    w.show();
    return app.exec();
}
