// The library's C interface over one UpdateService, which lives from win_sparkle_init to win_sparkle_cleanup.
// Every call is made on the host's user-interface thread.
#include <windows.h>

#include <memory>
#include <string>

#include "updater/update_service.h"
#include "updater/winsparkle.h"

namespace {

std::wstring g_registryPath;
std::wstring g_appcastUrl;
std::unique_ptr<corvane::UpdateService> g_service;

// The host hands its strings over in its ANSI code page.
std::wstring FromNarrow(const char* text) {
    if (text == nullptr || *text == '\0') return std::wstring();
    const int size = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
    if (size <= 1) return std::wstring();
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, result.data(), size);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

void TellUser(const wchar_t* text) { MessageBoxW(GetActiveWindow(), text, L"Update check", MB_OK | MB_ICONERROR); }

}  // namespace

extern "C" {

void __cdecl win_sparkle_set_registry_path(const char* path) {
    try {
        g_registryPath = FromNarrow(path);
    } catch (...) {
        g_registryPath.clear();
    }
}

void __cdecl win_sparkle_set_appcast_url(const char* url) {
    try {
        g_appcastUrl = FromNarrow(url);
    } catch (...) {
        g_appcastUrl.clear();
    }
}

void __cdecl win_sparkle_init(void) {
    try {
        g_service.reset();
        g_service = std::make_unique<corvane::UpdateService>(g_registryPath, g_appcastUrl, ThisModule());
    } catch (...) {
        // The check then says that it is not set up.
        g_service.reset();
    }
}

void __cdecl win_sparkle_cleanup(void) { g_service.reset(); }

void __cdecl win_sparkle_check_update_with_ui(void) {
    try {
        if (!g_service) {
            TellUser(L"Checking for updates failed.\n\nThe update check is not set up.");
            return;
        }
        g_service->CheckWithUi();
    } catch (...) {
        TellUser(L"An unexpected error stopped the update check.");
    }
}

}  // extern "C"
