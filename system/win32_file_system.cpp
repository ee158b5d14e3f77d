#include "system/file_system.h"

#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "system/open_relative.h"
#include "system/path_names.h"

namespace corvane {

namespace {

// Hands each entry a pattern matches to the visitor, in the order the system gives them, until it answers false;
// ERROR_SUCCESS at the end of the list or when the visitor stopped, otherwise the error that ended the listing.
template <typename Visit>
DWORD ForEachFound(const std::wstring& pattern, Visit visit) {
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
    if (!find) return GetLastError();
    do {
        if (!visit(static_cast<const WIN32_FIND_DATAW&>(data))) return ERROR_SUCCESS;
    } while (FindNextFileW(find.Get(), &data));
    const DWORD endError = GetLastError();
    return endError == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : endError;
}

// Attributes of the path itself (a link is not followed); INVALID_FILE_ATTRIBUTES with the error on failure.
DWORD OwnAttributes(const std::wstring& path, DWORD* error) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    *error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    return attributes;
}

// Attributes of what the path finally names, links followed.
DWORD TargetAttributes(const std::wstring& path, DWORD* error) {
    DWORD attributes = OwnAttributes(path, error);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attributes;
    UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        *error = GetLastError();
        return INVALID_FILE_ATTRIBUTES;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.Get(), &info)) {
        *error = GetLastError();
        return INVALID_FILE_ATTRIBUTES;
    }
    *error = ERROR_SUCCESS;
    return info.dwFileAttributes;
}

// The reparse tag of the entry at the path itself, or 0 for an entry that is no reparse point.
DWORD OwnReparseTag(const std::wstring& path, DWORD attributes, DWORD* error) {
    *error = ERROR_SUCCESS;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
    UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        *error = GetLastError();
        return 0;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &info, sizeof(info))) {
        *error = GetLastError();
        return 0;
    }
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

// The print name of a symbolic link's or junction's reparse data: the target as the link's maker wrote it.
// Both layouts start with the tag, the data length and the offsets and lengths of two names; a symbolic link has
// flags before its names.
DWORD ParseLinkData(const BYTE* data, DWORD size, std::wstring* target) {
    if (size < 16) return ERROR_INVALID_REPARSE_DATA;
    DWORD tag = 0;
    memcpy(&tag, data, sizeof(tag));
    if (!IsLinkReparseTag(tag)) return ERROR_NOT_A_REPARSE_POINT;
    auto word = [&](size_t at) { return static_cast<size_t>(data[at] | (data[at + 1] << 8)); };
    const size_t names = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    const size_t offset = names + word(12);
    const size_t length = word(14);
    if (offset + length > size || length % sizeof(wchar_t) != 0) return ERROR_INVALID_REPARSE_DATA;
    target->resize(length / sizeof(wchar_t));
    if (length > 0) memcpy(target->data(), data + offset, length);
    return ERROR_SUCCESS;
}

// --- Acting through handles -------------------------------------------------------------------------------------
// Every entry the program removes, moves or writes is opened without following a reparse point at its name, relative
// to a handle of the folder that holds it, and is then looked at and acted on through that handle alone: swapping a
// folder for a junction between two of our calls changes nothing that we touch.

SwapHook& Hook() {
    static SwapHook hook;
    return hook;
}

void AtSwapPoint(const std::wstring& folder, const std::wstring& name) {
    if (Hook()) Hook()(folder, name);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// The headers give these only to programs that target later Windows releases than this one does.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// A folder the path names, links followed: the folders above an entry are the caller's to choose.
DWORD OpenFolder(const std::wstring& path, UniqueFile* folder) {
    folder->Reset(CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder->IsValid() ? ERROR_SUCCESS : GetLastError();
}

// An existing entry to remove, move or read; folders are opened to be listed too.
DWORD OpenExisting(HANDLE folder, const std::wstring& name, ACCESS_MASK access, UniqueFile* entry) {
    DWORD error = OpenRelative(folder, name, access | FILE_LIST_DIRECTORY, FILE_OPEN, 0, entry);
    // A file may refuse its data to us and still let itself be removed.
    if (error == ERROR_ACCESS_DENIED) error = OpenRelative(folder, name, access, FILE_OPEN, 0, entry);
    return error;
}

// What an entry is, as its handle tells: its attributes and reparse tag.
struct EntryAttributes {
    DWORD attributes = 0;
    DWORD tag = 0;  // 0 for an entry that is no reparse point
    bool Folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool Reparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// What the entry the handle holds is: read on the handle, never on a path.
DWORD Examine(HANDLE entry, EntryAttributes* kind) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof(info))) return GetLastError();
    kind->attributes = info.FileAttributes;
    kind->tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
    return ERROR_SUCCESS;
}

// One entry of a folder as its listing names it.
struct FolderChild {
    std::wstring name;
    bool reparse;
};

// The entries of the folder the handle holds, read through the handle.
DWORD ListFolder(HANDLE folder, std::vector<FolderChild>* entries) {
    entries->clear();
    std::vector<BYTE> buffer(64 * 1024);
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                          buffer.data(), static_cast<DWORD>(buffer.size()))) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
        }
        for (size_t at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries->push_back({std::move(name), (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Deletes the entry the handle holds (a link as itself); it goes when the handle closes. Where the platform lacks
// the extended form, a read-only flag is cleared through the same handle first and put back on failure.
DWORD DeleteByHandle(HANDLE entry, const EntryAttributes& kind) {
    FILE_DISPOSITION_INFO_EX extended{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(entry, kFileDispositionInfoEx, &extended, sizeof(extended))) return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
        return error;
    }
    const bool readOnly = (kind.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    FILE_BASIC_INFO basic{};
    if (readOnly) {
        if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof(basic))) return GetLastError();
        FILE_BASIC_INFO cleared = basic;
        cleared.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
        if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(entry, FileBasicInfo, &cleared, sizeof(cleared))) return GetLastError();
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof(plain))) return ERROR_SUCCESS;
    error = GetLastError();
    if (readOnly) SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
    return error;
}

// The full NT name of the folder the handle holds, as it stands now: its path on its volume, read on the handle, under
// the drive the caller named (a drive letter is the system's, not a user's to change); the system's own lookup,
// much slower, for a share.
DWORD FolderNtPath(HANDLE folder, const std::wstring& drivePath, std::wstring* path) {
    if (drivePath.size() >= 2 && drivePath[1] == L':') {
        std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
        if (!GetFileInformationByHandleEx(folder, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
            return GetLastError();
        }
        *path =
            L"\\??\\" + drivePath.substr(0, 2) + std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
        return ERROR_SUCCESS;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return GetLastError();
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    // "\\?\C:\..." or "\\?\UNC\server\share\...": the same names under the NT prefix.
    if (buffer.compare(0, 4, L"\\\\?\\") == 0) buffer = buffer.substr(4);
    *path = L"\\??\\" + buffer;
    return ERROR_SUCCESS;
}

// Renames the entry the handle holds to name inside the folder the other handle holds (folderPath is the path it was
// opened by); a link at the new name is replaced as itself. The name is given relative to the folder's handle; where
// the platform refuses that, as the full name of the folder its handle holds now. A platform that refused once is
// not asked again.
DWORD RenameByHandle(HANDLE entry, HANDLE folder, const std::wstring& folderPath, const std::wstring& name,
                     bool replace) {
    static std::atomic<bool> relativeRefused{false};
    auto rename = [&](HANDLE root, const std::wstring& target) -> DWORD {
        std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = replace ? TRUE : FALSE;
        info->RootDirectory = root;
        info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        memcpy(info->FileName, target.c_str(), info->FileNameLength);
        if (SetFileInformationByHandle(entry, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
            return ERROR_SUCCESS;
        }
        return GetLastError();
    };
    if (!relativeRefused) {
        const DWORD error = rename(folder, name);
        if (error != ERROR_INVALID_PARAMETER) return error;
    }
    std::wstring full;
    DWORD error = FolderNtPath(folder, folderPath, &full);
    if (error != ERROR_SUCCESS) return error;
    error = rename(nullptr, JoinPath(full, name));
    if (error == ERROR_SUCCESS) relativeRefused = true;
    return error;
}

// The folder a path's final entry lies in, opened, and that entry's name.
DWORD OpenParent(const std::wstring& path, UniqueFile* folder, std::wstring* parent, std::wstring* name) {
    *parent = ParentPath(path);
    *name = FileName(path);
    if (parent->empty() || name->empty() || *name == L"." || *name == L".." || *parent == path) {
        return ERROR_INVALID_PARAMETER;
    }
    return OpenFolder(*parent, folder);
}

// A name for a new file beside another, unlikely to be taken; create-new refuses it when it is.
std::wstring FreshName(const std::wstring& name, unsigned attempt) {
    static LONG counter = 0;
    const LONG serial = InterlockedIncrement(&counter);
    // Within the 255 characters a name may have, whatever the final name's length.
    const std::wstring start = name.substr(0, 200);
    return FormatString(L"%s.%lx-%lx-%x.corvane-new", start.c_str(), static_cast<unsigned long>(GetCurrentProcessId()),
                        static_cast<unsigned long>(serial), attempt ^ static_cast<unsigned>(GetTickCount()));
}

// Writes what produce gives into a new file beside the entry called name in the folder the handle holds (parent is the
// path it was opened by), created new so that no link or file already at that name is written through, and renames it
// over the name; the new file is removed again on any failure.
DWORD WriteThenRenameIn(HANDLE folder, const std::wstring& parent, const std::wstring& name, bool replace,
                        const std::function<DWORD(HANDLE)>& produce) {
    UniqueFile fresh;
    DWORD error = ERROR_SUCCESS;
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring freshName = FreshName(name, attempt);
        AtSwapPoint(parent, freshName);
        error = OpenRelative(folder, freshName, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE, &fresh);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        if (attempt == 16) break;
    }
    if (error != ERROR_SUCCESS) return error;
    // While it is written the new file is marked for deletion, so that a process ended part-way (a crash, a forced
    // shutdown) leaves nothing beside the path: the system deletes the file as it closes the process's handles. The
    // mark is taken off just before the rename; a platform that refuses it writes without.
    FILE_DISPOSITION_INFO pending{TRUE};
    const bool marked = SetFileInformationByHandle(fresh.Get(), FileDispositionInfo, &pending, sizeof(pending));
    error = produce(fresh.Get());
    if (error == ERROR_SUCCESS) {
        AtSwapPoint(parent, name);
        FILE_DISPOSITION_INFO kept{FALSE};
        if (marked && !SetFileInformationByHandle(fresh.Get(), FileDispositionInfo, &kept, sizeof(kept))) {
            error = GetLastError();
        }
    }
    if (error == ERROR_SUCCESS) {
        error = RenameByHandle(fresh.Get(), folder, parent, name, replace);
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    }
    if (error != ERROR_SUCCESS) {
        EntryAttributes kind;
        Examine(fresh.Get(), &kind);
        DeleteByHandle(fresh.Get(), kind);
    }
    return error;
}

// The same beside a path, in the folder that holds it.
DWORD WriteThenRename(const std::wstring& path, bool replace, const std::function<DWORD(HANDLE)>& produce) {
    UniqueFile folder;
    std::wstring parent;
    std::wstring name;
    const DWORD error = OpenParent(path, &folder, &parent, &name);
    if (error != ERROR_SUCCESS) return error;
    return WriteThenRenameIn(folder.Get(), parent, name, replace, produce);
}

DWORD WriteAll(HANDLE file, const void* data, size_t size) {
    const BYTE* at = static_cast<const BYTE*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, at, chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        at += written;
        size -= written;
    }
    return ERROR_SUCCESS;
}

// Copies what the handle holds (a file checked to be no link) into a new file renamed over the name in the folder.
DWORD CopyOpenedInto(HANDLE source, HANDLE folder, const std::wstring& folderPath, const std::wstring& name,
                     bool overwrite) {
    FILE_BASIC_INFO times{};
    const bool haveTimes = GetFileInformationByHandleEx(source, FileBasicInfo, &times, sizeof(times));
    return WriteThenRenameIn(folder, folderPath, name, overwrite, [&](HANDLE fresh) -> DWORD {
        // One buffer for every copy: the settings files come by the ten thousand.
        static thread_local std::vector<BYTE> buffer(256u << 10);
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                return GetLastError();
            }
            if (read == 0) break;
            const DWORD written = WriteAll(fresh, buffer.data(), read);
            if (written != ERROR_SUCCESS) return written;
        }
        // The copy keeps its source's times and attributes, as the system's own copy does.
        if (haveTimes) {
            FILE_BASIC_INFO kept = times;
            kept.ChangeTime.QuadPart = 0;
            kept.FileAttributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
            if (kept.FileAttributes == 0) kept.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(fresh, FileBasicInfo, &kept, sizeof(kept));
        }
        return ERROR_SUCCESS;
    });
}

// The same into the destination path's folder.
DWORD CopyOpened(HANDLE source, const std::wstring& to, bool overwrite) {
    UniqueFile folder;
    std::wstring parent;
    std::wstring name;
    const DWORD error = OpenParent(to, &folder, &parent, &name);
    if (error != ERROR_SUCCESS) return error;
    return CopyOpenedInto(source, folder.Get(), parent, name, overwrite);
}

// Opens the source called name in the folder the handle holds, as itself, and refuses it unless it is a plain file:
// what is read is checked on the handle it is read through, since a link would hand over someone else's file.
DWORD OpenCopySource(HANDLE folder, const std::wstring& folderPath, const std::wstring& name, UniqueFile* source) {
    if (name == L"." || name == L"..") return ERROR_INVALID_NAME;
    AtSwapPoint(folderPath, name);
    DWORD error = OpenRelative(folder, name, GENERIC_READ, FILE_OPEN, FILE_SEQUENTIAL_ONLY, source);
    if (error != ERROR_SUCCESS) return error;
    EntryAttributes kind;
    error = Examine(source->Get(), &kind);
    if (error != ERROR_SUCCESS) return error;
    if (IsLinkReparseTag(kind.tag)) return kLinkSourceError;
    if (kind.Folder()) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// A folder the path names, opened as itself (a link at its own name is not followed) and checked on the handle to be
// a folder and no link; the folders above it are the caller's to choose.
DWORD OpenPlainFolder(const std::wstring& path, UniqueFile* folder) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    folder->Reset(CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder->IsValid()) return GetLastError();
    EntryAttributes kind;
    const DWORD error = Examine(folder->Get(), &kind);
    if (error != ERROR_SUCCESS) return error;
    return kind.Folder() && !IsLinkReparseTag(kind.tag) ? ERROR_SUCCESS : kNotPlainFolderError;
}

// The chain's base, links followed, then each level opened as itself relative to the handle above it (made first when
// create is set) and checked on its handle to be a folder and no link; folder holds the last and path names it.
DWORD OpenChain(const FolderChain& chain, bool create, UniqueFile* folder, std::wstring* path) {
    if (chain.base.empty()) return ERROR_PATH_NOT_FOUND;
    if (!chain.LevelsAreNames()) return ERROR_INVALID_NAME;
    DWORD error = OpenFolder(chain.base, folder);
    if (error != ERROR_SUCCESS) return error;
    *path = chain.base;
    for (const std::wstring& level : chain.levels) {
        AtSwapPoint(*path, level);
        UniqueFile next;
        // A file at the name fails as no directory (STATUS_NOT_A_DIRECTORY), which is kNotPlainFolderError.
        error = OpenRelative(folder->Get(), level, kFolderAccess, create ? FILE_OPEN_IF : FILE_OPEN,
                             FILE_DIRECTORY_FILE, &next);
        if (error != ERROR_SUCCESS) return error;
        EntryAttributes kind;
        error = Examine(next.Get(), &kind);
        if (error != ERROR_SUCCESS) return error;
        if (!kind.Folder() || IsLinkReparseTag(kind.tag)) return kNotPlainFolderError;
        *folder = std::move(next);
        *path = JoinPath(*path, level);
    }
    return ERROR_SUCCESS;
}

// A symbolic link's reparse data leading to a full path: the substitute name that the system follows (the path's NT
// form, as CreateSymbolicLinkW writes it) and the print name, the path as given, which ReadLink gives back. A relative
// path or a device path is refused: no link the program makes may lead somewhere that depends on where it stands.
DWORD SymbolicLinkData(const std::wstring& target, std::vector<BYTE>* data) {
    std::wstring substitute;
    if (target.compare(0, 4, L"\\\\?\\") == 0) {
        substitute = L"\\??\\" + target.substr(4);
    } else if (target.compare(0, 4, L"\\\\.\\") != 0 && IsAbsolutePath(target)) {
        // The system's own reading of the path, as the links it makes itself get: separators unified, "." and ".."
        // resolved.
        std::wstring full(32768, L'\0');
        const DWORD length = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return GetLastError();
        if (length >= full.size()) return ERROR_FILENAME_EXCED_RANGE;
        full.resize(length);
        substitute = full.compare(0, 2, L"\\\\") == 0 ? L"\\??\\UNC\\" + full.substr(2) : L"\\??\\" + full;
    } else {
        return ERROR_BAD_PATHNAME;
    }
    // The tag, the data's length and a reserved word; the offsets and lengths of the two names and the flags (0: the
    // substitute name is a full path); then the names, substitute first.
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = target.size() * sizeof(wchar_t);
    const size_t dataLength = 12 + substituteBytes + printBytes;
    if (8 + dataLength > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return ERROR_FILENAME_EXCED_RANGE;
    data->assign(8 + dataLength, 0);
    auto put16 = [&](size_t at, size_t value) {
        (*data)[at] = static_cast<BYTE>(value & 0xFF);
        (*data)[at + 1] = static_cast<BYTE>((value >> 8) & 0xFF);
    };
    const DWORD tag = IO_REPARSE_TAG_SYMLINK;
    memcpy(data->data(), &tag, sizeof(tag));
    put16(4, dataLength);
    put16(8, 0);                 // SubstituteNameOffset
    put16(10, substituteBytes);  // SubstituteNameLength
    put16(12, substituteBytes);  // PrintNameOffset
    put16(14, printBytes);       // PrintNameLength
    memcpy(data->data() + 20, substitute.data(), substituteBytes);
    memcpy(data->data() + 20 + substituteBytes, target.data(), printBytes);
    return ERROR_SUCCESS;
}

// FSCTL_SET_REPARSE_POINT makes a symbolic link only while the privilege to create them is enabled, not merely held,
// and an elevated token holds it disabled: CreateSymbolicLinkW enables it for itself, the control code does not.
// Enabled once for the process; a token without it leaves the control code to fail with ERROR_PRIVILEGE_NOT_HELD.
void EnableSymbolicLinkPrivilege() {
    static const bool enabled = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
        const UniqueHandle owned(token);
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueW(nullptr, SE_CREATE_SYMBOLIC_LINK_NAME, &privileges.Privileges[0].Luid)) return false;
        // TRUE also when the token lacks the privilege (ERROR_NOT_ALL_ASSIGNED): the control code then says so.
        return AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) != FALSE;
    }();
    static_cast<void>(enabled);
}

// Removes the entry called name in the folder the handle holds: a plain folder with everything in it when tree is
// set, anything else (a reparse point above all) as itself. On failure, failed names the entry that stayed.
DWORD RemoveEntry(HANDLE folder, const std::wstring& folderPath, const std::wstring& name, bool tree,
                  std::wstring* failed) {
    const std::wstring path = JoinPath(folderPath, name);
    *failed = path;
    AtSwapPoint(folderPath, name);
    UniqueFile entry;
    DWORD error = OpenExisting(folder, name, kRemoveAccess, &entry);
    if (IsAbsence(error)) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
    EntryAttributes kind;
    error = Examine(entry.Get(), &kind);
    if (error != ERROR_SUCCESS) return error;
    if (tree && kind.Folder() && !kind.Reparse()) {
        std::vector<FolderChild> entries;
        error = ListFolder(entry.Get(), &entries);
        if (error != ERROR_SUCCESS) return error;
        // Links go first: a file system may keep a link's own data in a hidden entry beside it, which then goes
        // with the link instead of being taken apart underneath it.
        std::stable_partition(entries.begin(), entries.end(), [](const FolderChild& listed) { return listed.reparse; });
        for (const FolderChild& listed : entries) {
            error = RemoveEntry(entry.Get(), path, listed.name, true, failed);
            if (error != ERROR_SUCCESS) return error;
        }
        *failed = path;
    }
    return DeleteByHandle(entry.Get(), kind);
}

class Win32FileSystemImpl final : public FileSystem {
  public:
    DWORD Exists(const std::wstring& path, bool* exists) override {
        DWORD error;
        const DWORD attributes = TargetAttributes(path, &error);
        *exists = attributes != INVALID_FILE_ATTRIBUTES;
        if (*exists || IsAbsence(error)) return ERROR_SUCCESS;
        return error;
    }

    DWORD IsFolder(const std::wstring& path, bool* folder) override {
        DWORD error;
        const DWORD attributes = TargetAttributes(path, &error);
        *folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (attributes != INVALID_FILE_ATTRIBUTES || IsAbsence(error)) return ERROR_SUCCESS;
        return error;
    }

    DWORD IsLink(const std::wstring& path, bool* link) override {
        *link = false;
        DWORD error;
        const DWORD attributes = OwnAttributes(path, &error);
        if (attributes == INVALID_FILE_ATTRIBUTES) return IsAbsence(error) ? ERROR_SUCCESS : error;
        const DWORD tag = OwnReparseTag(path, attributes, &error);
        if (error != ERROR_SUCCESS) return IsAbsence(error) ? ERROR_SUCCESS : error;
        *link = IsLinkReparseTag(tag);
        return ERROR_SUCCESS;
    }

    DWORD ReadLink(const std::wstring& path, std::wstring* target) override {
        target->clear();
        UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) return GetLastError();
        std::vector<BYTE> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD returned = 0;
        if (!DeviceIoControl(handle.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            return GetLastError();
        }
        return ParseLinkData(buffer.data(), returned, target);
    }

    DWORD Move(const std::wstring& from, const std::wstring& to) override {
        UniqueFile fromFolder;
        std::wstring fromParent;
        std::wstring fromName;
        DWORD error = OpenParent(from, &fromFolder, &fromParent, &fromName);
        if (error != ERROR_SUCCESS) return error;
        UniqueFile toFolder;
        std::wstring toParent = ParentPath(to);
        std::wstring toName;
        HANDLE target = fromFolder.Get();
        // A rename within one folder (the numbered rotations) goes through the one folder handle.
        if (toParent != fromParent) {
            error = OpenParent(to, &toFolder, &toParent, &toName);
            if (error != ERROR_SUCCESS) return error;
            target = toFolder.Get();
        } else {
            toName = FileName(to);
            if (toName.empty() || toName == L"." || toName == L".." || toParent == to) return ERROR_INVALID_PARAMETER;
        }
        AtSwapPoint(fromParent, fromName);
        UniqueFile entry;
        error = OpenExisting(fromFolder.Get(), fromName, DELETE | FILE_READ_ATTRIBUTES, &entry);
        if (error != ERROR_SUCCESS) return error;
        error = RenameByHandle(entry.Get(), target, toParent, toName, true);
        if (error != ERROR_NOT_SAME_DEVICE) return error;
        // Another volume: a plain file is copied from the handle it was opened by and then removed through it.
        EntryAttributes kind;
        error = Examine(entry.Get(), &kind);
        if (error != ERROR_SUCCESS) return error;
        if (kind.Folder() || kind.Reparse()) return ERROR_NOT_SAME_DEVICE;
        error = CopyOpened(entry.Get(), to, true);
        if (error != ERROR_SUCCESS) return error;
        return DeleteByHandle(entry.Get(), kind);
    }

    DWORD Remove(const std::wstring& path) override { return RemoveAt(path, false); }

    DWORD RemoveEmptyFolder(const std::wstring& path) override {
        UniqueFile folder;
        std::wstring parent;
        std::wstring name;
        DWORD error = OpenParent(path, &folder, &parent, &name);
        if (error != ERROR_SUCCESS) return IsAbsence(error) ? ERROR_SUCCESS : error;
        AtSwapPoint(parent, name);
        UniqueFile entry;
        error = OpenExisting(folder.Get(), name, kRemoveAccess, &entry);
        if (IsAbsence(error)) return ERROR_SUCCESS;
        if (error != ERROR_SUCCESS) return error;
        EntryAttributes kind;
        error = Examine(entry.Get(), &kind);
        if (error != ERROR_SUCCESS) return error;
        if (!kind.Folder() || IsLinkReparseTag(kind.tag)) return kNotPlainFolderError;
        // The system refuses to delete a folder that holds anything, so whatever arrived since a caller looked stays.
        return DeleteByHandle(entry.Get(), kind);
    }

    DWORD RemoveTree(const std::wstring& path) override { return RemoveAt(path, true); }

    DWORD CreateFolders(const std::wstring& path) override {
        if (path.empty()) return ERROR_PATH_NOT_FOUND;
        DWORD error;
        const DWORD attributes = TargetAttributes(path, &error);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
        }
        if (IsRootLike(path)) return error;
        const std::wstring parent = ParentPath(path);
        if (!parent.empty() && parent != path) {
            const DWORD parentError = CreateFolders(parent);
            if (parentError != ERROR_SUCCESS) return parentError;
        }
        if (CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
        const DWORD createError = GetLastError();
        if (createError == ERROR_ALREADY_EXISTS) {
            bool folder = false;
            if (IsFolder(path, &folder) == ERROR_SUCCESS && folder) return ERROR_SUCCESS;
        }
        return createError;
    }

    DWORD CreateFolderChain(const FolderChain& chain) override {
        if (!chain.LevelsAreNames()) return ERROR_INVALID_NAME;
        const DWORD error = CreateFolders(chain.base);
        if (error != ERROR_SUCCESS) return error;
        UniqueFile folder;
        std::wstring path;
        return OpenChain(chain, true, &folder, &path);
    }

    DWORD IsEmpty(const std::wstring& path, bool* empty) override {
        *empty = false;
        DWORD error;
        const DWORD attributes = TargetAttributes(path, &error);
        if (attributes == INVALID_FILE_ATTRIBUTES) return error;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return GetLastError();
            *empty = data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
            return ERROR_SUCCESS;
        }
        bool found = false;
        const DWORD findError = ForEachFound(JoinPath(path, L"*"), [&](const WIN32_FIND_DATAW& data) {
            const std::wstring name = data.cFileName;
            found = name != L"." && name != L"..";
            return !found;
        });
        // A listing that broke off says nothing of the entries after it.
        if (findError != ERROR_SUCCESS && findError != ERROR_FILE_NOT_FOUND) return findError;
        *empty = !found;
        return ERROR_SUCCESS;
    }

    DWORD CreateDirectoryLink(const std::wstring& link, const std::wstring& target) override {
        return CreateLink(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY);
    }

    DWORD CreateFileLink(const std::wstring& link, const std::wstring& target) override {
        return CreateLink(link, target, 0);
    }

    DWORD MoveInChain(const FolderChain& chain, const std::wstring& name, const std::wstring& newName) override {
        if (!IsOneName(name) || !IsOneName(newName)) return ERROR_INVALID_NAME;
        UniqueFile folder;
        std::wstring path;
        DWORD error = OpenChain(chain, false, &folder, &path);
        if (error != ERROR_SUCCESS) return error;
        AtSwapPoint(path, name);
        UniqueFile entry;
        error = OpenExisting(folder.Get(), name, DELETE | FILE_READ_ATTRIBUTES, &entry);
        if (error != ERROR_SUCCESS) return error;
        return RenameByHandle(entry.Get(), folder.Get(), path, newName, true);
    }

    DWORD CreateDirectoryLinkInChain(const FolderChain& chain, const std::wstring& name,
                                     const std::wstring& target) override {
        if (!IsOneName(name)) return ERROR_INVALID_NAME;
        std::vector<BYTE> data;
        DWORD error = SymbolicLinkData(target, &data);
        if (error != ERROR_SUCCESS) return error;
        UniqueFile folder;
        std::wstring path;
        error = OpenChain(chain, false, &folder, &path);
        if (error != ERROR_SUCCESS) return error;
        AtSwapPoint(path, name);
        // Created new, so nothing already at the name (a folder, or a link someone planted) is ever given our data.
        UniqueFile entry;
        error =
            OpenRelative(folder.Get(), name, FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES | DELETE,
                         FILE_CREATE, FILE_DIRECTORY_FILE, &entry);
        if (error != ERROR_SUCCESS) return error;
        EnableSymbolicLinkPrivilege();
        DWORD returned = 0;
        EntryAttributes kind;
        if (!DeviceIoControl(entry.Get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                             nullptr, 0, &returned, nullptr)) {
            error = GetLastError();
        } else if ((error = Examine(entry.Get(), &kind)) == ERROR_SUCCESS && kind.tag != IO_REPARSE_TAG_SYMLINK) {
            // A platform that accepts the data and keeps none would leave a plain folder where a link should be.
            error = ERROR_NOT_SUPPORTED;
        }
        if (error != ERROR_SUCCESS) {
            Examine(entry.Get(), &kind);
            DeleteByHandle(entry.Get(), kind);
        }
        return error;
    }

    DWORD CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) override {
        UniqueFile sourceFolder;
        std::wstring sourceParent;
        std::wstring sourceName;
        DWORD error = OpenParent(from, &sourceFolder, &sourceParent, &sourceName);
        if (error != ERROR_SUCCESS) return error;
        UniqueFile source;
        error = OpenCopySource(sourceFolder.Get(), sourceParent, sourceName, &source);
        if (error != ERROR_SUCCESS) return error;
        return CopyOpened(source.Get(), to, overwrite);
    }

    DWORD CopyFiles(const std::wstring& fromFolder, const FolderChain& toChain, const std::vector<std::wstring>& names,
                    bool overwrite, const CopyProgress& progress) override {
        UniqueFile from;
        UniqueFile to;
        std::wstring toFolder;
        DWORD error = OpenPlainFolder(fromFolder, &from);
        if (error == ERROR_SUCCESS) error = OpenChain(toChain, false, &to, &toFolder);
        for (size_t i = 0; i < names.size(); ++i) {
            if (progress.starting) progress.starting(i);
            DWORD outcome = error;
            if (error == ERROR_SUCCESS) {
                UniqueFile source;
                outcome = OpenCopySource(from.Get(), fromFolder, names[i], &source);
                if (outcome == ERROR_SUCCESS) {
                    outcome = CopyOpenedInto(source.Get(), to.Get(), toFolder, names[i], overwrite);
                }
            }
            if (progress.done) progress.done(i, outcome);
        }
        return error;
    }

    DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) override {
        return WriteThenRename(path, true, [&](HANDLE fresh) { return WriteAll(fresh, bytes.data(), bytes.size()); });
    }

    DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
        names->clear();
        return ForEachFound(pattern, [&](const WIN32_FIND_DATAW& data) {
            names->push_back(data.cFileName);
            return true;
        });
    }

    // The listing's own attributes and reparse tag say what each entry is, as IsLink and IsFolder would.
    DWORD FindEntries(const std::wstring& pattern, std::vector<FoundEntry>* entries) override {
        entries->clear();
        return ForEachFound(pattern, [&](const WIN32_FIND_DATAW& data) {
            FoundEntry entry;
            entry.name = data.cFileName;
            entry.link =
                (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(data.dwReserved0);
            entry.folder = !entry.link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entries->push_back(std::move(entry));
            return true;
        });
    }

  private:
    static DWORD RemoveAt(const std::wstring& path, bool tree) {
        UniqueFile folder;
        std::wstring parent;
        std::wstring name;
        DWORD error = OpenParent(path, &folder, &parent, &name);
        if (error != ERROR_SUCCESS) return IsAbsence(error) ? ERROR_SUCCESS : error;
        std::wstring failed;
        error = RemoveEntry(folder.Get(), parent, name, tree, &failed);
        if (error != ERROR_SUCCESS && tree) {
            Logger::Log(LogLevel::Warn, L"",
                        L"Failed to remove " + failed + L", reason: " + ErrorText(error) +
                            L"; it stays, and so does what was not yet removed of " + path);
        }
        return error;
    }

    static DWORD CreateLink(const std::wstring& link, const std::wstring& target, DWORD flags) {
        // Refuse a taken name before asking: an implementation may clean up after its own failed create by
        // deleting the name, which would be whatever stood there.
        DWORD error;
        if (OwnAttributes(link, &error) != INVALID_FILE_ATTRIBUTES) return ERROR_ALREADY_EXISTS;
        if (!IsAbsence(error)) return error;
        if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
            return ERROR_SUCCESS;
        }
        error = GetLastError();
        // Systems older than the developer-mode flag refuse it as an invalid parameter.
        if (error == ERROR_INVALID_PARAMETER) {
            if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return ERROR_SUCCESS;
            error = GetLastError();
        }
        return error;
    }
};

}  // namespace

void SetSwapHook(SwapHook hook) { Hook() = std::move(hook); }

bool IsLinkReparseTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

FileSystem& Win32FileSystem() {
    static Win32FileSystemImpl instance;
    return instance;
}

}  // namespace corvane
