// SPDX-License-Identifier: GPL-3.0-or-later
// psu-wine-shell.exe: what the Windows shell and a user see of the installed
// programs, for tests/windows/test-installer, which runs it under Wine. Every
// answer is UTF-8 lines on standard output.
//
//   link FILE.lnk           target=, args=, dir=, icon= of a shortcut (IShellLinkW)
//   version FILE.exe        the version resource's strings (GetFileVersionInfoW)
//   console PROGRAM [ARGS]  runs PROGRAM in a console of its own and prints what
//                           the console shows (ReadConsoleOutputCharacterW),
//                           then status=N
//   cancel PROGRAM [ARGS]   starts an installer and walks it as a user who
//                           cancels: Yes to every question (so "remove the old
//                           version?" is agreed to, and so is "quit?"), Cancel
//                           on the wizard; prints every window's title and
//                           button caption it saw, then status=N
//   options PROGRAM [ARGS]  the same, but first Next page by page up to the
//                           installer's options page, whose texts it prints
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE g_out = INVALID_HANDLE_VALUE;   // where the answers go, saved before any console changes

void Say(const std::wstring& line)
{
    const std::wstring text = line + L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr, nullptr);
    DWORD n = 0;
    WriteFile(g_out, utf8.data(), DWORD(utf8.size()), &n, nullptr);
}

int Fail(const std::wstring& why)
{
    Say(L"error=" + why);
    return 1;
}

std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring q = L"\"";
    for (const wchar_t c : arg) {
        if (c == L'"')
            q += L'\\';
        q += c;
    }
    return q + L"\"";
}

std::wstring CommandLine(int from, int argc, wchar_t** argv)
{
    std::wstring line;
    for (int i = from; i < argc; ++i)
        line += (line.empty() ? L"" : L" ") + Quoted(argv[i]);
    return line;
}

int Link(const wchar_t* file)
{
    if (FAILED(CoInitialize(nullptr)))
        return Fail(L"CoInitialize");
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return Fail(L"no IShellLinkW");
    IPersistFile* persist = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))
        || FAILED(persist->Load(file, STGM_READ)))
        return Fail(std::wstring(L"cannot load ") + file);
    wchar_t text[MAX_PATH * 2] = {};
    link->GetPath(text, int(std::size(text)), nullptr, SLGP_RAWPATH);
    Say(std::wstring(L"target=") + text);
    text[0] = 0;
    link->GetArguments(text, int(std::size(text)));
    Say(std::wstring(L"args=") + text);
    text[0] = 0;
    link->GetWorkingDirectory(text, int(std::size(text)));
    Say(std::wstring(L"dir=") + text);
    int index = 0;
    text[0] = 0;
    link->GetIconLocation(text, int(std::size(text)), &index);
    Say(std::wstring(L"icon=") + text + L"," + std::to_wstring(index));
    persist->Release();
    link->Release();
    return 0;
}

int Version(const wchar_t* file)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0)
        return Fail(L"no version resource");
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file, 0, size, data.data()))
        return Fail(L"GetFileVersionInfoW");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        Say(L"fixed=" + std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"."
            + std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"."
            + std::to_wstring(HIWORD(fixed->dwProductVersionLS)) + L"."
            + std::to_wstring(LOWORD(fixed->dwProductVersionLS)));
    for (const wchar_t* key : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription", L"CompanyName",
                               L"LegalCopyright", L"OriginalFilename"}) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        if (VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) && value)
            Say(std::wstring(key) + L"=" + value);
    }
    return 0;
}

// The console's text, row by row, without trailing blanks; blank rows at the end left out.
std::vector<std::wstring> ConsoleRows(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::vector<std::wstring> rows;
    if (!GetConsoleScreenBufferInfo(console, &info))
        return rows;
    const int width = info.dwSize.X;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
        std::wstring row(size_t(width), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, row.data(), DWORD(width), COORD{0, y}, &read);
        row.resize(read);
        while (!row.empty() && row.back() == L' ')
            row.pop_back();
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

int Console(int argc, wchar_t** argv)
{
    FreeConsole();
    if (!AllocConsole())
        return Fail(L"AllocConsole: " + std::to_wstring(GetLastError()));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return Fail(L"no CONOUT$");
    Say(L"codepage=" + std::to_wstring(GetConsoleOutputCP()));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = console;
    start.hStdError = console;
    PROCESS_INFORMATION process{};
    std::wstring line = CommandLine(2, argc, argv);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
        return Fail(L"cannot start " + line);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    for (const std::wstring& row : ConsoleRows(console))
        Say(L"| " + row);
    Say(L"status=" + std::to_wstring(status));
    return 0;
}

struct Walk {
    DWORD pid = 0;
    bool toOptions = false;   // on to the options page before cancelling
    std::wstring lastPage;    // the page Next was last clicked on
    std::vector<std::wstring> seen;
};

std::wstring WindowText(HWND w)
{
    wchar_t text[512] = {};
    GetWindowTextW(w, text, int(std::size(text)));
    return text;
}

void Note(Walk& walk, const std::wstring& line)
{
    for (const std::wstring& s : walk.seen)
        if (s == line)
            return;
    walk.seen.push_back(line);
    Say(line);
}

BOOL CALLBACK OnTopWindow(HWND w, LPARAM data)
{
    Walk& walk = *reinterpret_cast<Walk*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != walk.pid || !IsWindowVisible(w))
        return TRUE;
    Note(walk, L"window=" + WindowText(w));
    for (const int id : {IDOK, IDCANCEL, IDYES, IDNO, 3 /* NSIS's Back */}) {
        if (const HWND b = GetDlgItem(w, id); b && IsWindowVisible(b))
            Note(walk, L"button" + std::to_wstring(id) + L"=" + WindowText(b));
    }
    // A question: Yes. The wizard (Back, Next, Cancel): Cancel, or first Next
    // page by page until the options page (the one that speaks of the PATH).
    if (const HWND yes = GetDlgItem(w, IDYES); yes && IsWindowVisible(yes)) {
        PostMessageW(yes, BM_CLICK, 0, 0);
    } else if (walk.toOptions && GetDlgItem(w, 3) && GetDlgItem(w, IDCANCEL)) {
        std::vector<std::wstring> texts;
        EnumChildWindows(
            w,
            [](HWND child, LPARAM list) {
                if (IsWindowVisible(child))
                    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(WindowText(child));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        std::wstring page;
        bool options = false;
        for (const std::wstring& t : texts) {
            page += t + L"|";
            options = options || t.find(L"PATH") != std::wstring::npos;
        }
        if (options) {
            for (const std::wstring& t : texts)
                if (!t.empty())
                    Note(walk, L"text=" + t);
            walk.toOptions = false;
            PostMessageW(GetDlgItem(w, IDCANCEL), BM_CLICK, 0, 0);
        } else if (page != walk.lastPage) {   // once per page: never past the options page
            walk.lastPage = page;
            PostMessageW(GetDlgItem(w, IDOK), BM_CLICK, 0, 0);
        }
    } else if (GetDlgItem(w, 3) && GetDlgItem(w, IDCANCEL)) {
        PostMessageW(GetDlgItem(w, IDCANCEL), BM_CLICK, 0, 0);
    } else if (const HWND ok = GetDlgItem(w, IDOK); ok && !GetDlgItem(w, 3)) {
        PostMessageW(ok, BM_CLICK, 0, 0);   // a message with OK alone
    }
    return TRUE;
}

int Cancel(int argc, wchar_t** argv, bool toOptions)
{
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    std::wstring line = CommandLine(2, argc, argv);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
        return Fail(L"cannot start " + line);
    Walk walk;
    walk.pid = process.dwProcessId;
    walk.toOptions = toOptions;
    const ULONGLONG end = GetTickCount64() + 120000;
    // Every half second a look at its windows, until it ends.
    while (WaitForSingleObject(process.hProcess, 500) == WAIT_TIMEOUT) {
        if (GetTickCount64() > end) {
            TerminateProcess(process.hProcess, 99);
            return Fail(L"the installer did not end");
        }
        EnumWindows(OnTopWindow, reinterpret_cast<LPARAM>(&walk));
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    Say(L"status=" + std::to_wstring(status));
    return 0;
}

}   // namespace

int wmain(int argc, wchar_t** argv)
{
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::wstring what = argc > 1 ? argv[1] : L"";
    if (what == L"link" && argc == 3)
        return Link(argv[2]);
    if (what == L"version" && argc == 3)
        return Version(argv[2]);
    if (what == L"console" && argc >= 3)
        return Console(argc, argv);
    if (what == L"cancel" && argc >= 3)
        return Cancel(argc, argv, false);
    if (what == L"options" && argc >= 3)
        return Cancel(argc, argv, true);
    std::fputs(
        "usage: psu-wine-shell link FILE.lnk | version FILE | console PROGRAM [ARGS] | cancel|options PROGRAM [ARGS]\n",
        stderr);
    return 2;
}
