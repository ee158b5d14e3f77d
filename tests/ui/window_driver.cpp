#include "tests/ui/window_driver.h"

#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"

namespace corvane::test {

namespace {

constexpr wchar_t kHelperClass[] = L"CorvaneTestModalScript";
ModalScript* g_script = nullptr;

bool IsMessageBoxWindow(HWND window) { return GetDlgItem(window, 0xFFFF) != nullptr; }

}  // namespace

ModalScript::ModalScript(std::function<void(HWND)> script) : script_(std::move(script)) {
    WNDCLASSW helperClass{};
    helperClass.lpfnWndProc = &ModalScript::HelperProc;
    helperClass.hInstance = GetModuleHandleW(nullptr);
    helperClass.lpszClassName = kHelperClass;
    RegisterClassW(&helperClass);
    helper_ =
        CreateWindowExW(0, kHelperClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    g_script = this;
    hook_ = SetWindowsHookExW(WH_CBT, &ModalScript::Hook, nullptr, GetCurrentThreadId());
}

ModalScript::~ModalScript() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    if (g_script == this) g_script = nullptr;
    if (helper_ != nullptr) DestroyWindow(helper_);
}

LRESULT CALLBACK ModalScript::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_script != nullptr) {
        const auto window = reinterpret_cast<HWND>(wParam);
        wchar_t className[32] = {};
        GetClassNameW(window, className, 32);
        // Only modal dialogs: the program's modeless main dialog is driven by the test itself.
        if (std::wstring(className) == L"#32770" && !IsMessageBoxWindow(window) && GetDlgItem(window, 604) == nullptr &&
            GetPropW(window, L"CorvaneScripted") == nullptr) {
            SetPropW(window, L"CorvaneScripted", reinterpret_cast<HANDLE>(1));
            // A modal dialog becomes visible only once its loop first finds nothing to do; a timer fires only then.
            SetTimer(g_script->helper_, reinterpret_cast<UINT_PTR>(window), 10, nullptr);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK ModalScript::HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && g_script != nullptr) {
        const auto dialog = reinterpret_cast<HWND>(wParam);
        if (IsWindow(dialog) && !IsWindowVisible(dialog)) return 0;
        KillTimer(window, wParam);
        if (IsWindow(dialog)) {
            ++g_script->runs_;
            g_script->script_(dialog);
            if (IsWindow(dialog) && IsWindowVisible(dialog)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (message.message == WM_QUIT) return;
        PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool TakeQuitMessage(int& exitCode) {
    MSG message;
    if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
    exitCode = static_cast<int>(message.wParam);
    return true;
}

std::wstring RunningProgramPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring SaveScreenshot(HWND window, const std::wstring& name) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The display shows a window's pixels a moment after it painted them.
    for (int i = 0; i < 10; ++i) {
        PumpMessages();
        Sleep(30);
    }
    RECT area{};
    if (!GetWindowRect(window, &area)) return {};
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return {};

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The window's own device context, frame included: on some platforms the screen's context shows only the
    // desktop, each top-level window keeping its pixels in a surface of its own.
    const HDC screen = GetWindowDC(window);
    UniqueGdiObject bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    UniqueMemoryDc memory(CreateCompatibleDC(screen));
    bool copied = false;
    if (bitmap && memory) {
        const HGDIOBJ old = SelectObject(memory.Get(), bitmap.Get());
        copied = BitBlt(memory.Get(), 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
        GdiFlush();
        SelectObject(memory.Get(), old);
    }
    ReleaseDC(window, screen);
    if (!copied) return {};

    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t pixelBytes = stride * static_cast<size_t>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixelBytes);
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
    bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
    bytes.append(static_cast<const char*>(bits), pixelBytes);

    std::wstring folder = JoinPath(ParentPath(ParentPath(RunningProgramPath())), L"screenshots");
    CreateDirectoryW(folder.c_str(), nullptr);
    // The same names at another text size, so that each set can be copied as it is.
    const UINT dpi = GetDpiForWindow(window);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
        folder = JoinPath(folder, dpi == 144 ? std::wstring(L"large") : L"dpi-" + std::to_wstring(dpi));
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    const std::wstring path = JoinPath(folder, name + L".bmp");
    UniqueFile out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return {};
    DWORD written = 0;
    if (!WriteFile(out.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        return {};
    }
    return path;
}

UINT ExpectedDpi() {
    wchar_t value[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"CORVANE_TEST_DPI", value, 16);
    if (length == 0 || length >= 16) return 0;
    return static_cast<UINT>(_wtoi(value));
}

LONG FontHeight(HFONT font) {
    LOGFONTW description{};
    if (font == nullptr || GetObjectW(font, sizeof(description), &description) == 0) return 0;
    return description.lfHeight;
}

RECT SendDpiChange(HWND window, UINT from, UINT to, POINT offset) {
    RECT outer{};
    GetWindowRect(window, &outer);
    const int scale = static_cast<int>(to);
    const int base = static_cast<int>(from);
    const RECT suggested{outer.left + offset.x, outer.top + offset.y,
                         outer.left + offset.x + MulDiv(outer.right - outer.left, scale, base),
                         outer.top + offset.y + MulDiv(outer.bottom - outer.top, scale, base)};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    return suggested;
}

void InitCommonControlsForTests() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
}

std::wstring ControlText(HWND dialog, int id) { return WindowTextOf(GetDlgItem(dialog, id)); }

std::wstring WindowTextOf(HWND control) {
    std::vector<wchar_t> buffer(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    const int length = GetWindowTextW(control, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), static_cast<size_t>(length));
}

namespace {

class CommonControlsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { InitCommonControlsForTests(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CommonControlsEnvironment);

}  // namespace

}  // namespace corvane::test
