// SPDX-License-Identifier: GPL-3.0-or-later
// psuctl: the power-supply module from scripts and test rigs.
#include "cli/console.h"
#include "cli/psuctl.h"

#include <QCoreApplication>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    psuctl::PrepareConsole();   // before anything opens a descriptor
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("psuctl"));
    // The link's diagnostics stay off unless QT_LOGGING_RULES asks for them:
    // a script reads psuctl's stderr.
    QLoggingCategory::setFilterRules(QStringLiteral("psu.*.debug=false"));
    return psuctl::FinishOutput(psuctl::Run(QCoreApplication::arguments()));
}
