#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvane {

// One key whose values a saved copy keeps: where it is (a root, a path below it) and the names of its values that
// count, whether they exist or not.
struct SavedRegistryKey {
    HKEY root;
    std::wstring path;
    std::vector<std::wstring> values;
};

// Saves what the keys hold now (each value with its type and data, or that it is absent; whether each key and which
// of the keys above it existed) below savedPath (HKEY_LOCAL_MACHINE, 64-bit view). A saved copy that is already
// complete is kept: it holds what was there before the first change. False, with a WARN line and nothing saved, when
// the copy cannot be made whole. what names the copy in the log ("registry location").
bool SaveRegistryValues(const std::wstring& savedPath, const std::vector<SavedRegistryKey>& keys, bool use32BitView,
                        const std::wstring& what);

enum class SavedValuesRestore { NothingSaved, Restored, Failed };

// Puts back exactly what SaveRegistryValues saved below savedPath: values rewritten with their type and data, values
// that were absent deleted, keys (and keys above them) that did not exist removed when nothing else is in them; then
// removes the saved copy. NothingSaved, changing nothing, when there is no complete saved copy (the part of one that
// an unfinished save or removal left is removed); Failed, with WARN lines and the saved copy kept for the next
// restore, when something could not be put back.
SavedValuesRestore RestoreRegistryValues(const std::wstring& savedPath, const std::wstring& what);

// Removes whatever is saved below savedPath without writing any of it back. Logs what it did at INFO, or WARN when the
// copy cannot be removed.
void DropSavedRegistryValues(const std::wstring& savedPath, const std::wstring& what);

}  // namespace corvane
