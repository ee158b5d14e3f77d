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

// While one lives, RegistryBackup lists and reads the uninstall entries of each view once instead of at every
// call; the entries that a call moved aside, or left in its store's charge, drop out of the list for the next. For
// disabling several simulators one after another, with nothing else changing the uninstall keys meanwhile.
// User-interface thread only.
class UninstallEntriesOnce {
  public:
    UninstallEntriesOnce();
    ~UninstallEntriesOnce();
    UninstallEntriesOnce(const UninstallEntriesOnce&) = delete;
    UninstallEntriesOnce& operator=(const UninstallEntriesOnce&) = delete;

    // The list of the view kept by the one that lives; none when there is none, or it has no list yet.
    static std::vector<ListedEntry>* Listed(bool use32BitView);
    // Takes a fresh list of the view into the one that lives and returns where it is kept; with none, the list.
    static std::vector<ListedEntry>* Keep(bool use32BitView, std::vector<ListedEntry>& fresh);

  private:
    UninstallEntriesOnce* outer_;
    std::optional<std::vector<ListedEntry>> views_[2];
};

class FolderListing;

// While one lives, RegistryBackup and RegistryRestore list "InstallShield Installation Information" once for all
// their calls instead of once a call; each name a call moves there or back counts afterwards as possibly there, so
// a later call tests it again. For moving the entries of several simulators one after another, with nothing else
// changing that folder meanwhile. User-interface thread only.
class InstallShieldListedOnce {
  public:
    InstallShieldListedOnce();
    ~InstallShieldListedOnce();
    InstallShieldListedOnce(const InstallShieldListedOnce&) = delete;
    InstallShieldListedOnce& operator=(const InstallShieldListedOnce&) = delete;

    // The listing of the folder kept by the one that lives, taken at the first call that asks; none when none lives.
    static FolderListing* Listing(const std::wstring& folder);

  private:
    InstallShieldListedOnce* outer_;
    std::wstring folder_;
    std::unique_ptr<FolderListing> listing_;
};

// Moves the uninstall entries of one registry view whose install location lies in or above installFolder into
// backupKeyPath (64-bit view) under root, stamped with "__LastModified", and moves their InstallShield folders
// aside. Entries of the simulators' own publishers stay. Always true; failures are logged.
bool RegistryBackup(HKEY root, const std::wstring& backupKeyPath, const std::wstring& installFolder, bool use32BitView);

// Moves every entry under backupKeyPath (64-bit view) under root back to the uninstall key of the view, unless an
// entry of the same name written at or after the stored time is there, and moves its InstallShield folder back. A
// stored entry without a stamp, all of which the entry in place holds, is removed. Always true; failures are logged.
bool RegistryRestore(HKEY root, const std::wstring& backupKeyPath, bool use32BitView);

}  // namespace corvane
