#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvane {

// Logs at INFO that a simulator's own registry location is set to the folder, or cleared when it is empty.
void LogLocationChange(const std::wstring& title, const std::wstring& folder);

// The folder as the simulators' own registry entries hold it: ending in exactly the separator it had, or one added.
std::wstring LocationValue(const std::wstring& folder);

// One key that a simulator's SetLocation opens (and so creates), with the values it may write or delete there.
struct LocationKey {
    HKEY Root;
    std::wstring Path;
    std::vector<std::wstring> Values;
};

// The sub-key of a simulator's store key that holds its own registry location while the target is active.
inline constexpr wchar_t kSavedLocationKey[] = L"SavedLocation";

// Saves what the keys hold now (each value with its type and data, or that it is absent; whether each key and
// which of the keys above it existed) below storeKeyPath\SavedLocation (HKEY_LOCAL_MACHINE, 64-bit view). A saved
// copy that is already complete is kept: it holds what was there before the first change. False, with a WARN line
// and nothing saved, when the copy cannot be made whole.
bool SaveLocation(const std::wstring& storeKeyPath, const std::vector<LocationKey>& keys, bool use32BitView);

enum class LocationRestore { NothingSaved, Restored, Failed };

// Puts back exactly what SaveLocation saved below storeKeyPath: values rewritten with their type and data, values
// that were absent deleted, keys (and keys above them) that did not exist removed when nothing else is in them;
// then removes the saved copy. NothingSaved, changing nothing of the simulator's, when there is no complete saved
// copy (the part of one that an unfinished save or removal left is removed); Failed, with WARN lines and the saved
// copy kept for the next restore, when something could not be put back.
LocationRestore RestoreLocation(const std::wstring& storeKeyPath);

// Removes whatever is saved below storeKeyPath without writing any of it: the target's location, which activation
// never changes, must not be rewritten from a copy (an earlier generation saved one). Logs what it did at INFO, or
// WARN when the copy cannot be removed.
void DropSavedLocation(const std::wstring& storeKeyPath);

}  // namespace corvane
