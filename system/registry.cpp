/*
 * Forwards registry operations to the Win32 API and holds the process-wide choice of which
 * implementation serves them. Callers reach it through ActiveRegistry, which looks at the
 * installed pointer on each call and falls back to the platform object when it is null. Status
 * codes pass through untouched, so callers interpret them themselves.
 */
#include "system/registry.h"

namespace corvane {

namespace {

class PlatformRegistryImpl final : public Registry {
  public:
    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        return RegOpenKeyExW(parent, path, 0, access, key);
    }
    LSTATUS CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
    }
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override {
        return RegQueryValueExW(key, name, nullptr, type, data, size);
    }
    LSTATUS EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                      DWORD* size) override {
        return RegEnumValueW(key, index, name, nameLength, nullptr, type, data, size);
    }
    // On entry nameLength is the buffer's capacity in characters including the terminator; on
    // success it holds the name's length without it, so it must be set again before each call.
    LSTATUS EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) override {
        return RegEnumKeyExW(key, index, name, nameLength, nullptr, nullptr, nullptr, nullptr);
    }
    LSTATUS QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) override {
        return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subKeys, longestSubKey, nullptr, values, nullptr,
                                nullptr, nullptr, lastWrite);
    }
    LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override {
        return RegSetValueExW(key, name, 0, type, data, size);
    }
    LSTATUS DeleteValue(HKEY key, const wchar_t* name) override { return RegDeleteValueW(key, name); }
    LSTATUS DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) override {
        return RegDeleteKeyExW(parent, path, view, 0);
    }
    LSTATUS CopyTree(HKEY source, HKEY destination) override { return RegCopyTreeW(source, nullptr, destination); }
    LSTATUS DeleteTree(HKEY parent, const wchar_t* name) override { return RegDeleteTreeW(parent, name); }
};

// Borrowed, never deleted here: an installed object must outlive its use.
Registry* g_installed = nullptr;

}  // namespace

Registry& PlatformRegistry() {
    // Built on first use, so it is ready even for a caller running during static initialization.
    static PlatformRegistryImpl instance;
    return instance;
}

Registry& ActiveRegistry() { return g_installed != nullptr ? *g_installed : PlatformRegistry(); }

Registry* SetRegistry(Registry* registry) {
    // Null when the platform object was in use; handing the result back to SetRegistry therefore
    // restores the earlier state in both cases.
    Registry* previous = g_installed;
    g_installed = registry;
    return previous;
}

}  // namespace corvane
