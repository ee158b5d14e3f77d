// The update library's C interface. Another library exporting the same five functions can replace the DLL.
#pragma once

#ifdef CORVANE_UPDATER_BUILD
#define CORVANE_UPDATER_API __declspec(dllexport)
#else
#define CORVANE_UPDATER_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Where the library keeps its own state, below HKEY_CURRENT_USER's or the caller's settings path.
CORVANE_UPDATER_API void __cdecl win_sparkle_set_registry_path(const char* path);
// The address of the update feed.
CORVANE_UPDATER_API void __cdecl win_sparkle_set_appcast_url(const char* url);
// Starts the library; called once after the two settings above.
CORVANE_UPDATER_API void __cdecl win_sparkle_init(void);
// Ends whatever the library still runs; called once at shutdown.
CORVANE_UPDATER_API void __cdecl win_sparkle_cleanup(void);
// Checks for a newer version and tells the user the outcome.
CORVANE_UPDATER_API void __cdecl win_sparkle_check_update_with_ui(void);

#ifdef __cplusplus
}
#endif
