#include "system/file_system.h"

#include <winioctl.h>

#include <cstring>

#include "base/text.h"
#include "base/unique_resource.h"

namespace corvane {

namespace {

bool IsAbsence(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
            return true;
        default:
            return false;
    }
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
    UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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
    UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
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

bool IsRootLike(const std::wstring& path) {
    return path.size() <= 3 && path.size() >= 2 && path[1] == L':';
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
        UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                      FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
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
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            return ERROR_SUCCESS;
        }
        return GetLastError();
    }

    DWORD Remove(const std::wstring& path) override {
        DWORD error;
        const DWORD attributes = OwnAttributes(path, &error);
        if (attributes == INVALID_FILE_ATTRIBUTES) return IsAbsence(error) ? ERROR_SUCCESS : error;
        return RemoveOne(path, attributes);
    }

    DWORD RemoveTree(const std::wstring& path) override {
        DWORD error;
        const DWORD attributes = OwnAttributes(path, &error);
        if (attributes == INVALID_FILE_ATTRIBUTES) return IsAbsence(error) ? ERROR_SUCCESS : error;
        // Never descend into a link: what lies behind it belongs to someone else.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return RemoveOne(path, attributes);
        }
        std::vector<std::wstring> links;
        std::vector<std::wstring> others;
        {
            WIN32_FIND_DATAW data;
            UniqueFindHandle find(FindFirstFileW(JoinPath(path, L"*").c_str(), &data));
            if (!find) {
                const DWORD findError = GetLastError();
                if (findError != ERROR_FILE_NOT_FOUND) return findError;
            } else {
                do {
                    const std::wstring name = data.cFileName;
                    if (name == L"." || name == L"..") continue;
                    ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? links : others).push_back(name);
                } while (FindNextFileW(find.Get(), &data));
                const DWORD endError = GetLastError();
                if (endError != ERROR_NO_MORE_FILES) return endError;
            }
        }
        // Links go first: a file system may keep a link's own data in a hidden entry beside it, which then goes
        // with the link instead of being taken apart underneath it.
        for (const std::vector<std::wstring>* names : {&links, &others}) {
            for (const std::wstring& name : *names) {
                const DWORD childError = RemoveTree(JoinPath(path, name));
                if (childError != ERROR_SUCCESS) return childError;
            }
        }
        return RemoveOne(path, attributes);
    }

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
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(FindFirstFileW(JoinPath(path, L"*").c_str(), &data));
        if (!find) {
            const DWORD findError = GetLastError();
            if (findError != ERROR_FILE_NOT_FOUND) return findError;
            *empty = true;
            return ERROR_SUCCESS;
        }
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") return ERROR_SUCCESS;
        } while (FindNextFileW(find.Get(), &data));
        *empty = true;
        return ERROR_SUCCESS;
    }

    DWORD CreateDirectoryLink(const std::wstring& link, const std::wstring& target) override {
        return CreateLink(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY);
    }

    DWORD CreateFileLink(const std::wstring& link, const std::wstring& target) override {
        return CreateLink(link, target, 0);
    }

    DWORD CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) override {
        // windows.h makes this member CopyFileW too: qualify, or the call finds the member itself.
        if (::CopyFileW(from.c_str(), to.c_str(), overwrite ? FALSE : TRUE)) return ERROR_SUCCESS;
        return GetLastError();
    }

    DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
        names->clear();
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
        if (!find) return GetLastError();
        do {
            names->push_back(data.cFileName);
        } while (FindNextFileW(find.Get(), &data));
        const DWORD endError = GetLastError();
        return endError == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : endError;
    }

private:
    static DWORD RemoveOne(const std::wstring& path, DWORD attributes) {
        // A directory link is removed like an empty folder, a file link like a file; neither touches its target.
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return ERROR_SUCCESS;
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            // A read-only entry that we were asked to remove: clear the flag and try once more.
            if (SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
                if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return ERROR_SUCCESS;
                error = GetLastError();
                SetFileAttributesW(path.c_str(), attributes);
            }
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

FileSystem* g_installed = nullptr;

void ThrowIfFailed(DWORD code, const char* operation, const std::wstring& path) {
    if (code != ERROR_SUCCESS) throw FileSystemError(operation, path, code);
}

}  // namespace

bool IsLinkReparseTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

FileSystem& Win32FileSystem() {
    static Win32FileSystemImpl instance;
    return instance;
}

FileSystem& ActiveFileSystem() { return g_installed != nullptr ? *g_installed : Win32FileSystem(); }

FileSystem* SetFileSystem(FileSystem* fileSystem) {
    FileSystem* previous = g_installed;
    g_installed = fileSystem;
    return previous;
}

FileSystemError::FileSystemError(const std::string& operation, const std::wstring& path, DWORD code)
    : std::runtime_error(operation + ": " + ToNarrow(path) + ": " + ToNarrow(ErrorText(code))), code_(code) {}

bool PathExists(const std::wstring& path) {
    bool exists = false;
    ThrowIfFailed(ActiveFileSystem().Exists(path, &exists), "exists", path);
    return exists;
}

bool IsFolder(const std::wstring& path) {
    bool folder = false;
    ThrowIfFailed(ActiveFileSystem().IsFolder(path, &folder), "is folder", path);
    return folder;
}

bool IsSymbolicLink(const std::wstring& path) {
    bool link = false;
    ThrowIfFailed(ActiveFileSystem().IsLink(path, &link), "is symlink", path);
    return link;
}

std::wstring LinkTarget(const std::wstring& path) {
    std::wstring target;
    if (ActiveFileSystem().ReadLink(path, &target) != ERROR_SUCCESS) target.clear();
    return target;
}

void MovePath(const std::wstring& from, const std::wstring& to) {
    ThrowIfFailed(ActiveFileSystem().Move(from, to), "rename", from);
}

void RemovePath(const std::wstring& path) { ThrowIfFailed(ActiveFileSystem().Remove(path), "remove", path); }

void RemoveTree(const std::wstring& path) { ThrowIfFailed(ActiveFileSystem().RemoveTree(path), "remove_all", path); }

void CreateFolders(const std::wstring& path) {
    ThrowIfFailed(ActiveFileSystem().CreateFolders(path), "create_directories", path);
}

bool IsFolderEmpty(const std::wstring& path) {
    bool empty = false;
    ThrowIfFailed(ActiveFileSystem().IsEmpty(path, &empty), "is_empty", path);
    return empty;
}

void CopyFileTo(const std::wstring& from, const std::wstring& to, bool overwrite) {
    ThrowIfFailed(ActiveFileSystem().CopyFile(from, to, overwrite), "copy_file", from);
}

namespace {

std::wstring WithoutTrailingSeparator(const std::wstring& path) {
    if (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && !IsRootLike(path)) {
        return path.substr(0, path.size() - 1);
    }
    return path;
}

}  // namespace

std::wstring ParentPath(const std::wstring& path) {
    const std::wstring trimmed = WithoutTrailingSeparator(path);
    const size_t split = trimmed.find_last_of(L"\\/");
    if (split == std::wstring::npos) return std::wstring();
    std::wstring parent = trimmed.substr(0, split);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
    if (parent.empty()) parent = trimmed.substr(0, 1);
    return parent;
}

std::wstring FileName(const std::wstring& path) {
    const std::wstring trimmed = WithoutTrailingSeparator(path);
    const size_t split = trimmed.find_last_of(L"\\/");
    return split == std::wstring::npos ? trimmed : trimmed.substr(split + 1);
}

}  // namespace corvane
