#pragma once

#include <windows.h>

namespace corvane {

// The registry calls every key operation rests on, each one platform call. Tests install an implementation of
// their own through SetRegistry; product code only ever uses ActiveRegistry(). Each call returns ERROR_SUCCESS or
// the system error code, as the platform call does. Closing a key is no call here: it cannot fail in a way anyone
// could act on.
class Registry {
  public:
    virtual ~Registry() = default;

    // Opens the key at the path below the parent (RegOpenKeyExW).
    virtual LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) = 0;
    // Opens the key, creating it and every missing key above it (RegCreateKeyExW, non-volatile).
    virtual LSTATUS CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) = 0;
    // One value's type and data; a null data asks for the size only (RegQueryValueExW).
    virtual LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) = 0;
    // The index-th value's name, type and data (RegEnumValueW); ERROR_NO_MORE_ITEMS past the last.
    virtual LSTATUS EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                              DWORD* size) = 0;
    // The index-th sub-key's name (RegEnumKeyExW); ERROR_NO_MORE_ITEMS past the last.
    virtual LSTATUS EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) = 0;
    // Counts and the last-write time; any pointer may be null (RegQueryInfoKeyW).
    virtual LSTATUS QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) = 0;
    virtual LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) = 0;
    virtual LSTATUS DeleteValue(HKEY key, const wchar_t* name) = 0;
    // One key without sub-keys, in the given view (RegDeleteKeyExW).
    virtual LSTATUS DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) = 0;
    // Copies every value and sub-key of the source into the destination (RegCopyTreeW).
    virtual LSTATUS CopyTree(HKEY source, HKEY destination) = 0;
    // Deletes the named sub-key with its whole tree, or with a null name everything inside the key
    // (RegDeleteTreeW).
    virtual LSTATUS DeleteTree(HKEY parent, const wchar_t* name) = 0;
};

// The implementation in use: the platform's unless a test installed another.
Registry& ActiveRegistry();

// Installs an implementation (nullptr restores the platform's) and returns the previous one.
Registry* SetRegistry(Registry* registry);

// The platform's calls.
Registry& PlatformRegistry();

}  // namespace corvane
