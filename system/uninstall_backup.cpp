#include "system/uninstall_backup.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry.h"
#include "system/registry_key.h"
#include "system/registry_tree.h"

namespace corvane {

// The names in a folder, listed once. In a large folder each test of a name that is not there can cost about as
// much as the listing, and every entry that moves tests the names of its product folder.
class FolderListing {
  public:
    explicit FolderListing(const std::wstring& folder) {
        std::vector<std::wstring> entries;
        const DWORD error = ActiveFileSystem().FindFiles(JoinPath(folder, L"*"), &entries);
        listed_ = error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        for (const std::wstring& entry : entries) {
            if (entry != L"." && entry != L"..") names_.insert(Folded(entry));
        }
    }

    // False only when the folder was listed without the name. A name beyond ASCII is never ruled out: the file
    // system's case rules for it are not the ones compared here.
    bool MayHold(const std::wstring& name) const {
        return !listed_ || !IsAscii(name) || names_.count(Folded(name)) != 0;
    }

    // True when the folder held an entry other than the product folders of these names. Those are the only ones a
    // FolderRestore of them can take away (a link at the product's place), so such a folder stays filled.
    bool HoldsOtherThan(const std::vector<std::wstring>& names) const {
        if (!listed_) return false;
        std::unordered_set<std::wstring> taken;
        for (const std::wstring& name : names) taken.insert(Folded(name));
        return std::any_of(names_.begin(), names_.end(),
                           [&](const std::wstring& entry) { return IsAscii(entry) && taken.count(entry) == 0; });
    }

    // After a move to or from the name: from then on it is tested again, and counts as holding something.
    void MayNowHold(const std::wstring& name) { names_.insert(Folded(name)); }

  private:
    static bool IsAscii(const std::wstring& text) {
        return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
    }
    static std::wstring Folded(std::wstring text) {
        for (wchar_t& c : text) {
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        return text;
    }

    bool listed_ = false;
    std::unordered_set<std::wstring> names_;
};

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kLastModified[] = L"__LastModified";

std::wstring WithoutTrailingBackslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// "D:" or "D:\" once trailing backslashes are gone: everything on the drive lies below it.
bool IsDriveRoot(const std::wstring& trimmed) { return trimmed.size() == 2 && trimmed[1] == L':'; }

// One of the two is the other or a folder above it, ASCII letters compared without case. A prefix counts only up to
// a backslash ("C:\FSX" is not above "C:\FSX SDK"), and a location that is a drive root matches only that root
// itself: an entry installed at a root does not say that everything on the drive is its own.
bool MatchesByPrefix(const std::wstring& installLocation, const std::wstring& installFolder) {
    const std::wstring location = WithoutTrailingBackslashes(installLocation);
    const std::wstring folder = WithoutTrailingBackslashes(installFolder);
    if (location.empty() || folder.empty()) return false;
    if (IsDriveRoot(location)) return EqualsIgnoringAsciiCase(location, folder);
    const std::wstring& shorter = location.size() <= folder.size() ? location : folder;
    const std::wstring& longer = location.size() <= folder.size() ? folder : location;
    return EqualsIgnoringAsciiCase(shorter, longer.substr(0, shorter.size())) &&
           (longer.size() == shorter.size() || longer[shorter.size()] == L'\\');
}

// Exact equality, case included: the caller names its publishers as their installers write them.
bool IsKeptPublisher(const UninstallEntryRules& rules, const std::wstring& publisher) {
    return std::find(rules.keptPublishers.begin(), rules.keptPublishers.end(), publisher) != rules.keptPublishers.end();
}

// The progress of a move back, kept in the stored entry: the place it is going to while that place is being filled,
// and the place once it holds the whole entry. The live entry never carries a mark of Corvane's.
constexpr wchar_t kMovingTo[] = L"__MovingTo";
constexpr wchar_t kMovedTo[] = L"__MovedTo";

// Values of Corvane's own, never copied back into a live entry.
const std::vector<std::wstring> kOwnValues = {kLastModified, kMovingTo, kMovedTo, kUnfinishedMoveValue};

bool Names(HKEY key, const wchar_t* name, const std::wstring& place) {
    const std::wstring mark = ReadRegistryString(key, name);
    return !mark.empty() && EqualsIgnoringAsciiCase(mark, place);
}

// True when every value and sub-key in `part` is in `whole` too, with the same type and data; false as well when a
// call fails, so that nothing is taken for held on a guess.
bool HoldsEverythingOf(HKEY whole, HKEY part) {
    Registry& registry = ActiveRegistry();
    const bool valuesHeld =
        VisitRegistryValues(part, [&](const std::wstring& valueName, DWORD type, const BYTE* data, DWORD size) {
            DWORD heldType = 0;
            DWORD heldSize = 0;
            if (registry.QueryValue(whole, valueName.c_str(), &heldType, nullptr, &heldSize) != ERROR_SUCCESS ||
                heldType != type || heldSize != size) {
                return false;
            }
            std::vector<BYTE> held(static_cast<size_t>(heldSize) + 1);
            return heldSize == 0 ||
                   (registry.QueryValue(whole, valueName.c_str(), nullptr, held.data(), &heldSize) == ERROR_SUCCESS &&
                    heldSize == size && std::equal(data, data + size, held.begin()));
        });
    return valuesHeld && VisitRegistrySubKeys(part, [&](const std::wstring& child) {
               const UniqueRegistryKey partChild = OpenRegistrySubKey(part, child, false);
               const UniqueRegistryKey wholeChild = OpenRegistrySubKey(whole, child, false);
               return partChild && wholeChild && HoldsEverythingOf(wholeChild.Get(), partChild.Get());
           });
}

// Whether the stored entry holds no stamp at all; false when that cannot be read.
bool LacksStamp(HKEY stored) {
    DWORD size = 0;
    return ActiveRegistry().QueryValue(stored, kLastModified, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND;
}

// The two places of an entry, open parents and the texts that log lines and marks name them by.
struct EntryMove {
    HKEY store;      // the open backup key
    HKEY uninstall;  // the open uninstall key of the view
    std::wstring name;
    std::wstring storedPath;
    std::wstring livePath;
    std::wstring livePlace;
};

// Moves a stored entry back into the uninstall key without "__LastModified" and without any mark in the live
// entry: the progress is kept in the stored entry, whose own values go only with it, last. A move that ends at any
// point, a failed call or the process's end, is carried on by the next one: while the stored entry says the live
// place is being filled, what is there is a copy of its own and is made again; once it says the place is whole,
// only the stored entry is still to go.
bool MoveEntryBack(const EntryMove& move, HKEY stored, bool wholeEarlierCopy) {
    Log(LogLevel::Trace, L"Rename");
    bool whole = Names(stored, kMovedTo, move.livePlace);
    // Looked at even once the stored entry says the place is whole: a move that ended after saying so, or a tree
    // move that marked what it left at its source, may still have its stamp and mark in the live entry.
    if (wholeEarlierCopy) {
        // An earlier generation's move left its whole copy in place, stamped and marked: only those values are to go.
        Log(LogLevel::Debug, L"Finishing the move from " + move.storedPath + L" to " + move.livePath);
        const UniqueRegistryKey live = OpenRegistrySubKey(move.uninstall, move.name, false);
        if (!WriteRegistryString(stored, kMovedTo, move.livePlace) || !live ||
            !DeleteRegistryValue(live.Get(), kLastModified) || !DeleteRegistryValue(live.Get(), kUnfinishedMoveValue)) {
            Log(LogLevel::Warn, L"Failed to remove the move mark from " + move.livePath);
            return false;
        }
        whole = true;
    }
    if (!whole) {
        bool copied =
            Names(stored, kMovingTo, move.livePlace) || WriteRegistryString(stored, kMovingTo, move.livePlace);
        if (copied) {
            Log(LogLevel::Debug, L"Deleting destination tree");
            copied = DeleteRegistrySubTree(move.uninstall, move.name);
        }
        if (copied) {
            const UniqueRegistryKey live = OpenRegistrySubKey(move.uninstall, move.name, true);
            copied = live && CopyRegistryTreeWithout(stored, live.Get(), kOwnValues);
        }
        if (copied) copied = WriteRegistryString(stored, kMovedTo, move.livePlace);
        if (!copied) {
            Log(LogLevel::Warn,
                L"Failed to copy registry tree\nSource: " + move.storedPath + L"\nDestination: " + move.livePath);
            // Not left in place until the next run makes it whole. The stored entry still says it is moving there.
            if (!DeleteRegistrySubTree(move.uninstall, move.name)) {
                Log(LogLevel::Warn, L"Failed to remove the partial copy " + move.livePath);
            }
            return false;
        }
    }
    if (!DeleteRegistrySubTree(move.store, move.name)) {
        Log(LogLevel::Warn, L"Failed to delete registry tree " + move.storedPath);
        return false;
    }
    Log(LogLevel::Trace, L"Rename OK");
    return true;
}

// How a move aside ended. A move that stopped once the store held the whole entry still leaves the entry in the
// store's charge: what stands in place is that entry or a part of it, and the next restore puts the stored one back.
enum class AsideMove { Moved, NotMoved, HeldInStore };

// Moves a live entry into the store, stamped with its last-write time: a copy of the whole tree, marked as whole,
// then the deletion of the live entry. A copy that fails part-way is removed again; a marked copy whose live entry
// could not go, or went only in part, is the one the next restore puts back.
AsideMove MoveEntryAside(const EntryMove& move, const std::wstring& lastModified) {
    Log(LogLevel::Trace, L"Rename");
    Registry& registry = ActiveRegistry();
    if (const UniqueRegistryKey stored = OpenRegistrySubKey(move.store, move.name, false)) {
        // A move back that ended while filling the live place: what is there is a part of the stored entry.
        if (Names(stored.Get(), kMovingTo, move.livePlace) && !Names(stored.Get(), kMovedTo, move.livePlace)) {
            Log(LogLevel::Warn,
                L"The entry in place is a part of " + move.storedPath + L", which the next restore puts back whole");
            return AsideMove::HeldInStore;
        }
        // An earlier move copied the whole entry and could not delete the live one: what is left in place may be
        // only a part, so the copy is the one to keep and only the deletion is still to do.
        if (Names(stored.Get(), kUnfinishedMoveValue, move.livePlace)) {
            Log(LogLevel::Debug, L"Finishing the move from " + move.livePath + L" to " + move.storedPath);
            if (!DeleteRegistrySubTree(move.uninstall, move.name)) {
                Log(LogLevel::Warn, L"Failed to delete registry tree " + move.livePath);
                return AsideMove::HeldInStore;
            }
            if (ReadRegistryString(stored.Get(), kLastModified).empty()) {
                WriteRegistryString(stored.Get(), kLastModified, lastModified);
            }
            DeleteRegistryValue(stored.Get(), kUnfinishedMoveValue);
            Log(LogLevel::Trace, L"Rename OK");
            return AsideMove::Moved;
        }
    }
    Log(LogLevel::Debug, L"Deleting destination tree");
    // Usually there is nothing to delete; a failure here is left for the copy below to decide.
    registry.DeleteTree(move.store, move.name.c_str());
    {
        const UniqueRegistryKey stored = OpenRegistrySubKey(move.store, move.name, true);
        const UniqueRegistryKey live = OpenRegistrySubKey(move.uninstall, move.name, false);
        bool copied = stored && live && registry.CopyTree(live.Get(), stored.Get()) == ERROR_SUCCESS;
        // Marked before the live entry goes, so that a failed deletion leaves a copy that says it is the whole one.
        if (copied) {
            copied = WriteRegistryString(stored.Get(), kLastModified, lastModified) &&
                     WriteRegistryString(stored.Get(), kUnfinishedMoveValue, move.livePlace);
        }
        if (!copied) {
            Log(LogLevel::Warn,
                L"Failed to copy registry tree\nSource: " + move.livePath + L"\nDestination: " + move.storedPath);
            // A part of the tree in the store would later pass for a whole entry.
            if (stored) {
                if (!DeleteRegistrySubTree(move.store, move.name)) {
                    Log(LogLevel::Warn, L"Failed to remove the partial copy " + move.storedPath);
                }
            }
            return AsideMove::NotMoved;
        }
    }
    if (!DeleteRegistrySubTree(move.uninstall, move.name)) {
        Log(LogLevel::Warn, L"Failed to delete registry tree " + move.livePath);
        return AsideMove::HeldInStore;
    }
    const UniqueRegistryKey stored = OpenRegistrySubKey(move.store, move.name, false);
    if (!stored || !DeleteRegistryValue(stored.Get(), kUnfinishedMoveValue)) {
        Log(LogLevel::Warn, L"Failed to remove the move mark from " + move.storedPath);
    }
    Log(LogLevel::Trace, L"Rename OK");
    return AsideMove::Moved;
}

// The DisplayName of the entry below the open parent; empty when there is none to read.
std::wstring DisplayNameOf(HKEY parent, const std::wstring& name) {
    if (parent == nullptr) return std::wstring();
    const UniqueRegistryKey entry = OpenRegistrySubKey(parent, name, false);
    return entry ? ReadRegistryString(entry.Get(), L"DisplayName") : std::wstring();
}

// Tells the caller of an entry left in place, when it asked; false for the call's result.
bool HeldBack(std::vector<HeldBackEntry>* heldBack, const std::wstring& name, const std::wstring& displayName,
              const std::wstring& place, const std::wstring& folder = std::wstring(),
              const std::wstring& reason = std::wstring()) {
    if (heldBack != nullptr) heldBack->push_back({name, displayName, place, folder, reason});
    return false;
}

}  // namespace

UninstallListings::UninstallListings(UninstallEntryRules rules) : rules_(std::move(rules)) {}

UninstallListings::~UninstallListings() = default;

std::vector<UninstallEntryFacts>* UninstallListings::Entries(bool use32BitView) {
    std::optional<std::vector<UninstallEntryFacts>>& listed = views_[use32BitView ? 1 : 0];
    return listed ? &*listed : nullptr;
}

std::vector<UninstallEntryFacts>* UninstallListings::KeepEntries(bool use32BitView,
                                                                 std::vector<UninstallEntryFacts>&& fresh) {
    std::optional<std::vector<UninstallEntryFacts>>& listed = views_[use32BitView ? 1 : 0];
    listed = std::move(fresh);
    return &*listed;
}

FolderListing& UninstallListings::Companion() {
    if (!listing_) listing_ = std::make_unique<FolderListing>(rules_.companionFolder);
    return *listing_;
}

bool RegistryBackup(HKEY root, const std::wstring& backupKeyPath, const std::wstring& installFolder, bool use32BitView,
                    UninstallListings& listings, std::vector<HeldBackEntry>* heldBack) {
    Logger::Log(LogLevel::Trace, L"",
                L"RegistryBackup " + installFolder + (use32BitView ? L" (32 bit)" : L" (64 bit)"));
    const UninstallEntryRules& rules = listings.Rules();
    const std::wstring& companion = rules.companionFolder;
    // Entries are opened relative to their open parents: an open by full path costs several times as much.
    const UniqueRegistryKey uninstall = OpenRegistryKey(HKEY_LOCAL_MACHINE, kUninstallKey, use32BitView, false);
    std::vector<UninstallEntryFacts>* listed = listings.Entries(use32BitView);
    if (listed == nullptr) {
        std::vector<UninstallEntryFacts> fresh;
        std::vector<std::wstring> names;
        {
            RegistryKey key(HKEY_LOCAL_MACHINE, kUninstallKey, use32BitView);
            names = key.SubKeyNames();
        }
        for (const std::wstring& name : names) {
            const UniqueRegistryKey entry =
                uninstall ? OpenRegistrySubKey(uninstall.Get(), name, false) : UniqueRegistryKey();
            if (!entry) continue;
            fresh.push_back({name, ReadRegistryString(entry.Get(), L"InstallLocation"),
                             ReadRegistryString(entry.Get(), L"Publisher")});
        }
        listed = listings.KeepEntries(use32BitView, std::move(fresh));
    }
    UniqueRegistryKey store;
    // The companion folder is listed once, at the first entry that moves.
    FolderListing* companionListing = nullptr;
    bool allMoved = true;
    for (UninstallEntryFacts& listedEntry : *listed) {
        if (listedEntry.movedAside) continue;
        const std::wstring& name = listedEntry.name;
        const std::wstring& installLocation = listedEntry.installLocation;
        const std::wstring& publisher = listedEntry.publisher;
        if (IsKeptPublisher(rules, publisher)) continue;
        if (installFolder.empty()) continue;
        if (!MatchesByPrefix(installLocation, installFolder)) continue;
        const std::wstring destination = backupKeyPath + L"\\" + name;
        // The line names the entry for the WARN lines of a move that fails.
        Logger::Log(LogLevel::Info, L"", L"Backing up key " + name + L" to " + destination);
        std::wstring lastModified;
        {
            const UniqueRegistryKey entry =
                uninstall ? OpenRegistrySubKey(uninstall.Get(), name, false) : UniqueRegistryKey();
            if (entry) lastModified = RegistryLastWriteTimeText(entry.Get());
        }
        if (!store) store = OpenRegistryKey(root, backupKeyPath, false, true);
        const std::wstring uninstallEntry = std::wstring(kUninstallKey) + L"\\" + name;
        const AsideMove moved =
            store ? MoveEntryAside({store.Get(), uninstall.Get(), name, destination, uninstallEntry,
                                    RegistryPlaceText(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView)},
                                   lastModified)
                  : AsideMove::NotMoved;
        if (moved != AsideMove::Moved) {
            Logger::Log(LogLevel::Warn, L"", L"Unable to back up the key");
            // What stays in place belongs to this store now: another simulator's backup taking it too would keep a
            // second copy, which its restore then finds older than the entry put back and keeps for good.
            if (moved == AsideMove::HeldInStore) listedEntry.movedAside = true;
            allMoved = HeldBack(heldBack, name, DisplayNameOf(uninstall.Get(), name),
                                RegistryPlaceText(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView)) &&
                       allMoved;
            continue;
        }
        listedEntry.movedAside = true;
        if (companion.empty()) continue;
        const std::wstring productFolder = JoinPath(companion, name);
        if (companionListing == nullptr) companionListing = &listings.Companion();
        if (companionListing->MayHold(name) && PathExists(productFolder)) {
            Logger::Log(LogLevel::Debug, L"", L"Disabling InstallShield folder " + productFolder);
            const std::wstring backupName = FileName(BackupPathFor(productFolder));
            ListedParent listed;
            listed.backupAbsent = !companionListing->MayHold(backupName);
            std::wstring reason;
            if (FolderBackupInListedParent(productFolder, true, listed, &reason)) {
                companionListing->MayNowHold(backupName);
            } else {
                allMoved = HeldBack(heldBack, name, DisplayNameOf(store.Get(), name),
                                    RegistryPlaceText(root, destination, false), productFolder, reason) &&
                           allMoved;
            }
        }
    }
    return allMoved;
}

bool RegistryRestore(HKEY root, const std::wstring& backupKeyPath, bool use32BitView, UninstallListings& listings,
                     std::vector<HeldBackEntry>* heldBack) {
    Logger::Log(LogLevel::Trace, L"", L"RegistryRestore");
    const std::wstring& companion = listings.Rules().companionFolder;
    if (!RegistryKeyExists(root, backupKeyPath, false)) return true;
    std::vector<std::wstring> names;
    {
        RegistryKey backup(root, backupKeyPath, false);
        names = backup.SubKeyNames();
    }
    // Both parents are opened once: an open relative to an open parent costs a fraction of one by full path.
    const UniqueRegistryKey store = OpenRegistryKey(root, backupKeyPath, false, false);
    UniqueRegistryKey uninstall = OpenRegistryKey(HKEY_LOCAL_MACHINE, kUninstallKey, use32BitView, false);
    // The companion folder is listed once, at the first entry that goes back.
    FolderListing* companionListing = nullptr;
    bool companionStaysFilled = false;
    bool allBack = true;
    for (const std::wstring& name : names) {
        const std::wstring backupEntry = backupKeyPath + L"\\" + name;
        const std::wstring uninstallEntry = std::wstring(kUninstallKey) + L"\\" + name;
        const std::wstring storedPlace = RegistryPlaceText(root, backupEntry, false);
        const UniqueRegistryKey stored = store ? OpenRegistrySubKey(store.Get(), name, false) : UniqueRegistryKey();
        if (!stored) {
            Log(LogLevel::Warn, L"Unable to restore the key");
            allBack = HeldBack(heldBack, name, std::wstring(), storedPlace) && allBack;
            continue;
        }
        const std::wstring livePlace = RegistryPlaceText(HKEY_LOCAL_MACHINE, uninstallEntry, use32BitView);
        bool wholeEarlierCopy = false;
        bool unfinished = Names(stored.Get(), kMovingTo, livePlace) || Names(stored.Get(), kMovedTo, livePlace) ||
                          // An aside move that could not delete the live entry: what is in place is part of it.
                          Names(stored.Get(), kUnfinishedMoveValue, livePlace);
        {
            const UniqueRegistryKey live =
                uninstall ? OpenRegistrySubKey(uninstall.Get(), name, false) : UniqueRegistryKey();
            if (live) {
                // An earlier generation moved entries back with the mark in the live entry.
                wholeEarlierCopy = Names(live.Get(), kUnfinishedMoveValue, RegistryPlaceText(root, backupEntry, false));
                unfinished = unfinished || wholeEarlierCopy;
                // The fixed-width timestamps order by time when compared as text.
                const std::wstring stamp =
                    unfinished ? std::wstring() : ReadRegistryString(stored.Get(), kLastModified);
                if (!unfinished && stamp <= RegistryLastWriteTimeText(live.Get())) {
                    // A copy without a stamp is what a move aside left that ended before stamping it, or what a
                    // removal of the stored entry left part-way. When the entry in place holds all of it, it is no
                    // one's only copy, and no later restore would ever take it: it would stay in the store for good.
                    if (stamp.empty() && LacksStamp(stored.Get()) && HoldsEverythingOf(live.Get(), stored.Get())) {
                        Log(LogLevel::Debug, L"Removing " + backupEntry + L", a part of the entry in place");
                        if (!DeleteRegistrySubTree(store.Get(), name)) {
                            Log(LogLevel::Warn, L"Failed to delete registry tree " + backupEntry);
                        }
                    }
                    continue;
                }
            }
        }
        // The folder goes back first: once the entry is back, nothing would ever look for the folder again, so a
        // failure here keeps the entry in the store for the next run to retry both.
        if (!companion.empty()) {
            if (companionListing == nullptr) {
                companionListing = &listings.Companion();
                companionStaysFilled = companionListing->HoldsOtherThan(names);
            }
            const std::wstring productFolder = JoinPath(companion, name);
            const std::wstring backupName = FileName(BackupPathFor(productFolder));
            ListedParent listed;
            listed.staysFilled = companionStaysFilled;
            listed.pathAbsent = !companionListing->MayHold(name);
            listed.backupAbsent = !companionListing->MayHold(backupName);
            const bool restored = FolderRestoreInListedParent(productFolder, true, listed);
            // Without a backup to bring back nothing came to the product's place.
            if (restored && !listed.backupAbsent) companionListing->MayNowHold(name);
            if (!restored) {
                Logger::Log(LogLevel::Warn, L"", L"Unable to restore the InstallShield folder of " + name);
                allBack = HeldBack(heldBack, name, ReadRegistryString(stored.Get(), L"DisplayName"), storedPlace,
                                   productFolder) &&
                          allBack;
                continue;
            }
        }
        // The line names the entry for the WARN lines of a move that fails.
        Logger::Log(LogLevel::Info, L"", L"Restoring key " + name + L" from " + backupEntry);
        if (!uninstall) uninstall = OpenRegistryKey(HKEY_LOCAL_MACHINE, kUninstallKey, use32BitView, true);
        if (!uninstall || !MoveEntryBack({store.Get(), uninstall.Get(), name, backupEntry, uninstallEntry, livePlace},
                                         stored.Get(), wholeEarlierCopy)) {
            Logger::Log(LogLevel::Warn, L"", L"Unable to restore the key");
            allBack =
                HeldBack(heldBack, name, ReadRegistryString(stored.Get(), L"DisplayName"), storedPlace) && allBack;
            continue;
        }
    }
    return allBack;
}

}  // namespace corvane
