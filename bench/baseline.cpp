#include "bench/baseline.h"

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/known_folder.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "simulators/location.h"
#include "simulators/prepar3d.h"
#include "system/file_fingerprint.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/open_relative.h"

namespace corvane::bench {
namespace {

// GetFileAttributesW gives this value for every failure, so a path that cannot be queried counts
// as missing too.
constexpr DWORD kMissing = INVALID_FILE_ATTRIBUTES;

// What the run reads once: the open registry parents, the installed folders, the known folders.
struct Context {
    // The first four are the Software keys themselves, so paths below them are passed without
    // their leading "Software\". The store is opened below machine64.
    UniqueRegistryKey machine32, machine64, user32, user64, store;
    // Has one element for each simulator even when nothing is installed, an empty string then, so
    // that one index serves both this list and the catalogue.
    std::vector<std::wstring> installed;  // per simulator, in catalogue order
    // Points into the catalogue and owns nothing, so the catalogue must outlive the context. It
    // stays null when no title equals kTarget; activation dereferences it and therefore needs that
    // entry, while deactivation does not use it.
    const GenericSimulator* target = nullptr;
    size_t targetIndex = 0;
    std::wstring installShield;
};

// Only reports. Whether to stop, skip or go on is left to the caller, and the error number is
// whatever the caller passes, 0 where there is no system error to show.
void Fail(const wchar_t* what, const std::wstring& name, long error) {
    std::fwprintf(stderr, L"baseline: %ls %ls failed (error %ld)\n", what, name.c_str(), error);
}

// Opens for reading and writing, or creates along with any missing parents. Callers test the
// returned owner, which is empty on failure. The disposition is filled in by the creating branch
// alone.
UniqueRegistryKey Open(HKEY parent, const std::wstring& path, REGSAM view, bool create, DWORD* disposition = nullptr) {
    HKEY raw = nullptr;
    const LSTATUS status = create ? RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | view,
                                                    nullptr, &raw, disposition)
                                  : RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WRITE | view, &raw);
    // A plain open that fails stays silent, because callers use it to ask whether a key is there;
    // a failed create is a real error.
    if (status != ERROR_SUCCESS && create) Fail(L"opening key", path, status);
    return UniqueRegistryKey(status == ERROR_SUCCESS ? raw : nullptr);
}

// The size is in bytes and includes the terminator: "abc" is written as 4 characters, 8 bytes.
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
    // Callers record a path before they make the file or link, so a run that stops in between
    // leaves a record without a file rather than a file without a record.
    UniqueRegistryKey made = Open(context.store.Get(), simulator.Title + L"\\Made", KEY_WOW64_64KEY, true);
    if (!made) return;
    std::wstring name = path;
    // Lower-casing in place gives one value name for all spellings of the same path; the original
    // spelling is not kept.
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    SetString(made.Get(), name.c_str(), what);
}

// The record empties and stays, as the program leaves it.
void ForgetMade(const Context& context, const GenericSimulator& simulator) {
    UniqueRegistryKey made = Open(context.store.Get(), simulator.Title + L"\\Made", KEY_WOW64_64KEY, false);
    if (!made) return;
    // With no subkey named, the call removes the values and subkeys of the open key but not the
    // key itself.
    const LSTATUS status = RegDeleteTreeW(made.Get(), nullptr);
    if (status != ERROR_SUCCESS) Fail(L"emptying the record of", simulator.Title, status);
}

// --- The safe file calls the job must make: each entry is opened as itself (a reparse point not followed) relative
// to a handle of its folder, looked at and acted on through that handle; a copy goes to a new create-new file renamed
// over its name. Each folder is opened once for all the entries the baseline acts on in it.

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Renaming through a handle needs DELETE, and reading the reparse tag on that handle needs
// FILE_READ_ATTRIBUTES.
constexpr ACCESS_MASK kMoveAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Follows a link in the last part of the path, unlike OpenPlainFolderAt. Backup semantics are
// required for CreateFileW to open a folder at all. Nothing is reported here: callers test the
// handle, and some then read GetLastError for the cause.
UniqueFile OpenFolderAt(const std::wstring& path) {
    return UniqueFile(CreateFileW(path.c_str(),
                                  FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A folder the copies read from or write into, opened as itself and checked on the handle to be a folder and no link:
// one swapped for a junction after the checks must hold nothing of the copies.
UniqueFile OpenPlainFolderAt(const std::wstring& path) {
    // The check runs on the very handle the copies will use, so replacing the path afterwards
    // changes nothing. Only symbolic links and junctions are turned away; a folder carrying
    // another kind of reparse tag is still accepted.
    UniqueFile folder(
        CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (folder && GetFileInformationByHandleEx(folder.Get(), FileAttributeTagInfo, &info, sizeof(info)) &&
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
         (info.ReparseTag != IO_REPARSE_TAG_SYMLINK && info.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT))) {
        return folder;
    }
    // Whichever step failed, the number reported is ERROR_DIRECTORY, not the system's own last
    // error.
    Fail(L"opening the folder", path, static_cast<long>(ERROR_DIRECTORY));
    return UniqueFile();
}

// The attributes of the entry the handle holds and its reparse tag (0 for none).
DWORD TagOf(HANDLE entry, DWORD* attributes) {
    // A failed query returns ~0u, which is not zero and matches no link tag. Callers that demand 0
    // therefore refuse such an entry, and RemoveIn does not take it for a link. The attributes
    // stay untouched in that case.
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof(info))) return ~0u;
    if (attributes != nullptr) *attributes = info.FileAttributes;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

// Renames the entry into the folder; where the platform refuses a name relative to the folder's handle, by the
// folder's full name read from that handle (asked once).
DWORD RenameInto(HANDLE entry, HANDLE folder, const std::wstring& drivePath, const std::wstring& name, bool replace) {
    // Kept for the life of the process, and set only after the full name has worked where the
    // relative one was refused. Later renames then skip the attempt that would fail.
    static bool relativeRefused = false;
    auto rename = [&](HANDLE root, const std::wstring& target) -> DWORD {
        // The structure ends in a name of variable length, so the buffer is sized for the header,
        // the name and a terminator. It starts zero-filled, which terminates the name; the length
        // field leaves the terminator out.
        std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = replace ? TRUE : FALSE;
        info->RootDirectory = root;
        info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        memcpy(info->FileName, target.c_str(), info->FileNameLength);
        return SetFileInformationByHandle(entry, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
                   ? ERROR_SUCCESS
                   : GetLastError();
    };
    if (!relativeRefused) {
        const DWORD error = rename(folder, name);
        // Just this one error means that the form of the request was refused. Anything else, such
        // as a name already taken or a sharing conflict, is the answer to the rename and goes back
        // to the caller.
        if (error != ERROR_INVALID_PARAMETER) return error;
    }
    std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(folder, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
        return GetLastError();
    }
    const std::wstring full = L"\\??\\" + drivePath.substr(0, 2) +
                              std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)) + L"\\" + name;
    const DWORD error = rename(nullptr, full);
    if (error == ERROR_SUCCESS) relativeRefused = true;
    return error;
}

// The handle must have been opened with DELETE. The extended request is tried first and its error
// is dropped; if it is refused, the plain one decides the result. An entry marked by the plain
// request goes once its handles are closed.
DWORD DeleteHandle(HANDLE entry) {
    FILE_DISPOSITION_INFO_EX extended{0x1 | 0x2 | 0x10};
    if (SetFileInformationByHandle(entry, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &extended, sizeof(extended))) {
        return ERROR_SUCCESS;
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    return SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof(plain)) ? ERROR_SUCCESS
                                                                                         : GetLastError();
}

// A missing entry and a missing folder on the way to it give different codes; callers treat both
// as nothing to do.
bool IsAbsent(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Moves the entry called from to the name to in the same folder; refuses a reparse point when asked.
DWORD MoveIn(HANDLE folder, const std::wstring& folderPath, const std::wstring& from, const std::wstring& to,
             bool replace, bool refuseReparse = false) {
    UniqueFile entry;
    DWORD error = OpenRelative(folder, from, kMoveAccess, FILE_OPEN, 0, &entry);
    if (error != ERROR_SUCCESS) return error;
    if (refuseReparse && TagOf(entry.Get(), nullptr) != 0) return ERROR_REPARSE_TAG_INVALID;
    return RenameInto(entry.Get(), folder, folderPath, to, replace);
}

// Both paths must lie in the same folder: the folder is taken from the source, and only the last
// part of the destination is used.
void Move(const std::wstring& from, const std::wstring& to, bool replace) {
    const std::wstring parent = ParentPath(from);
    UniqueFile folder = OpenFolderAt(parent);
    const DWORD error = folder ? MoveIn(folder.Get(), parent, FileName(from), FileName(to), replace)
                               : static_cast<DWORD>(GetLastError());
    if (error != ERROR_SUCCESS) Fail(L"moving", from, static_cast<long>(error));
}

// Copies the file called name in one folder to a new file renamed over name in another; a link is refused on the
// handle it would be read through.
void CopyIn(HANDLE fromFolder, HANDLE toFolder, const std::wstring& toPath, const std::wstring& name,
            const std::wstring& toName, bool replace) {
    static LONG serial = 0;
    UniqueFile source;
    DWORD error = OpenRelative(fromFolder, name, GENERIC_READ, FILE_OPEN, FILE_SEQUENTIAL_ONLY, &source);
    DWORD attributes = 0;
    if (error == ERROR_SUCCESS && TagOf(source.Get(), &attributes) != 0) error = ERROR_CANT_ACCESS_FILE;
    FILE_BASIC_INFO times{};
    const bool haveTimes =
        error == ERROR_SUCCESS && GetFileInformationByHandleEx(source.Get(), FileBasicInfo, &times, sizeof(times));
    UniqueFile fresh;
    if (error == ERROR_SUCCESS) {
        error =
            OpenRelative(toFolder, FormatString(L"%s.%lx.corvane-new", toName.c_str(), InterlockedIncrement(&serial)),
                         GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &fresh);
    }
    if (error != ERROR_SUCCESS) {
        Fail(L"copying", name, static_cast<long>(error));
        return;
    }
    static std::vector<BYTE> buffer(256u << 10);
    for (;;) {
        DWORD read = 0, written = 0;
        if (!ReadFile(source.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            error = GetLastError();
            break;
        }
        if (read == 0) break;
        if (!WriteFile(fresh.Get(), buffer.data(), read, &written, nullptr) || written != read) {
            error = GetLastError();
            break;
        }
    }
    if (error == ERROR_SUCCESS && haveTimes) {
        times.ChangeTime.QuadPart = 0;
        times.FileAttributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (times.FileAttributes == 0) times.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(fresh.Get(), FileBasicInfo, &times, sizeof(times));
    }
    if (error == ERROR_SUCCESS) error = RenameInto(fresh.Get(), toFolder, toPath, toName, replace);
    if (error != ERROR_SUCCESS) {
        DeleteHandle(fresh.Get());
        Fail(L"copying", name, static_cast<long>(error));
    }
}

// Writes the bytes to a new file renamed over the path.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const std::wstring parent = ParentPath(path);
    UniqueFile folder = OpenFolderAt(parent);
    UniqueFile fresh;
    DWORD error = folder ? OpenRelative(folder.Get(), FileName(path) + L".corvane-new",
                                        GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                                        FILE_NON_DIRECTORY_FILE, &fresh)
                         : static_cast<DWORD>(GetLastError());
    DWORD written = 0;
    if (error == ERROR_SUCCESS &&
        !WriteFile(fresh.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS) error = RenameInto(fresh.Get(), folder.Get(), parent, FileName(path), true);
    if (error != ERROR_SUCCESS) {
        if (fresh) DeleteHandle(fresh.Get());
        Fail(L"writing", path, static_cast<long>(error));
    }
}

// Removes the entry called name as itself when it is a link (its reparse data read on the same handle first, as
// deactivation must know the link is its own) or, with anyKind, whatever it is.
void RemoveIn(HANDLE folder, const std::wstring& name, bool anyKind) {
    UniqueFile entry;
    DWORD error = OpenRelative(folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &entry);
    if (IsAbsent(error)) return;
    if (error == ERROR_SUCCESS) {
        const DWORD tag = TagOf(entry.Get(), nullptr);
        if (tag != IO_REPARSE_TAG_SYMLINK && tag != IO_REPARSE_TAG_MOUNT_POINT) {
            if (!anyKind) return;
        } else {
            std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
            DWORD returned = 0;
            DeviceIoControl(entry.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                            static_cast<DWORD>(data.size()), &returned, nullptr);
        }
        error = DeleteHandle(entry.Get());
    }
    if (error != ERROR_SUCCESS) Fail(L"removing", name, static_cast<long>(error));
}

// Gives an empty string when the value is absent, of another type or too long for the buffer;
// callers cannot tell these from an empty value.
std::wstring ReadString(HKEY key, const wchar_t* name) {
    wchar_t text[1024];
    // One character is held back for the terminator, because registry strings may be stored
    // without one. Of the 2048 bytes 2046 are offered, so at most 1023 characters come back and
    // the index below stays within the array.
    DWORD bytes = sizeof(text) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::wstring();
    }
    // An unterminated "abc" reports 6 bytes, and the terminator goes to index 3.
    text[bytes / sizeof(wchar_t)] = L'\0';
    return text;
}

// Cuts off nine characters by length without comparing them, so the path must begin with
// "Software\". "Software\A\B" becomes "A\B", ready for use below one of the open Software keys.
std::wstring BelowSoftware(const std::wstring& path) { return path.substr(std::wstring(L"Software\\").size()); }

Context OpenContext(const Catalogue& catalogue) {
    Context context;
    context.machine32 = Open(HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_32KEY, false);
    context.machine64 = Open(HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_64KEY, false);
    context.user32 = Open(HKEY_CURRENT_USER, L"Software", KEY_WOW64_32KEY, false);
    context.user64 = Open(HKEY_CURRENT_USER, L"Software", KEY_WOW64_64KEY, false);
    // The store sits in the 64-bit view for 32-bit simulators too, so the records are in one place
    // and do not depend on which view a simulator uses.
    context.store = Open(context.machine64.Get(), BelowSoftware(kSimulatorStoreKeyPath), KEY_WOW64_64KEY, true);
    for (const auto& simulator : catalogue) {
        UniqueRegistryKey stored = Open(context.store.Get(), simulator->Title, KEY_WOW64_64KEY, false);
        // Pushed even when the simulator has no store key, or the later indexes would no longer
        // match the catalogue.
        context.installed.push_back(stored ? ReadString(stored.Get(), L"InstallLocation") : std::wstring());
        if (simulator->Title == kTarget) {
            context.target = simulator.get();
            // The target's own folder was pushed just above, so its index is the size less one.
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

// Writes a folder as the simulator's location in the machine and the user key. Disable passes the
// target's folder; Restore passes the simulator's own when there is no saved copy to put back.
void SetLocation(const Context& context, const GenericSimulator& simulator, const std::wstring& folder) {
    const std::wstring value = WithSeparator(folder);
    const REGSAM view = View(simulator.Is32Bit());
    const std::wstring path = BelowSoftware(simulator.RegistryKeyPath);
    const bool prepar3d = dynamic_cast<const Prepar3D*>(&simulator) != nullptr;
    std::vector<std::wstring> machineKeys = {path};
    // These versions keep the machine value in three keys: for a path "A" they are "A", "A
    // Content" and "A Scenery". The user value goes into the first path alone.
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
            // A language that is present and not zero is kept; the default is written only when
            // the value is missing or 0.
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

// Any root other than HKEY_LOCAL_MACHINE is taken as the current user's.
HKEY SoftwareOf(const Context& context, HKEY root, bool view32) {
    if (root == HKEY_LOCAL_MACHINE) return view32 ? context.machine32.Get() : context.machine64.Get();
    return view32 ? context.user32.Get() : context.user64.Get();
}

// "Software\A\B" gives "Software\A". A path without a separator gives an empty string, which ends
// the loops that climb with this function.
std::wstring ParentKey(const std::wstring& path) {
    const size_t split = path.find_last_of(L'\\');
    return split == std::wstring::npos ? std::wstring() : path.substr(0, split);
}

// What the simulator's own location keys hold before Disable changes them, saved below its store key as the
// program saves it (a complete copy from before is kept).
void SaveLocation(const Context& context, const GenericSimulator& simulator) {
    UniqueRegistryKey stored = Open(context.store.Get(), simulator.Title, KEY_WOW64_64KEY, true);
    if (!stored) return;
    if (UniqueRegistryKey old = Open(stored.Get(), kSavedLocationKey, KEY_WOW64_64KEY, false)) {
        DWORD complete = 0, bytes = sizeof(complete);
        // A complete copy must survive a second activation: by then the live keys already hold the
        // target's folder, and saving them again would lose the original values.
        if (RegQueryValueExW(old.Get(), L"Complete", nullptr, nullptr, reinterpret_cast<BYTE*>(&complete), &bytes) ==
                ERROR_SUCCESS &&
            complete == 1) {
            return;
        }
        // Closed before the deletion, since a deleted key is not finally removed while a handle to
        // it is open. What goes here is a copy that was interrupted, and it is taken afresh.
        old.Reset();
        RegDeleteTreeW(stored.Get(), kSavedLocationKey);
    }
    UniqueRegistryKey saved = Open(stored.Get(), kSavedLocationKey, KEY_WOW64_64KEY, true);
    if (!saved) return;
    const bool view32 = simulator.Is32Bit();
    const std::vector<LocationKey> keys = simulator.LocationKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        const LocationKey& key = keys[i];
        // Each location key gets a subkey named by its position: "0", "1" and so on.
        UniqueRegistryKey entry = Open(saved.Get(), std::to_wstring(i), KEY_WOW64_64KEY, true);
        if (!entry) return;
        const HKEY software = SoftwareOf(context, key.Root, view32);
        SetString(entry.Get(), L"Root", key.Root == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER");
        SetString(entry.Get(), L"Path", key.Path);
        // Stored because RestoreLocation works from the saved entry alone and has to open the key
        // in the same view.
        SetDword(entry.Get(), L"View", view32 ? 32 : 64);
        UniqueRegistryKey own = Open(software, BelowSoftware(key.Path), View(view32), false);
        std::wstring created;
        if (!own) {
            // Climbs from the key until a parent exists, remembering the highest missing one. For
            // "Software\A\B\C" with only "Software\A" present, created becomes "Software\A\B\C",
            // then "Software\A\B", and the climb stops. The length test ends it at "Software"
            // itself, which BelowSoftware could not shorten.
            for (std::wstring step = key.Path; step.size() > std::wstring(L"Software").size() &&
                                               !Open(software, BelowSoftware(step), View(view32), false);
                 step = ParentKey(step)) {
                created = step;
            }
        }
        // Empty means that the key existed. RestoreLocation uses this to choose between making the
        // key again and clearing it away.
        SetString(entry.Get(), L"Created", created);
        // Values found are copied with their type and data under Values. Those not found leave
        // just their name under Absent, so that restoring can delete what was added in the
        // meantime.
        UniqueRegistryKey values = Open(entry.Get(), L"Values", KEY_WOW64_64KEY, true);
        UniqueRegistryKey absent = Open(entry.Get(), L"Absent", KEY_WOW64_64KEY, true);
        for (const std::wstring& name : key.Values) {
            BYTE data[4096];
            DWORD type = 0, size = sizeof(data);
            if (own && RegQueryValueExW(own.Get(), name.c_str(), nullptr, &type, data, &size) == ERROR_SUCCESS) {
                RegSetValueExW(values.Get(), name.c_str(), 0, type, data, size);
            } else {
                RegSetValueExW(absent.Get(), name.c_str(), 0, REG_NONE, nullptr, 0);
            }
        }
    }
    // Written last, so a copy cut short at any earlier point lacks the mark and is not mistaken
    // for a full one.
    SetDword(saved.Get(), L"Complete", 1);
}

// Puts back what SaveLocation saved and removes the copy; false when there is none.
bool RestoreLocation(const Context& context, const GenericSimulator& simulator) {
    UniqueRegistryKey stored = Open(context.store.Get(), simulator.Title, KEY_WOW64_64KEY, false);
    UniqueRegistryKey saved =
        stored ? Open(stored.Get(), kSavedLocationKey, KEY_WOW64_64KEY, false) : UniqueRegistryKey();
    if (!saved) return false;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        // Reads the numbered subkeys until the enumeration reports an error. Complete is a value
        // and does not turn up here. Nothing below saved is changed during the loop, so the
        // indexes stay steady.
        if (RegEnumKeyExW(saved.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        UniqueRegistryKey entry = Open(saved.Get(), name, KEY_WOW64_64KEY, false);
        if (!entry) continue;
        const HKEY root =
            ReadString(entry.Get(), L"Root") == L"HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        const std::wstring path = ReadString(entry.Get(), L"Path");
        DWORD view = 0, bytes = sizeof(view);
        RegQueryValueExW(entry.Get(), L"View", nullptr, nullptr, reinterpret_cast<BYTE*>(&view), &bytes);
        const bool view32 = view == 32;
        const std::wstring created = ReadString(entry.Get(), L"Created");
        const HKEY software = SoftwareOf(context, root, view32);
        // A key that existed before is made again if it has gone since. One that did not exist is
        // merely opened, and if it is missing now there is nothing to undo.
        UniqueRegistryKey own = Open(software, BelowSoftware(path), View(view32), created.empty());
        if (!own) continue;
        UniqueRegistryKey values = Open(entry.Get(), L"Values", KEY_WOW64_64KEY, false);
        UniqueRegistryKey absent = Open(entry.Get(), L"Absent", KEY_WOW64_64KEY, false);
        for (DWORD v = 0; values; ++v) {
            wchar_t valueName[256];
            BYTE data[4096];
            DWORD nameLength = 256, type = 0, size = sizeof(data);
            if (RegEnumValueW(values.Get(), v, valueName, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
                break;
            RegSetValueExW(own.Get(), valueName, 0, type, data, size);
        }
        for (DWORD v = 0; absent; ++v) {
            wchar_t valueName[256];
            DWORD nameLength = 256;
            if (RegEnumValueW(absent.Get(), v, valueName, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            // These values did not exist before the location was changed.
            RegDeleteValueW(own.Get(), valueName);
        }
        // The handle must be closed before the loop below can delete this key for good.
        own.Reset();
        // Keys that were not there go again while nothing else is in them.
        for (std::wstring step = path; !created.empty() && step.size() >= created.size(); step = ParentKey(step)) {
            // With path "Software\A\B\C" and created "Software\A\B", this tries C and then B and
            // stops above them. Each step is a leading part of path, so comparing lengths is
            // enough to find the end. The first key that still holds a value or subkey ends the
            // climb, since its parents are not empty either.
            UniqueRegistryKey key = Open(software, BelowSoftware(step), View(view32), false);
            DWORD subKeys = 0, valueCount = 0;
            if (!key ||
                RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, nullptr,
                                 nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                subKeys != 0 || valueCount != 0) {
                break;
            }
            key.Reset();
            RegDeleteKeyExW(software, BelowSoftware(step).c_str(), View(view32), 0);
        }
    }
    saved.Reset();
    // With the copy gone, the next activation saves the values anew instead of keeping this old
    // set.
    RegDeleteTreeW(stored.Get(), kSavedLocationKey);
    return true;
}

// One snapshot for all simulators; then each folder and its backup must be movable onto itself.
void InUseChecks(const Catalogue& catalogue, const GenericSimulator* passOver) {
    UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) Fail(L"process snapshot", L"", static_cast<long>(GetLastError()));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        for (const auto& simulator : catalogue) {
            // Compares the file name alone, without regard to case, so a process of that name
            // started from any folder counts.
            if (simulator.get() != passOver && _wcsicmp(entry.szExeFile, simulator->ExecutableName.c_str()) == 0) {
                Fail(L"in use:", simulator->Title, 0);
            }
        }
    }
    for (const auto& simulator : catalogue) {
        if (simulator.get() == passOver) continue;
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = simulator->GetFolder(kind);
            // Each must be movable onto itself: one handle of their folder for both.
            const std::wstring parent = ParentPath(folder);
            UniqueFile parentFolder = OpenFolderAt(parent);
            if (!parentFolder) continue;
            for (const std::wstring& name : {FileName(folder), FileName(BackupPathFor(folder))}) {
                // The rename changes nothing, yet it fails when another program holds the entry in
                // a way that forbids renaming. Replace is set because the name is naturally taken,
                // by the entry itself. Usually one of the two names is missing, which is not an
                // error.
                const DWORD error = MoveIn(parentFolder.Get(), parent, name, name, true);
                if (error != ERROR_SUCCESS && !IsAbsent(error)) Fail(L"in use:", name, static_cast<long>(error));
            }
        }
    }
}

// The rotation with no `backup1` left: one listing of the root, then `backup` moves up one.
void Rotate(const std::wstring& root) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileExW(JoinPath(root, L"backup*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    bool current = false;
    do {
        // The pattern also finds names such as "backup1", so the exact name is checked before
        // anything is moved.
        if (_wcsicmp(found.cFileName, L"backup") == 0) current = true;
    } while (FindNextFileW(find.Get(), &found));
    // Without replace, the move fails and is reported if "backup1" is still there, leaving both
    // folders as they were.
    if (current) Move(JoinPath(root, L"backup"), JoinPath(root, L"backup1"), false);
}

// Makes one level only, so the parent has to exist; a folder that is already there is fine.
void EnsureFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail(L"creating", path, static_cast<long>(GetLastError()));
    }
}

// Copies the files that match each kind's patterns to backup\title\folder key\name. The backup
// folder itself must exist already.
void Backup(const GenericSimulator& simulator, const std::wstring& backup) {
    const std::wstring titled = JoinPath(backup, simulator.Title);
    bool titledMade = false;
    for (const auto& [kind, patterns] : simulator.BackupPatterns) {
        const std::wstring folder = simulator.GetFolder(kind);
        if (GetFileAttributesW(folder.c_str()) == kMissing) continue;
        const std::wstring destination = JoinPath(titled, GenericSimulator::GetFolderKey(kind));
        bool made = false;
        UniqueFile from = OpenPlainFolderAt(folder), to;
        for (const std::wstring& pattern : patterns) {
            WIN32_FIND_DATAW found;
            UniqueFindHandle find(FindFirstFileExW(JoinPath(folder, pattern).c_str(), FindExInfoBasic, &found,
                                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
            // Folders are made on the first match, so a simulator or kind without matching files
            // leaves no empty folder in the backup.
            if (!find) continue;
            // Folders made here, in a fresh backup, cannot be anyone's link.
            if (!titledMade) EnsureFolder(titled), titledMade = true;
            // The titled folder has to come first, as each call makes a single level. The
            // destination is opened once, after it is made, and serves all patterns of this kind.
            if (!made) EnsureFolder(destination), made = true, to = OpenPlainFolderAt(destination);
            do {
                CopyIn(from.Get(), to.Get(), destination, found.cFileName, found.cFileName, false);
            } while (FindNextFileW(find.Get(), &found));
        }
    }
}

// The launch documents are read whole (the program parses them; the machine's are sound, so nothing is written).
void ReadFileBytes(const std::wstring& path) {
    // Sharing for reading alone makes the open fail, with a report, while another program has the
    // file open for writing.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        Fail(L"reading", path, static_cast<long>(GetLastError()));
        return;
    }
    char buffer[65536];
    DWORD read = 0;
    // The bytes are thrown away; only the reading matters. The end of the file and a read error
    // both end the loop.
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    }
}

// Decides whether the configuration links apply; activation and deactivation ask the same
// question, so they agree on which links to make and remove.
bool Qualifies(const Context& context, const Prepar3D& simulator) {
    if (simulator.TypeId > 3) return true;
    if (simulator.TypeId != 3) return false;
    UniqueRegistryKey stored = Open(context.store.Get(), simulator.Title, KEY_WOW64_64KEY, false);
    const std::wstring version = stored ? ReadString(stored.Get(), L"Version") : std::wstring();
    const size_t last = version.find_last_of(L'.');
    // The version must have exactly four parts and a last part of at least 12942: "3.0.0.12942"
    // passes, while "3.0.0.12941" and "3.0.12942" do not. An empty version has no dots and fails
    // the first test, so the second is not evaluated.
    return std::count(version.begin(), version.end(), L'.') == 3 && _wtoi(version.c_str() + last + 1) >= 12942;
}

void ActivateTarget(const Context& context, const BaselineResources& resources) {
    const auto& target = static_cast<const Prepar3D&>(*context.target);
    // The target's location is neither changed nor saved.
    const std::wstring folder = context.installed[context.targetIndex];
    const std::wstring fsx = JoinPath(folder, L"fsx.exe");
    UniqueFile installFolder = OpenFolderAt(folder);
    RecordMade(context, target, fsx, L"copy");
    // The rename replaces a link of the program's own at the name as a link.
    CopyIn(installFolder.Get(), installFolder.Get(), folder, target.ExecutableName, L"fsx.exe", true);
    if (UniqueResourceUpdate update{BeginUpdateResourceW(fsx.c_str(), FALSE)}) {
        if (UpdateResourceW(update.Get(), RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                            const_cast<void*>(resources.version), resources.versionSize) &&
            !EndUpdateResourceW(update.Release(), FALSE)) {
            Fail(L"patching", fsx, static_cast<long>(GetLastError()));
        }
    }
    // The copy's bytes as made, so that a file put over it later is told from it.
    RecordMade(context, target, fsx, L"copy " + FileFingerprint(fsx));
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
            RemoveIn(installFolder.Get(), name, false);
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
    // The copy comes before the deletion: if it fails, the source entry is still whole and the
    // caller is told false.
    LSTATUS status = RegCopyTreeW(entry.Get(), nullptr, destination.Get());
    if (status != ERROR_SUCCESS) {
        Fail(L"copying key", name, status);
        return false;
    }
    if (setLastModified != nullptr) {
        SYSTEMTIME time;
        FileTimeToSystemTime(written, &time);
        // The time is in UTC, largest unit first, with zeros in front (month 3 becomes "03"), so
        // comparing two such texts as strings orders them by time. RestoreEntries relies on that.
        SetString(destination.Get(), kLastModified,
                  FormatString(L"%04i-%02i-%02i %02i:%02i:%02i", time.wYear, time.wMonth, time.wDay, time.wHour,
                               time.wMinute, time.wSecond));
    }
    if (deleteLastModified) RegDeleteValueW(destination.Get(), kLastModified);
    // The source has to be closed before it is deleted by name below its parent.
    entry.Reset();
    status = RegDeleteTreeW(from, name.c_str());
    // By now the entry exists at its destination, so a failed deletion is reported but the move
    // still counts as done.
    if (status != ERROR_SUCCESS) Fail(L"deleting key", name, status);
    return true;
}

// One is the other or a folder above it, up to a separator; a drive root only itself.
bool MatchesByPrefix(std::wstring location, std::wstring folder) {
    while (!location.empty() && location.back() == L'\\') location.pop_back();
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    if (location.empty() || folder.empty()) return false;
    if (location.size() == 2 && location[1] == L':') return _wcsicmp(location.c_str(), folder.c_str()) == 0;
    const size_t n = std::min(location.size(), folder.size());
    const std::wstring& longer = location.size() > folder.size() ? location : folder;
    return _wcsnicmp(location.c_str(), folder.c_str(), n) == 0 && (longer.size() == n || longer[n] == L'\\');
}

// One pass over each view's entries for all disabled simulators: the first in catalogue order that owns an entry
// takes it, as when each took its turn.
void BackUpEntries(const Catalogue& catalogue, const Context& context) {
    for (bool view32 : {true, false}) {
        // One store key for each simulator, opened when its first entry turns up and kept for the
        // rest of this view, so a simulator without entries gets no empty key.
        std::vector<UniqueRegistryKey> stores(catalogue.size());
        UniqueFile installShield = OpenFolderAt(context.installShield);
        UniqueRegistryKey uninstall = Open(view32 ? context.machine32.Get() : context.machine64.Get(),
                                           BelowSoftware(kUninstall), View(view32), false);
        if (!uninstall) continue;
        // The names are collected first because moving an entry deletes it from the enumerated
        // key, which would shift the indexes and skip entries.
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
            // Entries of these two publishers stay listed even where their location would match a
            // simulator.
            if (publisher == L"Microsoft Game Studios" || publisher == L"Lockheed Martin") continue;
            const std::wstring location = ReadString(entry.Get(), L"InstallLocation");
            size_t owner = catalogue.size();
            for (size_t s = 0; s < catalogue.size() && owner == catalogue.size(); ++s) {
                // The target's own add-ons are not moved. The loop ends at the first match, so an
                // entry has at most one owner.
                if (catalogue[s].get() != context.target && MatchesByPrefix(location, context.installed[s])) owner = s;
            }
            if (owner == catalogue.size()) continue;
            FILETIME written;
            // Read before the move, since the copy gets a write time of its own. MoveEntry stores
            // this one as text beside the entry.
            RegQueryInfoKeyW(entry.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, &written);
            if (!stores[owner]) {
                stores[owner] =
                    Open(context.store.Get(), catalogue[owner]->Title + (view32 ? L"\\Uninstall32" : L"\\Uninstall64"),
                         KEY_WOW64_64KEY, true);
            }
            if (!MoveEntry(std::move(entry), uninstall.Get(), entryName, stores[owner].Get(), KEY_WOW64_64KEY,
                           kLastModified, &written, false)) {
                // A product whose entry could not be copied keeps its folder too, so the two stay
                // together.
                continue;
            }
            if (!installShield) continue;
            const std::wstring backup = BackupPathFor(JoinPath(context.installShield, entryName));
            // The entry's name is also the name of its folder here. Neither an existing backup nor
            // a link is touched by this first attempt.
            DWORD error = MoveIn(installShield.Get(), context.installShield, entryName, FileName(backup), false, true);
            if (IsAbsent(error) || error == ERROR_REPARSE_TAG_INVALID) continue;
            if (error != ERROR_SUCCESS) {
                // Any other error is answered by removing the backup of that name with its
                // contents and trying the move once more.
                Win32FileSystem().RemoveTree(backup);
                error = MoveIn(installShield.Get(), context.installShield, entryName, FileName(backup), false, true);
                if (error != ERROR_SUCCESS) Fail(L"moving", entryName, static_cast<long>(error));
            }
        }
    }
}

void Disable(const GenericSimulator& simulator, size_t index, const Context& context,
             const BaselineResources& resources) {
    const GenericSimulator& target = *context.target;
    // Must come before SetLocation, which overwrites the values being saved.
    SaveLocation(context, simulator);
    SetLocation(context, simulator, context.installed[context.targetIndex]);
    for (FolderKind kind : simulator.FolderKinds) {
        const std::wstring folder = simulator.GetFolder(kind);
        const std::wstring parent = ParentPath(folder);
        UniqueFile parentFolder = OpenFolderAt(parent);
        if (parentFolder) {
            // Fails when the backup is there already or the folder is in use: both leave the folder as it is.
            const DWORD error =
                MoveIn(parentFolder.Get(), parent, FileName(folder), FileName(BackupPathFor(folder)), false, true);
            // Leaving the folder in place also means no link for it, because its name is still
            // taken. A missing folder is no obstacle: the name is free and the link is made all
            // the same.
            if (error != ERROR_SUCCESS && !IsAbsent(error)) continue;
        }
        const std::wstring targetFolder = target.GetFolder(kind);
        // The target's folder is made first if it is missing, so that the link leads to something.
        if (GetFileAttributesW(targetFolder.c_str()) == kMissing) Win32FileSystem().CreateFolders(targetFolder);
        RecordMade(context, simulator, folder, L"link " + targetFolder);
        if (!CreateSymbolicLinkW(folder.c_str(), targetFolder.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
            Fail(L"linking", folder, static_cast<long>(GetLastError()));
        }
    }
    const std::wstring executable = JoinPath(context.installed[index], simulator.ExecutableName);
    UniqueFile installFolder = OpenFolderAt(context.installed[index]);
    // The placeholder is written only after the real executable has been moved aside. On a second
    // activation the backup name is already taken, the move fails, and neither the waiting
    // executable nor the placeholder is overwritten.
    if (installFolder && MoveIn(installFolder.Get(), context.installed[index], simulator.ExecutableName,
                                FileName(BackupPathFor(executable)), false) == ERROR_SUCCESS) {
        WriteFileBytes(executable, resources.placeholder);
    }
}

// Returns one simulator's stored entries to one view of the uninstall key. The flag is only ever
// set here, so the caller can collect it over all simulators and both views.
void RestoreEntries(const GenericSimulator& simulator, const Context& context, bool view32, bool* bareParent) {
    UniqueRegistryKey store = Open(
        context.store.Get(), simulator.Title + (view32 ? L"\\Uninstall32" : L"\\Uninstall64"), KEY_WOW64_64KEY, false);
    if (!store) return;
    UniqueRegistryKey uninstall =
        Open(view32 ? context.machine32.Get() : context.machine64.Get(), BelowSoftware(kUninstall), View(view32), true);
    UniqueFile installShield = OpenFolderAt(context.installShield);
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
            // An entry of the same name is live again, so the product was probably installed anew.
            // The newer one wins and a tie goes to the live one: stored 07:00:00 against live
            // 06:59:59 is restored, against live 07:00:00 it stays in the store.
            if (ReadString(entry.Get(), kLastModified) <= current) continue;
        }
        const std::wstring backup = BackupPathFor(JoinPath(context.installShield, entryName));
        // A missing product folder parent is treated like a missing backup. Whatever happens to
        // the folder, the registry entry below is still put back.
        const DWORD error =
            installShield ? MoveIn(installShield.Get(), context.installShield, FileName(backup), entryName, false, true)
                          : ERROR_PATH_NOT_FOUND;
        if (IsAbsent(error)) {
            *bareParent = true;
        } else if (error != ERROR_SUCCESS && error != ERROR_REPARSE_TAG_INVALID) {
            Fail(L"moving", backup, static_cast<long>(error));
        }
        // An older live entry is emptied first inside MoveEntry, and the stored time stamp is
        // removed from the restored one.
        MoveEntry(std::move(entry), store.Get(), entryName, uninstall.Get(), View(view32), nullptr, nullptr, true);
    }
}

void Restore(const GenericSimulator& simulator, size_t index, const Context& context, bool* bareParent) {
    // Without a saved copy, the simulator's own installed folder is written as its location
    // instead.
    if (!RestoreLocation(context, simulator)) SetLocation(context, simulator, context.installed[index]);
    for (FolderKind kind : simulator.FolderKinds) {
        const std::wstring folder = simulator.GetFolder(kind);
        const std::wstring parent = ParentPath(folder);
        UniqueFile parentFolder = OpenFolderAt(parent);
        if (!parentFolder) continue;
        // The link has to go before the backup can take its name. A real folder at this name
        // stays, and the move below then fails without replacing it.
        RemoveIn(parentFolder.Get(), FileName(folder), false);
        const DWORD error =
            MoveIn(parentFolder.Get(), parent, FileName(BackupPathFor(folder)), FileName(folder), false);
        if (error != ERROR_SUCCESS && !IsAbsent(error)) Fail(L"moving back", folder, static_cast<long>(error));
    }
    const std::wstring executable = JoinPath(context.installed[index], simulator.ExecutableName);
    // Only the placeholder gives way to the executable waiting beside it: its bytes are read to tell.
    ReadFileBytes(executable);
    if (UniqueFile installFolder = OpenFolderAt(context.installed[index])) {
        const DWORD error = MoveIn(installFolder.Get(), context.installed[index], FileName(BackupPathFor(executable)),
                                   simulator.ExecutableName, true);
        if (error != ERROR_SUCCESS && !IsAbsent(error)) Fail(L"moving back", executable, static_cast<long>(error));
    }
    RestoreEntries(simulator, context, true, bareParent);
    RestoreEntries(simulator, context, false, bareParent);
}

void Deactivate(const Prepar3D& simulator, size_t index, const Context& context) {
    UniqueFile installFolder = OpenFolderAt(context.installed[index]);
    if (!installFolder) return;
    // This is a copied file, not a link, so it takes anyKind to remove it; the configuration links
    // below are removed only if they are links.
    RemoveIn(installFolder.Get(), L"fsx.exe", true);
    if (!Qualifies(context, simulator)) return;
    for (const auto& [kinds, names] : simulator.ConfigFileLinks) {
        for (const std::wstring& name : names) RemoveIn(installFolder.Get(), name, false);
    }
}

// Called as the last step of both runs, so the recorded state changes after the work has been
// attempted.
void RecordState(const Context& context, bool active) {
    UniqueRegistryKey settings = Open(context.machine64.Get(), L"Tarnwick\\Corvane", KEY_WOW64_64KEY, true);
    if (!settings) return;
    SetDword(settings.Get(), L"TargetActive", active ? 1 : 0);
    SetString(settings.Get(), L"TargetTitle", kTarget);
    // Tells the shell to refresh what it shows, without waiting for it to finish.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

}  // namespace

BaselineResources LoadBaselineResources() {
    BaselineResources resources;
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PLACEHOLDER), RT_RCDATA);
    // The bytes are copied by size because they need not end in, or be free of, zero bytes.
    resources.placeholder.assign(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                                 SizeofResource(nullptr, found));
    HRSRC version = FindResourceW(nullptr, MAKEINTRESOURCEW(IDV_FSX_VERSION), RT_VERSION);
    // Points into the loaded module and is not a copy: it needs no freeing and stays valid while
    // the module is loaded.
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
    // Moves the previous backup out of the way first, so the new one starts in an empty folder.
    Rotate(root);
    const std::wstring backup = JoinPath(root, L"backup");
    Win32FileSystem().CreateFolders(backup);
    for (size_t s = 0; s < catalogue.size(); ++s) {
        // All copies are taken before anything is redirected. After Disable, a simulator's folder
        // would be a link and the backup would hold the target's files.
        if (!context.installed[s].empty()) Backup(*catalogue[s], backup);
    }
    ActivateTarget(context, resources);
    for (size_t s = 0; s < catalogue.size(); ++s) {
        if (catalogue[s].get() != context.target) Disable(*catalogue[s], s, context, resources);
    }
    // Runs once for all simulators after the loop, since a single pass assigns each uninstall
    // entry to its first owner.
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
        // The record is emptied after the undoing, so a run that stops earlier still has it.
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
        // A search that could not start says nothing about the contents, so it does not count as
        // empty.
        if (find && empty) {
            // The search keeps the folder open, so it is closed before the folder is removed.
            // Should something have been added since the search, the deletion fails and the folder
            // stays.
            find.Reset();
            if (UniqueFile parent = OpenFolderAt(ParentPath(context.installShield))) {
                RemoveIn(parent.Get(), FileName(context.installShield), true);
            }
        }
    }
    RecordState(context, false);
}

}  // namespace corvane::bench
