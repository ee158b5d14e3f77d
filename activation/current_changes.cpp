/*
 * Works out what a deactivation would put back by comparing the registry records with what stands
 * on disk. CurrentChanges builds one Reading for the whole catalogue and makes two passes over it:
 * ReadSimulator for each simulator, then ReadFoldersMade for each. The passes share goes_, the
 * paths found due for removal, which lets the second pass tell which made folders will be empty by
 * then. Steps to be carried out become items in the simulator's group, while notes on the list
 * tell what stays or could not be read. A FileSystemError cuts short just the one simulator's pass
 * it came from.
 */
#include "activation/current_changes.h"

#include <windows.h>

#include <set>

#include "base/logger.h"
#include "base/product.h"
#include "base/text.h"
#include "simulators/generic_simulator.h"
#include "simulators/location.h"
#include "simulators/made_record.h"
#include "simulators/prepar3d.h"
#include "simulators/uninstall_rules.h"
#include "system/file_fingerprint.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry.h"
#include "system/registry_key.h"
#include "system/registry_tree.h"
#include "system/resources.h"

namespace corvane {

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Every key is opened for reading only: the list must leave the machine exactly as it finds it, and an open that
// may create (as RegistryKey's does) would leave an empty key behind.
UniqueRegistryKey OpenForReading(HKEY root, const std::wstring& path, bool use32BitView) {
    // The view is named in the access flags, so the key reached does not depend on whether the
    // process itself is 32-bit or 64-bit.
    HKEY key = nullptr;
    const REGSAM access = KEY_READ | (use32BitView ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
    // A missing key and one that may not be read both come back as an empty handle; callers test
    // the handle and cannot tell the two apart.
    if (ActiveRegistry().OpenKey(root, path.c_str(), access, &key) != ERROR_SUCCESS) return UniqueRegistryKey();
    return UniqueRegistryKey(key);
}

// The DWORD value, or the default when it is missing or of another size.
DWORD ReadDword(HKEY key, const wchar_t* name, DWORD defaultValue) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = REG_NONE;
    // Type and size are both checked: a four-byte REG_BINARY, or a REG_DWORD holding only two
    // bytes, would otherwise pass for a number.
    if (ActiveRegistry().QueryValue(key, name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return defaultValue;
    }
    return value;
}

// A registry place as change lists name them: "HKLM\...", "HKLM (32-bit)\...".
std::wstring Place(HKEY root, const std::wstring& path, bool use32BitView) {
    // Any root other than HKEY_CURRENT_USER is named HKLM, so callers may pass only these two. The
    // 64-bit view gets no mark of its own.
    const std::wstring rootName = root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM";
    return rootName + (use32BitView ? L" (32-bit)" : L"") + L"\\" + path;
}

// Saved data as a person reads it.
std::wstring DataText(DWORD type, const BYTE* data, DWORD size) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            // The size is in bytes and registry strings need not end in a null, so the text is
            // built from the size and then cut at the first null. "ab" stored with its null is 6
            // bytes: 3 characters, cut to 2.
            std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
            const size_t nul = text.find(L'\0');
            if (nul != std::wstring::npos) text.resize(nul);
            return text.empty() ? L"(empty)" : text;
        }
        case REG_DWORD:
            // A number of the wrong size is not read as one; it leaves the switch and is shown as
            // bytes below.
            if (size == sizeof(DWORD)) return std::to_wstring(*reinterpret_cast<const DWORD*>(data));
            break;
        case REG_QWORD:
            if (size == sizeof(ULONGLONG)) return std::to_wstring(*reinterpret_cast<const ULONGLONG*>(data));
            break;
        default:
            break;
    }
    // Types without a case above end here too, REG_MULTI_SZ among them. Two bytes give "2 bytes:
    // 01 ff"; 20 bytes show the first 16 and then " ..."; no data gives "0 bytes" without a colon.
    std::wstring text = FormatString(L"%i bytes", static_cast<int>(size));
    for (DWORD i = 0; i < size && i < 16; ++i) text += FormatString(i == 0 ? L": %02x" : L" %02x", data[i]);
    if (size > 16) text += L" ...";
    return text;
}

// Paths compare as the file system compares them: without regard to case or a trailing separator.
std::wstring Folded(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// A symbolic link counts as standing whatever has become of the thing it leads to, because the
// link itself is asked about first.
bool Stands(const std::wstring& path) { return IsSymbolicLink(path) || PathExists(path); }

// What one walk of the records finds, and what deactivation will have removed by the time it takes away the
// folders made for links.
class Reading {
  public:
    // The catalogue and the list are held by reference and must outlive this object; the title is
    // copied.
    Reading(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue, const std::wstring& targetTitle,
            ChangeList& list)
        : catalogue_(catalogue), targetTitle_(targetTitle), list_(list) {}

    // The items Restore and Deactivate give back for the simulator, in their order.
    void ReadSimulator(const GenericSimulator& simulator, ChangeGroup& group) {
        const MadeRecord made(simulator.GetStoreKeyPath());
        // An empty install folder leaves out the executable, the fsx.exe copy and the file links.
        // The folders are still read, and so are the uninstall entries, though only to note that
        // they stay where they are.
        const std::wstring installFolder = InstallFolder(simulator);
        if (simulator.Title == targetTitle_) {
            // Deactivation drops what an earlier generation saved of the target, without writing it back.
            if (OpenForReading(HKEY_LOCAL_MACHINE, SavedPath(simulator), false)) {
                Note(L"The registry location saved for " + simulator.Title + L", the target, is removed without " +
                     L"being written back");
            }
        } else {
            ReadSavedLocation(simulator, group);
        }
        for (FolderKind kind : simulator.FolderKinds) ReadFolder(simulator, made, kind, group);
        if (!installFolder.empty()) {
            ReadExecutable(simulator, installFolder, group);
        }
        for (bool use32BitView : {true, false}) ReadUninstallEntries(simulator, installFolder, use32BitView, group);
        // Only a Prepar3D has an fsx.exe copy and linked configuration files to look for. The file
        // links are read only when a record exists, as the record alone tells activation's links
        // from others.
        if (const auto* prepar3d = dynamic_cast<const Prepar3D*>(&simulator); prepar3d && !installFolder.empty()) {
            ReadCopy(made, JoinPath(installFolder, L"fsx.exe"), group);
            if (made.Exists()) ReadFileLinks(*prepar3d, made, installFolder, group);
        }
    }

    // The folders made for links that are still as made, once every link deactivation removes has gone: last, in
    // each simulator's group, as RemoveFoldersMade comes after every Restore and Deactivate.
    void ReadFoldersMade(const GenericSimulator& simulator, ChangeGroup& group) {
        const MadeRecord made(simulator.GetStoreKeyPath());
        for (const std::wstring& folder : made.Folders()) {
            // A recorded path that is not full, that is a link now or that is no longer a folder
            // gets neither an item nor a note.
            if (!IsAbsolutePath(folder) || IsSymbolicLink(folder) || !IsFolder(folder)) continue;
            std::vector<std::wstring> names;
            const DWORD error = ActiveFileSystem().FindFiles(JoinPath(folder, L"*"), &names);
            // "Not found" only means that the folder has no entries. Any other error is thrown to
            // the guard in CurrentChanges, so this simulator's remaining made folders are not
            // looked at.
            if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) throw FileSystemError("list", folder, error);
            bool emptied = true;
            for (const std::wstring& name : names) {
                // A folder whose one entry is a link already in goes_ counts as emptied; a
                // readme.txt beside that link is enough to keep the folder.
                if (name != L"." && name != L".." && goes_.count(Folded(JoinPath(folder, name))) == 0) emptied = false;
            }
            if (!emptied) {
                Note(L"Keeps the folder " + folder + L", made for a link: other things are in it now");
                continue;
            }
            // Entered at once, so that an outer made folder met later counts this one as gone. Met
            // in the other order, the outer folder would be noted as kept because of the inner
            // one.
            goes_.insert(Folded(folder));
            group.items.push_back({L"Removes the folder " + folder + L", made for a link", {}, {folder}});
        }
    }

    void Note(const std::wstring& text) { list_.notes.push_back(text); }

  private:
    static std::wstring SavedPath(const GenericSimulator& simulator) {
        return simulator.GetStoreKeyPath() + L"\\" + kSavedLocationKey;
    }

    // The stored install location when it is a full path, read without creating the store key (GetFolder's reading
    // creates it).
    std::wstring InstallFolder(const GenericSimulator& simulator) {
        const UniqueRegistryKey store = OpenForReading(HKEY_LOCAL_MACHINE, simulator.GetStoreKeyPath(), false);
        const std::wstring location = store ? ReadRegistryString(store.Get(), L"InstallLocation") : std::wstring();
        // An empty location means no install folder and passes without a note. A relative one
        // would be resolved against the process's current folder, so it is noted and then treated
        // as empty.
        if (location.empty() || IsAbsolutePath(location)) return location;
        Note(L"The install location of " + simulator.Title + L" is not a full path (" + location +
             L"): nothing in it is listed");
        return std::wstring();
    }

    // The saved key holds a Complete value and one subkey for each saved location. Such an entry
    // names its place in Root, Path and View, may name a key in Created, and keeps the values in
    // the subkeys Values and Absent. Root HKEY_LOCAL_MACHINE, Path SOFTWARE\X and View 32 become
    // the place "HKLM (32-bit)\SOFTWARE\X", to which each value's name is added.
    void ReadSavedLocation(const GenericSimulator& simulator, ChangeGroup& group) {
        const std::wstring savedPath = SavedPath(simulator);
        const UniqueRegistryKey saved = OpenForReading(HKEY_LOCAL_MACHINE, savedPath, false);
        if (!saved) return;
        const std::wstring savedPlace = Place(HKEY_LOCAL_MACHINE, savedPath, false);
        // A missing Complete reads as 0 and so counts as incomplete, just like any number other
        // than 1. None of the entries is then listed.
        if (ReadDword(saved.Get(), L"Complete", 0) != 1) {
            Note(L"The registry location saved for " + simulator.Title + L" in " + savedPlace +
                 L" is incomplete: deactivation removes it without writing it back");
            return;
        }
        std::vector<std::wstring> entries;
        const bool listed = VisitRegistrySubKeys(saved.Get(), [&entries](const std::wstring& name) {
            entries.push_back(name);
            return true;
        });
        // The names gathered before the failure are still gone through, so the list shows as much
        // as could be read.
        if (!listed) Note(L"Could not read all of " + savedPlace);
        for (const std::wstring& name : entries) {
            const std::wstring entryPath = savedPath + L"\\" + name;
            const UniqueRegistryKey entry = OpenForReading(HKEY_LOCAL_MACHINE, entryPath, false);
            const std::wstring rootName = entry ? ReadRegistryString(entry.Get(), L"Root") : std::wstring();
            const HKEY root = rootName == L"HKEY_LOCAL_MACHINE"  ? HKEY_LOCAL_MACHINE
                              : rootName == L"HKEY_CURRENT_USER" ? HKEY_CURRENT_USER
                                                                 : nullptr;
            const std::wstring path = entry ? ReadRegistryString(entry.Get(), L"Path") : std::wstring();
            const DWORD view = entry ? ReadDword(entry.Get(), L"View", 0) : 0;
            // An entry that could not be opened also ends here, since its root, path and view were
            // left at null, empty and 0. One bad entry costs a note and the others are still
            // listed.
            if (root == nullptr || path.empty() || (view != 32 && view != 64)) {
                Note(L"Could not read the saved registry location " + Place(HKEY_LOCAL_MACHINE, entryPath, false));
                continue;
            }
            const std::wstring place = Place(root, path, view == 32);
            const std::wstring created = ReadRegistryString(entry.Get(), L"Created");
            // Makes one item for each value in the given subkey. Under Absent only the value's
            // name counts, as that value is to be deleted; its data is not shown.
            const auto values = [&](const wchar_t* sub, bool absent) {
                const UniqueRegistryKey key = OpenForReading(HKEY_LOCAL_MACHINE, entryPath + L"\\" + sub, false);
                const bool read =
                    key && VisitRegistryValues(key.Get(), [&](const std::wstring& value, DWORD type, const BYTE* data,
                                                              DWORD size) {
                        const std::wstring at = place + L"\\" + value;
                        group.items.push_back({absent ? L"Deletes " + at + L" (absent before)"
                                                      : L"Writes back " + at + L": " + DataText(type, data, size),
                                               {},
                                               {at}});
                        return true;
                    });
                // A subkey that does not exist leaves read false as well, so it is noted in the
                // same way as one that could not be read to its end.
                if (!read) Note(L"Could not read all of " + Place(HKEY_LOCAL_MACHINE, entryPath + L"\\" + sub, false));
            };
            values(L"Values", false);
            values(L"Absent", true);
            if (!created.empty()) {
                // The created key is taken to lie in the same root and view as the entry's path.
                const std::wstring createdPlace = Place(root, created, view == 32);
                group.items.push_back(
                    {L"Removes the key " + createdPlace + L" (absent before) when nothing else is in it",
                     {},
                     {createdPlace}});
            }
        }
    }

    // Whether the link at the folder is activation's: with a record, only one it names; without one (an earlier
    // generation's activation), one leading to a Prepar3D's folder of the same kind, as Restore decides.
    bool IsOwnLink(const GenericSimulator& simulator, const MadeRecord& made, FolderKind kind,
                   const std::wstring& folder, const std::wstring& target) const {
        // Once a record exists its answer is final, and the catalogue is not consulted for a link
        // it does not name.
        if (made.Exists()) return made.NamesLink(folder, target);
        for (const auto& candidate : catalogue_) {
            // A link from a simulator to one of its own type does not count, nor does one to a
            // simulator that cannot be a target.
            if (!candidate->CanBeTarget || candidate->TypeId == simulator.TypeId) continue;
            const std::wstring theirs = candidate->GetFolder(kind);
            // Without the check for an empty folder, a link whose target could not be read would
            // match a simulator that has no folder of this kind, since two empty strings are
            // equal.
            if (!theirs.empty() && EqualsIgnoringAsciiCase(theirs, target)) return true;
        }
        return false;
    }

    // Another's link is kept and ends the reading of this folder, so a backup beside it is only
    // mentioned in the note. Activation's own link gives a removal, followed by the backup's
    // return if one is waiting. With no link in place, only the backup's return is listed.
    void ReadFolder(const GenericSimulator& simulator, const MadeRecord& made, FolderKind kind, ChangeGroup& group) {
        const std::wstring folder = simulator.GetFolder(kind);
        if (folder.empty()) return;
        const std::wstring backup = BackupPathFor(folder);
        const bool waiting = Stands(backup);
        if (IsSymbolicLink(folder)) {
            const std::wstring target = LinkTargetOrEmpty(folder);
            if (!IsOwnLink(simulator, made, kind, folder, target)) {
                Note(L"Keeps the link " + folder + L" to " + target + L", which activation did not make" +
                     (waiting ? L"; " + backup + L" stays beside it" : L""));
                return;
            }
            // ReadFoldersMade needs this path: if it were left out, a made folder holding the link
            // would look as if something else were in it.
            goes_.insert(Folded(folder));
            group.items.push_back({L"Removes the link " + folder + L" to " + target, {}, {folder}});
        }
        // This item follows the link's removal because the backup can take the path only once the
        // link has left it.
        if (waiting) group.items.push_back({L"Moves " + backup + L" back to " + folder, {}, {folder, backup}});
    }

    // The outcome depends on the backup and on what stands at the executable's path. With a
    // backup, the placeholder is replaced, an empty place is filled, and any other file is kept
    // with a note. Without a backup, a placeholder is removed and anything else is passed over in
    // silence.
    void ReadExecutable(const GenericSimulator& simulator, const std::wstring& installFolder, ChangeGroup& group) {
        const std::wstring executable = JoinPath(installFolder, simulator.ExecutableName);
        const std::wstring backup = BackupPathFor(executable);
        const bool placeholder = IsPlaceholder(executable);
        if (PathExists(backup)) {
            if (placeholder) {
                group.items.push_back(
                    {L"Puts back " + executable + L" (the placeholder stands there now)", {}, {executable, backup}});
            } else if (!PathExists(executable)) {
                group.items.push_back({L"Moves " + backup + L" back to " + executable, {}, {executable, backup}});
            } else {
                Note(L"Keeps " + executable + L", which is not the placeholder; the simulator's own executable " +
                     L"stays beside it as " + backup);
            }
        } else if (placeholder) {
            group.items.push_back({L"Removes the placeholder " + executable, {}, {executable}});
        }
    }

    // The view picks both the store, Uninstall32 or Uninstall64, and the part of the registry the
    // entries return to. The store key itself is opened in the 64-bit view either way.
    void ReadUninstallEntries(const GenericSimulator& simulator, const std::wstring& installFolder, bool use32BitView,
                              ChangeGroup& group) {
        const std::wstring storePath =
            simulator.GetStoreKeyPath() + (use32BitView ? L"\\Uninstall32" : L"\\Uninstall64");
        const UniqueRegistryKey store = OpenForReading(HKEY_LOCAL_MACHINE, storePath, false);
        if (!store) return;
        const std::wstring storePlace = Place(HKEY_LOCAL_MACHINE, storePath, false);
        std::vector<std::wstring> names;
        const bool listed = VisitRegistrySubKeys(store.Get(), [&names](const std::wstring& name) {
            names.push_back(name);
            return true;
        });
        if (!listed) Note(L"Could not read all of " + storePlace);
        // A store that is there but empty must not yield an item that puts back 0 entries.
        if (names.empty()) return;
        const wchar_t* view = use32BitView ? L"32-bit view" : L"64-bit view";
        if (installFolder.empty()) {
            // Restore puts entries back only for a simulator with an install folder.
            Note(FormatString(L"%i add-on uninstall entries (%s) of %s stay in %s: it has no install folder",
                              static_cast<int>(names.size()), view, simulator.Title.c_str(), storePlace.c_str()));
            return;
        }
        const std::wstring installShield = InstallShieldFolder();
        // All entries of one view share a single item: its details carry their display names, its
        // places the store, each entry's uninstall key and the InstallShield folders that go with
        // them.
        ChangeItem item;
        item.text = names.size() == 1 ? FormatString(L"Puts back 1 add-on uninstall entry (%s)", view)
                                      : FormatString(L"Puts back %i add-on uninstall entries (%s)",
                                                     static_cast<int>(names.size()), view);
        item.places.push_back(storePlace);
        for (const std::wstring& name : names) {
            HKEY entryKey = nullptr;
            std::wstring displayName;
            if (ActiveRegistry().OpenKey(store.Get(), name.c_str(), KEY_READ | KEY_WOW64_64KEY, &entryKey) ==
                ERROR_SUCCESS) {
                const UniqueRegistryKey entry(entryKey);
                displayName = ReadRegistryString(entry.Get(), L"DisplayName");
            }
            // An entry that cannot be opened or has no display name is shown under its key's name,
            // so the details always match the count in the item's text.
            item.details.push_back(displayName.empty() ? name : displayName);
            item.places.push_back(Place(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"\\" + name, use32BitView));
            if (!installShield.empty()) {
                const std::wstring productFolder = JoinPath(installShield, name);
                const std::wstring backup = BackupPathFor(productFolder);
                // The InstallShield folder bears the same name as the uninstall key. It is among
                // the changed places only when a backup of it waits; otherwise nothing there is
                // moved.
                if (Stands(backup)) {
                    item.places.push_back(productFolder);
                    item.places.push_back(backup);
                }
            }
        }
        group.items.push_back(std::move(item));
    }

    void ReadCopy(const MadeRecord& made, const std::wstring& copy, ChangeGroup& group) {
        // Without a record deactivation goes by the file's version; only the record's own copy is listed.
        if (!made.Exists() || !made.NamesCopy(copy) || !Stands(copy)) return;
        // The link test comes first, so the fingerprint is taken only of something that is not a
        // link. A link at this place counts as changed, even if it leads to an identical file.
        if (IsSymbolicLink(copy) || !made.CopyStillAsMade(copy, FileFingerprint(copy))) {
            Note(L"Keeps " + copy + L", which changed after activation made it");
            return;
        }
        goes_.insert(Folded(copy));
        group.items.push_back({L"Removes fsx.exe " + copy, {}, {copy}});
    }

    // Each entry of ConfigFileLinks pairs two folder kinds with file names; the links lie in the
    // folder of the first kind. For Root that is the install folder already read by the caller.
    void ReadFileLinks(const Prepar3D& simulator, const MadeRecord& made, const std::wstring& installFolder,
                       ChangeGroup& group) {
        for (const auto& [kinds, names] : simulator.ConfigFileLinks) {
            const std::wstring linkFolder =
                kinds.first == FolderKind::Root ? installFolder : simulator.GetFolder(kinds.first);
            if (linkFolder.empty()) continue;
            for (const std::wstring& name : names) {
                const std::wstring link = JoinPath(linkFolder, name);
                if (!IsSymbolicLink(link)) continue;
                const std::wstring target = LinkTargetOrEmpty(link);
                // Unlike a folder link in ReadFolder, a file link the record does not name is
                // passed over without a note.
                if (!made.NamesLink(link, target)) continue;
                goes_.insert(Folded(link));
                group.items.push_back({L"Removes the link " + link + L" to " + target, {}, {link}});
            }
        }
    }

    const std::vector<std::shared_ptr<GenericSimulator>>& catalogue_;
    const std::wstring targetTitle_;
    ChangeList& list_;
    // Every path that deactivation removes before it takes away the folders made for links, folded.
    std::set<std::wstring> goes_;
};

}  // namespace

// The order of calls matters: the settings are read first, then every simulator, and only after
// that the made folders. The closing check needs all groups filled.
ChangeList CurrentChanges(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue) {
    ChangeList list;
    list.heading = kCurrentChangesHeading;
    // Without a settings key the three values below take their defaults: no active target, no
    // unfinished run and no title. The simulators are read all the same.
    const UniqueRegistryKey settings = OpenForReading(HKEY_LOCAL_MACHINE, kSettingsKeyPath, false);
    const bool targetActive = settings && ReadDword(settings.Get(), L"TargetActive", 0) != 0;
    const std::wstring run = settings ? ReadRegistryString(settings.Get(), L"RunUnderway") : std::wstring();
    const std::wstring targetTitle = settings ? ReadRegistryString(settings.Get(), L"TargetTitle") : std::wstring();
    if (!run.empty()) {
        // Anything but a deactivation's mark counts as an activation's, as the start that finishes the run reads it.
        const std::wstring runTitle = ReadRegistryString(settings.Get(), L"RunTitle");
        list.notes.push_back(L"The last " + std::wstring(run == L"deactivation" ? L"deactivation" : L"activation") +
                             L" of " + runTitle + L" did not finish; these are what its records hold.");
    }

    Reading reading(catalogue, targetTitle, list);
    // A simulator whose places cannot be read still gets its group, with what was found before, and says so.
    const auto guarded = [&](const GenericSimulator& simulator, const auto& read) {
        // Items added before the error stay in the group. Only FileSystemError is caught; any
        // other exception leaves CurrentChanges.
        try {
            read();
        } catch (const FileSystemError& error) {
            const std::wstring reason = ToWide(error.what());
            Log(LogLevel::Warn,
                L"Could not read all that deactivation gives back of " + simulator.Title + L": " + reason);
            reading.Note(L"Could not read all of " + simulator.Title + L" (" + reason + L"): the list may be short");
        }
    };
    for (const auto& simulator : catalogue) {
        // The group is added before anything is read, so that a failed simulator has one too and
        // groups[i] belongs to catalogue[i], which the second loop relies on.
        list.groups.push_back({simulator->Title, {}});
        guarded(*simulator, [&] { reading.ReadSimulator(*simulator, list.groups.back()); });
    }
    // Kept apart from the loop above: merged with it, a folder holding a later simulator's link
    // would be judged before that link was in goes_.
    for (size_t i = 0; i < catalogue.size(); ++i) {
        guarded(*catalogue[i], [&] { reading.ReadFoldersMade(*catalogue[i], list.groups[i]); });
    }

    bool nothing = true;
    for (const ChangeGroup& group : list.groups) nothing = nothing && group.items.empty();
    // Notes do not count here, only items. With an active target or an unfinished run the sentence
    // would be untrue or misleading, so it is left out even if every group is empty.
    if (!targetActive && run.empty() && nothing) {
        list.notes.push_back(L"No target is active; nothing to give back.");
    }
    return list;
}

}  // namespace corvane
