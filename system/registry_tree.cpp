#include "system/registry_tree.h"

#include "base/logger.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

REGSAM ViewFlag(bool use32BitView) { return use32BitView ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

}  // namespace

bool Rename(HKEY sourceRoot, const std::wstring& sourcePath, bool sourceUse32BitView, HKEY destinationRoot,
            const std::wstring& destinationPath, bool destinationUse32BitView, bool overwrite) {
    Logger::Log(LogLevel::Trace, L"", L"Rename");
    if (sourcePath.empty()) {
        Logger::Log(LogLevel::Warn, L"", L"Source path is empty");
        return false;
    }
    if (destinationPath.empty()) {
        Logger::Log(LogLevel::Warn, L"", L"Destination path is empty");
        return false;
    }
    if (!RegistryKeyExists(sourceRoot, sourcePath, sourceUse32BitView)) {
        Logger::Log(LogLevel::Warn, L"", L"Source key does not exist");
        return false;
    }
    if (!overwrite && RegistryKeyExists(destinationRoot, destinationPath, destinationUse32BitView)) {
        Logger::Log(LogLevel::Debug, L"", L"Destination key exists, but overwriting is not allowed");
        return false;
    }
    if (overwrite) {
        Logger::Log(LogLevel::Debug, L"", L"Deleting destination tree");
        // Usually there is nothing to delete; a failure here is left for the copy below to decide.
        if (UniqueRegistryKey existing = OpenRegistryKey(destinationRoot, destinationPath, destinationUse32BitView,
                                                         false)) {
            RegDeleteTreeW(existing.Get(), nullptr);
            existing.Reset();
            RegDeleteKeyExW(destinationRoot, destinationPath.c_str(), ViewFlag(destinationUse32BitView), 0);
        }
    }
    {
        UniqueRegistryKey destination = OpenRegistryKey(destinationRoot, destinationPath, destinationUse32BitView, true);
        UniqueRegistryKey source = OpenRegistryKey(sourceRoot, sourcePath, sourceUse32BitView, false);
        if (!destination || !source || RegCopyTreeW(source.Get(), nullptr, destination.Get()) != ERROR_SUCCESS) {
            Logger::Log(LogLevel::Warn, L"",
                        L"Failed to copy registry tree\nSource: " + sourcePath + L"\nDestination: " + destinationPath);
            return false;
        }
    }
    const size_t split = sourcePath.find_last_of(L"\\/");
    const std::wstring parentPath = split == std::wstring::npos ? std::wstring() : sourcePath.substr(0, split);
    const std::wstring name = split == std::wstring::npos ? sourcePath : sourcePath.substr(split + 1);
    bool deleted = false;
    if (UniqueRegistryKey parent = OpenRegistryKey(sourceRoot, parentPath, sourceUse32BitView, false)) {
        deleted = RegDeleteTreeW(parent.Get(), name.c_str()) == ERROR_SUCCESS;
    }
    if (!deleted) {
        Logger::Log(LogLevel::Warn, L"", L"Failed to delete registry tree " + sourcePath);
        return false;
    }
    Logger::Log(LogLevel::Trace, L"", L"Rename OK");
    return true;
}

}  // namespace corvane
