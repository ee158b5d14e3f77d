// Waits for the program's main window or closes it, from outside the program:
//   window_tool wait <seconds>   exit 0 once the main window is visible, 1 after the timeout
//   window_tool close            asks the main window to close (as its close box does)
#include <windows.h>

#include <string>

namespace {

HWND FindMainWindow() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            wchar_t title[64] = {};
            GetWindowTextW(window, title, 64);
            // The main dialog is the one window titled Corvane with the target combo box (control 604).
            if (std::wstring(title) == L"Corvane" && IsWindowVisible(window) && GetDlgItem(window, 604) != nullptr) {
                *reinterpret_cast<HWND*>(context) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    if (command == L"wait") {
        const int seconds = argc > 2 ? _wtoi(argv[2]) : 30;
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
        while (GetTickCount64() < deadline) {
            if (FindMainWindow() != nullptr) return 0;
            Sleep(100);
        }
        return 1;
    }
    if (command == L"close") {
        HWND window = FindMainWindow();
        if (window == nullptr) return 1;
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return 2;
}
