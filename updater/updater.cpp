// The update library. This build records its configuration and answers an update check by saying that
// checking is not available in this build; the check over the network is added later.
#include <windows.h>

#include <string>

#include "updater/winsparkle.h"

namespace {

std::string g_registryPath;
std::string g_appcastUrl;
bool g_initialised = false;

}  // namespace

extern "C" {

void __cdecl win_sparkle_set_registry_path(const char* path) { g_registryPath = path != nullptr ? path : ""; }

void __cdecl win_sparkle_set_appcast_url(const char* url) { g_appcastUrl = url != nullptr ? url : ""; }

void __cdecl win_sparkle_init(void) { g_initialised = true; }

void __cdecl win_sparkle_cleanup(void) { g_initialised = false; }

void __cdecl win_sparkle_check_update_with_ui(void) {
    MessageBoxW(GetActiveWindow(), L"Checking for updates is not available in this version.", L"Corvane",
                MB_OK | MB_ICONINFORMATION);
}

}  // extern "C"
