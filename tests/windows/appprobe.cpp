// SPDX-License-Identifier: GPL-3.0-or-later
// psu-wine-app.exe: what the shipped folder and the programs' manifest give
// a Qt program, for tests/windows/test-installer, which copies it into the
// unpacked ZIP (beside psu-panel.exe, no Qt folder on the search path) and
// runs it under Wine with the Windows platform plugin:
//   dpi=      the process's DPI awareness before Qt sets any (the manifest's)
//   acp=      the process's "ANSI" code page (the manifest's UTF-8: 65001)
//   comctl=   the common controls DLL it loads (version 6 from WinSxS with the manifest)
//   style=    the style the window gets (windowsvista from styles\)
//   icon=     whether the application has a window icon (psu-panel sets the logo)
//   translations=  the folder Qt's Chinese translations came from (the panel's own lookup)
//   ok=       the message box's OK button as the panel shows it (确定 with them)
#include "panel/logo.h"
#include "panel/translations.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStyle>

#include <cstdio>

#include <windows.h>

namespace {

const char* DpiAwareness()
{
    using GetContext = HANDLE(WINAPI*)();
    using Equal = BOOL(WINAPI*)(HANDLE, HANDLE);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto get = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    const auto equal = reinterpret_cast<Equal>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
    if (!get || !equal)
        return "unknown";
    const HANDLE context = get();
    if (equal(context, reinterpret_cast<HANDLE>(-4)))   // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
        return "permonitorv2";
    if (equal(context, reinterpret_cast<HANDLE>(-3)))   // ..._PER_MONITOR_AWARE
        return "permonitor";
    if (equal(context, reinterpret_cast<HANDLE>(-2)))   // ..._SYSTEM_AWARE
        return "system";
    return "unaware";
}

// The common controls the process loads: 6 comes from the side-by-side
// store (...\winsxs\..._microsoft.windows.common-controls_..._6.0...), 5 from system32.
QString CommonControls()
{
    const HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    wchar_t path[MAX_PATH] = {};
    if (comctl)
        GetModuleFileNameW(comctl, path, MAX_PATH);
    return QString::fromWCharArray(path);
}

}   // namespace

int main(int argc, char** argv)
{
    std::printf("dpi=%s\n", DpiAwareness());
    std::printf("acp=%u\n", GetACP());
    std::printf("comctl=%s\n", CommonControls().toUtf8().constData());
    QApplication app(argc, argv);
    QApplication::setWindowIcon(LogoIcon());
    std::printf("style=%s\n", qPrintable(QApplication::style()->name()));
    std::printf("icon=%d\n", int(!QApplication::windowIcon().availableSizes().isEmpty()));
    const QString from = toolkittext::Install(app);
    std::printf("translations=%s\n", QDir::toNativeSeparators(from).toUtf8().constData());
    QMessageBox box(QMessageBox::Information, QStringLiteral("psu-panel"), QStringLiteral("?"), QMessageBox::Ok);
    std::printf("ok=%s\n", box.button(QMessageBox::Ok)->text().toUtf8().constData());
    std::fflush(stdout);
    return 0;
}
