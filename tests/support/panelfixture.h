// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for the window: a window set up as start-up leaves it, with its
// messages recorded (the module's line is a Pty from tests/support/pty.h).
#pragma once

#include "panel/frmmain.h"
#include "tests/support/pty.h"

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

inline QByteArray bytesOf(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }
