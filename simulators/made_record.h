#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvane {

// What activation made at one simulator's places (links it created, the copy it wrote), kept in the settings below
// the simulator's store key as "Made": one value a path, written before the thing is made. Deactivation removes
// only what this names and still stands as it was made, so a link or file of anyone else's stays.
class MadeRecord {
  public:
    // The record below the simulator's key in the installed-simulator store.
    explicit MadeRecord(std::wstring storeKeyPath);

    // Starts the record of an activation; afterwards Exists is true even while it names nothing.
    void Begin();
    // True when an activation of this program's kind recorded here (an earlier generation's activation left none), and
    // when the record cannot be read.
    bool Exists() const;

    // Names a link at the path leading to the target; false, with a WARN line, when the record does not name it
    // afterwards (the link must then not be made: deactivation takes only what the record names for its own).
    bool RecordLink(const std::wstring& path, const std::wstring& target);
    // Names a file the program wrote at the path.
    void RecordCopy(const std::wstring& path);
    // Adds to the copy named at the path what its bytes were once written (FileFingerprint), so that a file put
    // there later is told from it.
    void StampCopy(const std::wstring& path, const std::wstring& fingerprint);
    // Names a folder the program is about to create for a link (one that was not there).
    void RecordFolder(const std::wstring& path);
    // Names each folder that creating the path would make; false when the record could not name every one (the
    // folders must then not be made: deactivation would never remove them).
    bool RecordMissingFolders(const std::wstring& path);

    // Whether the record names a link at the path that leads to the target (case does not count).
    bool NamesLink(const std::wstring& path, const std::wstring& target) const;
    bool NamesCopy(const std::wstring& path) const;
    // Whether the copy named at the path still holds the bytes it was stamped with. A copy never stamped (an
    // activation ended between writing and stamping it) is taken as made.
    bool CopyStillAsMade(const std::wstring& path, const std::wstring& fingerprint) const;

    // What the record says of a copy at the path, read once: not named, named and still holding the bytes it was
    // stamped with (or never stamped), named but holding other bytes now, or not known because the record could not
    // be read.
    enum class Copy { NotNamed, AsMade, Changed, Unreadable };
    Copy CopyAt(const std::wstring& path) const;
    // Whether the record names a link at the path that leads to the target, read once; Unreadable when the record
    // could not be read, which says nothing about whose the link is.
    enum class Naming { No, Yes, Unreadable };
    Naming LinkAt(const std::wstring& path, const std::wstring& target) const;
    bool NamesFolder(const std::wstring& path) const;
    // The folders the record names, spelled as they were recorded, the deepest first.
    std::vector<std::wstring> Folders() const;

    // Drops what the record says of the path. The record itself stays, empty, after deactivation: it marks that
    // this program's kind of activation ran here, so that a deactivation run again (after one that stopped
    // part-way) never takes the simulator for one that an earlier generation activated and removes a file of the
    // user's by the earlier rules.
    void Forget(const std::wstring& path);
    // Removes the folders the record names that are still as they were made (empty), the deepest first, and
    // forgets every one that is no longer the program's.
    void RemoveFolders();

  private:
    std::wstring Read(const std::wstring& path) const;
    // What the record says of the path in *what: ERROR_FILE_NOT_FOUND when there is no record or it names nothing
    // there, another error when it cannot be read.
    LSTATUS ReadEntry(const std::wstring& path, std::wstring* what) const;
    void Write(const std::wstring& path, const std::wstring& what);

    std::wstring keyPath_;
};

}  // namespace corvane
