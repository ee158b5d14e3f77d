#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "base/unique_resource.h"

namespace corvane {

// Opens a key with full access in the given view (never the process default); creates it and every
// missing key above it when create is true. Returns none on failure, with the reason in status when given.
UniqueRegistryKey OpenRegistryKey(HKEY root, const std::wstring& path, bool use32BitView, bool create,
                                  LSTATUS* status = nullptr);

// Whether the key can be opened; creates nothing.
bool RegistryKeyExists(HKEY root, const std::wstring& path, bool use32BitView);

// Opens, or with create makes, a direct sub-key of an open key with full access, in the parent's view: far cheaper
// than an open by full path. Returns none on failure.
UniqueRegistryKey OpenRegistrySubKey(HKEY parent, const std::wstring& name, bool create);

// Value operations on an open key, as the RegistryKey operations of the same names make them.
// The data up to its first NUL, whatever its type; empty when missing.
std::wstring ReadRegistryString(HKEY key, const std::wstring& name);
// The same into *text, with the reason when it cannot be read (ERROR_FILE_NOT_FOUND for a missing value): for a
// caller to whom a failed read and a missing value mean different things.
LSTATUS QueryRegistryString(HKEY key, const std::wstring& name, std::wstring* text);
bool WriteRegistryString(HKEY key, const std::wstring& name, const std::wstring& text);
// True also when the value did not exist.
bool DeleteRegistryValue(HKEY key, const std::wstring& name);
// Deletes the named sub-key of an open key with its whole tree; true also when it did not exist.
bool DeleteRegistrySubTree(HKEY parent, const std::wstring& name);
// The key's last-write time in UTC as "YYYY-MM-DD hh:mm:ss"; 1601-01-01 when it cannot be read.
std::wstring RegistryLastWriteTimeText(HKEY key);

// One open registry key, created when missing. Reads take defaults and never fail; every operation
// on a key that could not be opened fails quietly.
class RegistryKey {
  public:
    RegistryKey(HKEY root, const std::wstring& path, bool use32BitView = false);

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool IsOpen() const { return handle_.IsValid(); }
    HKEY Root() const { return root_; }
    const std::wstring& Path() const { return path_; }
    bool Uses32BitView() const { return use32BitView_; }

    // Up to 4 bytes of any type, upper bytes zero; the default for anything else.
    int ReadDword(const std::wstring& name, int defaultValue) const;
    // The data up to its first NUL, whatever its type; the default when missing or empty.
    std::wstring ReadString(const std::wstring& name, const std::wstring& defaultValue) const;

    bool WriteDword(const std::wstring& name, int value);
    bool WriteString(const std::wstring& name, const std::wstring& text);
    // True also when the value did not exist.
    bool DeleteValue(const std::wstring& name);

    // Names of the direct sub-keys in enumeration order.
    std::vector<std::wstring> SubKeyNames() const;
    // Names of the key's values in enumeration order.
    std::vector<std::wstring> ValueNames() const;

    // The key's last-write time in UTC; 1 January 1601 when it cannot be read.
    SYSTEMTIME LastWriteTime() const;
    // LastWriteTime as "YYYY-MM-DD hh:mm:ss".
    std::wstring LastWriteTimeText() const;

    // Moves the whole key to another place (values and sub-keys). On success the object names and is open
    // on the new place; on failure it is open on its old place again.
    bool Rename(HKEY newRoot, const std::wstring& newPath, bool newUse32BitView, bool overwrite);

  private:
    HKEY root_;
    UniqueRegistryKey handle_;
    std::wstring path_;
    bool use32BitView_;
};

}  // namespace corvane
