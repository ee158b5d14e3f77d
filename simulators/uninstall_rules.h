#pragma once

#include <string>

#include "system/uninstall_backup.h"

namespace corvane {

// The folder below the 32-bit program files where InstallShield keeps a sub-folder named like each product's
// uninstall entry; that sub-folder moves aside and back with its entry.
inline constexpr wchar_t kInstallShieldFolderName[] = L"InstallShield Installation Information";

// The rules every run goes by: the simulators' own publishers keep their entries, and the InstallShield folder is
// the companion folder (none when the program files folder cannot be resolved).
UninstallEntryRules SimulatorUninstallRules();

// The InstallShield folder below the 32-bit program files; empty when that folder cannot be resolved, never relative.
std::wstring InstallShieldFolder();

}  // namespace corvane
