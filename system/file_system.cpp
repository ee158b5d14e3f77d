#include "system/file_system.h"

#include "base/text.h"

namespace corvane {

namespace {

FileSystem* g_installed = nullptr;

void ThrowIfFailed(DWORD code, const char* operation, const std::wstring& path) {
    if (code != ERROR_SUCCESS) throw FileSystemError(operation, path, code);
}

}  // namespace

DWORD FileSystem::FindEntries(const std::wstring& pattern, std::vector<FoundEntry>* entries) {
    entries->clear();
    std::vector<std::wstring> names;
    const DWORD error = FindFiles(pattern, &names);
    if (error != ERROR_SUCCESS) return error;
    const std::wstring folder = ParentPath(pattern);
    for (std::wstring& name : names) {
        FoundEntry entry;
        entry.name = std::move(name);
        if (entry.name != L"." && entry.name != L"..") {
            const std::wstring path = folder + L"\\" + entry.name;
            DWORD asked = IsLink(path, &entry.link);
            if (asked == ERROR_SUCCESS && !entry.link) asked = IsFolder(path, &entry.folder);
            if (asked != ERROR_SUCCESS) return asked;
        }
        entries->push_back(std::move(entry));
    }
    return ERROR_SUCCESS;
}

FileSystem& ActiveFileSystem() { return g_installed != nullptr ? *g_installed : Win32FileSystem(); }

FileSystem* SetFileSystem(FileSystem* fileSystem) {
    FileSystem* previous = g_installed;
    g_installed = fileSystem;
    return previous;
}

FileSystemError::FileSystemError(const std::string& operation, const std::wstring& path, DWORD code)
    : std::runtime_error("Cannot " + operation + " " + ToNarrow(path) + ": " + ToNarrow(ErrorText(code))),
      code_(code) {}

bool PathExists(const std::wstring& path) {
    bool exists = false;
    ThrowIfFailed(ActiveFileSystem().Exists(path, &exists), "check for", path);
    return exists;
}

bool IsFolder(const std::wstring& path) {
    bool folder = false;
    ThrowIfFailed(ActiveFileSystem().IsFolder(path, &folder), "check the kind of", path);
    return folder;
}

bool IsSymbolicLink(const std::wstring& path) {
    bool link = false;
    ThrowIfFailed(ActiveFileSystem().IsLink(path, &link), "check for a link at", path);
    return link;
}

std::wstring LinkTargetOrEmpty(const std::wstring& path) {
    std::wstring target;
    if (ActiveFileSystem().ReadLink(path, &target) != ERROR_SUCCESS) target.clear();
    return target;
}

void MovePath(const std::wstring& from, const std::wstring& to) {
    ThrowIfFailed(ActiveFileSystem().Move(from, to), "move", from);
}

void RemovePath(const std::wstring& path) { ThrowIfFailed(ActiveFileSystem().Remove(path), "remove", path); }

void RemoveTree(const std::wstring& path) {
    ThrowIfFailed(ActiveFileSystem().RemoveTree(path), "remove the folder tree", path);
}

void CreateFolders(const std::wstring& path) {
    ThrowIfFailed(ActiveFileSystem().CreateFolders(path), "create the folder", path);
}

bool IsFolderEmpty(const std::wstring& path) {
    bool empty = false;
    ThrowIfFailed(ActiveFileSystem().IsEmpty(path, &empty), "list", path);
    return empty;
}

void CopyFileTo(const std::wstring& from, const std::wstring& to, bool overwrite) {
    ThrowIfFailed(ActiveFileSystem().CopyFile(from, to, overwrite), "copy", from);
}

void WriteNewFileAt(const std::wstring& path, const std::string& bytes) {
    ThrowIfFailed(ActiveFileSystem().WriteNewFile(path, bytes), "write", path);
}

}  // namespace corvane
