#include "app/single_instance.h"

#include <windows.h>

#include "base/product.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"

namespace corvane {

bool IsAnotherInstanceRunning() {
    // Lives until the process ends: the marker must outlast every object of the run.
    static UniqueHandle marker;
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName));
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return true;
    marker = std::move(mutex);
    return false;
}

namespace {

// The main window of another process: a dialog with the product's caption and the main window's controls.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return TRUE;
    wchar_t className[16] = {};
    wchar_t caption[32] = {};
    GetClassNameW(window, className, 16);
    GetWindowTextW(window, caption, 32);
    if (wcscmp(className, L"#32770") != 0 || wcscmp(caption, kProductName) != 0 ||
        GetDlgItem(window, IDC_SIMULATOR_LIST) == nullptr || GetDlgItem(window, IDC_ACTIVATE_BUTTON) == nullptr) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

}  // namespace

bool BringRunningInstanceForward() {
    HWND window = nullptr;
    EnumWindows(&FindMainWindow, reinterpret_cast<LPARAM>(&window));
    if (window == nullptr) return false;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // A box the running instance shows is what the user must answer first.
    const HWND front = GetLastActivePopup(window);
    return SetForegroundWindow(front != nullptr ? front : window) != FALSE;
}

}  // namespace corvane
