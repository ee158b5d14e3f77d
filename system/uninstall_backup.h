#pragma once

#include <windows.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What RegistryBackup reads of one uninstall entry to decide on it, and whether a call moved it aside already.
struct UninstallEntryFacts {
    std::wstring name;
    std::wstring installLocation;
    std::wstring publisher;
    bool movedAside = false;
};

class FolderListing;

// An uninstall entry that a call left where it was not meant to stay, told to the caller so that it can name the
// add-on to the user.
struct HeldBackEntry {
    std::wstring name;         // the entry's key name
    std::wstring displayName;  // its DisplayName; empty when it has none or it cannot be read
    std::wstring place;        // where the entry is now, as "HKEY_LOCAL_MACHINE\<path> (64 bit)"
    std::wstring folder;       // the companion sub-folder that was not moved; empty when the entry itself was not
    std::wstring reason;       // why that folder was not moved aside, in words for the user; may be empty
};

// What the caller decides about the uninstall entries a run moves: the publishers whose entries stay wherever they
// are installed, and the folder whose sub-folder named like a moved entry moves with it (none when empty).
struct UninstallEntryRules {
    std::vector<std::wstring> keptPublishers;
    std::wstring companionFolder;
};

// What the RegistryBackup and RegistryRestore calls of one run share: the rules they go by, and each view's
// uninstall entries and the companion folder, read once for all the simulators instead of once a call. The entries
// that a call moved aside, or left in its store's charge, drop out of the list for the next; each companion name a
// call moves there or back counts afterwards as possibly there, so a later call tests it again. For a run that moves
// the entries of several simulators one after another, with nothing else changing those places meanwhile; a caller
// that wants a fresh listing builds fresh listings.
class UninstallListings {
  public:
    // rules.companionFolder is absolute, or empty when no folder moves with the entries.
    explicit UninstallListings(UninstallEntryRules rules);
    ~UninstallListings();
    UninstallListings(const UninstallListings&) = delete;
    UninstallListings& operator=(const UninstallListings&) = delete;

    // The rules the calls sharing these listings go by.
    const UninstallEntryRules& Rules() const { return rules_; }
    // The entries of the view as listed earlier; none before the first listing.
    std::vector<UninstallEntryFacts>* Entries(bool use32BitView);
    // Keeps a fresh list of the view and returns where it is kept.
    std::vector<UninstallEntryFacts>* KeepEntries(bool use32BitView, std::vector<UninstallEntryFacts>&& fresh);
    // The listing of the rules' companion folder, taken at the first call that asks; never for an empty one.
    FolderListing& Companion();

  private:
    UninstallEntryRules rules_;
    std::optional<std::vector<UninstallEntryFacts>> views_[2];
    std::unique_ptr<FolderListing> listing_;
};

// Moves the uninstall entries of one registry view whose install location lies in or above installFolder into
// backupKeyPath (64-bit view) under root, stamped with "__LastModified", and moves their sub-folders of the
// listings' companion folder aside. Entries of the rules' kept publishers stay. The listings are used and kept for
// the run's next calls. Failures are logged; false when an entry that should have moved, or its companion
// sub-folder, stayed in place, each such entry added to heldBack when given.
bool RegistryBackup(HKEY root, const std::wstring& backupKeyPath, const std::wstring& installFolder, bool use32BitView,
                    UninstallListings& listings, std::vector<HeldBackEntry>* heldBack = nullptr);

// Moves every entry under backupKeyPath (64-bit view) under root back to the uninstall key of the view, unless an
// entry of the same name written at or after the stored time is there, and moves its companion sub-folder back. A
// stored entry without a stamp, all of which the entry in place holds, is removed. listings as for RegistryBackup.
// Failures are logged; false when a stored entry that was to go back stays in the store (its companion sub-folder
// could not go back first, or the entry itself could not), each such entry added to heldBack when given: the next
// restore tries it again.
bool RegistryRestore(HKEY root, const std::wstring& backupKeyPath, bool use32BitView, UninstallListings& listings,
                     std::vector<HeldBackEntry>* heldBack = nullptr);

}  // namespace corvane
