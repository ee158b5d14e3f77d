#include "system/file_operations.h"

#include <windows.h>
#include <locale.h>

#include <shlobj.h>

#include <functional>

#include "base/known_folder.h"
#include "base/logger.h"
#include "base/text.h"
#include "system/file_system.h"

namespace corvane {

namespace {

const wchar_t* OverwriteText(bool overwrite) { return overwrite ? L"(overwrite)" : L"(keep existing)"; }

// The code page the narrow file functions use: the ANSI or OEM page, or UTF-8 when the C runtime runs in it.
UINT FileFunctionsCodePage() {
    if (___lc_codepage_func() == CP_UTF8) return CP_UTF8;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

bool Convert(const std::wstring& text, UINT codePage, std::string* bytes) {
    bytes->clear();
    if (text.empty()) return true;
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (size <= 0 || usedDefault) return false;
    bytes->resize(static_cast<size_t>(size));
    return WideCharToMultiByte(codePage, flags, text.data(), length, bytes->data(), size, nullptr, usedDefaultOut) ==
               size &&
           !usedDefault;
}

// Lenient: an unpaired surrogate becomes U+FFFD rather than an error.
std::string Utf8Bytes(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// The standard alphabet, except that "/" (a path separator, so never part of a file name) is written "_".
// "_" occurs nowhere else in the encoding, so names stay distinct, and every encoding without "/" (all that can
// exist on disk) is unchanged.
std::wstring Base64(const std::string& bytes) {
    static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_";
    std::wstring encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const unsigned int b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned int b1 = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned int b2 = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned int triple = (b0 << 16) | (b1 << 8) | b2;
        encoded.push_back(alphabet[(triple >> 18) & 0x3F]);
        encoded.push_back(alphabet[(triple >> 12) & 0x3F]);
        encoded.push_back(left > 1 ? alphabet[(triple >> 6) & 0x3F] : L'=');
        encoded.push_back(left > 2 ? alphabet[triple & 0x3F] : L'=');
    }
    return encoded;
}

std::wstring FailureReason(DWORD error) { return L", reason: " + ErrorText(error); }

// The platform's text of an error as part of a sentence of ours: without its closing full stop.
std::wstring ErrorWords(DWORD error) {
    std::wstring text = ErrorText(error);
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return text;
}

// One move of the program's own, its failure logged and, given reason, put in words for the user.
bool MoveLogged(const std::wstring& from, const std::wstring& to, std::wstring* reason = nullptr) {
    const DWORD error = ActiveFileSystem().Move(from, to);
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to move " + from + L" -> " + to + FailureReason(error));
        if (reason != nullptr) *reason = L"it could not be moved: " + ErrorWords(error);
        return false;
    }
    return true;
}

void Tell(std::wstring* reason, const std::wstring& text) {
    if (reason != nullptr) *reason = text;
}

// The user's and the machine's own folders (Documents, Pictures, ProgramData ...) hold simulators' folders but
// were never created for a link, so an empty one is not ours to remove.
bool IsKnownFolder(const std::wstring& path) {
    static const KNOWNFOLDERID* const kFolders[] = {
        &FOLDERID_Documents,    &FOLDERID_Pictures,       &FOLDERID_ProgramData,
        &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData, &FOLDERID_ProgramFilesX86,
        &FOLDERID_ProgramFiles, &FOLDERID_Profile,        &FOLDERID_Desktop};
    // Resolved once per run: the test runs for every restored folder, and each resolution costs far more than the
    // rest of it. One that did not resolve is asked again, as it may resolve later.
    static std::wstring resolved[std::size(kFolders)];
    std::wstring trimmed = path;
    while (trimmed.size() > 3 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    for (size_t i = 0; i < std::size(kFolders); ++i) {
        std::wstring& known = resolved[i];
        if (known.empty()) {
            known = KnownFolderPath(*kFolders[i]);
            while (known.size() > 3 && known.back() == L'\\') known.pop_back();
        }
        if (!known.empty() && EqualsIgnoringAsciiCase(known, trimmed)) return true;
    }
    return false;
}

// The empty folder left above a restored one goes only when it is what activation made: a user's junction, or a
// folder an uninstaller left, stays. Whether it is a link is read on the handle that removes it, not on the path.
void RemoveEmptyParent(const std::wstring& parent, const MadeFolderTest& madeFolder) {
    if (madeFolder && !madeFolder(parent)) {
        Log(LogLevel::Info, L"Keeping " + parent + L", which activation did not make");
        return;
    }
    Log(LogLevel::Trace, L"Removing parent folder " + parent);
    const DWORD error = ActiveFileSystem().RemoveEmptyFolder(parent);
    if (error == kNotPlainFolderError) {
        Log(LogLevel::Info, L"Keeping " + parent + L", which is a link or no folder");
    } else if (error == ERROR_DIR_NOT_EMPTY) {
        Log(LogLevel::Info, L"Keeping " + parent + L", which is no longer empty");
    } else if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to remove folder " + parent + FailureReason(error));
    }
}

}  // namespace

std::wstring BackupPathFor(const std::wstring& path) {
    std::wstring trimmed = path;
    if (!trimmed.empty() && trimmed.back() == L'\\') trimmed.pop_back();
    const size_t split = trimmed.find_last_of(L"\\/");
    const std::wstring name = split == std::wstring::npos ? trimmed : trimmed.substr(split + 1);
    std::wstring parent;
    if (split != std::wstring::npos) {
        parent = trimmed.substr(0, split);
        // The parent of a drive's top-level entry is the drive's root, not the bare drive.
        if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
        if (parent.empty()) parent = trimmed.substr(0, 1);
    }
    std::string bytes;
    // A name the code page cannot hold keeps a stable, distinct encoding instead of failing the caller.
    if (!Convert(name, FileFunctionsCodePage(), &bytes)) bytes = Utf8Bytes(name);
    return JoinPath(parent, FormatString(L"Corvane backup (%s)", Base64(bytes).c_str()));
}

bool IsPathInUse(const std::wstring& path) {
    if (!PathExists(path)) return false;
    try {
        MovePath(path, path);
    } catch (const FileSystemError&) {
        Log(LogLevel::Warn, L"File or folder in use " + path);
        return true;
    }
    return false;
}

bool FileBackup(const std::wstring& path, bool overwrite, std::wstring* reason) {
    Log(LogLevel::Trace, L"FileBackup " + path + L" " + OverwriteText(overwrite));
    if (!PathExists(path)) return true;
    if (IsPathInUse(path)) {
        Log(LogLevel::Warn, L"File is in use, cannot back up " + path);
        Tell(reason, L"it is in use");
        return false;
    }
    if (IsSymbolicLink(path)) {
        Tell(reason, L"it is a link");
        return false;
    }
    const std::wstring backup = BackupPathFor(path);
    if (PathExists(backup) && !overwrite) {
        Tell(reason, L"an earlier one waits beside it as " + backup);
        return false;
    }
    if (!MoveLogged(path, backup, reason)) return false;
    Log(LogLevel::Info, L"Moved " + path + L" aside to " + backup);
    return true;
}

bool FileRestore(const std::wstring& path, bool overwrite) {
    Log(LogLevel::Trace, L"FileRestore " + path + L" " + OverwriteText(overwrite));
    const std::wstring backup = BackupPathFor(path);
    if (!PathExists(backup)) {
        Log(LogLevel::Info, L"Backup file does not exist and will be skipped " + backup);
        return false;
    }
    if (IsSymbolicLink(backup)) {
        Log(LogLevel::Warn, L"Backup file is a symbolic link and will be skipped " + backup);
        return false;
    }
    if (IsPathInUse(path)) {
        Log(LogLevel::Warn, L"File is in use, cannot restore " + path);
        return false;
    }
    if (PathExists(path)) {
        if (!overwrite) {
            Log(LogLevel::Trace, L"Restored file already exists and overwriting is not allowed, skipping file restore");
            return true;
        }
        if (IsPathInUse(path)) {
            Log(LogLevel::Warn, L"File is in use, cannot delete " + path);
            return false;
        }
        Log(LogLevel::Trace, L"Restored file already exists and will be overwritten");
        RemovePath(path);
    }
    if (!MoveLogged(backup, path)) return false;
    Log(LogLevel::Info, L"Gave back " + path);
    return true;
}

namespace {

// The reason of a failure met down a chain; the platform's text for a level refused ("The directory name is invalid")
// would not tell the user what is wrong.
std::wstring ChainFailureReason(DWORD error) {
    if (error == kNotPlainFolderError) return L", reason: a folder on the way to it is a link or no folder";
    return FailureReason(error);
}

// FolderBackup's steps, the move itself left to the caller's form of it (which logs its own failure).
bool BackUpFolder(const std::wstring& path, bool overwrite, const ListedParent& listed,
                  const std::function<bool(const std::wstring& backup)>& move, std::wstring* reason) {
    Log(LogLevel::Trace, L"FolderBackup " + path + L" " + OverwriteText(overwrite));
    const std::wstring backup = BackupPathFor(path);
    if (listed.pathAbsent || !PathExists(path)) {
        Log(LogLevel::Trace, L"Folder does not exist, skipping " + path);
        return true;
    }
    if (IsSymbolicLink(path)) {
        Log(LogLevel::Warn, L"Folder is a symlink, cannot back up " + path);
        Tell(reason, L"it is a link");
        return false;
    }
    if (IsPathInUse(path) || (!listed.backupAbsent && IsPathInUse(backup))) {
        Log(LogLevel::Warn, L"Folder is in use, cannot back up " + path);
        Tell(reason, L"it is in use");
        return false;
    }
    if (!listed.backupAbsent && PathExists(backup)) {
        if (!overwrite) {
            Log(LogLevel::Warn, L"Backup already exists, cannot back up " + path);
            Tell(reason, L"an earlier one waits beside it as " + backup);
            return false;
        }
        Log(LogLevel::Trace, L"Deleting existing backup folder " + backup);
        RemoveTree(backup);
    }
    if (!move(backup)) return false;
    Log(LogLevel::Info, L"Moved " + path + L" aside to " + backup);
    return true;
}

}  // namespace

bool FolderBackup(const std::wstring& path, bool overwrite, std::wstring* reason) {
    return FolderBackupInListedParent(path, overwrite, {}, reason);
}

bool FolderBackupInListedParent(const std::wstring& path, bool overwrite, const ListedParent& listed,
                                std::wstring* reason) {
    return BackUpFolder(
        path, overwrite, listed, [&](const std::wstring& backup) { return MoveLogged(path, backup, reason); }, reason);
}

bool FolderBackupDownChain(const FolderChain& folder, std::wstring* reason) {
    const std::wstring path = folder.Path();
    if (folder.levels.empty()) return FolderBackup(path, false, reason);
    const FolderChain parent = folder.Above();
    return BackUpFolder(
        path, false, {},
        [&](const std::wstring& backup) {
            const DWORD error = ActiveFileSystem().MoveInChain(parent, folder.levels.back(), FileName(backup));
            if (error != ERROR_SUCCESS) {
                Log(LogLevel::Warn, L"Failed to move " + path + L" -> " + backup + ChainFailureReason(error));
                Tell(reason, error == kNotPlainFolderError ? L"a folder on the way to it is a link or no folder"
                                                           : L"it could not be moved: " + ErrorWords(error));
                return false;
            }
            return true;
        },
        reason);
}

bool FolderRestore(const std::wstring& path, bool overwrite, const MadeFolderTest& madeFolder) {
    return FolderRestoreInListedParent(path, overwrite, {}, madeFolder);
}

bool FolderRestoreInListedParent(const std::wstring& path, bool overwrite, const ListedParent& listed,
                                 const MadeFolderTest& madeFolder) {
    Log(LogLevel::Trace, L"FolderRestore " + path + L" " + OverwriteText(overwrite));
    const std::wstring backup = BackupPathFor(path);
    if ((!listed.pathAbsent && IsPathInUse(path)) || (!listed.backupAbsent && IsPathInUse(backup))) {
        Log(LogLevel::Warn, L"Folder is in use, cannot restore " + path);
        return false;
    }
    if (!listed.pathAbsent && IsSymbolicLink(path)) {
        RemovePath(path);
        Log(LogLevel::Info, L"Removed the link " + path);
    }
    const bool backupExists = !listed.backupAbsent && PathExists(backup);
    // A folder at the path is deleted only when a backup is there to take its place: without one the
    // deletion would destroy the only copy.
    if (overwrite && backupExists && !listed.pathAbsent && PathExists(path)) {
        Log(LogLevel::Trace, L"Restored folder already exists and will be overwritten");
        RemoveTree(path);
    }
    if (!backupExists) {
        Log(LogLevel::Trace, L"Backup folder does not exist");
        const std::wstring parent = ParentPath(backup);
        if (!listed.staysFilled && !parent.empty() && !IsKnownFolder(parent) && PathExists(parent) &&
            IsFolderEmpty(parent) && !IsPathInUse(parent)) {
            RemoveEmptyParent(parent, madeFolder);
        }
        return true;
    }
    if (!MoveLogged(backup, path)) return false;
    Log(LogLevel::Info, L"Gave back " + path);
    return true;
}

bool CreateDirectoryLink(const std::wstring& link, const std::wstring& target, std::wstring* reason) {
    Log(LogLevel::Trace, L"CreateDirectoryLink " + link + L" -> " + target);
    const std::wstring parent = ParentPath(link);
    if (!parent.empty() && !PathExists(parent)) CreateFolders(parent);
    if (!PathExists(target)) CreateFolders(target);
    const DWORD error = ActiveFileSystem().CreateDirectoryLink(link, target);
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to create directory link " + link + L" -> " + target + FailureReason(error));
        Tell(reason, ErrorWords(error));
        return false;
    }
    Log(LogLevel::Info, L"Linked " + link + L" -> " + target);
    return true;
}

bool CreateDirectoryLinkDownChain(const FolderChain& link, const FolderChain& target, std::wstring* reason) {
    const std::wstring linkPath = link.Path();
    const std::wstring targetPath = target.Path();
    if (link.levels.empty()) return CreateDirectoryLink(linkPath, targetPath, reason);
    Log(LogLevel::Trace, L"CreateDirectoryLink " + linkPath + L" -> " + targetPath);
    FileSystem& fs = ActiveFileSystem();
    const auto failed = [&](DWORD error) {
        Log(LogLevel::Warn,
            L"Failed to create directory link " + linkPath + L" -> " + targetPath + ChainFailureReason(error));
        Tell(reason,
             error == kNotPlainFolderError ? L"a folder on the way to it is a link or no folder" : ErrorWords(error));
        return false;
    };
    // As the path form: the link's parent when missing, then the target when missing; a failure other than a level
    // refused is let through as CreateFolders lets it through.
    const FolderChain parent = link.Above();
    for (const FolderChain* needed : {&parent, &target}) {
        const std::wstring path = needed->Path();
        if (PathExists(path)) continue;
        const DWORD error = fs.CreateFolderChain(*needed);
        if (error == kNotPlainFolderError) return failed(error);
        if (error != ERROR_SUCCESS) throw FileSystemError("create the folder", path, error);
    }
    const DWORD error = fs.CreateDirectoryLinkInChain(parent, link.levels.back(), targetPath);
    if (error != ERROR_SUCCESS) return failed(error);
    Log(LogLevel::Info, L"Linked " + linkPath + L" -> " + targetPath);
    return true;
}

bool CreateFileLink(const std::wstring& link, const std::wstring& target) {
    Log(LogLevel::Trace, L"CreateFileLink " + link + L" -> " + target);
    if (!PathExists(target)) {
        Log(LogLevel::Trace, L"Target does not exist");
        return true;
    }
    if (IsSymbolicLink(link)) {
        Log(LogLevel::Trace, L"A symbolic link already exists, removing");
        RemovePath(link);
    }
    const std::wstring parent = ParentPath(link);
    if (!parent.empty() && !PathExists(parent)) {
        Log(LogLevel::Trace, L"Creating folder structure for the link");
        CreateFolders(parent);
    }
    const DWORD error = ActiveFileSystem().CreateFileLink(link, target);
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to create symbolic link " + link + L" -> " + target + FailureReason(error));
        return false;
    }
    Log(LogLevel::Info, L"Linked " + link + L" -> " + target);
    return true;
}

bool RemoveLink(const std::wstring& path) {
    Log(LogLevel::Trace, L"RemoveLink " + path);
    if (!PathExists(path)) return true;
    if (!IsSymbolicLink(path)) return false;
    const DWORD error = ActiveFileSystem().Remove(path);
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to remove link " + path + FailureReason(error));
        return false;
    }
    return true;
}

std::vector<std::wstring> MissingFolders(const std::wstring& path) {
    std::vector<std::wstring> missing;
    // A link, even one leading nowhere, stands at its name: nothing is created there.
    for (std::wstring folder = path; !folder.empty() && !PathExists(folder) && !IsSymbolicLink(folder);
         folder = ParentPath(folder)) {
        missing.insert(missing.begin(), folder);
    }
    return missing;
}

bool RemoveMadeFolder(const std::wstring& path) {
    if (!PathExists(path) && !IsSymbolicLink(path)) return true;
    if (IsSymbolicLink(path) || !IsFolder(path) || !IsFolderEmpty(path) || IsKnownFolder(path)) {
        Logger::Log(LogLevel::Info, L"", L"Keeping " + path + L", which is no longer the empty folder made for a link");
        return true;
    }
    const DWORD error = ActiveFileSystem().Remove(path);
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to remove folder " + path + FailureReason(error));
        return false;
    }
    return true;
}

}  // namespace corvane
