// SPDX-License-Identifier: GPL-3.0-or-later
// psu-panel: the control panel of the power-supply module.
#include "cli/consoletext.h"
#include "files/comsettings.h"
#include "panel/frmmain.h"
#include "panel/logo.h"
#include "panel/paneltools.h"
#include "panel/settingsplace.h"
#include "panel/translations.h"

#include "version.h"

#include <QApplication>
#include <QByteArray>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

struct Options {
    QString recordFile;    // --record FILE
    bool trend = false;    // --trend
    QString settingsDir;   // where com.txt is: --settings-dir DIR, --user-settings, else the platform's
                           // (DefaultSettingsDir); empty: the working directory
};

void UsageError(const QString& why, int* exitCode)
{
    consoletext::Write(consoletext::Stream::Err, "psu-panel: " + why.toUtf8() + "\nTry 'psu-panel --help'.\n");
    *exitCode = 2;
}

#ifdef Q_OS_WIN
// A window program has no console: --help, --version and the command line's
// errors go to the one it was started from (PowerShell, cmd), unless they
// are redirected already.
void UseParentConsole()
{
    if (!GetStdHandle(STD_OUTPUT_HANDLE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
        // The console's own handle, for text in the console's terms (consoletext.h).
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            SetStdHandle(STD_OUTPUT_HANDLE, console);
            if (!GetStdHandle(STD_ERROR_HANDLE))
                SetStdHandle(STD_ERROR_HANDLE, console);
        }
    }
}
#endif

// The toolkit's own options (-platform offscreen, -display :1, -style ...)
// are the window's application's to take, not ours.
QStringList WithoutToolkitOptions(QStringList arguments)
{
    static const QStringList kToolkitWithValue{
        "-platform",        "-platformpluginpath", "-platformtheme", "-plugin", "-display",    "-geometry",
        "-qwindowgeometry", "-qwindowtitle",       "-qwindowicon",   "-style",  "-stylesheet", "-session"};
    static const QStringList kToolkitFlags{"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount"};
    for (qsizetype i = 1; i < arguments.size();) {
        if (kToolkitWithValue.contains(arguments[i]) && i + 1 < arguments.size())
            arguments.remove(i, 2);
        else if (kToolkitFlags.contains(arguments[i]))
            arguments.remove(i);
        else
            ++i;
    }
    return arguments;
}

// The folder of com.txt the options name, else the platform's own (empty:
// the working directory). None after a usage error.
std::optional<QString> SettingsDirFrom(const QCommandLineParser& parser, const QCommandLineOption& settingsDir,
                                       const QCommandLineOption& userSettings, int* exitCode)
{
    if (parser.isSet(settingsDir) && parser.isSet(userSettings)) {
        UsageError(QStringLiteral("--settings-dir and --user-settings name two places for com.txt: give one"),
                   exitCode);
        return std::nullopt;
    }
    if (parser.isSet(userSettings))
        return files::UserSettingsDir();
    if (!parser.isSet(settingsDir))
        return DefaultSettingsDir();
    // A mistyped folder is said now, not when the settings fail to save at close.
    const QFileInfo dir(parser.value(settingsDir));
    if (!dir.isDir()) {
        UsageError(QStringLiteral("--settings-dir: \"%1\" is no folder").arg(parser.value(settingsDir)), exitCode);
        return std::nullopt;
    }
    return dir.absoluteFilePath();
}

// The command line, read before any window exists, so that --help and
// --version (and a mistyped option) need no display. Empty: the program
// ends with the exit code in *exitCode.
std::optional<Options> ParseCommandLine(int argc, char** argv, int* exitCode)
{
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("psu-panel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PSU_VERSION));

#ifdef Q_OS_WIN
    UseParentConsole();
#endif
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Control panel of the 32 V / 5 A power-supply module (Modbus RTU over a serial line).\n"
                       "Right-click the window's background for the trend window (Ctrl+T) and recording (Ctrl+R)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every reply check to FILE (CSV; an existing record file is appended to)."),
        QStringLiteral("FILE"));
    const QCommandLineOption trend(QStringLiteral("trend"), QStringLiteral("Open the trend window at start."));
    const QCommandLineOption settingsDir(QStringLiteral("settings-dir"),
                                         QStringLiteral("Read and save com.txt in DIR instead of %1.")
                                             .arg(DefaultSettingsDir().isEmpty()
                                                      ? QStringLiteral("the working directory")
                                                      : QDir::toNativeSeparators(DefaultSettingsDir())),
                                         QStringLiteral("DIR"));
    const QCommandLineOption userSettings(
        QStringLiteral("user-settings"),
#ifdef Q_OS_WIN
        QStringLiteral("Read and save com.txt in the per-user settings folder (%1), beside devices.conf, "
                       "as the installed panel does (its Start-menu entry needs no option).")
#else
        QStringLiteral("Read and save com.txt in the per-user settings folder (%1), beside devices.conf; "
                       "the desktop menu starts the panel so.")
#endif
            .arg(QDir::toNativeSeparators(files::UserSettingsDir())));
    parser.addOption(record);
    parser.addOption(trend);
    parser.addOption(settingsDir);
    parser.addOption(userSettings);

    const QStringList arguments = WithoutToolkitOptions(QCoreApplication::arguments());
    if (!parser.parse(arguments)) {
        UsageError(parser.errorText(), exitCode);
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);   // prints the toolkit's options too, and ends the program
    if (parser.isSet(help) || parser.isSet(version)) {
        const QString text = parser.isSet(help) ? parser.helpText()
                                                : QStringLiteral("psu-panel %1\n").arg(QStringLiteral(PSU_VERSION));
        consoletext::Write(consoletext::Stream::Out, text.toUtf8());
        *exitCode = 0;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        UsageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()), exitCode);
        return std::nullopt;
    }
    Options options;
    options.recordFile = parser.value(record);
    options.trend = parser.isSet(trend);
    if (parser.isSet(record) && options.recordFile.isEmpty()) {
        consoletext::Write(consoletext::Stream::Err, "psu-panel: --record needs a file name\n");
        *exitCode = 2;
        return std::nullopt;
    }
    std::optional<QString> dir = SettingsDirFrom(parser, settingsDir, userSettings, exitCode);
    if (!dir)
        return std::nullopt;
    options.settingsDir = *dir;
    return options;
}

}   // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    const std::optional<Options> options = ParseCommandLine(argc, argv, &exitCode);
    if (!options)
        return exitCode;

    if (NoDisplay(argc, argv)) {
        std::fputs("psu-panel: no display: set DISPLAY, or run under xvfb-run\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(LogoIcon());   // every window's, on every system
    // The title of the operator's message boxes.
    QCoreApplication::setApplicationName(QStringLiteral("psu-panel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PSU_VERSION));
    // The toolkit's dialogs speak the window's language.
    if (toolkittext::Install(app).isEmpty())
        qWarning("psu-panel: Qt's Chinese translations not found (Debian: qt6-translations-l10n); its dialogs stay in "
                 "English");

    frmmain w;
    if (!options->settingsDir.isEmpty()) {
        // The per-user folder may not be there yet; the save at close needs it.
        QDir().mkpath(options->settingsDir);
        w.settingsPath = files::SettingsFileIn(options->settingsDir);
    }
    w.Form_Load();
    // The context menu, trend window and record file, around the window.
    PanelTools tools(w);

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
    if (options->trend)
        tools.showTrend();
    if (!options->recordFile.isEmpty()) {
        // Once the window is up, so that a refused file's message has its window.
        QTimer::singleShot(0, &w, [&tools, file = options->recordFile] {
            if (!tools.startRecording(file))
                consoletext::Write(consoletext::Stream::Err, "psu-panel: not recording to " + file.toUtf8() + '\n');
        });
    }
    return app.exec();
}
