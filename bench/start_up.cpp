#include "bench/start_up.h"

#include <windows.h>

#include <cstdio>

#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"

namespace corvane::bench {
namespace {

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

double TimeToVisibleWindow(const std::wstring& executable) {
    std::wstring commandLine = L"\"" + executable + L"\"";
    const std::wstring folder = ParentPath(executable);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    LARGE_INTEGER begin, now;
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &started)) {
        std::fwprintf(stderr, L"start-up: cannot start %ls (error %lu)\n", executable.c_str(), GetLastError());
        return -1;
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    Search search{started.dwProcessId, nullptr};
    double elapsed = -1;
    for (;;) {
        EnumWindows(&FindVisible, reinterpret_cast<LPARAM>(&search));
        QueryPerformanceCounter(&now);
        if (search.found != nullptr) {
            // Visible, and then ready for the user's input: the window has drawn and waits in its loop.
            WaitForInputIdle(process.Get(), 60000);
            QueryPerformanceCounter(&now);
            elapsed = Milliseconds(begin, now);
            break;
        }
        if (Milliseconds(begin, now) > 60000 || WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) break;
        Sleep(1);
    }
    if (search.found == nullptr) std::fwprintf(stderr, L"start-up: %ls showed no window\n", executable.c_str());
    // As the close box does; a program that will not close is ended, so the next start finds no instance.
    if (search.found != nullptr) PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (WaitForSingleObject(process.Get(), 30000) != WAIT_OBJECT_0) {
        std::fwprintf(stderr, L"start-up: %ls did not close; ending it\n", executable.c_str());
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 10000);
    }
    return elapsed;
}

}  // namespace corvane::bench
