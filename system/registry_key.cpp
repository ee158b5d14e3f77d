#include "system/registry_key.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "system/registry.h"

namespace corvane {

// Moves a registry tree; defined with the registry tree operations.
bool Rename(HKEY sourceRoot, const std::wstring& sourcePath, bool sourceUse32BitView, HKEY destinationRoot,
            const std::wstring& destinationPath, bool destinationUse32BitView, bool overwrite);

UniqueRegistryKey OpenRegistryKey(HKEY root, const std::wstring& path, bool use32BitView, bool create,
                                  LSTATUS* reason) {
    // One of the two view flags is set in either case, so the view reached does not depend on
    // whether this process is 32-bit or 64-bit.
    const REGSAM access = KEY_ALL_ACCESS | (use32BitView ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
    HKEY key = nullptr;
    LSTATUS status;
    if (create) {
        status = ActiveRegistry().CreateKey(root, path.c_str(), access, &key);
    } else {
        status = ActiveRegistry().OpenKey(root, path.c_str(), access, &key);
    }
    // Stored before the success test, so the caller also receives ERROR_SUCCESS when the key
    // opened.
    if (reason != nullptr) *reason = status;
    if (status != ERROR_SUCCESS) return UniqueRegistryKey();
    return UniqueRegistryKey(key);
}

bool RegistryKeyExists(HKEY root, const std::wstring& path, bool use32BitView) {
    // Passes false for create, so asking about a key never makes it.
    return OpenRegistryKey(root, path, use32BitView, false).IsValid();
}

// Works relative to an open parent and adds no view flag to the access mask. The status is
// dropped; a failure shows only as an invalid handle.
UniqueRegistryKey OpenRegistrySubKey(HKEY parent, const std::wstring& name, bool create) {
    HKEY key = nullptr;
    const LSTATUS status = create ? ActiveRegistry().CreateKey(parent, name.c_str(), KEY_ALL_ACCESS, &key)
                                  : ActiveRegistry().OpenKey(parent, name.c_str(), KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) return UniqueRegistryKey();
    return UniqueRegistryKey(key);
}

std::wstring ReadRegistryString(HKEY key, const std::wstring& name) {
    std::wstring text;
    QueryRegistryString(key, name, &text);
    return text;
}

LSTATUS QueryRegistryString(HKEY key, const std::wstring& name, std::wstring* text) {
    text->clear();
    DWORD size = 0;
    LSTATUS status = ActiveRegistry().QueryValue(key, name.c_str(), nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS || size == 0) return status;
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = ActiveRegistry().QueryValue(key, name.c_str(), nullptr, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status != ERROR_SUCCESS) return status;
    buffer.resize(std::min(buffer.size(), static_cast<size_t>(bytes / sizeof(wchar_t))));
    const size_t nul = buffer.find(L'\0');
    if (nul != std::wstring::npos) buffer.resize(nul);
    *text = std::move(buffer);
    return ERROR_SUCCESS;
}

bool WriteRegistryString(HKEY key, const std::wstring& name, const std::wstring& text) {
    // The size is in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
    return ActiveRegistry().SetValue(key, name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool DeleteRegistryValue(HKEY key, const std::wstring& name) {
    const LSTATUS status = ActiveRegistry().DeleteValue(key, name.c_str());
    // A value that was already absent counts as deleted.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool DeleteRegistrySubTree(HKEY parent, const std::wstring& name) {
    const LSTATUS status = ActiveRegistry().DeleteTree(parent, name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::wstring RegistryLastWriteTimeText(HKEY key) {
    FILETIME fileTime{};
    if (ActiveRegistry().QueryInfo(key, nullptr, nullptr, nullptr, &fileTime) != ERROR_SUCCESS) {
        // A failed query falls back to time zero, which prints as 1601-01-01 00:00:00. Times are
        // in UTC, since no local conversion is made.
        fileTime = FILETIME{};
    }
    SYSTEMTIME t{};
    FileTimeToSystemTime(&fileTime, &t);
    return FormatString(L"%04i-%02i-%02i %02i:%02i:%02i", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// Opens with create set, so constructing the object makes a missing key along with the keys above
// it.
RegistryKey::RegistryKey(HKEY root, const std::wstring& path, bool use32BitView)
    : root_(root), handle_(OpenRegistryKey(root, path, use32BitView, true)), path_(path), use32BitView_(use32BitView) {}

int RegistryKey::ReadDword(const std::wstring& name, int defaultValue) const {
    if (!handle_) return defaultValue;
    DWORD buffer = 0;
    // Data longer than four bytes makes the query fail and yields the default. The cast on return
    // keeps the bits, so a stored 0xFFFFFFFF reads as -1.
    DWORD size = sizeof(buffer);
    if (ActiveRegistry().QueryValue(handle_.Get(), name.c_str(), nullptr, reinterpret_cast<BYTE*>(&buffer), &size) !=
        ERROR_SUCCESS) {
        return defaultValue;
    }
    return static_cast<int>(buffer);
}

std::wstring RegistryKey::ReadString(const std::wstring& name, const std::wstring& defaultValue) const {
    if (!handle_) return defaultValue;
    DWORD size = 0;
    // A value holding no bytes gives the default, whereas a stored empty string has a 2-byte
    // terminator and comes back as empty text.
    if (ActiveRegistry().QueryValue(handle_.Get(), name.c_str(), nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0) {
        return defaultValue;
    }
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (ActiveRegistry().QueryValue(handle_.Get(), name.c_str(), nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                    &bytes) != ERROR_SUCCESS) {
        return defaultValue;
    }
    // Stored text need not end in a NUL; without one the whole buffer is kept, otherwise the text
    // ends at the first.
    const size_t nul = buffer.find(L'\0');
    if (nul != std::wstring::npos) buffer.resize(nul);
    return buffer;
}

bool RegistryKey::WriteDword(const std::wstring& name, int value) {
    if (!handle_) return false;
    const DWORD data = static_cast<DWORD>(value);
    return ActiveRegistry().SetValue(handle_.Get(), name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                     sizeof(data)) == ERROR_SUCCESS;
}

bool RegistryKey::WriteString(const std::wstring& name, const std::wstring& text) {
    if (!handle_) return false;
    return ActiveRegistry().SetValue(handle_.Get(), name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteValue(const std::wstring& name) {
    if (!handle_) return false;
    const LSTATUS status = ActiveRegistry().DeleteValue(handle_.Get(), name.c_str());
    // An absent value is a success here, but an invalid handle has already returned false above.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::vector<std::wstring> RegistryKey::SubKeyNames() const {
    std::vector<std::wstring> names;
    if (!handle_) return names;
    DWORD count = 0;
    DWORD longest = 0;
    if (ActiveRegistry().QueryInfo(handle_.Get(), &count, &longest, nullptr, nullptr) != ERROR_SUCCESS) {
        count = 0;
        longest = 0;
    }
    // The longest length reported excludes the terminator, so 5 needs a buffer of 6 characters.
    std::wstring buffer(static_cast<size_t>(longest) + 1, L'\0');
    for (DWORD index = 0; index < count; ++index) {
        // Reset for each key because EnumKey overwrites it with the length of the name it
        // returned. An index that fails is skipped and the rest are still listed.
        DWORD length = static_cast<DWORD>(buffer.size());
        if (ActiveRegistry().EnumKey(handle_.Get(), index, buffer.data(), &length) == ERROR_SUCCESS) {
            names.emplace_back(buffer.data(), length);
        }
    }
    return names;
}

std::vector<std::wstring> RegistryKey::ValueNames() const {
    std::vector<std::wstring> names;
    if (!handle_) return names;
    // A value's name has at most 16,383 characters.
    std::wstring buffer(16384, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        const LSTATUS status =
            ActiveRegistry().EnumValue(handle_.Get(), index, buffer.data(), &length, nullptr, nullptr, nullptr);
        // The normal end is ERROR_NO_MORE_ITEMS; any other error also stops here and keeps the
        // names gathered so far. A key's default value, when set, appears as an empty name.
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(buffer.data(), length);
    }
    return names;
}

SYSTEMTIME RegistryKey::LastWriteTime() const {
    FILETIME fileTime{};
    // An invalid handle and a failed query both give the zero time, 1 January 1601 UTC.
    if (!handle_ || ActiveRegistry().QueryInfo(handle_.Get(), nullptr, nullptr, nullptr, &fileTime) != ERROR_SUCCESS) {
        fileTime = FILETIME{};
    }
    SYSTEMTIME time{};
    FileTimeToSystemTime(&fileTime, &time);
    return time;
}

std::wstring RegistryKey::LastWriteTimeText() const {
    const SYSTEMTIME t = LastWriteTime();
    return FormatString(L"%04i-%02i-%02i %02i:%02i:%02i", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

bool RegistryKey::Rename(HKEY newRoot, const std::wstring& newPath, bool newUse32BitView, bool overwrite) {
    // Closes this object's own handle before the tree is moved; the key is opened again below
    // whatever the outcome.
    handle_.Reset();
    // The qualifier is needed because the member Rename hides the free function of that name.
    const bool moved = corvane::Rename(root_, path_, use32BitView_, newRoot, newPath, newUse32BitView, overwrite);
    // The stored location changes only after a successful move, so a failed one leaves the object
    // pointing at its old key.
    if (moved) {
        root_ = newRoot;
        path_ = newPath;
        use32BitView_ = newUse32BitView;
    }
    // Opens with create set, so a key missing at the remembered location is made anew. The result
    // tells only of the move: the handle can still be invalid after true.
    handle_ = OpenRegistryKey(root_, path_, use32BitView_, true);
    return moved;
}

}  // namespace corvane
