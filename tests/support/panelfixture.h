// SPDX-License-Identifier: GPL-3.0-or-later
// The window fixture of every window test, on Linux and on Windows: a window
// set up as start-up leaves it, with its messages recorded. Nothing here is
// Unix-only; the tests that play the module on a pseudo-terminal add
// tests/support/pty.h, which is.
#pragma once

#include "panel/frmmain.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A window after start-up, reading com.txt from its own temporary directory,
// with every operator message recorded instead of shown.
struct PanelFixture {
    explicit PanelFixture(const QByteArray& comTxt = "1\r\n9600\r\n")
    {
        settings = dir.filePath(QStringLiteral("com.txt"));
        QFile f(settings);
        if (f.open(QIODevice::WriteOnly))
            f.write(comTxt);
        f.close();
        window = std::make_unique<frmmain>();
        window->settingsPath = settings;
        window->showMessage = [this](const QString& m) { messages << m; };
        window->launchUrl = [this](const QString& u) { launched << u; };
        window->Form_Load();
    }
    frmmain& w() { return *window; }

    QTemporaryDir dir;
    QString settings;
    QStringList messages;
    QStringList launched;
    std::unique_ptr<frmmain> window;
};
