#pragma once

#include <string>

// What names this product on a machine: its title, version, keys and folders.
namespace corvane {

inline constexpr wchar_t kProductName[] = L"Corvane";
inline constexpr int kVersionMajor = 5;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionBuild = 7;
inline constexpr int kVersionRevision = 0;

// The settings key below HKEY_LOCAL_MACHINE, 64-bit view, and the keys below it.
#define CORVANE_SETTINGS_KEY_PATH L"Software\\Tarnwick\\Corvane"
inline constexpr wchar_t kSettingsKeyPath[] = CORVANE_SETTINGS_KEY_PATH;
// The update check's settings and state.
inline constexpr wchar_t kUpdateKeyPath[] = CORVANE_SETTINGS_KEY_PATH L"\\Update";
// The installed-simulator store: one key per simulator below this path.
inline constexpr wchar_t kSimulatorStoreKeyPath[] = CORVANE_SETTINGS_KEY_PATH L"\\Simulators";
#undef CORVANE_SETTINGS_KEY_PATH

// The data folder, %ProgramData%\Tarnwick\Corvane: the log, and the safety copies unless BackupRoot moves them.
std::wstring DataFolderPath();

// The folder that holds the running program, where its manual and libraries sit; empty when Windows cannot say.
std::wstring ProgramFolderPath();

// Local (per-logon) namespace on purpose: one instance per signed-in user session.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"{5D0B7A46-3C1E-4F8B-9A62-2E7C4D91B0F3}";

// The uninstall entry of the earlier generation's installer (32-bit view).
inline constexpr wchar_t kEarlierGenerationUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A8C3E1F2-6B4D-4E59-8F17-3D2B9C0E4A61}";
inline constexpr wchar_t kEarlierGenerationExecutable[] = L"Corvane.exe";

inline constexpr wchar_t kDefaultAppcastUrl[] = L"https://updates.tarnwick.com/update/corvane/feed.xml";

}  // namespace corvane
