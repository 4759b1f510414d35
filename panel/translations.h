// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own texts (the save dialog's "Look in", "File name", "Save",
// the message boxes' OK) in Simplified Chinese, like the window around them,
// whatever the system's language: Qt's translations, from the program's own
// folder where a Windows folder ships them, else from where Qt keeps them
// (Debian's qt6-translations-l10n).
#pragma once

#include <QString>

class QCoreApplication;

namespace toolkittext {

inline const QString kLanguage = QStringLiteral("zh_CN");

// Installs Qt's translations into app. The folder the translations came
// from, or empty when none were found (the toolkit then speaks English).
QString Install(QCoreApplication& app);

}   // namespace toolkittext
