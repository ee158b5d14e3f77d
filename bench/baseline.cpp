#include "bench/baseline.h"

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/known_folder.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "simulators/prepar3d.h"
#include "system/file_operations.h"
#include "system/file_system.h"

namespace corvane::bench {
namespace {

constexpr DWORD kMissing = INVALID_FILE_ATTRIBUTES;

// What the run reads once: the open registry parents, the installed folders, the known folders.
struct Context {
    UniqueRegistryKey machine32, machine64, user32, user64, store;
    std::vector<std::wstring> installed;  // per simulator, in catalogue order
    const GenericSimulator* target = nullptr;
    size_t targetIndex = 0;
    std::wstring installShield;
};

void Fail(const wchar_t* what, const std::wstring& name, long error) {
    std::fwprintf(stderr, L"baseline: %ls %ls failed (error %ld)\n", what, name.c_str(), error);
}

UniqueRegistryKey Open(HKEY parent, const std::wstring& path, REGSAM view, bool create, DWORD* disposition = nullptr) {
    HKEY raw = nullptr;
    const LSTATUS status = create ? RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | view,
                                                    nullptr, &raw, disposition)
                                  : RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WRITE | view, &raw);
    if (status != ERROR_SUCCESS && create) Fail(L"opening key", path, status);
    return UniqueRegistryKey(status == ERROR_SUCCESS ? raw : nullptr);
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) Fail(L"writing", name, status);
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    if (status != ERROR_SUCCESS) Fail(L"writing", name, status);
}

// What activation made, recorded below the simulator's store key as the program records it: one value a path.
void RecordMade(const Context& context, const GenericSimulator& simulator, const std::wstring& path,
                const std::wstring& what) {
    UniqueRegistryKey made = Open(context.store.Get(), simulator.Title + L"\\Made", KEY_WOW64_64KEY, true);
    if (!made) return;
    std::wstring name = path;
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    SetString(made.Get(), name.c_str(), what);
}

// The record empties and stays, as the program leaves it.
void ForgetMade(const Context& context, const GenericSimulator& simulator) {
    UniqueRegistryKey made = Open(context.store.Get(), simulator.Title + L"\\Made", KEY_WOW64_64KEY, false);
    if (!made) return;
    const LSTATUS status = RegDeleteTreeW(made.Get(), nullptr);
    if (status != ERROR_SUCCESS) Fail(L"emptying the record of", simulator.Title, status);
}

// Where a link leads, read from its reparse data: deactivation must know a link is its own before removing it.
void ReadLinkData(const std::wstring& path) {
    UniqueFile entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return;
    std::vector<BYTE> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    DeviceIoControl(entry.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                    &returned, nullptr);
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
    wchar_t text[1024];
    DWORD bytes = sizeof(text) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::wstring();
    }
    text[bytes / sizeof(wchar_t)] = L'\0';
    return text;
}

std::wstring BelowSoftware(const std::wstring& path) { return path.substr(std::wstring(L"Software\\").size()); }

Context OpenContext(const Catalogue& catalogue) {
    Context context;
    context.machine32 = Open(HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_32KEY, false);
    context.machine64 = Open(HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_64KEY, false);
    context.user32 = Open(HKEY_CURRENT_USER, L"Software", KEY_WOW64_32KEY, false);
    context.user64 = Open(HKEY_CURRENT_USER, L"Software", KEY_WOW64_64KEY, false);
    context.store = Open(context.machine64.Get(), BelowSoftware(kSimulatorStoreKeyPath), KEY_WOW64_64KEY, true);
    for (const auto& simulator : catalogue) {
        UniqueRegistryKey stored = Open(context.store.Get(), simulator->Title, KEY_WOW64_64KEY, false);
        context.installed.push_back(stored ? ReadString(stored.Get(), L"InstallLocation") : std::wstring());
        if (simulator->Title == kTarget) {
            context.target = simulator.get();
            context.targetIndex = context.installed.size() - 1;
        }
    }
    context.installShield = InstallShieldFolder();
    return context;
}

HKEY MachineView(const Context& context, const GenericSimulator& simulator) {
    return simulator.Is32Bit() ? context.machine32.Get() : context.machine64.Get();
}

REGSAM View(bool view32) { return view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

std::wstring WithSeparator(const std::wstring& folder) { return folder.back() == L'\\' ? folder : folder + L'\\'; }

void SetLocation(const Context& context, const GenericSimulator& simulator, const std::wstring& folder) {
    const std::wstring value = WithSeparator(folder);
    const REGSAM view = View(simulator.Is32Bit());
    const std::wstring path = BelowSoftware(simulator.RegistryKeyPath);
    const bool prepar3d = dynamic_cast<const Prepar3D*>(&simulator) != nullptr;
    std::vector<std::wstring> machineKeys = {path};
    if (prepar3d && simulator.TypeId > 3) {
        machineKeys.push_back(path + L" Content");
        machineKeys.push_back(path + L" Scenery");
    }
    for (const std::wstring& machinePath : machineKeys) {
        UniqueRegistryKey key = Open(MachineView(context, simulator), machinePath, view, true);
        if (!key) continue;
        SetString(key.Get(), L"SetupPath", value);
        if (!prepar3d) {
            DWORD language = 0, bytes = sizeof(language);
            if (RegQueryValueExW(key.Get(), L"LangID", nullptr, nullptr, reinterpret_cast<BYTE*>(&language), &bytes) !=
                    ERROR_SUCCESS ||
                language == 0) {
                SetDword(key.Get(), L"LangID", 1033);
            }
        }
    }
    UniqueRegistryKey user = Open(simulator.Is32Bit() ? context.user32.Get() : context.user64.Get(), path, view, true);
    if (!user) return;
    SetString(user.Get(), L"AppPath", value);
    if (prepar3d) SetDword(user.Get(), L"Installed", 1);
}

// One snapshot for all simulators; then each folder and its backup must be movable onto itself.
void InUseChecks(const Catalogue& catalogue, const GenericSimulator* passOver) {
    UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) Fail(L"process snapshot", L"", static_cast<long>(GetLastError()));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        for (const auto& simulator : catalogue) {
            if (simulator.get() != passOver && _wcsicmp(entry.szExeFile, simulator->ExecutableName.c_str()) == 0) {
                Fail(L"in use:", simulator->Title, 0);
            }
        }
    }
    for (const auto& simulator : catalogue) {
        if (simulator.get() == passOver) continue;
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = simulator->GetFolder(kind);
            for (const std::wstring& path : {folder, BackupPathFor(folder)}) {
                if (GetFileAttributesW(path.c_str()) != kMissing && !MoveFileExW(path.c_str(), path.c_str(), 0)) {
                    Fail(L"in use:", path, static_cast<long>(GetLastError()));
                }
            }
        }
    }
}

void Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) Fail(L"moving", from, static_cast<long>(GetLastError()));
}

// The rotation with no `backup1` left: one listing of the root, then `backup` moves up one.
void Rotate(const std::wstring& root) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileExW(JoinPath(root, L"backup*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    bool current = false;
    do {
        if (_wcsicmp(found.cFileName, L"backup") == 0) current = true;
    } while (FindNextFileW(find.Get(), &found));
    if (current) Move(JoinPath(root, L"backup"), JoinPath(root, L"backup1"), 0);
}

void EnsureFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail(L"creating", path, static_cast<long>(GetLastError()));
    }
}

void Backup(const GenericSimulator& simulator, const std::wstring& backup) {
    const std::wstring titled = JoinPath(backup, simulator.Title);
    bool titledMade = false;
    for (const auto& [kind, patterns] : simulator.BackupPatterns) {
        const std::wstring folder = simulator.GetFolder(kind);
        if (GetFileAttributesW(folder.c_str()) == kMissing) continue;
        const std::wstring destination = JoinPath(titled, GenericSimulator::GetFolderKey(kind));
        bool made = false;
        for (const std::wstring& pattern : patterns) {
            WIN32_FIND_DATAW found;
            UniqueFindHandle find(FindFirstFileExW(JoinPath(folder, pattern).c_str(), FindExInfoBasic, &found,
                                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
            if (!find) continue;
            // Folders made here, in a fresh backup, cannot be anyone's link.
            if (!titledMade) EnsureFolder(titled), titledMade = true;
            if (!made) EnsureFolder(destination), made = true;
            do {
                if (!CopyFileW(JoinPath(folder, found.cFileName).c_str(),
                               JoinPath(destination, found.cFileName).c_str(), TRUE)) {
                    Fail(L"copying", found.cFileName, static_cast<long>(GetLastError()));
                }
            } while (FindNextFileW(find.Get(), &found));
        }
    }
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        Fail(L"writing", path, static_cast<long>(GetLastError()));
    }
}

// The launch documents are read whole (the program parses them; the machine's are sound, so nothing is written).
void ReadFileBytes(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        Fail(L"reading", path, static_cast<long>(GetLastError()));
        return;
    }
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    }
}

bool Qualifies(const Context& context, const Prepar3D& simulator) {
    if (simulator.TypeId > 3) return true;
    if (simulator.TypeId != 3) return false;
    UniqueRegistryKey stored = Open(context.store.Get(), simulator.Title, KEY_WOW64_64KEY, false);
    const std::wstring version = stored ? ReadString(stored.Get(), L"Version") : std::wstring();
    const size_t last = version.find_last_of(L'.');
    return std::count(version.begin(), version.end(), L'.') == 3 && _wtoi(version.c_str() + last + 1) >= 12942;
}

void ActivateTarget(const Context& context, const BaselineResources& resources) {
    const auto& target = static_cast<const Prepar3D&>(*context.target);
    const std::wstring folder = context.installed[context.targetIndex];
    const std::wstring fsx = JoinPath(folder, L"fsx.exe");
    const DWORD placed = GetFileAttributesW(fsx.c_str());
    if (placed != kMissing && (placed & FILE_ATTRIBUTE_REPARSE_POINT) != 0) DeleteFileW(fsx.c_str());
    RecordMade(context, target, fsx, L"copy");
    if (!CopyFileW(JoinPath(folder, target.ExecutableName).c_str(), fsx.c_str(), FALSE)) {
        Fail(L"copying", fsx, static_cast<long>(GetLastError()));
    }
    if (UniqueResourceUpdate update{BeginUpdateResourceW(fsx.c_str(), FALSE)}) {
        if (UpdateResourceW(update.Get(), RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                            const_cast<void*>(resources.version), resources.versionSize) &&
            !EndUpdateResourceW(update.Release(), FALSE)) {
            Fail(L"patching", fsx, static_cast<long>(GetLastError()));
        }
    }
    for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
        for (const wchar_t* name : {L"dll.xml", L"exe.xml"}) ReadFileBytes(JoinPath(target.GetFolder(kind), name));
    }
    if (!Qualifies(context, target)) return;
    for (const auto& [kinds, names] : target.ConfigFileLinks) {
        const std::wstring targetFolder = target.GetFolder(kinds.second);
        for (const std::wstring& name : names) {
            const std::wstring file = JoinPath(targetFolder, name);
            if (GetFileAttributesW(file.c_str()) == kMissing) continue;
            const std::wstring link = JoinPath(folder, name);
            const DWORD existing = GetFileAttributesW(link.c_str());
            if (existing != kMissing && (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0) DeleteFileW(link.c_str());
            RecordMade(context, target, link, L"link " + file);
            if (!CreateSymbolicLinkW(link.c_str(), file.c_str(), 0)) {
                Fail(L"linking", link, static_cast<long>(GetLastError()));
            }
        }
    }
}

// Moves one registry entry below `to` by copy and delete; the open entry is handed in and closed here.
bool MoveEntry(UniqueRegistryKey entry, HKEY from, const std::wstring& name, HKEY to, REGSAM toView,
               const wchar_t* setLastModified, const FILETIME* written, bool deleteLastModified) {
    DWORD disposition = 0;
    UniqueRegistryKey destination = Open(to, name, toView, true, &disposition);
    if (!destination) return false;
    // An older entry of the same name is replaced, not merged into.
    if (disposition == REG_OPENED_EXISTING_KEY) RegDeleteTreeW(destination.Get(), nullptr);
    LSTATUS status = RegCopyTreeW(entry.Get(), nullptr, destination.Get());
    if (status != ERROR_SUCCESS) {
        Fail(L"copying key", name, status);
        return false;
    }
    if (setLastModified != nullptr) {
        SYSTEMTIME time;
        FileTimeToSystemTime(written, &time);
        SetString(destination.Get(), kLastModified,
                  FormatString(L"%04i-%02i-%02i %02i:%02i:%02i", time.wYear, time.wMonth, time.wDay, time.wHour,
                               time.wMinute, time.wSecond));
    }
    if (deleteLastModified) RegDeleteValueW(destination.Get(), kLastModified);
    entry.Reset();
    status = RegDeleteTreeW(from, name.c_str());
    if (status != ERROR_SUCCESS) Fail(L"deleting key", name, status);
    return true;
}

bool MatchesByPrefix(const std::wstring& location, const std::wstring& folder) {
    if (location.empty() || folder.empty()) return false;
    const size_t n = std::min(location.size(), folder.size());
    return _wcsnicmp(location.c_str(), folder.c_str(), n) == 0;
}

// One pass over each view's entries for all disabled simulators: the first in catalogue order that owns an entry
// takes it, as when each took its turn.
void BackUpEntries(const Catalogue& catalogue, const Context& context) {
    for (bool view32 : {true, false}) {
        std::vector<UniqueRegistryKey> stores(catalogue.size());
        UniqueRegistryKey uninstall = Open(view32 ? context.machine32.Get() : context.machine64.Get(),
                                           BelowSoftware(kUninstall), View(view32), false);
        if (!uninstall) continue;
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(uninstall.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        for (const std::wstring& entryName : names) {
            UniqueRegistryKey entry = Open(uninstall.Get(), entryName, View(view32), false);
            if (!entry) continue;
            const std::wstring publisher = ReadString(entry.Get(), L"Publisher");
            if (publisher == L"Microsoft Game Studios" || publisher == L"Lockheed Martin") continue;
            const std::wstring location = ReadString(entry.Get(), L"InstallLocation");
            size_t owner = catalogue.size();
            for (size_t s = 0; s < catalogue.size() && owner == catalogue.size(); ++s) {
                if (catalogue[s].get() != context.target && MatchesByPrefix(location, context.installed[s])) owner = s;
            }
            if (owner == catalogue.size()) continue;
            FILETIME written;
            RegQueryInfoKeyW(entry.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, &written);
            if (!stores[owner]) {
                stores[owner] =
                    Open(context.store.Get(), catalogue[owner]->Title + (view32 ? L"\\Uninstall32" : L"\\Uninstall64"),
                         KEY_WOW64_64KEY, true);
            }
            if (!MoveEntry(std::move(entry), uninstall.Get(), entryName, stores[owner].Get(), KEY_WOW64_64KEY,
                           kLastModified, &written, false)) {
                continue;
            }
            const std::wstring product = JoinPath(context.installShield, entryName);
            const DWORD attributes = GetFileAttributesW(product.c_str());
            if (attributes == kMissing || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
            const std::wstring backup = BackupPathFor(product);
            if (!MoveFileExW(product.c_str(), backup.c_str(), 0)) {
                Win32FileSystem().RemoveTree(backup);
                Move(product, backup, 0);
            }
        }
    }
}

void Disable(const GenericSimulator& simulator, size_t index, const Context& context,
             const BaselineResources& resources) {
    const GenericSimulator& target = *context.target;
    SetLocation(context, simulator, context.installed[context.targetIndex]);
    for (FolderKind kind : simulator.FolderKinds) {
        const std::wstring folder = simulator.GetFolder(kind);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != kMissing) {
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
            // Fails when the backup is there already or the folder is in use: both leave the folder as it is.
            if (!MoveFileExW(folder.c_str(), BackupPathFor(folder).c_str(), 0)) continue;
        }
        const std::wstring targetFolder = target.GetFolder(kind);
        if (GetFileAttributesW(targetFolder.c_str()) == kMissing) Win32FileSystem().CreateFolders(targetFolder);
        RecordMade(context, simulator, folder, L"link " + targetFolder);
        if (!CreateSymbolicLinkW(folder.c_str(), targetFolder.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
            Fail(L"linking", folder, static_cast<long>(GetLastError()));
        }
    }
    const std::wstring executable = JoinPath(context.installed[index], simulator.ExecutableName);
    if (MoveFileExW(executable.c_str(), BackupPathFor(executable).c_str(), 0)) {
        WriteFileBytes(executable, resources.placeholder);
    }
}

void RestoreEntries(const GenericSimulator& simulator, const Context& context, bool view32, bool* bareParent) {
    UniqueRegistryKey store = Open(
        context.store.Get(), simulator.Title + (view32 ? L"\\Uninstall32" : L"\\Uninstall64"), KEY_WOW64_64KEY, false);
    if (!store) return;
    UniqueRegistryKey uninstall =
        Open(view32 ? context.machine32.Get() : context.machine64.Get(), BelowSoftware(kUninstall), View(view32), true);
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(store.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    for (const std::wstring& entryName : names) {
        UniqueRegistryKey entry = Open(store.Get(), entryName, KEY_WOW64_64KEY, false);
        if (!entry) continue;
        if (UniqueRegistryKey live = Open(uninstall.Get(), entryName, View(view32), false)) {
            FILETIME written;
            RegQueryInfoKeyW(live.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, &written);
            SYSTEMTIME time;
            FileTimeToSystemTime(&written, &time);
            const std::wstring current = FormatString(L"%04i-%02i-%02i %02i:%02i:%02i", time.wYear, time.wMonth,
                                                      time.wDay, time.wHour, time.wMinute, time.wSecond);
            if (ReadString(entry.Get(), kLastModified) <= current) continue;
        }
        const std::wstring product = JoinPath(context.installShield, entryName);
        const std::wstring backup = BackupPathFor(product);
        const DWORD attributes = GetFileAttributesW(backup.c_str());
        if (attributes == kMissing) {
            *bareParent = true;
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            Move(backup, product, 0);
        }
        MoveEntry(std::move(entry), store.Get(), entryName, uninstall.Get(), View(view32), nullptr, nullptr, true);
    }
}

void Restore(const GenericSimulator& simulator, size_t index, const Context& context, bool* bareParent) {
    SetLocation(context, simulator, context.installed[index]);
    for (FolderKind kind : simulator.FolderKinds) {
        const std::wstring folder = simulator.GetFolder(kind);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != kMissing && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            ReadLinkData(folder);
            RemoveDirectoryW(folder.c_str());
        }
        const std::wstring backup = BackupPathFor(folder);
        if (GetFileAttributesW(backup.c_str()) != kMissing) Move(backup, folder, 0);
    }
    const std::wstring executable = JoinPath(context.installed[index], simulator.ExecutableName);
    const std::wstring backup = BackupPathFor(executable);
    // Only the placeholder gives way to the executable waiting beside it: its bytes are read to tell.
    ReadFileBytes(executable);
    if (GetFileAttributesW(backup.c_str()) != kMissing) Move(backup, executable, MOVEFILE_REPLACE_EXISTING);
    RestoreEntries(simulator, context, true, bareParent);
    RestoreEntries(simulator, context, false, bareParent);
}

void Deactivate(const Prepar3D& simulator, size_t index, const Context& context) {
    if (!DeleteFileW(JoinPath(context.installed[index], L"fsx.exe").c_str()) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        Fail(L"deleting fsx.exe of", simulator.Title, static_cast<long>(GetLastError()));
    }
    if (!Qualifies(context, simulator)) return;
    for (const auto& [kinds, names] : simulator.ConfigFileLinks) {
        for (const std::wstring& name : names) {
            const std::wstring link = JoinPath(context.installed[index], name);
            const DWORD attributes = GetFileAttributesW(link.c_str());
            if (attributes != kMissing && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                ReadLinkData(link);
                DeleteFileW(link.c_str());
            }
        }
    }
}

void RecordState(const Context& context, bool active) {
    UniqueRegistryKey settings = Open(context.machine64.Get(), L"Tarnwick\\Corvane", KEY_WOW64_64KEY, true);
    if (!settings) return;
    SetDword(settings.Get(), L"TargetActive", active ? 1 : 0);
    SetString(settings.Get(), L"TargetTitle", kTarget);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

}  // namespace

BaselineResources LoadBaselineResources() {
    BaselineResources resources;
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PLACEHOLDER), RT_RCDATA);
    resources.placeholder.assign(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                                 SizeofResource(nullptr, found));
    HRSRC version = FindResourceW(nullptr, MAKEINTRESOURCEW(IDV_FSX_VERSION), RT_VERSION);
    resources.version = LockResource(LoadResource(nullptr, version));
    resources.versionSize = SizeofResource(nullptr, version);
    return resources;
}

void BaselineActivate(const Catalogue& catalogue, const BaselineResources& resources) {
    const Context context = OpenContext(catalogue);
    InUseChecks(catalogue, context.target);
    UniqueRegistryKey settings = Open(context.machine64.Get(), L"Tarnwick\\Corvane", KEY_WOW64_64KEY, true);
    std::wstring root = ReadString(settings.Get(), L"BackupRoot");
    if (root.empty()) root = DataFolder();
    Rotate(root);
    const std::wstring backup = JoinPath(root, L"backup");
    Win32FileSystem().CreateFolders(backup);
    for (size_t s = 0; s < catalogue.size(); ++s) {
        if (!context.installed[s].empty()) Backup(*catalogue[s], backup);
    }
    ActivateTarget(context, resources);
    for (size_t s = 0; s < catalogue.size(); ++s) {
        if (catalogue[s].get() != context.target) Disable(*catalogue[s], s, context, resources);
    }
    BackUpEntries(catalogue, context);
    RecordState(context, true);
}

void BaselineDeactivate(const Catalogue& catalogue) {
    const Context context = OpenContext(catalogue);
    InUseChecks(catalogue, nullptr);
    bool bareParent = false;
    for (size_t s = 0; s < catalogue.size(); ++s) {
        Restore(*catalogue[s], s, context, &bareParent);
        if (const auto* prepar3d = dynamic_cast<const Prepar3D*>(catalogue[s].get())) {
            Deactivate(*prepar3d, s, context);
        }
        ForgetMade(context, *catalogue[s]);
    }
    // A product folder that had no backup: its parent goes when empty, tested once for the whole run.
    if (bareParent) {
        WIN32_FIND_DATAW found;
        UniqueFindHandle find(FindFirstFileExW(JoinPath(context.installShield, L"*").c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0));
        bool empty = true;
        if (find) {
            do {
                if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") empty = false;
            } while (empty && FindNextFileW(find.Get(), &found));
        }
        if (find && empty) RemoveDirectoryW(context.installShield.c_str());
    }
    RecordState(context, false);
}

}  // namespace corvane::bench
