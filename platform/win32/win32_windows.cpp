// The Win32 windows: message boxes, and the picker as a modal window of push buttons.
#include "win32_platform.h"

#include <windows.h>
#undef MessageBox // the platform has a member of that name

namespace brenvik {

namespace {

constexpr int kFirstButtonId = 100;
constexpr wchar_t kPickerClass[] = L"BrenvikPicker";

struct PickerState {
    const PickerWindow *window = nullptr;
    HWND buttons[14] = {};
    HFONT font = nullptr;
    int result = -1;
    bool done = false;
};

UINT WindowDpi(HWND hwnd) {
    using DpiForWindow = UINT(WINAPI *)(HWND);
    static auto fn = reinterpret_cast<DpiForWindow>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (fn != nullptr) {
        UINT dpi = fn(hwnd);
        if (dpi != 0)
            return dpi;
    }
    HDC dc = GetDC(hwnd);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(hwnd, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int Px(int twips, UINT dpi) {
    return MulDiv(twips, static_cast<int>(dpi), 1440);
}

constexpr DWORD kPickerStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU; // fixed single border
constexpr DWORD kPickerExStyle = 0;

// Sizes the window for its client area and places the buttons, at the window's DPI.
void Layout(HWND hwnd, PickerState &state) {
    UINT dpi = WindowDpi(hwnd);
    RECT rect = {0, 0, Px(state.window->clientWidth, dpi), Px(state.window->clientHeight, dpi)};
    AdjustWindowRectEx(&rect, kPickerStyle, FALSE, kPickerExStyle);
    SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (state.font)
        DeleteObject(state.font);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    state.font = CreateFontIndirectW(&metrics.lfMessageFont);
    for (int i = 0; i < 14; ++i) {
        const PickerButton &b = state.window->buttons[static_cast<size_t>(i)];
        MoveWindow(state.buttons[i], Px(b.left, dpi), Px(b.top, dpi), Px(b.width, dpi),
                   Px(b.height, dpi), TRUE);
        SendMessageW(state.buttons[i], WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
    }
}

LRESULT CALLBACK PickerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto *state = reinterpret_cast<PickerState *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_NCCREATE: {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_COMMAND: {
        int id = LOWORD(wp);
        // Enter and Escape arrive as IDOK / IDCANCEL: the picker has no default and no cancel
        // button, so only a real button click counts.
        if (state && HIWORD(wp) == BN_CLICKED && id >= kFirstButtonId && id < kFirstButtonId + 14) {
            state->result = id - kFirstButtonId;
            DestroyWindow(hwnd);
        }
        return 0;
    }
    case WM_CLOSE:
        if (state)
            state->result = -1; // closing the window is cancel
        DestroyWindow(hwnd);
        return 0;
    case WM_DPICHANGED:
        if (state) {
            auto *suggested = reinterpret_cast<RECT *>(lp);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            Layout(hwnd, *state);
        }
        return 0;
    case WM_DESTROY:
        if (state)
            state->done = true;
        // A click sent from another thread is handled inside GetMessage, which would then
        // wait on: wake the loop so it sees that the window is gone.
        PostMessageW(nullptr, WM_NULL, 0, 0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

void Win32MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) {
    UINT type = MB_OK | MB_SETFOREGROUND;
    if (kind == BoxKind::Error)
        type |= MB_ICONSTOP;
    MessageBoxW(nullptr, text.c_str(), title.c_str(), type);
}

int Win32ShowPicker(const PickerWindow &window) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PickerProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = kPickerClass;
    RegisterClassExW(&wc); // a second showing finds the class already there

    PickerState state;
    state.window = &window;
    HWND hwnd =
        CreateWindowExW(kPickerExStyle, kPickerClass, window.caption.c_str(), kPickerStyle,
                        CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, &state);
    if (!hwnd)
        throw PlatformError("cannot open the format picker window");
    // Created in index order: the tab order follows the index.
    for (int i = 0; i < 14; ++i) {
        const PickerButton &b = window.buttons[static_cast<size_t>(i)];
        state.buttons[i] = CreateWindowExW(
            0, L"BUTTON", b.caption.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
            0, 10, 10, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstButtonId + i)),
            instance, nullptr);
        EnableWindow(state.buttons[i], b.enabled ? TRUE : FALSE);
    }
    Layout(hwnd, state);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
    MSG msg;
    while (!state.done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(hwnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (state.font)
        DeleteObject(state.font);
    return state.result;
}

} // namespace brenvik
