// Times activation and deactivation on a large machine against a bare baseline that makes only the platform calls
// the same work needs, over three sizes. Usage: corvane_bench [uninstall entries] [files per data folder]
// [bytes per file]; the files, then the entries, are taken 1, 4 and 16 times.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "activation/activation_controller.h"
#include "base/known_folder.h"
#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"

namespace corvane::bench {
namespace {

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kTarget[] = L"Prepar3D v5";

struct Size {
    int entries;
    int files;
    int bytes;
};

class SilentReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override {
        std::fwprintf(stderr, L"message: %ls\n", text.c_str());
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
};

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::wstring Root() { return L"C:\\corvane-bench"; }

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string ReadFileBytes(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file) return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring Self() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring SimFolder(const GenericSimulator& simulator) {
    return JoinPath(JoinPath(Root(), L"sims"), simulator.Title);
}

void Clean(const Catalogue& catalogue) {
    for (const auto& simulator : catalogue) {
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = simulator->GetFolder(kind);
            Win32FileSystem().RemoveTree(folder);
            Win32FileSystem().RemoveTree(BackupPathFor(folder));
        }
        for (bool view32 : {true, false}) {
            for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
                if (UniqueRegistryKey key =
                        OpenRegistryKey(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath + suffix, view32, false)) {
                    RegDeleteTreeW(key.Get(), nullptr);
                }
            }
            if (UniqueRegistryKey key = OpenRegistryKey(HKEY_CURRENT_USER, simulator->RegistryKeyPath, view32, false)) {
                RegDeleteTreeW(key.Get(), nullptr);
            }
        }
    }
    for (bool view32 : {true, false}) {
        RegistryKey uninstall(HKEY_LOCAL_MACHINE, kUninstall, view32);
        for (const std::wstring& name : uninstall.SubKeyNames()) {
            if (name.rfind(L"{BENCH-", 0) != 0) continue;
            if (UniqueRegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, kUninstall, view32, false)) {
                RegDeleteTreeW(key.Get(), name.c_str());
                RegDeleteKeyExW(key.Get(), name.c_str(), view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY, 0);
            }
        }
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick");
    Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
    Win32FileSystem().RemoveTree(Root());
}

void Build(const Catalogue& catalogue, const Size& size) {
    Clean(catalogue);
    const std::string bytes(static_cast<size_t>(size.bytes), 'b');
    for (const auto& simulator : catalogue) {
        const std::wstring folder = SimFolder(*simulator);
        Win32FileSystem().CreateFolders(folder);
        WriteFileBytes(JoinPath(folder, simulator->IdentifyingFile), "id");
        CopyFileW(Self().c_str(), JoinPath(folder, simulator->ExecutableName).c_str(), FALSE);
        WriteFileBytes(JoinPath(folder, L"scenery.cfg"), "[General]\r\n");
        simulator->StoreInstallation(folder, L"4.5.14.34698");
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring data = simulator->GetFolder(kind);
            const std::wstring scenery = JoinPath(data, L"Scenery");
            Win32FileSystem().CreateFolders(scenery);
            WriteFileBytes(JoinPath(data, L"settings.cfg"), "[Settings]\r\n");
            for (int i = 0; i < size.files; ++i)
                WriteFileBytes(JoinPath(scenery, FormatString(L"tile%i.bgl", i)), bytes);
        }
    }
    const std::wstring fsx = SimFolder(*catalogue.front());
    for (int i = 0; i < size.entries; ++i) {
        RegistryKey entry(HKEY_LOCAL_MACHINE, FormatString(L"%s\\{BENCH-%i}", kUninstall, i), true);
        entry.WriteString(L"DisplayName", FormatString(L"Add-on %i", i));
        entry.WriteString(L"InstallLocation", i % 2 == 0 ? JoinPath(fsx, FormatString(L"Addons\\%i", i))
                                                         : FormatString(L"C:\\Elsewhere\\%i", i));
        entry.WriteString(L"Publisher", L"Add-on Maker");
    }
}

// ---- The bare baseline: the platform calls the same work needs, nothing else. ----

void SetValue(HKEY root, const std::wstring& path, bool view32, const wchar_t* name, const std::wstring& text) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, view32, true);
    if (!key) return;
    RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
}

void ProcessSnapshot() {
    UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    }
}

void InUseChecks(const Catalogue& catalogue, const GenericSimulator* passOver) {
    ProcessSnapshot();
    for (const auto& simulator : catalogue) {
        if (simulator.get() == passOver) continue;
        for (FolderKind kind : simulator->FolderKinds) {
            for (const std::wstring& path : {simulator->GetFolder(kind), BackupPathFor(simulator->GetFolder(kind))}) {
                if (Exists(path)) MoveFileExW(path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
            }
        }
    }
}

std::wstring Store(const GenericSimulator& simulator) {
    return std::wstring(kSimulatorStoreKeyPath) + L"\\" + simulator.Title;
}

void MoveEntries(HKEY fromRoot, const std::wstring& fromPath, bool fromView32, HKEY toRoot, const std::wstring& toPath,
                 bool toView32, const std::function<bool(HKEY)>& matches) {
    UniqueRegistryKey from = OpenRegistryKey(fromRoot, fromPath, fromView32, false);
    if (!from) return;
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(from.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    for (const std::wstring& entryName : names) {
        UniqueRegistryKey entry = OpenRegistryKey(fromRoot, fromPath + L"\\" + entryName, fromView32, false);
        if (!entry || !matches(entry.Get())) continue;
        UniqueRegistryKey to = OpenRegistryKey(toRoot, toPath + L"\\" + entryName, toView32, true);
        if (!to) continue;
        RegCopyTreeW(entry.Get(), nullptr, to.Get());
        RegDeleteTreeW(entry.Get(), nullptr);
        entry.Reset();
        RegDeleteKeyExW(from.Get(), entryName.c_str(), fromView32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY, 0);
    }
}

void BaselineActivate(const Catalogue& catalogue, const std::string& placeholder) {
    const GenericSimulator* target = nullptr;
    for (const auto& simulator : catalogue) {
        if (simulator->Title == kTarget) target = simulator.get();
    }
    InUseChecks(catalogue, target);
    const std::wstring data = JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick\\Corvane");
    CreateDirectoryW(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick").c_str(), nullptr);
    CreateDirectoryW(data.c_str(), nullptr);
    const std::wstring backup = JoinPath(data, L"backup");
    if (Exists(backup)) {
        Win32FileSystem().RemoveTree(JoinPath(data, L"backup1"));
        MoveFileExW(backup.c_str(), JoinPath(data, L"backup1").c_str(), 0);
    }
    // The settings copies.
    CreateDirectoryW(backup.c_str(), nullptr);
    for (const auto& simulator : catalogue) {
        const std::wstring titled = JoinPath(backup, simulator->Title);
        CreateDirectoryW(titled.c_str(), nullptr);
        for (const auto& [kind, patterns] : simulator->BackupPatterns) {
            const std::wstring folder = simulator->GetFolder(kind);
            const std::wstring destination = JoinPath(titled, GenericSimulator::GetFolderKey(kind));
            for (const std::wstring& pattern : patterns) {
                WIN32_FIND_DATAW found;
                UniqueFindHandle find(FindFirstFileW(JoinPath(folder, pattern).c_str(), &found));
                if (!find) continue;
                CreateDirectoryW(destination.c_str(), nullptr);
                do {
                    CopyFileW(JoinPath(folder, found.cFileName).c_str(), JoinPath(destination, found.cFileName).c_str(),
                              TRUE);
                } while (FindNextFileW(find.Get(), &found));
            }
        }
    }
    // The target: fsx.exe with FSX's version, the four launch documents read, the configuration links.
    const std::wstring targetFolder = SimFolder(*target);
    const std::wstring fsxExe = JoinPath(targetFolder, L"fsx.exe");
    CopyFileW(JoinPath(targetFolder, target->ExecutableName).c_str(), fsxExe.c_str(), FALSE);
    HRSRC version = FindResourceW(nullptr, MAKEINTRESOURCEW(IDV_FSX_VERSION), RT_VERSION);
    if (UniqueResourceUpdate update{BeginUpdateResourceW(fsxExe.c_str(), FALSE)}) {
        UpdateResourceW(update.Get(), RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                        LockResource(LoadResource(nullptr, version)), SizeofResource(nullptr, version));
        EndUpdateResourceW(update.Release(), FALSE);
    }
    for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
        for (const wchar_t* name : {L"dll.xml", L"exe.xml"}) ReadFileBytes(JoinPath(target->GetFolder(kind), name));
    }
    for (const wchar_t* name : {L"scenery.cfg", L"Cameras.cfg"}) {
        const std::wstring linked = JoinPath(target->GetFolder(FolderKind::ProgramData), name);
        if (Exists(linked)) CreateSymbolicLinkW(JoinPath(targetFolder, name).c_str(), linked.c_str(), 0);
    }
    // Every other simulator.
    for (const auto& simulator : catalogue) {
        if (simulator.get() == target) continue;
        SetValue(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath, simulator->Is32Bit(), L"SetupPath",
                 targetFolder + L"\\");
        SetValue(HKEY_CURRENT_USER, simulator->RegistryKeyPath, simulator->Is32Bit(), L"AppPath", targetFolder + L"\\");
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = simulator->GetFolder(kind);
            MoveFileExW(folder.c_str(), BackupPathFor(folder).c_str(), 0);
            CreateSymbolicLinkW(folder.c_str(), target->GetFolder(kind).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
        }
        const std::wstring executable = JoinPath(SimFolder(*simulator), simulator->ExecutableName);
        MoveFileExW(executable.c_str(), BackupPathFor(executable).c_str(), 0);
        WriteFileBytes(executable, placeholder);
        const std::wstring installFolder = SimFolder(*simulator);
        for (bool view32 : {true, false}) {
            MoveEntries(HKEY_LOCAL_MACHINE, kUninstall, view32, HKEY_LOCAL_MACHINE,
                        Store(*simulator) + (view32 ? L"\\Uninstall32" : L"\\Uninstall64"), false, [&](HKEY entry) {
                            wchar_t location[1024];
                            DWORD bytes = sizeof(location);
                            wchar_t publisher[256];
                            DWORD publisherBytes = sizeof(publisher);
                            RegQueryValueExW(entry, L"Publisher", nullptr, nullptr, reinterpret_cast<BYTE*>(publisher),
                                             &publisherBytes);
                            if (RegQueryValueExW(entry, L"InstallLocation", nullptr, nullptr,
                                                 reinterpret_cast<BYTE*>(location), &bytes) != ERROR_SUCCESS) {
                                return false;
                            }
                            FILETIME written;
                            RegQueryInfoKeyW(entry, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, &written);
                            return _wcsnicmp(location, installFolder.c_str(), installFolder.size()) == 0;
                        });
        }
    }
    SetValue(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false, L"TargetTitle", kTarget);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

void BaselineDeactivate(const Catalogue& catalogue) {
    InUseChecks(catalogue, nullptr);
    for (const auto& simulator : catalogue) {
        const std::wstring folder = SimFolder(*simulator);
        SetValue(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath, simulator->Is32Bit(), L"SetupPath", folder + L"\\");
        SetValue(HKEY_CURRENT_USER, simulator->RegistryKeyPath, simulator->Is32Bit(), L"AppPath", folder + L"\\");
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring path = simulator->GetFolder(kind);
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                RemoveDirectoryW(path.c_str());
            }
            const std::wstring backup = BackupPathFor(path);
            if (Exists(backup)) MoveFileExW(backup.c_str(), path.c_str(), 0);
        }
        const std::wstring executable = JoinPath(folder, simulator->ExecutableName);
        const std::wstring backup = BackupPathFor(executable);
        if (Exists(backup)) {
            DeleteFileW(executable.c_str());
            MoveFileExW(backup.c_str(), executable.c_str(), 0);
        }
        for (bool view32 : {true, false}) {
            MoveEntries(HKEY_LOCAL_MACHINE, Store(*simulator) + (view32 ? L"\\Uninstall32" : L"\\Uninstall64"), false,
                        HKEY_LOCAL_MACHINE, kUninstall, view32, [](HKEY) { return true; });
        }
        if (simulator->Title == kTarget) {
            DeleteFileW(JoinPath(folder, L"fsx.exe").c_str());
            for (const wchar_t* name : {L"scenery.cfg", L"Cameras.cfg"}) {
                const std::wstring link = JoinPath(folder, name);
                const DWORD linkAttributes = GetFileAttributesW(link.c_str());
                if (linkAttributes != INVALID_FILE_ATTRIBUTES && (linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    DeleteFileW(link.c_str());
                }
            }
        }
    }
    SetValue(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false, L"TargetTitle", kTarget);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

struct Timing {
    double activate = 1e300;
    double deactivate = 1e300;
};

int Run(int argc, wchar_t** argv) {
    const int entries = argc > 1 ? _wtoi(argv[1]) : 200;
    const int files = argc > 2 ? _wtoi(argv[2]) : 100;
    const int bytes = argc > 3 ? _wtoi(argv[3]) : 4096;
    constexpr int kRepeats = 3;
    Catalogue catalogue = BuildCatalogue();
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PLACEHOLDER), RT_RCDATA);
    const std::string placeholder(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                                  SizeofResource(nullptr, found));
    CreateDirectoryW((Root() + L"-log").c_str(), nullptr);
    Logger::OpenFile(JoinPath(Root() + L"-log", L"log.txt"));
    Logger::SetLevel(L"Info");

    // Two series of three sizes: the files in every data folder grow (disabling a folder must not), then the
    // uninstall entries grow (every entry is read once per disabled simulator and view, in both runs).
    struct Series {
        const char* name;
        std::vector<Size> sizes;
    };
    std::vector<Series> series = {{"files per data folder", {}}, {"uninstall entries", {}}};
    for (int scale : {1, 4, 16}) {
        series[0].sizes.push_back({entries, files * scale, bytes});
        series[1].sizes.push_back({entries * scale, files, bytes});
    }
    for (const Series& one : series) {
        std::printf("growing the %s\n", one.name);
        std::printf("%9s %9s %9s | %12s %12s %6s | %12s %12s %6s\n", "entries", "files", "bytes", "activate ms",
                    "baseline ms", "ratio", "deactivate", "baseline ms", "ratio");
        std::vector<Timing> program(one.sizes.size()), baseline(one.sizes.size());
        for (size_t s = 0; s < one.sizes.size(); ++s) {
            const Size& size = one.sizes[s];
            Build(catalogue, size);
            RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane");
            bool active = false;
            SilentReporter reporter;
            for (int repeat = 0; repeat < kRepeats; ++repeat) {
                ActivationController controller(catalogue, settings, active, reporter);
                double start = Now();
                if (!controller.ChangeTargetState(kTarget, true)) std::printf("activation stopped\n");
                program[s].activate = std::min(program[s].activate, Now() - start);
                start = Now();
                if (!controller.ChangeTargetState(kTarget, false)) std::printf("deactivation stopped\n");
                program[s].deactivate = std::min(program[s].deactivate, Now() - start);

                start = Now();
                BaselineActivate(catalogue, placeholder);
                baseline[s].activate = std::min(baseline[s].activate, Now() - start);
                start = Now();
                BaselineDeactivate(catalogue);
                baseline[s].deactivate = std::min(baseline[s].deactivate, Now() - start);
            }
            std::printf("%9d %9d %9d | %12.1f %12.1f %6.2f | %12.1f %12.1f %6.2f\n", size.entries, size.files,
                        size.bytes, program[s].activate, baseline[s].activate,
                        program[s].activate / baseline[s].activate, program[s].deactivate, baseline[s].deactivate,
                        program[s].deactivate / baseline[s].deactivate);
        }
        std::printf(
            "growth over 16 times the %s: activation %.2fx (baseline %.2fx), deactivation %.2fx "
            "(baseline %.2fx)\n\n",
            one.name, program.back().activate / program.front().activate,
            baseline.back().activate / baseline.front().activate,
            program.back().deactivate / program.front().deactivate,
            baseline.back().deactivate / baseline.front().deactivate);
    }
    Logger::OpenFile(L"NUL");
    Clean(catalogue);
    Win32FileSystem().RemoveTree(Root() + L"-log");
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int wmain(int argc, wchar_t** argv) { return corvane::bench::Run(argc, argv); }
