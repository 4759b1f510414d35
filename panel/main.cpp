// psu-panel: the control panel of the power-supply module.
#include "panel/frmmain.h"

#include <QApplication>
#include <QByteArray>
#include <QScreen>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Without a display, Qt's X11 platform plugin prints several lines about
// plugins and aborts. Say it in one line instead, before Qt tries. Only the
// case where X11 would be used is judged here; any other platform
// (QT_QPA_PLATFORM=offscreen, wayland, -platform ...) is Qt's to try.
bool NoDisplay(int argc, char** argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
        if (qstrcmp(argv[i], "-display") == 0 || qstrcmp(argv[i], "--display") == 0)
            return false;   // the X display named on the command line
    }
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return false;
    return qEnvironmentVariableIsEmpty("DISPLAY");
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
#endif
}

#ifdef Q_OS_UNIX
// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C in the terminal, the end of the
// session) close the window the normal way, so com.txt is saved as on a click
// on the close button. The handler may only do async-signal-safe things: it
// writes one byte into a socket pair, and the event loop does the rest.
int g_signalFds[2] = {-1, -1};

extern "C" void OnCloseSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: when bytes are already waiting, a close is on its way.
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
    errno = savedErrno;
}

// Returns false when the signals could not be hooked; the panel then runs
// as before and such a signal ends it without saving.
bool CloseOnSignals(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return false;
    for (int fd : g_signalFds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        while (::read(g_signalFds[1], bytes, sizeof bytes) > 0) {
        }
        // closeEvent saves com.txt. Quitting as well ends a message box's
        // own loop, which would otherwise keep the program alive without
        // its window.
        window.close();
        QCoreApplication::quit();
    });

    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (NoDisplay(argc, argv)) {
        std::fputs("psu-panel: no display: set DISPLAY, or run under xvfb-run\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // The title of the operator's message boxes.
    QCoreApplication::setApplicationName(QStringLiteral("psu-panel"));

    frmmain w;
    w.Form_Load();

#ifdef Q_OS_UNIX
    if (!CloseOnSignals(w))
        qWarning("psu-panel: cannot hook SIGTERM/SIGINT/SIGHUP; they will end the panel without saving");
#endif

    // First placement: centred on the screen.
    if (const QScreen* screen = w.screen()) {
        QRect frame = w.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w.move(frame.topLeft());
    }
    w.show();
    return app.exec();
}
