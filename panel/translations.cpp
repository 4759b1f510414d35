// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace toolkittext {

// Loads Qt's widget texts into the application, trying the program's own translations folder
// before Qt's and stopping at the first that loads.
QString Install(QCoreApplication& app)
{
    const QStringList places{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& dir : places) {
        auto* translator = new QTranslator(&app);
        // qtbase: the widgets' and dialogs' texts.
        if (translator->load(QStringLiteral("qtbase_") + kLanguage, dir)) {
            app.installTranslator(translator);
            return dir;
        }
        // A translator that loaded stays a child of app; one that failed goes before the next
        // folder is tried.
        delete translator;
    }
    return {};
}

}   // namespace toolkittext
