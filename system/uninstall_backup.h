#pragma once

#include <windows.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// An uninstall entry as RegistryBackup decides on it.
struct ListedEntry {
    std::wstring name;
    std::wstring installLocation;
    std::wstring publisher;
    bool movedAside = false;
};

class FolderListing;

// What the RegistryBackup and RegistryRestore calls of one run share, so that each view's uninstall entries and
// "InstallShield Installation Information" are read once for all the simulators instead of once a call. The entries
// that a call moved aside, or left in its store's charge, drop out of the list for the next; each InstallShield name
// a call moves there or back counts afterwards as possibly there, so a later call tests it again. For a run that
// moves the entries of several simulators one after another, with nothing else changing those places meanwhile.
class UninstallListings {
  public:
    UninstallListings();
    ~UninstallListings();
    UninstallListings(const UninstallListings&) = delete;
    UninstallListings& operator=(const UninstallListings&) = delete;

    // The entries of the view as listed earlier; none before the first listing.
    std::vector<ListedEntry>* Listed(bool use32BitView);
    // Keeps a fresh list of the view and returns where it is kept.
    std::vector<ListedEntry>* Keep(bool use32BitView, std::vector<ListedEntry>&& fresh);
    // The listing of the folder, taken at the first call that asks.
    FolderListing& InstallShield(const std::wstring& folder);

  private:
    std::optional<std::vector<ListedEntry>> views_[2];
    std::wstring folder_;
    std::unique_ptr<FolderListing> listing_;
};

// Moves the uninstall entries of one registry view whose install location lies in or above installFolder into
// backupKeyPath (64-bit view) under root, stamped with "__LastModified", and moves their InstallShield folders
// aside. Entries of the simulators' own publishers stay. With shared, the run's listings are used and kept; without,
// the call lists for itself. Always true; failures are logged.
bool RegistryBackup(HKEY root, const std::wstring& backupKeyPath, const std::wstring& installFolder, bool use32BitView,
                    UninstallListings* shared = nullptr);

// Moves every entry under backupKeyPath (64-bit view) under root back to the uninstall key of the view, unless an
// entry of the same name written at or after the stored time is there, and moves its InstallShield folder back. A
// stored entry without a stamp, all of which the entry in place holds, is removed. shared as for RegistryBackup.
// Always true; failures are logged.
bool RegistryRestore(HKEY root, const std::wstring& backupKeyPath, bool use32BitView,
                     UninstallListings* shared = nullptr);

}  // namespace corvane
