#include "tests/support/registry_faults.h"

#include <string>

#include "base/unique_resource.h"
#include "system/registry_key.h"

namespace corvane::test {

LSTATUS CopyValuesThenFail(HKEY source, HKEY destination) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        BYTE data[65536];
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(source, index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        RegSetValueExW(destination, name, 0, type, data, dataSize);
    }
    return ERROR_NO_SYSTEM_RESOURCES;
}

LSTATUS DeleteFirstChildThenFail(HKEY parent, const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS) {
        const UniqueRegistryKey key(opened);
        wchar_t child[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key.Get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            RegDeleteTreeW(key.Get(), child);
        }
    }
    return ERROR_ACCESS_DENIED;
}

LSTATUS DeleteNothing(HKEY, const wchar_t*) { return ERROR_ACCESS_DENIED; }

ScopedRegistryTreeCalls::ScopedRegistryTreeCalls(RegistryTreeCalls calls) {
    const RegistryTreeCalls platform = PlatformRegistryTreeCalls();
    if (calls.copyTree == nullptr) calls.copyTree = platform.copyTree;
    if (calls.deleteTree == nullptr) calls.deleteTree = platform.deleteTree;
    replaced_ = ReplaceRegistryTreeCalls(calls);
}

ScopedRegistryTreeCalls::~ScopedRegistryTreeCalls() { ReplaceRegistryTreeCalls(replaced_); }

}  // namespace corvane::test
