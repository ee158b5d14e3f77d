#pragma once

#include <windows.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {

// What a CopyFiles call tells its caller of each name, in the order given; either may be empty.
struct CopyProgress {
    std::function<void(size_t index)> starting;           // before that name's copy begins
    std::function<void(size_t index, DWORD error)> done;  // right after it, with its outcome
};

// A folder named as a base and the levels below it. The base is followed as the user set it (it may be a link made on
// purpose); the levels are the program's own, each opened as itself relative to the one above, never followed.
struct FolderChain {
    FolderChain(std::wstring base, std::vector<std::wstring> levels);
    // A folder path as its final component below its parent: the folders above it are followed, it is not.
    static FolderChain Of(const std::wstring& folder);
    // The base and the levels joined.
    std::wstring Path() const;
    // Every level one name of its own: not empty, no "." or "..", no separator (which would open a path, following
    // whatever link lies on it, as one level).
    bool LevelsAreNames() const;
    // The chain of the folder that holds the last level: the same base, the levels without the last (none without).
    FolderChain Above() const;

    std::wstring base;
    std::vector<std::wstring> levels;
};

// One entry a listing found and what it is.
struct FoundEntry {
    std::wstring name;
    bool link = false;    // what IsLink answers for it
    bool folder = false;  // for an entry that is no link, what IsFolder answers (a link's target is not looked at)
};

// The file-system primitives every file and folder operation rests on. Tests install an implementation
// of their own through SetFileSystem; product code only ever uses ActiveFileSystem().
// Each primitive returns ERROR_SUCCESS or the system error code; the throwing forms are below.
// Whatever a primitive removes, moves, copies or writes, it acts on the final component itself: a link there is
// removed, moved or replaced as a link, never followed (links above it, in the folders of the path, are followed).
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Follows links: a link exists only when its target does. Absence is not an error.
    virtual DWORD Exists(const std::wstring& path, bool* exists) = 0;
    // Follows links; false for an absent path.
    virtual DWORD IsFolder(const std::wstring& path, bool* folder) = 0;
    // Examines the path itself: true for a symbolic link or junction to a file or folder. Any other reparse point
    // (a cloud file's placeholder, say) is an ordinary file or folder.
    virtual DWORD IsLink(const std::wstring& path, bool* link) = 0;
    // The target a link at the path names, as it was made; ERROR_NOT_A_REPARSE_POINT when the path is no link.
    virtual DWORD ReadLink(const std::wstring& path, std::wstring* target) = 0;
    // Replaces an existing destination file (a link there as itself), may copy a file to another volume.
    virtual DWORD Move(const std::wstring& from, const std::wstring& to) = 0;
    // One file, one empty folder or one link itself (never its target); an absent path is not an error.
    virtual DWORD Remove(const std::wstring& path) = 0;
    // One empty folder, opened as itself and examined on that handle: a link at the path, or anything but a folder,
    // is refused with kNotPlainFolderError and a folder with entries with ERROR_DIR_NOT_EMPTY, either left as it is.
    // An absent path is not an error.
    virtual DWORD RemoveEmptyFolder(const std::wstring& path) = 0;
    // A folder with everything in it; links inside, and a path that is itself a link, are removed as links and
    // never entered. A failure part-way stops there, logs what stayed and gives its error.
    virtual DWORD RemoveTree(const std::wstring& path) = 0;
    // A folder and every missing folder above it.
    virtual DWORD CreateFolders(const std::wstring& path) = 0;
    // The chain's base as CreateFolders makes it (links followed), then each level opened or made as itself relative
    // to the one above: a level that is a link or no folder is refused with kNotPlainFolderError, and nothing is made
    // below it.
    virtual DWORD CreateFolderChain(const FolderChain& chain) = 0;
    // True for a folder without entries.
    virtual DWORD IsEmpty(const std::wstring& path, bool* empty) = 0;
    virtual DWORD CreateDirectoryLink(const std::wstring& link, const std::wstring& target) = 0;
    virtual DWORD CreateFileLink(const std::wstring& link, const std::wstring& target) = 0;
    // Renames the entry called name in the chain's last folder to newName in that same folder, as Move does (the
    // entry itself, a link as a link; a file at newName replaced). The folder is opened down its chain, as CopyFiles
    // opens its destination: the base followed, each level as itself relative to the one above, a level that is a
    // link or no folder refused with kNotPlainFolderError, nothing made. Both names are single names
    // (ERROR_INVALID_NAME otherwise).
    virtual DWORD MoveInChain(const FolderChain& folder, const std::wstring& name, const std::wstring& newName) = 0;
    // Makes a directory link called name in the chain's last folder, opened down its chain as MoveInChain opens it
    // (nothing made), leading to target, a full path (ERROR_BAD_PATHNAME otherwise): a new folder is created relative
    // to that folder's handle where nothing may stand yet (ERROR_ALREADY_EXISTS), then given a symbolic link's reparse
    // data through its own handle, and removed again through it when that fails.
    virtual DWORD CreateDirectoryLinkInChain(const FolderChain& folder, const std::wstring& name,
                                             const std::wstring& target) = 0;
    // Without overwriting it fails when the destination exists (ERROR_FILE_EXISTS). A source that is itself a link
    // is refused (kLinkSourceError). The bytes go to a new file beside the destination, which is then renamed over
    // it: a link at the destination is replaced as itself, and a failure leaves the destination as it was. Until the
    // rename the new file is marked for deletion, so a process ended part-way leaves nothing beside the destination.
    virtual DWORD CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) = 0;
    // Copies each named file from one folder into another under the same name, each as CopyFile does (a source that
    // is a link is refused with kLinkSourceError and the rest go on). Each folder is opened once, as itself: a link
    // at its own name, or anything but a folder, is refused with kNotPlainFolderError (folders above it are
    // followed); the destination is opened down its chain, each level as itself relative to the one above and
    // refused the same way (nothing is made). Every name is then opened relative to those handles, so a folder
    // swapped afterwards changes nothing. When a folder cannot be opened, no name is copied and each is reported with
    // that error, which is returned; otherwise ERROR_SUCCESS, each name's outcome going to progress.
    virtual DWORD CopyFiles(const std::wstring& fromFolder, const FolderChain& toFolder,
                            const std::vector<std::wstring>& names, bool overwrite, const CopyProgress& progress) = 0;
    // Writes the bytes the same way: to a new file beside the path, then renamed over it (a link there is replaced
    // as itself); a folder at the path is refused.
    virtual DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) = 0;
    // Names (no folder) of the entries that match a wildcard pattern, in the order the system gives them;
    // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when nothing matches or the folder is missing.
    virtual DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) = 0;
    // The same entries as FindFiles, each with what it is, and its errors. This version asks IsLink and IsFolder of
    // each name; one that learns both from the listing itself gives them at no further cost (a preview asks them of
    // each of many thousand settings files).
    virtual DWORD FindEntries(const std::wstring& pattern, std::vector<FoundEntry>* entries);
};

// The error of a copy whose source is a link.
constexpr DWORD kLinkSourceError = ERROR_CANT_ACCESS_FILE;
// The error of a CopyFiles folder, or a level of a chain, that is a link or no folder at all.
constexpr DWORD kNotPlainFolderError = ERROR_DIRECTORY;

// For tests: runs inside the Win32 implementation after it has opened a folder and before it opens the named entry
// in it to act on it, which is where someone else could swap that entry. Empty (the default) does nothing.
using SwapHook = std::function<void(const std::wstring& folder, const std::wstring& name)>;
void SetSwapHook(SwapHook hook);

// True for the reparse tags of links: symbolic links and junctions (mount points).
bool IsLinkReparseTag(DWORD tag);

// The implementation in use: the Win32 one unless a test installed another.
FileSystem& ActiveFileSystem();

// Installs an implementation (nullptr restores the Win32 one) and returns the previous one.
FileSystem* SetFileSystem(FileSystem* fileSystem);

// The Win32 implementation, written directly on the platform.
FileSystem& Win32FileSystem();

// A file-system error raised by the throwing forms of the primitives. Its text reads "Cannot <operation> <path>:
// <the system's words for the code>", the operation a verb with its object ("move", "check the kind of").
class FileSystemError : public std::runtime_error {
  public:
    FileSystemError(const std::string& operation, const std::wstring& path, DWORD code);
    DWORD Code() const { return code_; }

  private:
    DWORD code_;
};

// Throwing forms of the primitives.
bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool IsSymbolicLink(const std::wstring& path);
// The target of the link at the path; empty when the path is no link or its target cannot be read. The one form here
// that does not throw: its callers ask whether a link is one activation made, and one whose target cannot be read is
// then taken for the user's and left alone, which is the safe answer.
std::wstring LinkTargetOrEmpty(const std::wstring& path);
void MovePath(const std::wstring& from, const std::wstring& to);
void RemovePath(const std::wstring& path);
void RemoveTree(const std::wstring& path);
void CreateFolders(const std::wstring& path);
bool IsFolderEmpty(const std::wstring& path);
void CopyFileTo(const std::wstring& from, const std::wstring& to, bool overwrite);
void WriteNewFileAt(const std::wstring& path, const std::string& bytes);

// The parent folder of a path (without its trailing backslash); empty for a bare name.
std::wstring ParentPath(const std::wstring& path);
// The final component of a path.
std::wstring FileName(const std::wstring& path);

}  // namespace corvane
