// Drives brenvik.exe through its real windows, as a user would: starts it with an exact
// argument text, then answers each window that appears with the next action, and prints
// what it saw (one line per window or button, UTF-8) and the exit status.
//   win_driver <brenvik.exe> <argument text> [action...]
//   actions: pick:<caption>  the picker must appear; its geometry and buttons are printed,
//                            then the button with that caption is clicked
//            close           the next window is closed by its close command
//            ok              the next window must be a message box; OK is clicked
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Print(const std::wstring &text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    out += '\n';
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}

std::wstring Text(HWND hwnd) {
    wchar_t buffer[8192];
    int n = GetWindowTextW(hwnd, buffer, 8192);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t buffer[256];
    int n = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindTopWindow(HWND hwnd, LPARAM lp) {
    auto *s = reinterpret_cast<Search *>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == s->pid && IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == nullptr) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The next visible top-level window of the process, or nullptr once it has ended.
HWND WaitForWindow(HANDLE process, DWORD pid, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        Search s{pid, nullptr};
        EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&s));
        if (s.found)
            return s.found;
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0)
            return nullptr;
    }
    return nullptr;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

void DescribeBox(HWND box) {
    std::wstring text, icon = L"none";
    for (HWND c : Children(box)) {
        if (ClassOf(c) != L"Static")
            continue;
        LONG style = GetWindowLongW(c, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            if (IsWindowVisible(c) && SendMessageW(c, STM_GETICON, 0, 0) != 0)
                icon = L"stop";
        } else if (!Text(c).empty())
            text = Text(c);
    }
    std::wstring buttons;
    for (HWND c : Children(box))
        if (ClassOf(c) == L"Button" && IsWindowVisible(c))
            buttons += L" " + Text(c);
    Print(L"box title=" + Text(box) + L" icon=" + icon + L" buttons=" + buttons.substr(1) +
          L" text=" + text);
}

void DescribePicker(HWND picker) {
    HDC dc = GetDC(picker);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(picker, dc);
    RECT client;
    GetClientRect(picker, &client);
    LONG style = GetWindowLongW(picker, GWL_STYLE);
    auto twips = [dpi](long px) { return std::to_wstring(MulDiv(px, 1440, dpi)); };
    Print(L"picker caption=" + Text(picker) + L" client=" + twips(client.right) + L"x" +
          twips(client.bottom) + L" sizable=" + (style & WS_THICKFRAME ? L"1" : L"0") +
          L" minimize=" + (style & WS_MINIMIZEBOX ? L"1" : L"0") + L" maximize=" +
          (style & WS_MAXIMIZEBOX ? L"1" : L"0"));
    int order = 0;
    for (HWND c : Children(picker)) {
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, picker, reinterpret_cast<POINT *>(&r), 2);
        LONG bs = GetWindowLongW(c, GWL_STYLE);
        Print(L"button " + std::to_wstring(order++) + L" " + Text(c) + L" enabled=" +
              (IsWindowEnabled(c) ? L"1" : L"0") + L" at=" + twips(r.left) + L"," + twips(r.top) +
              L" size=" + twips(r.right - r.left) + L"x" + twips(r.bottom - r.top) + L" default=" +
              ((bs & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? L"1" : L"0") + L" tabstop=" +
              (bs & WS_TABSTOP ? L"1" : L"0"));
    }
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) {
        Print(L"usage: win_driver <brenvik.exe> <argument text> [action...]");
        return 2;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    if (argv[2][0] != 0)
        commandLine += L" " + std::wstring(argv[2]);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Wine on a busy machine now and then fails a start that works a moment later.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        if (attempt > 0)
            Sleep(500);
        started = CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &si, &pi) != 0;
        if (!started)
            error = GetLastError();
    }
    if (!started) {
        Print(L"cannot start " + std::wstring(argv[1]) + L" (error " + std::to_wstring(error) +
              L")");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        std::wstring action = argv[i];
        HWND w = WaitForWindow(pi.hProcess, pi.dwProcessId, 15000);
        if (!w) {
            Print(L"no window for " + action);
            break;
        }
        if (action.rfind(L"pick:", 0) == 0) {
            DescribePicker(w);
            std::wstring caption = action.substr(5);
            bool clicked = false;
            for (HWND c : Children(w))
                if (Text(c) == caption) {
                    SendMessageW(c, BM_CLICK, 0, 0);
                    clicked = true;
                    break;
                }
            if (!clicked)
                Print(L"no button " + caption);
        } else if (action == L"close") {
            Print(L"close " + Text(w));
            PostMessageW(w, WM_CLOSE, 0, 0);
        } else if (action == L"ok") {
            DescribeBox(w);
            HWND ok = GetDlgItem(w, IDOK);
            if (ok)
                SendMessageW(ok, BM_CLICK, 0, 0);
            else
                PostMessageW(w, WM_CLOSE, 0, 0);
        }
        // Wait until that window is gone before looking for the next one.
        for (int t = 0; t < 300 && IsWindow(w) && IsWindowVisible(w); ++t)
            Sleep(20);
    }
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
        HWND w = WaitForWindow(pi.hProcess, pi.dwProcessId, 100);
        if (w)
            Print(L"unexpected window " + Text(w));
        TerminateProcess(pi.hProcess, 99);
        Print(L"timeout");
        return 3;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    Print(L"exit " + std::to_wstring(code));
    return 0;
}
