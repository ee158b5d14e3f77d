#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane {

struct FolderChain;

// The sibling where a moved-aside file or folder is kept: "Corvane backup (<Base64 of its name>)", with "_"
// for the alphabet's "/". The name's bytes are those of the file functions' code page; a name that page cannot
// represent is encoded from its UTF-8 bytes instead.
std::wstring BackupPathFor(const std::wstring& path);

// True when the path exists and cannot be moved onto itself (logs a WARN line then).
bool IsPathInUse(const std::wstring& path);

// The functions below that take a reason put into it, whenever they answer false, why in words for the user: a
// clause such as "it is in use".

// Moves a file to its backup path, with an INFO line; true also when there is no file.
bool FileBackup(const std::wstring& path, bool overwrite, std::wstring* reason = nullptr);
// Moves a file back from its backup path, with an INFO line; with overwrite, a file at the path is replaced.
bool FileRestore(const std::wstring& path, bool overwrite);

// What a caller that listed the folder's parent knows of it, so that FolderBackup and FolderRestore need not test
// it again: in a large parent each test of a name that is not there can cost about as much as the listing.
struct ListedParent {
    bool staysFilled = false;   // it holds entries that the restore cannot take away: never empty afterwards
    bool pathAbsent = false;    // nothing stands at the folder's own name
    bool backupAbsent = false;  // nothing stands at the backup's name
};
// Moves a folder to its backup path, with an INFO line; with overwrite, an existing backup folder is deleted first.
bool FolderBackup(const std::wstring& path, bool overwrite, std::wstring* reason = nullptr);
bool FolderBackupInListedParent(const std::wstring& path, bool overwrite, const ListedParent& listed,
                                std::wstring* reason = nullptr);
// The same for a folder reached down a chain (its own name the chain's last level), an existing backup kept: the move
// aside is made in the folder opened level by level, each level as itself, so a level that is a link (planted, or
// swapped in after the checks) has nothing behind it moved. Without levels the chain is its base, moved by its path.
bool FolderBackupDownChain(const FolderChain& folder, std::wstring* reason = nullptr);
// Whether the caller's own record names a folder as one it made; a caller without a record passes none.
using MadeFolderTest = std::function<bool(const std::wstring& folder)>;
// Removes a link at the folder path and moves the folder back from its backup path, an INFO line for each. With no
// backup there, an empty parent goes when it is a plain folder (never a link) and, given madeFolder, one that
// madeFolder names.
bool FolderRestore(const std::wstring& path, bool overwrite, const MadeFolderTest& madeFolder = {});
bool FolderRestoreInListedParent(const std::wstring& path, bool overwrite, const ListedParent& listed,
                                 const MadeFolderTest& madeFolder = {});

// A symbolic link to a folder, with an INFO line; the link's parent and the target are created when missing.
bool CreateDirectoryLink(const std::wstring& link, const std::wstring& target, std::wstring* reason = nullptr);
// The same at a folder reached down a chain, leading to the target chain's path: the link's parent and the target
// are made when missing level by level, each as itself, and the link is made relative to its parent's handle; a level
// that is a link or no folder is refused with a WARN line and nothing is made below it. Without levels the chain is
// its base, linked by its path.
bool CreateDirectoryLinkDownChain(const FolderChain& link, const FolderChain& target, std::wstring* reason = nullptr);
// A symbolic link to a file, with an INFO line, replacing a link already at the path; nothing when the target is
// missing.
bool CreateFileLink(const std::wstring& link, const std::wstring& target);
// Removes a symbolic link, never a real file or folder; true when nothing is at the path.
bool RemoveLink(const std::wstring& path);

// The folders that creating the folder would make: the path and the missing folders above it, outermost first.
std::vector<std::wstring> MissingFolders(const std::wstring& path);
// Removes a folder made for a link when it is still as it was made (a plain, empty folder); whatever else stands
// there stays, with an INFO line. True when nothing of the program's is left at the path.
bool RemoveMadeFolder(const std::wstring& path);

}  // namespace corvane
