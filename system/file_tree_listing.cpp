#include "system/file_tree_listing.h"

#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"
#include "system/open_relative.h"

namespace corvane {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The folder called name inside the folder the handle holds, opened as itself (a reparse point at the name is not
// followed) and checked on its handle to be a folder and no link.
DWORD OpenSubFolder(HANDLE parent, const std::wstring& name, UniqueFile* folder) {
    const DWORD opened = OpenRelative(parent, name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, folder);
    if (opened != ERROR_SUCCESS) return opened;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(folder->Get(), FileAttributeTagInfo, &info, sizeof(info))) return GetLastError();
    const bool reparse = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (reparse && IsLinkReparseTag(info.ReparseTag))) {
        return kNotPlainFolderError;
    }
    return ERROR_SUCCESS;
}

struct Walk {
    int maxDepth;
    std::vector<TreeFile>* files;
    std::vector<std::wstring>* unlisted;
    DWORD firstError = ERROR_SUCCESS;

    void Failed(const std::wstring& path, DWORD error) {
        Log(LogLevel::Warn, L"Cannot list " + path + L": " + ErrorText(error));
        if (unlisted != nullptr) unlisted->push_back(path);
        if (firstError == ERROR_SUCCESS) firstError = error;
    }

    // Lists the folder the handle holds; relative is its path below the listed folder (empty for the folder itself).
    void List(HANDLE folder, const std::wstring& full, const std::wstring& relative, int depth) {
        std::vector<std::wstring> below;
        std::vector<BYTE> buffer(64 * 1024);
        for (bool first = true;; first = false) {
            if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                              buffer.data(), static_cast<DWORD>(buffer.size()))) {
                const DWORD error = GetLastError();
                if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) Failed(full, error);
                break;
            }
            for (size_t at = 0;;) {
                const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
                std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
                // For a reparse point the listing gives its tag where extended attributes' size would be.
                const bool link =
                    (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info->EaSize);
                if (name != L"." && name != L".." && !link) {
                    if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                        below.push_back(std::move(name));
                    } else {
                        TreeFile file;
                        file.path = JoinPath(relative, name);
                        file.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                        file.written.dwLowDateTime = info->LastWriteTime.LowPart;
                        file.written.dwHighDateTime = static_cast<DWORD>(info->LastWriteTime.HighPart);
                        files->push_back(std::move(file));
                    }
                }
                if (info->NextEntryOffset == 0) break;
                at += info->NextEntryOffset;
            }
        }
        if (depth >= maxDepth) {
            if (!below.empty())
                Log(LogLevel::Warn,
                    L"Not listed, deeper than " + std::to_wstring(maxDepth) + L" levels: the folders in " + full);
            return;
        }
        for (const std::wstring& name : below) {
            UniqueFile sub;
            const DWORD error = OpenSubFolder(folder, name, &sub);
            // A link found by its handle (the listing's tag may be missing, or it was swapped in since) is passed
            // over as the listing passes over links.
            if (error == kNotPlainFolderError) continue;
            if (error != ERROR_SUCCESS) {
                Failed(JoinPath(full, name), error);
                continue;
            }
            List(sub.Get(), JoinPath(full, name), JoinPath(relative, name), depth + 1);
        }
    }
};

}  // namespace

DWORD ListFileTree(const std::wstring& folder, int maxDepth, std::vector<TreeFile>* files,
                   std::vector<std::wstring>* unlisted) {
    if (!IsAbsolutePath(folder)) return ERROR_BAD_PATHNAME;
    UniqueFile root(CreateFileW(folder.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root) return GetLastError();
    Walk walk{maxDepth, files, unlisted};
    walk.List(root.Get(), folder, std::wstring(), 0);
    return walk.firstError;
}

}  // namespace corvane
