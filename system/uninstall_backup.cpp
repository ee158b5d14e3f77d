#include "system/uninstall_backup.h"

#include <shlobj.h>

#include "base/known_folder.h"
#include "base/logger.h"
#include "base/text.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "system/registry_tree.h"

namespace corvane {

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kLastModified[] = L"__LastModified";

// Empty when the program files folder cannot be resolved: a relative path would act on the current folder.
std::wstring InstallShieldFolder() {
    const std::wstring programFiles = KnownFolderPath(FOLDERID_ProgramFilesX86);
    if (programFiles.empty()) return std::wstring();
    return JoinPath(programFiles, L"InstallShield Installation Information");
}

// One of the two is a prefix of the other, ASCII letters compared without case.
bool MatchesByPrefix(const std::wstring& installLocation, const std::wstring& installFolder) {
    if (installLocation.empty() || installFolder.empty()) return false;
    const size_t n = std::min(installLocation.size(), installFolder.size());
    return EqualsIgnoringAsciiCase(installLocation.substr(0, n), installFolder.substr(0, n));
}

bool IsSimulatorPublisher(const std::wstring& publisher) {
    return publisher == L"Microsoft Game Studios" || publisher == L"Lockheed Martin";
}

}  // namespace

bool RegistryBackup(HKEY root, const std::wstring& backupKeyPath, const std::wstring& installFolder,
                    bool use32BitView) {
    Logger::Log(LogLevel::Trace, L"",
                L"RegistryBackup " + installFolder + (use32BitView ? L" (32 bit)" : L" (64 bit)"));
    const std::wstring installShield = InstallShieldFolder();
    std::vector<std::wstring> names;
    {
        RegistryKey uninstall(HKEY_LOCAL_MACHINE, kUninstallKey, use32BitView);
        names = uninstall.SubKeyNames();
    }
    for (const std::wstring& name : names) {
        RegistryKey entry(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"\\" + name, use32BitView);
        const std::wstring installLocation = entry.ReadString(L"InstallLocation", L"");
        const std::wstring publisher = entry.ReadString(L"Publisher", L"");
        if (IsSimulatorPublisher(publisher)) continue;
        if (installFolder.empty()) continue;
        if (!MatchesByPrefix(installLocation, installFolder)) continue;
        const std::wstring destination = backupKeyPath + L"\\" + name;
        Logger::Log(LogLevel::Debug, L"", L"Backing up key " + name + L" to " + destination);
        const std::wstring lastModified = entry.LastWriteTimeText();
        if (!entry.Rename(root, destination, false, true)) {
            Logger::Log(LogLevel::Warn, L"", L"Unable to back up the key");
            continue;
        }
        entry.WriteString(kLastModified, lastModified);
        if (installShield.empty()) continue;
        const std::wstring productFolder = JoinPath(installShield, name);
        if (PathExists(productFolder)) {
            Logger::Log(LogLevel::Debug, L"", L"Disabling InstallShield folder " + productFolder);
            FolderBackup(productFolder, true);
        }
    }
    return true;
}

bool RegistryRestore(HKEY root, const std::wstring& backupKeyPath, bool use32BitView) {
    Logger::Log(LogLevel::Trace, L"", L"RegistryRestore");
    const std::wstring installShield = InstallShieldFolder();
    if (!RegistryKeyExists(root, backupKeyPath, false)) return true;
    std::vector<std::wstring> names;
    {
        RegistryKey backup(root, backupKeyPath, false);
        names = backup.SubKeyNames();
    }
    for (const std::wstring& name : names) {
        const std::wstring backupEntry = backupKeyPath + L"\\" + name;
        const std::wstring uninstallEntry = std::wstring(kUninstallKey) + L"\\" + name;
        RegistryKey entry(root, backupEntry, false);
        // A move between the two places that could not delete its source left a whole copy marked: the entry in
        // place is then that copy, or what is left of it, and no newer entry of the user's.
        const bool unfinished =
            IsUnfinishedMove(root, backupEntry, false, HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView) ||
            IsUnfinishedMove(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView, root, backupEntry, false);
        if (!unfinished && RegistryKeyExists(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView)) {
            const std::wstring stored = entry.ReadString(kLastModified, L"");
            const std::wstring current =
                RegistryKey(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView).LastWriteTimeText();
            // The fixed-width timestamps order by time when compared as text.
            if (stored <= current) continue;
        }
        // The folder goes back first: once the entry is back, nothing would ever look for the folder again, so a
        // failure here keeps the entry in the store for the next run to retry both.
        if (!installShield.empty() && !FolderRestore(JoinPath(installShield, name), true)) {
            Logger::Log(LogLevel::Warn, L"", L"Unable to restore the InstallShield folder of " + name);
            continue;
        }
        Logger::Log(LogLevel::Debug, L"", L"Restoring key " + name + L" from " + backupEntry);
        if (!entry.Rename(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView, true)) {
            Logger::Log(LogLevel::Warn, L"", L"Unable to restore the key");
            continue;
        }
        entry.DeleteValue(kLastModified);
    }
    return true;
}

}  // namespace corvane
