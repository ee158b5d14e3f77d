#include "tests/simulators/simulator_scratch.h"

#include <algorithm>

#include "simulators/generic_simulator.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"

namespace corvane::test {

void RemoveSimulatorPlaces(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue) {
    for (const auto& simulator : catalogue) {
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = simulator->GetFolder(kind);
            if (folder.empty()) continue;
            Win32FileSystem().RemoveTree(folder);
            Win32FileSystem().RemoveTree(BackupPathFor(folder));
        }
        for (bool view32 : {true, false}) {
            for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
                DeleteRegistryTree(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath + suffix, view32);
                DeleteRegistryTree(HKEY_CURRENT_USER, simulator->RegistryKeyPath + suffix, view32);
            }
        }
    }
}

ScratchSimulatorKeys::ScratchSimulatorKeys() {
    keys_.push_back(std::make_unique<ScratchRegistryKey>(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false));
    keys_.push_back(std::make_unique<ScratchRegistryKey>(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", true));
    const wchar_t* const own[] = {L"Software\\Microsoft\\Microsoft Games", L"Software\\LockheedMartin",
                                  L"Software\\Lockheed Martin"};
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const wchar_t* path : own) {
            for (bool use32BitView : {false, true}) {
                keys_.push_back(std::make_unique<ScratchRegistryKey>(root, path, use32BitView));
            }
        }
    }
}

std::wstring ReadRegistryString(HKEY root, const std::wstring& path, bool use32BitView, const std::wstring& name) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, use32BitView, false);
    if (!key) return L"<no key>";
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return L"<no value>";
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = size;
    RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &bytes);
    text.resize(wcslen(text.c_str()));
    return text;
}

DWORD RegistryValueType(HKEY root, const std::wstring& path, bool use32BitView, const std::wstring& name) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, use32BitView, false);
    DWORD type = REG_NONE;
    if (!key || RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
        return REG_NONE;
    }
    return type;
}

std::vector<std::wstring> RegistryValueNames(HKEY root, const std::wstring& path, bool use32BitView) {
    std::vector<std::wstring> names;
    UniqueRegistryKey key = OpenRegistryKey(root, path, use32BitView, false);
    if (!key) return names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumValueW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return ParentPath(std::wstring(path, length));
}

}  // namespace corvane::test
