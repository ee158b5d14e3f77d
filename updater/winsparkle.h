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

// Where the library keeps its own state: a key path below HKEY_LOCAL_MACHINE (64-bit view), in the ANSI code page.
CORVANE_UPDATER_API void __cdecl win_sparkle_set_registry_path(const char* path);
// The address of the update feed.
CORVANE_UPDATER_API void __cdecl win_sparkle_set_appcast_url(const char* url);
// Starts the library; called once after the two settings above.
CORVANE_UPDATER_API void __cdecl win_sparkle_init(void);
// Ends a check still running (its outcome is dropped) within a bounded wait; called once at shutdown.
CORVANE_UPDATER_API void __cdecl win_sparkle_cleanup(void);
// Starts a check for a newer version and returns at once; the outcome is told to the user in a message box
// when the calling thread next dispatches its messages. Never downloads or runs code.
CORVANE_UPDATER_API void __cdecl win_sparkle_check_update_with_ui(void);

#ifdef __cplusplus
}
#endif
