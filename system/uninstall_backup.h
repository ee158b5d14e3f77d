#pragma once

#include <windows.h>
#include <string>

namespace corvane {

// Moves the uninstall entries of one registry view whose install location lies in or above installFolder into
// backupKeyPath (64-bit view) under root, stamped with "__LastModified", and moves their InstallShield folders
// aside. Entries of the simulators' own publishers stay. Always true; failures are logged.
bool RegistryBackup(HKEY root, const std::wstring& backupKeyPath, const std::wstring& installFolder, bool use32BitView);

// Moves every entry under backupKeyPath (64-bit view) under root back to the uninstall key of the view, unless an
// entry of the same name written at or after the stored time is there, and moves its InstallShield folder back.
// Always true; failures are logged.
bool RegistryRestore(HKEY root, const std::wstring& backupKeyPath, bool use32BitView);

}  // namespace corvane
