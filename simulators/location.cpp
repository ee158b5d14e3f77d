#include "simulators/location.h"

#include "base/logger.h"
#include "system/saved_registry_values.h"

namespace corvane {

namespace {

// How the saved copy is named in the log.
constexpr wchar_t kWhat[] = L"registry location";

std::wstring SavedPath(const std::wstring& storeKeyPath) { return storeKeyPath + L"\\" + kSavedLocationKey; }

}  // namespace

void LogLocationChange(const std::wstring& title, const std::wstring& folder) {
    if (folder.empty()) {
        Logger::Log(LogLevel::Info, L"", L"Clearing " + title + L" location");
    } else {
        Logger::Log(LogLevel::Info, L"", L"Setting " + title + L" location to " + folder);
    }
}

std::wstring LocationValue(const std::wstring& folder) {
    if (!folder.empty() && folder.back() == L'\\') return folder;
    return folder + L'\\';
}

bool SaveLocation(const std::wstring& storeKeyPath, const std::vector<LocationKey>& keys, bool use32BitView) {
    std::vector<SavedRegistryKey> saved;
    for (const LocationKey& key : keys) saved.push_back({key.Root, key.Path, key.Values});
    return SaveRegistryValues(SavedPath(storeKeyPath), saved, use32BitView, kWhat);
}

void DropSavedLocation(const std::wstring& storeKeyPath) { DropSavedRegistryValues(SavedPath(storeKeyPath), kWhat); }

LocationRestore RestoreLocation(const std::wstring& storeKeyPath) {
    switch (RestoreRegistryValues(SavedPath(storeKeyPath), kWhat)) {
        case SavedValuesRestore::Restored:
            return LocationRestore::Restored;
        case SavedValuesRestore::Failed:
            return LocationRestore::Failed;
        default:
            return LocationRestore::NothingSaved;
    }
}

}  // namespace corvane
