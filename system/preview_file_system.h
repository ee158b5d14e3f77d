#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "system/file_system.h"

namespace corvane {

// One change a preview recorded instead of making it, in the order the code asked for it.
struct FileChange {
    enum class Kind { Moved, Removed, RemovedTree, FolderCreated, DirectoryLinked, FileLinked, Copied, Written };
    Kind kind;
    std::wstring path;   // what changes: a move's or copy's destination, the link, the file written, the folder made,
                         // what is removed (spelled as the caller spelled it)
    std::wstring other;  // a move's or copy's source, a link's target; empty otherwise
};

// Reads through to the machine's file system and changes nothing of it: every change is recorded and answered
// from the record by later calls, as the machine would answer once the changes were made. The machine is asked
// only to read, and to move a path onto itself (the in-use test) where nothing is recorded at or above it.
// Every link on a path, made by the preview or standing on the machine, is followed by the overlay itself, so a path
// through a link reads what the record holds at its target. The machine is taken as it stood when first asked: each of
// its answers about a path is read once.
// Not thread-safe: one preview on one thread.
class PreviewFileSystem final : public FileSystem {
  public:
    explicit PreviewFileSystem(FileSystem& machine);
    PreviewFileSystem(const PreviewFileSystem&) = delete;
    PreviewFileSystem& operator=(const PreviewFileSystem&) = delete;

    // Every change recorded so far, in the order it was asked for.
    const std::vector<FileChange>& Changes() const { return changes_; }

    DWORD Exists(const std::wstring& path, bool* exists) override;
    DWORD IsFolder(const std::wstring& path, bool* folder) override;
    DWORD IsLink(const std::wstring& path, bool* link) override;
    DWORD ReadLink(const std::wstring& path, std::wstring* target) override;
    DWORD Move(const std::wstring& from, const std::wstring& to) override;
    DWORD Remove(const std::wstring& path) override;
    DWORD RemoveEmptyFolder(const std::wstring& path) override;
    DWORD RemoveTree(const std::wstring& path) override;
    DWORD CreateFolders(const std::wstring& path) override;
    DWORD CreateFolderChain(const FolderChain& chain) override;
    DWORD IsEmpty(const std::wstring& path, bool* empty) override;
    DWORD CreateDirectoryLink(const std::wstring& link, const std::wstring& target) override;
    DWORD CreateFileLink(const std::wstring& link, const std::wstring& target) override;
    DWORD MoveInChain(const FolderChain& folder, const std::wstring& name, const std::wstring& newName) override;
    DWORD CreateDirectoryLinkInChain(const FolderChain& folder, const std::wstring& name,
                                     const std::wstring& target) override;
    DWORD CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) override;
    DWORD CopyFiles(const std::wstring& fromFolder, const FolderChain& toFolder, const std::vector<std::wstring>& names,
                    bool overwrite, const CopyProgress& progress) override;
    DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) override;
    DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override;

  private:
    // What the record says stands at a path, in place of whatever the machine has there and below it.
    struct Node {
        enum class Kind {
            Absent,  // nothing, nor anything below
            Folder,  // a folder made: empty but for what is recorded below
            File,    // a file copied or written
            Link,    // a link made
            Mirror,  // what stands on the machine at source, moved here with everything below it
        };
        Kind kind = Kind::Absent;
        std::wstring name;       // the final component as the caller spelled it
        std::wstring source;     // Mirror: the machine's path; Link: the target as made; File: a machine file whose
                                 // emptiness it shares (none: `empty` holds it)
        bool directory = false;  // Link: a directory link
        bool empty = false;      // File without source: written without bytes

        static Node Of(Kind kind, std::wstring name, std::wstring source = std::wstring(), bool directory = false) {
            Node node;
            node.kind = kind;
            node.name = std::move(name);
            node.source = std::move(source);
            node.directory = directory;
            return node;
        }
    };

    // A path tidied as the system reads it (one separator, "." and ".." resolved, no trailing separator) and its
    // comparable key, alike character for character.
    struct Spelled {
        std::wstring path;
        std::wstring key;
    };

    // Where a path's answers come from.
    struct Entry {
        Spelled at;
        const Node* node = nullptr;  // a record at the path itself
        bool machine = false;        // the machine's entry at machinePath stands here (a Mirror node too)
        std::wstring machinePath;
        bool recordedAbove = false;  // a record at the path or above it
    };

    using Nodes = std::map<std::wstring, Node, std::less<>>;

    static Spelled Tidy(const std::wstring& path);
    static Spelled Prefix(const Spelled& path, size_t length);
    // The length of the folder part of a tidy path; 0 for a root or a bare name.
    static size_t ParentLength(const std::wstring& path);

    // The length of a tidy path's root: a drive's, a share's, or a lone separator.
    static size_t RootLength(const std::wstring& path);
    // The path with every link on the way replaced by its target, the final component too when follow is set: the
    // links the preview made and those on the machine where the record leaves the machine's entries, so that a path
    // through a link reads what the record holds at its target. False when links form a loop.
    bool Resolve(const std::wstring& path, bool follow, Spelled* resolved) const;
    // The first component of the path that is a link: its length and its target.
    bool FirstLink(const Spelled& path, bool follow, size_t* length, std::wstring* target) const;
    // What the machine answers of one of its paths: whether something is there (links followed), a folder is there
    // (the same), or the path is itself a link.
    enum class Fact { Exists, Folder, Link };
    DWORD MachineFact(const std::wstring& path, Fact fact, bool* answer) const;
    // The target of a link that stands at the machine's path; false for no link.
    bool MachineLink(const std::wstring& path, std::wstring* target) const;
    Entry Locate(const Spelled& path) const;
    Entry LocateResolved(const std::wstring& path, bool follow, DWORD* error) const;

    // Answers on a located entry, links at it as the entry itself (a recorded link is not followed).
    DWORD Stands(const Entry& entry, bool* stands);
    DWORD ExistsAt(const Entry& entry, bool* exists);
    DWORD FolderAt(const Entry& entry, bool* folder);
    DWORD LinkAt(const Entry& entry, bool* link);
    DWORD EmptyAt(const Entry& entry, bool* empty);
    // Whether the entry holds its name as a folder does against a rename or a new file over it.
    DWORD HoldsAsFolder(const Entry& entry, bool* folder);
    // The error of opening the path as a folder, links followed: ERROR_SUCCESS for a folder.
    DWORD FolderOpenError(const Spelled& folder);
    // The error of a missing entry: a file not found where its folder stands, a path not found otherwise.
    DWORD MissingError(const Spelled& path);
    // The chain's last folder opened as the Win32 implementation opens it, each level as itself.
    DWORD OpenChain(const FolderChain& chain, Spelled* folder);
    // A copy's checks, then its record; the source's folder given as a path already checked.
    DWORD CopyInto(const Spelled& source, const Spelled& destination, bool overwrite);
    DWORD CheckCopySource(const Spelled& source, Node* copy);
    DWORD CheckFileDestination(const Spelled& destination, bool overwrite);
    DWORD MoveEntry(const Spelled& from, const Spelled& to);
    DWORD MakeLink(const std::wstring& link, const std::wstring& target, bool directory);
    DWORD RemoveEntry(const std::wstring& path, bool tree, bool emptyFolder);
    DWORD PlanFolders(const std::wstring& path, std::vector<std::wstring>* missing);
    void RecordFolders(const std::vector<std::wstring>& missing);

    // The machine's names in its folder that match the pattern, what each is kept as the machine's answers.
    DWORD FindOnMachine(const std::wstring& folder, const std::wstring& namePattern,
                        std::vector<std::wstring>* names) const;
    // Hands each record directly inside the folder to visit.
    void ForEachChild(const std::wstring& folderKey, const std::function<void(const Node&)>& visit) const;
    bool HasChildren(const std::wstring& folderKey) const;
    void Put(const std::wstring& key, Node node);
    void EraseAtAndBelow(const std::wstring& key);

    FileSystem& machine_;
    Nodes nodes_;  // keyed by the comparable path, so what lies below a folder is one range
    // What the machine answered, by its comparable path; -1 for not asked yet.
    struct Facts {
        signed char answers[3] = {-1, -1, -1};
    };
    mutable std::unordered_map<std::wstring, Facts> machineFacts_;
    // The machine's links by their comparable path, with their targets; no link: empty.
    mutable std::unordered_map<std::wstring, std::wstring> machineLinks_;
    // The machine's folders listed whole, by their comparable path: a name not listed is not there.
    mutable std::unordered_set<std::wstring> wholeListings_;
    std::vector<FileChange> changes_;
};

}  // namespace corvane
