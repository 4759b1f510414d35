// SPDX-License-Identifier: GPL-3.0-or-later
// PanelWindow: the real psu-panel program, started in a working directory of
// the test's on an X11Session, and driven as an operator drives it: clicks at
// the controls' centres (from the window's layout table), keys, and what a
// control shows read back through the clipboard.
//
//   PanelWindow panel(x11, dir.path(), sim.linkPath());   // COM1 is the link
//   QVERIFY2(panel.isShown(), qPrintable(panel.errorString()));
//   QVERIFY(panel.click("Command1"));
//   QCOMPARE(panel.lineEditText("Text3", "2.50"), QStringLiteral("2.50"));
//   QCOMPARE(panel.terminate(), 0);   // SIGTERM: closes the window, saves com.txt
//
// The destructor stops a panel still running by its handle.
#pragma once

#include "panel/layout.h"
#include "tests/support/x11session.h"

#include <QtCore/QPoint>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <string_view>

#ifndef PSU_PANEL_PATH
#error "PSU_PANEL_PATH must name the psu-panel binary"
#endif

class PanelWindow {
public:
    static constexpr int kTimeoutMs = 10000;
    // Titles: the main window's starts with the supply's name; a message box
    // carries the application's name.
    static QString mainTitle() { return QStringLiteral("^数控可调电源"); }
    static QString messageBoxTitle() { return QStringLiteral("^psu-panel$"); }

    PanelWindow(X11Session& x11, const QString& workDir, const QString& com1Device) : x11_(x11)
    {
        QProcessEnvironment env = x11.environment();
        env.insert(QStringLiteral("PSU_PANEL_COM1"), com1Device);
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(workDir);
        process_.setProgram(QStringLiteral(PSU_PANEL_PATH));
        process_.start();
        if (!process_.waitForStarted(kTimeoutMs)) {
            error_ = QStringLiteral("psu-panel did not start: %1").arg(process_.errorString());
            return;
        }
        window_ = x11.waitForWindow(process_.processId(), mainTitle());
        if (window_.isEmpty())
            error_ = QStringLiteral("psu-panel showed no window: %1").arg(output());
    }

    ~PanelWindow()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(kTimeoutMs)) {
                process_.kill();
                process_.waitForFinished(kTimeoutMs);
            }
        }
    }

    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    bool isShown() const { return !window_.isEmpty(); }
    QString errorString() const { return error_; }
    QString window() const { return window_; }
    qint64 pid() const { return process_.processId(); }
    QProcess& process() { return process_; }
    // What the panel printed (stderr and stdout).
    QString output()
    {
        log_ += QString::fromLocal8Bit(process_.readAllStandardError());
        log_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        return log_.trimmed();
    }

    // The centre of a control in window pixels, from its layout row (a
    // control in a frame is placed relative to the frame).
    static QPoint centreOf(std::string_view name)
    {
        const layout::Place& place = layout::PlaceOf(name);
        int x = place.left + place.width / 2;
        int y = place.top + place.height / 2;
        if (!place.frame.empty()) {
            const layout::Place& frame = layout::PlaceOf(place.frame);
            x += frame.left;
            y += frame.top;
        }
        return {layout::ToPixels(x), layout::ToPixels(y)};
    }

    // xdotool words that move the pointer onto a control and click it; more
    // commands may follow in the same xdotool run.
    QStringList clickWords(std::string_view name) const
    {
        const QPoint c = centreOf(name);
        return {QStringLiteral("mousemove"), QStringLiteral("--window"), window_,
                QString::number(c.x()),      QString::number(c.y()),     QStringLiteral("click"),
                QStringLiteral("1")};
    }

    bool click(std::string_view name) { return x11_.xdotool(clickWords(name)); }

    // Clicks into a box, presses the keys that select its text, and types
    // text over the selection.
    bool typeInto(std::string_view name, const QStringList& selectKeys, const QString& text)
    {
        QStringList words = clickWords(name);
        words << QStringLiteral("key") << selectKeys << QStringLiteral("type") << text;
        return x11_.xdotool(words);
    }
    // A setpoint box takes no Ctrl+A (its key filter discards the control
    // character), so its text is selected from the end to the start.
    static QStringList selectLineKeys() { return {QStringLiteral("End"), QStringLiteral("shift+Home")}; }
    static QStringList selectAllKeys() { return {QStringLiteral("ctrl+a")}; }

    // The text of a one-line box (a setpoint box, an editable combo box):
    // selected from end to start and copied with Ctrl+Insert, which the
    // setpoint boxes' key filter lets through. Retries until it reads
    // expected or the time is up; returns the last text read.
    QString lineEditText(std::string_view name, const QString& expected)
    {
        QStringList words = clickWords(name);
        words << QStringLiteral("key") << selectLineKeys() << QStringLiteral("ctrl+Insert");
        return x11_.copyFrom(words, expected);
    }
    // The text of a transcript or status box (read-only, selectable).
    QString transcriptText(std::string_view name, const QString& expected)
    {
        QStringList words = clickWords(name);
        words << QStringLiteral("key") << QStringLiteral("ctrl+a") << QStringLiteral("ctrl+c");
        return x11_.copyFrom(words, expected);
    }

    // The message box this panel shows, or an empty string after the timeout.
    QString waitForMessageBox(int timeoutMs = kTimeoutMs)
    {
        return x11_.waitForWindow(pid(), messageBoxTitle(), timeoutMs);
    }
    // The text of a message box. A message box copies nothing on Ctrl+C
    // here, but its text is selectable by mouse: a triple click on the text
    // line selects it all into the primary selection. The text line is near
    // the top of the box; a few heights are tried. Returns what was selected.
    QString messageBoxText(const QString& box, const QString& expected)
    {
        QString geometry;
        if (!x11_.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), box}, &geometry))
            return QStringLiteral("(no geometry for window %1)").arg(box);
        int width = 0;
        for (const QString& line : geometry.split(u'\n'))
            if (line.startsWith(QStringLiteral("WIDTH=")))
                width = line.mid(6).toInt();
        QString selected;
        QDeadlineTimer deadline(kTimeoutMs);
        do {
            for (int y : {18, 14, 22, 26, 10}) {
                const QStringList words = {
                    QStringLiteral("mousemove"), QStringLiteral("--window"), box,
                    QString::number(width / 2),  QString::number(y),         QStringLiteral("click"),
                    QStringLiteral("--repeat"),  QStringLiteral("3"),        QStringLiteral("--delay"),
                    QStringLiteral("60"),        QStringLiteral("1")};
                selected = x11_.copyFrom(words, expected, X11Session::kCopyWaitMs, QClipboard::Selection);
                if (selected == expected)
                    return selected;
            }
        } while (!deadline.hasExpired());
        return selected;
    }
    // Presses OK (Return) on a message box and waits until it is gone.
    bool dismiss(const QString& box)
    {
        return x11_.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box, QStringLiteral("key"),
                             QStringLiteral("Return")})
            && x11_.waitForNoWindow(pid(), messageBoxTitle());
    }

    // Places the window's top-left corner at x, y on the screen.
    bool moveTo(int x, int y)
    {
        return x11_.xdotool(
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), window_, QString::number(x), QString::number(y)});
    }

    // SIGTERM, as a logout or kill sends it, and wait for the exit. Returns
    // the exit code, or -1 when the panel crashed or did not end.
    int terminate()
    {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        process_.terminate();
        return waitForExit();
    }
    int waitForExit()
    {
        if (!process_.waitForFinished(kTimeoutMs))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    X11Session& x11_;
    QProcess process_;
    QString window_;
    QString error_;
    QString log_;
};
