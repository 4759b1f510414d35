// SPDX-License-Identifier: GPL-3.0-or-later
// X11Session: a private X server (Xvfb) for one test program, driven with
// xdotool, so that a test can click and type into the real panel window.
//
//   X11_TEST_MAIN(TestPanelE2E)   // instead of QTEST_MAIN
//   ...
//   X11Session& x11 = X11Session::instance();
//   if (!x11.isReady()) QSKIP(qPrintable(x11.errorString()));
//   x11.xdotool({"mousemove", "--window", id, "120", "305", "click", "1"});
//   QString text = x11.copyFrom({...keys that copy...});   // via the clipboard
//
// Xvfb picks a free display itself (-displayfd), so test programs running in
// parallel never meet. The server is started before the test's own
// QGuiApplication, which then connects to it as an ordinary X client: that is
// how the test reads what a window copied to the clipboard. The server is
// stopped by its handle after the application is gone.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

class X11Session {
public:
    static constexpr int kTimeoutMs = 10000;
    // How long one copy may take before it is sent again; a window with
    // nothing selected copies nothing, and only a later try can succeed.
    static constexpr int kCopyWaitMs = 300;

    // screen: the size and depth of the server's one screen.
    explicit X11Session(const QString& screen = QStringLiteral("1280x1024x24"))
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb.isEmpty() || xdotool_.isEmpty()) {
            error_ = QStringLiteral("needs Xvfb and xdotool (Debian: xvfb xdotool)");
            return;
        }
        // -displayfd 1: Xvfb takes the first free display and writes its
        // number on stdout once it accepts clients.
        server_.setProgram(xvfb);
        server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-noreset")});
        server_.start();
        if (!server_.waitForStarted(kTimeoutMs)) {
            error_ = QStringLiteral("Xvfb did not start: %1").arg(server_.errorString());
            return;
        }
        QDeadlineTimer deadline(kTimeoutMs);
        while (!server_.canReadLine() && !deadline.hasExpired())
            if (!server_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
        const QByteArray number = server_.readLine().trimmed();
        if (number.isEmpty()) {
            error_ = QStringLiteral("Xvfb named no display: %1")
                         .arg(QString::fromLocal8Bit(server_.readAllStandardError()).trimmed());
            stop();
            return;
        }
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
    }

    ~X11Session() { stop(); }

    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // The session of this test program (made by X11_TEST_MAIN).
    static X11Session& instance() { return *current(); }
    static X11Session*& current()
    {
        static X11Session* session = nullptr;
        return session;
    }

    bool isReady() const { return !display_.isEmpty(); }
    QString errorString() const { return error_; }
    QString display() const { return display_; }

    // The environment for a program shown on this server.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // Runs xdotool with args. True when it exited with 0; its stdout in out.
    bool xdotool(const QStringList& args, QString* out = nullptr, int timeoutMs = kTimeoutMs)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(xdotool_, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The visible windows of process pid whose title matches the regular
    // expression name; empty when there are none.
    QStringList windows(qint64 pid, const QString& name)
    {
        QString out;
        // --all: every condition must hold (xdotool's default is any). It
        // exits with 1 when nothing matches.
        xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), name},
                &out);
        return out.split(u'\n', Qt::SkipEmptyParts);
    }

    // Waits until process pid shows exactly one visible window titled like
    // name; its id, or an empty string on timeout.
    QString waitForWindow(qint64 pid, const QString& name, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        do {
            const QStringList found = windows(pid, name);
            if (found.size() == 1)
                return found.first();
            QTest::qWait(20);
        } while (!deadline.hasExpired());
        return QString();
    }

    // Waits until process pid has no visible window titled like name.
    bool waitForNoWindow(qint64 pid, const QString& name, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        do {
            if (windows(pid, name).isEmpty())
                return true;
            QTest::qWait(20);
        } while (!deadline.hasExpired());
        return false;
    }

    // Runs the xdotool commands in copy (which end by copying something to
    // the clipboard) and returns the clipboard's text: the test's application
    // first puts a marker there, so only a fresh copy counts. Retries until
    // the text equals expected or the time is up, and returns the last text
    // seen (empty when the window copied nothing).
    // With mode QClipboard::Selection it reads X11's primary selection,
    // which a window fills by merely selecting text.
    QString copyFrom(const QStringList& copy, const QString& expected, int timeoutMs = kTimeoutMs,
                     QClipboard::Mode mode = QClipboard::Clipboard)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        QString text;
        QDeadlineTimer deadline(timeoutMs);
        do {
            const QString marker = QStringLiteral("x11session-marker-%1").arg(++markers_);
            clipboard->setText(marker, mode);
            if (!xdotool(copy))
                return QStringLiteral("(xdotool failed: %1)").arg(copy.join(u' '));
            // The window copies when it has handled the keys; a copy of
            // nothing leaves the marker.
            QElapsedTimer waited;
            waited.start();
            do {
                QTest::qWait(20);
                text = clipboard->text(mode);
            } while (text == marker && waited.elapsed() < kCopyWaitMs);
            if (text == marker)
                text.clear();
            if (text == expected)
                return text;
        } while (!deadline.hasExpired());
        return text;
    }

    // A picture of the whole screen (needs ImageMagick's import); false when
    // it could not be taken.
    bool screenshot(const QString& path)
    {
        const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (import.isEmpty() || !isReady())
            return false;
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(import, {QStringLiteral("-window"), QStringLiteral("root"), path});
        return p.waitForFinished(kTimeoutMs) && p.exitCode() == 0;
    }

    // After a failed test function: a picture of the screen, taken while the
    // windows are still up, beside the test program (NAME-FUNCTION.png).
    void screenshotIfFailed(const QString& name)
    {
        if (!QTest::currentTestFailed() || !isReady())
            return;
        const QString path = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("%1-%2.png").arg(name, QTest::currentTestFunction()));
        if (screenshot(path))
            qWarning("screenshot: %s", qPrintable(path));
    }

    void stop()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(kTimeoutMs)) {
                server_.kill();
                server_.waitForFinished(kTimeoutMs);
            }
        }
    }

private:
    QProcess server_;
    QString xdotool_;
    QString display_;
    QString error_;
    int markers_ = 0;
};

// main() of a test program that drives windows on its own X server. Without
// Xvfb or xdotool the application runs offscreen and the tests skip.
#define X11_TEST_MAIN(TestObject) X11_TEST_MAIN_APP(TestObject, QGuiApplication, "1280x1024x24")

// The same with an application of another class (QApplication for a test
// that shows widgets in its own process) and a screen of another size.
#define X11_TEST_MAIN_APP(TestObject, Application, Screen)                                                             \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        X11Session session{QStringLiteral(Screen)};                                                                    \
        X11Session::current() = &session;                                                                              \
        if (session.isReady()) {                                                                                       \
            qputenv("DISPLAY", session.display().toLocal8Bit());                                                       \
            qputenv("QT_QPA_PLATFORM", "xcb");                                                                         \
            qunsetenv("WAYLAND_DISPLAY");                                                                              \
        } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {                                                   \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        }                                                                                                              \
        int result = 0;                                                                                                \
        {                                                                                                              \
            Application app(argc, argv);                                                                               \
            TestObject test;                                                                                           \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            result = QTest::qExec(&test, argc, argv);                                                                  \
        }                                                                                                              \
        X11Session::current() = nullptr;                                                                               \
        return result;                                                                                                 \
    }
