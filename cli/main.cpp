// psuctl: the power-supply module from scripts and test rigs.
#include "cli/psuctl.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("psuctl"));
    return psuctl::Run(QCoreApplication::arguments());
}
