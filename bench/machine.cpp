#include "bench/machine.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>

#include "base/known_folder.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "simulators/prepar3d.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"

namespace corvane::bench {
namespace {

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        std::fwprintf(stderr, L"bench: cannot write %ls (error %lu)\n", path.c_str(), GetLastError());
    }
}

std::wstring Self() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::string LaunchDocument(const char* kind) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
               "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n\t<Descr>Launch</Descr>\r\n"
               "\t<Filename>") +
           kind +
           ".xml</Filename>\r\n\t<Launch.Addon>\r\n\t\t<Name>Add-on</Name>\r\n\t</Launch.Addon>\r\n"
           "</SimBase.Document>\r\n";
}

void RemoveBenchEntries(REGSAM view) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ | KEY_WRITE | view, &raw) != ERROR_SUCCESS) return;
    UniqueRegistryKey uninstall(raw);
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(uninstall.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (std::wcsncmp(name, L"{BENCH-", 7) == 0) names.emplace_back(name, length);
    }
    for (const std::wstring& entry : names) RegDeleteTreeW(uninstall.Get(), entry.c_str());
}

// The extensions that each listed folder's patterns match, so every generated file is one the backup copies.
std::vector<std::wstring> Extensions(const std::vector<std::wstring>& patterns) {
    std::vector<std::wstring> extensions;
    for (const std::wstring& pattern : patterns) {
        if (pattern.rfind(L"*.", 0) == 0) extensions.push_back(pattern.substr(1));
    }
    return extensions;
}

void Walk(const std::wstring& path, std::set<std::wstring>* lines) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        lines->insert(L"link " + path);
        return;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        lines->insert(FormatString(L"file %s %lu", path.c_str(), data.nFileSizeLow));
        return;
    }
    lines->insert(L"folder " + path);
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileExW(JoinPath(path, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return;
    std::vector<std::wstring> names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.Get(), &found));
    for (const std::wstring& name : names) Walk(JoinPath(path, name), lines);
}

void Dump(HKEY root, const std::wstring& path, REGSAM view, const std::wstring& label, std::set<std::wstring>* lines) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &raw) != ERROR_SUCCESS) return;
    UniqueRegistryKey key(raw);
    lines->insert(L"key " + label);
    wchar_t name[16384];
    BYTE data[8192];
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = 16384, type = 0, bytes = sizeof(data);
        if (RegEnumValueW(key.Get(), i, name, &nameLength, nullptr, &type, data, &bytes) != ERROR_SUCCESS) break;
        std::wstring line = FormatString(L"value %s\\%s %lu ", label.c_str(), name, type);
        if (std::wstring(name) != kLastModified) {
            for (DWORD b = 0; b < bytes; ++b) line += FormatString(L"%02x", data[b]);
        }
        lines->insert(line);
    }
    std::vector<std::wstring> subKeys;
    for (DWORD i = 0;; ++i) {
        DWORD length = 16384;
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subKeys.emplace_back(name, length);
    }
    key.Reset();
    for (const std::wstring& sub : subKeys) Dump(root, path + L"\\" + sub, view, label + L"\\" + sub, lines);
}

}  // namespace

std::wstring Root() { return L"C:\\corvane-bench"; }

std::wstring SimFolder(const GenericSimulator& simulator) {
    return JoinPath(JoinPath(Root(), L"sims"), simulator.Title);
}

std::wstring InstallShieldFolder() {
    return JoinPath(KnownFolderPath(FOLDERID_ProgramFilesX86), L"InstallShield Installation Information");
}

std::wstring DataFolder() { return JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick\\Corvane"); }

void Clean(const Catalogue& catalogue) {
    for (const auto& simulator : catalogue) {
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = simulator->GetFolder(kind);
            Win32FileSystem().RemoveTree(folder);
            Win32FileSystem().RemoveTree(BackupPathFor(folder));
        }
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
                RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (simulator->RegistryKeyPath + suffix).c_str(), view, 0);
            }
            RegDeleteKeyExW(HKEY_CURRENT_USER, simulator->RegistryKeyPath.c_str(), view, 0);
        }
    }
    RemoveBenchEntries(KEY_WOW64_32KEY);
    RemoveBenchEntries(KEY_WOW64_64KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick");
    Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
    // The benchmark's prefix is its own: the whole InstallShield folder is the machine's.
    Win32FileSystem().RemoveTree(InstallShieldFolder());
    Win32FileSystem().RemoveTree(Root());
}

void Build(const Catalogue& catalogue, const Size& size) {
    Clean(catalogue);
    const std::string settings(1024, 's');
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> listed;
    for (const auto& simulator : catalogue) {
        const std::wstring folder = SimFolder(*simulator);
        Win32FileSystem().CreateFolders(folder);
        WriteFileBytes(JoinPath(folder, simulator->IdentifyingFile), "id");
        CopyFileW(Self().c_str(), JoinPath(folder, simulator->ExecutableName).c_str(), FALSE);
        simulator->StoreInstallation(folder, L"4.5.14.34698");
        for (FolderKind kind : simulator->FolderKinds) Win32FileSystem().CreateFolders(simulator->GetFolder(kind));
        for (const auto& [kind, patterns] : simulator->BackupPatterns) {
            listed.emplace_back(simulator->GetFolder(kind), Extensions(patterns));
        }
        if (const auto* prepar3d = dynamic_cast<const Prepar3D*>(simulator.get())) {
            for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
                for (const char* document : {"dll", "exe"}) {
                    WriteFileBytes(JoinPath(simulator->GetFolder(kind), ToWide(document) + L".xml"),
                                   LaunchDocument(document));
                }
            }
            for (const auto& [kinds, names] : prepar3d->ConfigFileLinks) {
                for (const std::wstring& name : names) {
                    WriteFileBytes(JoinPath(simulator->GetFolder(kinds.second), name), "[Config]\r\n");
                }
            }
        }
    }
    for (int i = 0; i < size.files; ++i) {
        const auto& [folder, extensions] = listed[static_cast<size_t>(i) % listed.size()];
        const std::wstring& extension = extensions[static_cast<size_t>(i / listed.size()) % extensions.size()];
        WriteFileBytes(JoinPath(folder, FormatString(L"settings%05i%s", i, extension.c_str())), settings);
    }

    // A third of the entries lie elsewhere; the rest are spread over the six simulators (the target's stay),
    // a few of them the simulators' own (never moved).
    std::vector<std::wstring> productFolders;
    for (int i = 0; i < size.entries; ++i) {
        const std::wstring name = FormatString(L"{BENCH-%05i}", i);
        const bool view32 = i % 2 == 0;
        RegistryKey entry(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + name, view32);
        const auto& owner = *catalogue[static_cast<size_t>(i / 3) % catalogue.size()];
        const bool elsewhere = i % 3 == 0;
        entry.WriteString(L"DisplayName", FormatString(L"Add-on %i", i));
        entry.WriteString(L"InstallLocation", elsewhere ? FormatString(L"C:\\Elsewhere\\%i", i)
                                                        : JoinPath(SimFolder(owner), FormatString(L"Addons\\%i", i)));
        entry.WriteString(L"UninstallString", FormatString(L"C:\\Windows\\IsUninst.exe -f%i", i));
        entry.WriteString(L"Publisher", i % 50 == 1 ? L"Lockheed Martin" : L"Add-on Maker");
        entry.WriteString(L"DisplayVersion", L"1.0");
        if (i % 4 != 3) productFolders.push_back(name);
    }
    for (int i = 0; static_cast<int>(productFolders.size()) < size.installShield; ++i) {
        productFolders.push_back(FormatString(L"{BENCH-OTHER-%05i}", i));
    }
    productFolders.resize(static_cast<size_t>(size.installShield));
    Win32FileSystem().CreateFolders(InstallShieldFolder());
    for (const std::wstring& name : productFolders) {
        const std::wstring folder = JoinPath(InstallShieldFolder(), name);
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteFileBytes(JoinPath(folder, L"setup.ini"), "[Startup]\r\n");
    }
}

std::set<std::wstring> Fingerprint(const Catalogue& catalogue) {
    std::set<std::wstring> lines;
    Walk(Root(), &lines);
    // The older copies depend on which of the two ran before; the new one is the run's own work.
    Walk(JoinPath(DataFolder(), L"backup"), &lines);
    Walk(InstallShieldFolder(), &lines);
    for (const auto& simulator : catalogue) {
        for (FolderKind kind : simulator->FolderKinds) {
            Walk(simulator->GetFolder(kind), &lines);
            Walk(BackupPathFor(simulator->GetFolder(kind)), &lines);
        }
        for (const auto& [view, text] : {std::pair{KEY_WOW64_32KEY, L"32"}, std::pair{KEY_WOW64_64KEY, L"64"}}) {
            for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
                const std::wstring path = simulator->RegistryKeyPath + suffix;
                Dump(HKEY_LOCAL_MACHINE, path, view, std::wstring(L"HKLM") + text + L"\\" + path, &lines);
            }
            Dump(HKEY_CURRENT_USER, simulator->RegistryKeyPath, view,
                 std::wstring(L"HKCU") + text + L"\\" + simulator->RegistryKeyPath, &lines);
        }
    }
    Dump(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", KEY_WOW64_64KEY, L"HKLM\\Software\\Tarnwick", &lines);
    for (const auto& [view, text] : {std::pair{KEY_WOW64_32KEY, L"32"}, std::pair{KEY_WOW64_64KEY, L"64"}}) {
        Dump(HKEY_LOCAL_MACHINE, kUninstall, view, std::wstring(L"HKLM") + text + L"\\Uninstall", &lines);
    }
    return lines;
}

}  // namespace corvane::bench
