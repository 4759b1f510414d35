// SPDX-License-Identifier: GPL-3.0-or-later
// A window connected on COM1 to a module simulator of its own, for tests of
// whole request transactions through the window.
#pragma once

#include "tests/support/panelfixture.h"
#include "tests/support/simprocess.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

struct PanelOnSim {
    static constexpr int kWaitMs = 3000;

    // Starts psu-sim, points COM1 at it and opens the port; false, with the
    // reason in why, when either fails.
    bool startPanelOnSim(QString* why)
    {
        dir = std::make_unique<QTemporaryDir>();
        sim = std::make_unique<SimProcess>(dir->path());
        if (!sim->isReady()) {
            *why = sim->errorString();
            return false;
        }
        qputenv("PSU_PANEL_COM1", sim->linkPath().toLocal8Bit());
        f = std::make_unique<PanelFixture>();
        f->w().Command1->click();
        *why = f->messages.join(u'|');
        return f->w().IsConnected();
    }

    void stopPanelOnSim()
    {
        f.reset();
        sim.reset();
        dir.reset();
    }

    // Clicks, then waits for that request's verdict.
    QString clickAndJudge(QPushButton* button)
    {
        QSignalSpy checks(f->w().Timer1, &QTimer::timeout);
        button->click();
        if (!checks.wait(kWaitMs) && checks.isEmpty())
            return QStringLiteral("no check ran");
        return f->w().Message_Show->toPlainText();
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<PanelFixture> f;
};
