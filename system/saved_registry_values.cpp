#include "system/saved_registry_values.h"

#include <iterator>
#include <optional>

#include "base/logger.h"
#include "base/text.h"
#include "system/registry.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

constexpr wchar_t kComplete[] = L"Complete";
constexpr wchar_t kValues[] = L"Values";
constexpr wchar_t kAbsent[] = L"Absent";

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value exactly as stored; none when it does not exist; false when it exists but cannot be read.
bool ReadRaw(HKEY key, const std::wstring& name, std::optional<RawValue>* value) {
    value->reset();
    RawValue raw;
    DWORD size = 0;
    LSTATUS status = ActiveRegistry().QueryValue(key, name.c_str(), &raw.type, nullptr, &size);
    // The value may grow between the two calls.
    for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
        if (attempt == 5) return false;
        raw.data.resize(size);
        status = ActiveRegistry().QueryValue(key, name.c_str(), &raw.type, raw.data.empty() ? nullptr : raw.data.data(),
                                             &size);
        if (status == ERROR_SUCCESS) {
            raw.data.resize(size);
            *value = std::move(raw);
            return true;
        }
    }
    return status == ERROR_FILE_NOT_FOUND;
}

bool WriteRaw(HKEY key, const std::wstring& name, const RawValue& value) {
    return ActiveRegistry().SetValue(key, name.c_str(), value.type, value.data.empty() ? nullptr : value.data.data(),
                                     static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

std::wstring RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
    return std::wstring();
}

HKEY RootOf(const std::wstring& name) {
    if (name == L"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (name == L"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    return nullptr;
}

std::wstring ParentOf(const std::wstring& path) {
    const size_t split = path.find_last_of(L'\\');
    return split == std::wstring::npos ? std::wstring() : path.substr(0, split);
}

// The highest key on the way to the path that does not exist, which opening the path would create; empty when the
// key exists.
std::wstring HighestMissing(HKEY root, const std::wstring& path, bool use32BitView) {
    std::wstring missing;
    for (std::wstring step = path; !step.empty() && !RegistryKeyExists(root, step, use32BitView);
         step = ParentOf(step)) {
        missing = step;
    }
    return missing;
}

bool IsEmptyKey(HKEY root, const std::wstring& path, bool use32BitView) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, use32BitView, false);
    DWORD subKeys = 0;
    DWORD values = 0;
    return key && ActiveRegistry().QueryInfo(key.Get(), &subKeys, nullptr, &values, nullptr) == ERROR_SUCCESS &&
           subKeys == 0 && values == 0;
}

bool DeleteSavedCopy(const std::wstring& savedPath) {
    const std::wstring parentPath = ParentOf(savedPath);
    UniqueRegistryKey parent = OpenRegistryKey(HKEY_LOCAL_MACHINE, parentPath, false, false);
    if (!parent) return !RegistryKeyExists(HKEY_LOCAL_MACHINE, parentPath, false);
    return DeleteRegistrySubTree(parent.Get(), savedPath.substr(parentPath.size() + 1));
}

// True only when the saved copy's key opens and holds no completion mark at all.
bool LacksCompleteMark(const std::wstring& savedPath) {
    UniqueRegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, savedPath, false, false);
    if (!key) return false;
    DWORD type = 0;
    DWORD size = 0;
    return ActiveRegistry().QueryValue(key.Get(), kComplete, &type, nullptr, &size) == ERROR_FILE_NOT_FOUND;
}

// Saves one key's values into its entry of the saved copy.
bool SaveKey(const SavedRegistryKey& key, bool use32BitView, const std::wstring& entryPath) {
    RegistryKey entry(HKEY_LOCAL_MACHINE, entryPath);
    const std::wstring rootName = RootName(key.root);
    bool saved = !rootName.empty() && entry.WriteString(L"Root", rootName) && entry.WriteString(L"Path", key.path) &&
                 entry.WriteDword(L"View", use32BitView ? 32 : 64) &&
                 entry.WriteString(L"Created", HighestMissing(key.root, key.path, use32BitView));
    UniqueRegistryKey values = OpenRegistryKey(HKEY_LOCAL_MACHINE, entryPath + L"\\" + kValues, false, true);
    UniqueRegistryKey absent = OpenRegistryKey(HKEY_LOCAL_MACHINE, entryPath + L"\\" + kAbsent, false, true);
    LSTATUS status = ERROR_SUCCESS;
    UniqueRegistryKey own = OpenRegistryKey(key.root, key.path, use32BitView, false, &status);
    // Only a key that is not there holds none of the values: one that cannot be opened is not known to.
    saved = saved && values && absent && (own || status == ERROR_FILE_NOT_FOUND);
    for (const std::wstring& name : key.values) {
        if (!saved) break;
        std::optional<RawValue> value;
        if (own && !ReadRaw(own.Get(), name, &value)) {
            saved = false;
        } else if (value) {
            saved = WriteRaw(values.Get(), name, *value);
        } else {
            saved = WriteRaw(absent.Get(), name, RawValue{});
        }
    }
    return saved;
}

// Names of the values, or of the sub-keys, of a key in enumeration order; false when the listing failed before
// its end, so that a part of the names is never taken for all of them.
bool ListNames(HKEY key, bool subKeys, std::vector<std::wstring>* names) {
    names->clear();
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = subKeys
                                   ? ActiveRegistry().EnumKey(key, index, name, &length)
                                   : ActiveRegistry().EnumValue(key, index, name, &length, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return true;
        if (status != ERROR_SUCCESS) return false;
        names->emplace_back(name, length);
    }
}

// Puts one key back as its entry of the saved copy describes it; false when any part could not be.
bool RestoreKey(const std::wstring& entryPath, const std::wstring& what) {
    const RegistryKey entry(HKEY_LOCAL_MACHINE, entryPath);
    const HKEY root = RootOf(entry.ReadString(L"Root", L""));
    const std::wstring path = entry.ReadString(L"Path", L"");
    const int view = entry.ReadDword(L"View", 0);
    const std::wstring created = entry.ReadString(L"Created", L"");
    UniqueRegistryKey values = OpenRegistryKey(HKEY_LOCAL_MACHINE, entryPath + L"\\" + kValues, false, false);
    UniqueRegistryKey absent = OpenRegistryKey(HKEY_LOCAL_MACHINE, entryPath + L"\\" + kAbsent, false, false);
    if (root == nullptr || path.empty() || (view != 32 && view != 64) || !values || !absent) {
        Log(LogLevel::Warn, L"Unreadable saved " + what + L" " + entryPath);
        return false;
    }
    const bool use32BitView = view == 32;
    const bool existed = created.empty();
    // A key that existed is made again if something removed it meanwhile: its values belong in it.
    LSTATUS status = ERROR_SUCCESS;
    UniqueRegistryKey own = OpenRegistryKey(root, path, use32BitView, existed, &status);
    if (!own) {
        // A key that activation made and something removed meanwhile has nothing to give back; one that cannot
        // be opened still holds what activation wrote.
        if (!existed && status == ERROR_FILE_NOT_FOUND) return true;
        Log(LogLevel::Warn, L"Unable to open " + path + L" to put its values back");
        return false;
    }
    std::vector<std::wstring> valueNames;
    std::vector<std::wstring> absentNames;
    if (!ListNames(values.Get(), false, &valueNames) || !ListNames(absent.Get(), false, &absentNames)) {
        Log(LogLevel::Warn, L"Unable to read the saved " + what + L" " + entryPath);
        return false;
    }
    bool restored = true;
    for (const std::wstring& name : valueNames) {
        std::optional<RawValue> value;
        if (!ReadRaw(values.Get(), name, &value) || !value || !WriteRaw(own.Get(), name, *value)) {
            Log(LogLevel::Warn, L"Unable to put back the value " + name + L" of " + path);
            restored = false;
        }
    }
    for (const std::wstring& name : absentNames) {
        const LSTATUS status = ActiveRegistry().DeleteValue(own.Get(), name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            Log(LogLevel::Warn, L"Unable to delete the value " + name + L" of " + path + L", reason: " +
                                    ErrorText(static_cast<DWORD>(status)));
            restored = false;
        }
    }
    own.Reset();
    if (existed || !restored) return restored;
    // Only empty keys go: whatever another program put into them meanwhile stays.
    for (std::wstring step = path; !step.empty(); step = ParentOf(step)) {
        if (!IsEmptyKey(root, step, use32BitView)) {
            if (step == path) Log(LogLevel::Info, L"Keeping " + path + L", which holds entries of other programs");
            break;
        }
        const LSTATUS status =
            ActiveRegistry().DeleteKey(root, step.c_str(), use32BitView ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
        if (status != ERROR_SUCCESS) {
            Log(LogLevel::Warn,
                L"Unable to remove the key " + step + L", reason: " + ErrorText(static_cast<DWORD>(status)));
            return false;
        }
        if (step.size() <= created.size()) break;
    }
    return true;
}

}  // namespace

bool SaveRegistryValues(const std::wstring& savedPath, const std::vector<SavedRegistryKey>& keys, bool use32BitView,
                        const std::wstring& what) {
    if (RegistryKeyExists(HKEY_LOCAL_MACHINE, savedPath, false) &&
        RegistryKey(HKEY_LOCAL_MACHINE, savedPath).ReadDword(kComplete, 0) == 1) {
        Log(LogLevel::Debug, L"Keeping the " + what + L" saved in " + savedPath);
        return true;
    }
    // What an interrupted save left is no copy of anything.
    bool saved = DeleteSavedCopy(savedPath);
    for (size_t i = 0; saved && i < keys.size(); ++i) {
        saved = SaveKey(keys[i], use32BitView, savedPath + L"\\" + std::to_wstring(i));
    }
    saved = saved && RegistryKey(HKEY_LOCAL_MACHINE, savedPath).WriteDword(kComplete, 1);
    if (!saved) {
        Log(LogLevel::Warn, L"Unable to save the " + what + L" in " + savedPath);
        if (!DeleteSavedCopy(savedPath)) Log(LogLevel::Warn, L"Unable to remove the partial copy " + savedPath);
        return false;
    }
    Log(LogLevel::Debug, L"Saved the " + what + L" in " + savedPath);
    return true;
}

void DropSavedRegistryValues(const std::wstring& savedPath, const std::wstring& what) {
    if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, savedPath, false)) return;
    if (DeleteSavedCopy(savedPath)) {
        Log(LogLevel::Info, L"Dropped the " + what + L" saved in " + savedPath + L" without writing it back");
    } else {
        Log(LogLevel::Warn, L"Unable to remove the saved copy " + savedPath);
    }
}

SavedValuesRestore RestoreRegistryValues(const std::wstring& savedPath, const std::wstring& what) {
    if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, savedPath, false)) return SavedValuesRestore::NothingSaved;
    RegistryKey saved(HKEY_LOCAL_MACHINE, savedPath);
    if (saved.ReadDword(kComplete, 0) != 1) {
        // What a save or a removal ended part-way left is no copy of anything, and no later run would take it. Only
        // a copy known to lack the mark goes: one whose mark could not be read may be whole.
        if (LacksCompleteMark(savedPath) && !DeleteSavedCopy(savedPath)) {
            Log(LogLevel::Warn, L"Unable to remove the partial copy " + savedPath);
        }
        return SavedValuesRestore::NothingSaved;
    }
    std::vector<std::wstring> entries;
    UniqueRegistryKey savedKey = OpenRegistryKey(HKEY_LOCAL_MACHINE, savedPath, false, false);
    bool restored = savedKey && ListNames(savedKey.Get(), true, &entries);
    savedKey.Reset();
    for (const std::wstring& name : entries) {
        if (!RestoreKey(savedPath + L"\\" + name, what)) restored = false;
    }
    if (!restored) {
        Log(LogLevel::Warn, L"The " + what + L" is not wholly back; its saved copy stays in " + savedPath);
        return SavedValuesRestore::Failed;
    }
    // No longer complete before any of it goes: a removal that stops part-way must not leave a part of the copy
    // that a later save keeps, and a later restore puts back, as the whole.
    if (!saved.DeleteValue(kComplete) || !DeleteSavedCopy(savedPath)) {
        Log(LogLevel::Warn, L"Unable to remove the saved copy " + savedPath);
    }
    Log(LogLevel::Info, L"Restored the " + what + L" saved in " + savedPath);
    return SavedValuesRestore::Restored;
}

}  // namespace corvane
