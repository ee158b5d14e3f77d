// The operations every simulator takes part in when a target is activated or deactivated.
#include <windows.h>

#include "base/known_folder.h"
#include "base/logger.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "simulators/generic_simulator.h"
#include "simulators/location.h"
#include "simulators/made_record.h"
#include "simulators/run_context.h"
#include "system/file_operations.h"
#include "system/file_holders.h"
#include "system/file_system.h"
#include "system/process_check.h"
#include "system/registry_key.h"
#include "system/resources.h"
#include "system/uninstall_backup.h"

namespace corvane {

namespace {

// How many of a folder's files the Restart Manager is asked about.
constexpr size_t kHeldFilesAsked = 64;

std::wstring Frame(const std::wstring& title, const wchar_t* what) { return L"--- " + title + L" " + what + L" ---"; }

// Whether the link standing at a simulator's folder is one that activation made. With a record, only what it names:
// every link is recorded before it is made, so one it does not name is the user's, wherever it leads (a folder
// shared with another Prepar3D on purpose, say). Without any record (an earlier generation's activation), a link
// that leads to a Prepar3D's folder of the same kind, as every such link did.
bool IsOwnLink(RunContext& run, const GenericSimulator& simulator, FolderKind kind, const std::wstring& folder) {
    const std::wstring target = LinkTargetOrEmpty(folder);
    const MadeRecord& made = run.RecordOf(simulator);
    if (made.Exists()) return made.NamesLink(folder, target);
    for (const auto& candidate : run.Catalogue()) {
        if (!candidate->CanBeTarget || candidate->TypeId == simulator.TypeId) continue;
        const std::wstring theirs = candidate->GetFolder(kind);
        if (!theirs.empty() && EqualsIgnoringAsciiCase(theirs, target)) return true;
    }
    return false;
}

// Whether the simulator's own location names another simulator's install folder, as a redirected one does. Without
// a saved copy, only such a location is rewritten from the record: one that names anything else is the simulator's
// own (already given back by a deactivation that stopped part-way and is run again, say).
bool LocationIsRedirected(const RunContext& run, const GenericSimulator& simulator) {
    const std::vector<LocationKey> keys = simulator.LocationKeys();
    if (keys.empty() || keys.front().Values.empty()) return true;
    const LocationKey& key = keys.front();
    if (!RegistryKeyExists(key.Root, key.Path, simulator.Is32Bit())) return false;
    const std::wstring current =
        RegistryKey(key.Root, key.Path, simulator.Is32Bit()).ReadString(key.Values.front(), L"");
    if (current.empty()) return false;
    for (const auto& other : run.Catalogue()) {
        if (other->TypeId == simulator.TypeId || !other->IsTargetable()) continue;
        if (EqualsIgnoringAsciiCase(LocationValue(other->GetInstallLocation()), LocationValue(current))) return true;
    }
    return false;
}

// The platform's text of an error as part of a sentence of ours: without its closing full stop.
std::wstring ErrorWords(DWORD error) {
    std::wstring text = ErrorText(error);
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return text;
}

// An add-on as the user knows it: the name its uninstall entry shows, and the entry's own name.
std::wstring AddOnName(const HeldBackEntry& entry) {
    return entry.displayName.empty() ? entry.name : entry.displayName + L" (" + entry.name + L")";
}

}  // namespace

std::vector<std::wstring> EnumerateFiles(std::wstring pattern, bool* complete) {
    const size_t split = pattern.find_last_of(L'\\');
    const std::wstring prefix = split == std::wstring::npos ? std::wstring() : pattern.substr(0, split + 1);
    std::vector<std::wstring> names;
    std::vector<std::wstring> paths;
    const DWORD error = ActiveFileSystem().FindFiles(pattern, &names);
    // A search that fails part-way keeps what it found: a safety copy of some files beats none, and the line says
    // which folder may be missing some.
    const bool listed = error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!listed) Log(LogLevel::Warn, L"Failed to list " + pattern + L", reason: " + ErrorText(error));
    if (complete != nullptr) *complete = listed;
    for (const std::wstring& name : names) paths.push_back(prefix + name);
    return paths;
}

bool GenericSimulator::IsInUse(InUse* inUse) {
    // Only the file name counts, so a running Prepar3D of any version makes every Prepar3D busy.
    const std::wstring executable = GetFolder(FolderKind::Executable);
    if (IsProcessRunning(executable, true)) {
        LogChannel.Warn(L"Simulator is running.");
        inUse->program = executable;
        return true;
    }
    for (FolderKind kind : FolderKinds) {
        const std::wstring folder = GetFolder(kind);
        if (folder.empty()) continue;
        for (const std::wstring& path : {folder, BackupPathFor(folder)}) {
            if (IsPathInUse(path)) {
                LogChannel.Warn(L"Folder in use " + path);
                inUse->folder = path;
                // Asked only of a folder found in use, and of a bounded number of its files: the Restart Manager
                // takes files one by one, and a data folder may hold tens of thousands.
                inUse->holders = ProgramsHoldingFiles(path, kHeldFilesAsked);
                for (const std::wstring& holder : inUse->holders) LogChannel.Warn(L"Held open by " + holder);
                return true;
            }
        }
    }
    return false;
}

bool GenericSimulator::Backup(RunContext& run) {
    Log(LogLevel::Info, Frame(Title, L"backup start"));
    const std::wstring& backupFolder = run.BackupFolder();
    FileSystem& fs = ActiveFileSystem();
    for (const auto& [kind, patterns] : BackupPatterns) {
        const std::wstring folder = GetFolder(kind);
        if (folder.empty() || !PathExists(folder)) continue;
        const std::wstring destination = JoinPath(JoinPath(backupFolder, Title), GetFolderKey(kind));
        // The backup root is the user's to choose and is followed; the folders below it are ours and never are.
        const FolderChain chain(ParentPath(backupFolder), {FileName(backupFolder), Title, GetFolderKey(kind)});
        // The copies are made elevated: a link anywhere on the way would let them land in someone else's folder.
        bool throughLink = false;
        for (const std::wstring& step : {backupFolder, JoinPath(backupFolder, Title), destination}) {
            if (IsSymbolicLink(step)) {
                Log(LogLevel::Error, L"Refusing to copy through a link " + step);
                run.Warn(L"The safety copies of the settings files in " + folder + L" were not made: " + step +
                         L" is a link.");
                throughLink = true;
                break;
            }
        }
        if (throughLink) continue;
        for (const std::wstring& pattern : patterns) {
            bool complete = true;
            const std::vector<std::wstring> files = EnumerateFiles(JoinPath(folder, pattern), &complete);
            if (!complete) {
                run.Warn(L"Not every file " + JoinPath(folder, pattern) +
                         L" could be listed, so some may have no safety copy.");
            }
            if (files.empty()) continue;
            if (!PathExists(destination)) {
                const DWORD error = fs.CreateFolderChain(chain);
                // A level that is a link is met again by the copies, which refuse it for each file by name.
                if (error != ERROR_SUCCESS && error != kNotPlainFolderError) {
                    Log(LogLevel::Error, L"Failed to create folder " + destination + L", reason: " + ErrorText(error));
                    run.Warn(L"The safety copies of the files " + JoinPath(folder, pattern) + L" were not made: " +
                             destination + L" could not be created (" + ErrorWords(error) + L").");
                    continue;
                }
            }
            // Both folders are opened once for all the files, as themselves (the destination level by level): one
            // swapped for a link after the checks above changes nothing that is copied or written.
            std::vector<std::wstring> names;
            names.reserve(files.size());
            for (const std::wstring& source : files) names.push_back(FileName(source));
            CopyProgress progress;
            progress.starting = [&](size_t i) {
                Log(LogLevel::Trace, L"Copying " + files[i] + L" -> " + JoinPath(destination, names[i]));
            };
            progress.done = [&](size_t i, DWORD error) {
                if (error == kLinkSourceError) {
                    Log(LogLevel::Warn, L"Skipping " + files[i] + L", which is a link");
                    run.Warn(L"The safety copy of " + files[i] + L" was skipped: it is a link.");
                } else if (error == kNotPlainFolderError) {
                    // The platform's text ("The directory name is invalid") would not tell the user what is wrong.
                    Log(LogLevel::Error,
                        L"Failed to copy file folder " + files[i] +
                            L", reason: its folder or its safety copy's folder is a link or no folder");
                    run.Warn(L"The safety copy of " + files[i] +
                             L" was not made: its folder or its safety copy's folder is a link or no folder.");
                } else if (error != ERROR_SUCCESS) {
                    Log(LogLevel::Error, L"Failed to copy file folder " + files[i] + L", reason: " + ErrorText(error));
                    run.Warn(L"The safety copy of " + files[i] + L" was not made: " + ErrorWords(error) + L".");
                }
            };
            fs.CopyFiles(ParentPath(JoinPath(folder, pattern)), chain, names, false, progress);
        }
    }
    Log(LogLevel::Info, Frame(Title, L"backup end"));
    return true;
}

namespace {

// The known folder that GetFolder puts a kind of folder below; none for the install folder's kinds, which the user
// chose.
const KNOWNFOLDERID* KnownFolderOf(FolderKind kind) {
    switch (kind) {
        case FolderKind::ProgramData:
            return &FOLDERID_ProgramData;
        case FolderKind::LocalAppData:
            return &FOLDERID_LocalAppData;
        case FolderKind::RoamingAppData:
            return &FOLDERID_RoamingAppData;
        case FolderKind::UserFiles:
        case FolderKind::UserAddons:
            return &FOLDERID_Documents;
        case FolderKind::UserPictures:
            return &FOLDERID_Pictures;
        case FolderKind::Root:
        case FolderKind::Executable:
            break;
    }
    return nullptr;
}

// The chain down which a simulator's folder of the kind is reached: its known folder, the user's or the
// system's, followed as they set it; then each level below it down to the folder's own name ("LockheedMartin",
// "Prepar3D"), the program's own names, never followed. A folder that lies below no known folder is reached as
// FolderChain::Of reaches it, the folders above it followed.
FolderChain FolderChainOf(FolderKind kind, const std::wstring& folder) {
    const KNOWNFOLDERID* known = KnownFolderOf(kind);
    const std::wstring base = known != nullptr ? KnownFolderPath(*known) : std::wstring();
    if (!base.empty() && folder.size() > base.size() && EqualsIgnoringAsciiCase(folder.substr(0, base.size()), base) &&
        (base.back() == L'\\' || folder[base.size()] == L'\\')) {
        std::vector<std::wstring> levels;
        // A doubled separator (below a known folder that is a drive's root) is read as one, as the system reads it.
        for (std::wstring& level : SplitString(folder.substr(base.size()), L'\\')) {
            if (!level.empty()) levels.push_back(std::move(level));
        }
        if (!levels.empty()) return FolderChain(base, std::move(levels));
    }
    return FolderChain::Of(folder);
}

// The first level on the way to the chain's folder that is a link, the folder's own name left out (what stands there
// is FolderBackup's to judge); empty when there is none. Asked from the top down, so each level is asked about below
// levels that were no links; the move aside and the link open the chain again level by level, so a link swapped in
// after this answer has nothing behind it touched either.
std::wstring LinkOnTheWay(const FolderChain& chain) {
    std::wstring path = chain.base;
    for (size_t i = 0; i + 1 < chain.levels.size(); ++i) {
        path = JoinPath(path, chain.levels[i]);
        if (IsSymbolicLink(path)) return path;
    }
    return std::wstring();
}

}  // namespace

bool GenericSimulator::Disable(RunContext& run) {
    Log(LogLevel::Info, Frame(Title, L"disable start"));
    const std::shared_ptr<GenericSimulator>& target = run.Target();
    if (target->TypeId == TypeId) return false;
    MadeRecord& made = run.RecordOf(*this);
    made.Begin();
    // What the simulator's own registry says now is given back at Restore; what cannot be given back is not changed.
    // Installers that look for this simulator where its registry says find it at its own folder, not the target's.
    const std::wstring stillFound = L", so installers that look for " + Title + L" still find it at its own folder.";
    if (SaveLocation(GetStoreKeyPath(), LocationKeys(), Is32Bit())) {
        const std::wstring location = target->GetInstallLocation();
        if (!SetLocation(location)) {
            run.Warn(L"The registry location of " + Title + L" was not wholly redirected to " + location + stillFound);
        }
    } else {
        LogChannel.Warn(L"Registry location left as it is: it could not be saved");
        run.Warn(L"The registry location of " + Title + L" was not redirected: it could not be saved first" +
                 stillFound);
    }
    // A folder left as it is shows the simulator its own files, not the target's.
    const std::wstring notSeen = L", so " + Title + L" does not see " + target->Title + L"'s files there.";
    for (FolderKind kind : FolderKinds) {
        const std::wstring folder = GetFolder(kind);
        if (folder.empty()) continue;
        const std::wstring targetFolder = target->GetFolder(kind);
        const FolderChain chain = FolderChainOf(kind, folder);
        const FolderChain targetChain = FolderChainOf(kind, targetFolder);
        // A link on the way to either folder is someone else's (the levels are ours, and a missing one anyone may
        // make): the folder stays as it is, neither moved aside nor linked.
        const auto refused = [&](const FolderChain& way, const std::wstring& to) {
            const std::wstring link = LinkOnTheWay(way);
            if (!link.empty()) LogChannel.Warn(L"Refusing to follow a link at " + link + L" on the way to " + to);
            return link;
        };
        std::wstring refusedLink = refused(chain, folder);
        if (refusedLink.empty() && !targetFolder.empty()) refusedLink = refused(targetChain, targetFolder);
        if (!refusedLink.empty()) {
            run.Warn(folder + L" was kept where it is (" + refusedLink + L", on the way, is a link)" + notSeen);
            continue;
        }
        // A link of the user's that already leads to the target's folder does all a link of ours would.
        const auto usersLink = [&](std::wstring* reason) {
            const std::wstring leadsTo = LinkTargetOrEmpty(folder);
            if (leadsTo.empty()) return false;
            if (!EqualsIgnoringAsciiCase(leadsTo, targetChain.Path())) {
                *reason = L"it is a link of the user's to " + leadsTo;
                return false;
            }
            return true;
        };
        std::wstring reason;
        if (FolderBackupDownChain(chain, &reason)) {
            if (!targetFolder.empty()) {
                const std::wstring notLinked = L"No link to " + targetChain.Path() + L" was made at " + folder;
                if (IsSymbolicLink(folder)) {
                    // A link that leads nowhere yet passes the move aside as a missing folder; it is the user's, and
                    // recorded it would be removed at deactivation.
                    LogChannel.Info(L"Keeping a link that activation did not make " + folder);
                    reason = L"a link of the user's stands there";
                    if (!usersLink(&reason)) run.Warn(notLinked + L" (" + reason + L")" + notSeen);
                } else if (!made.RecordMissingFolders(ParentPath(folder)) || !made.RecordMissingFolders(targetFolder)) {
                    // A folder made without a record would stay after deactivation for good.
                    LogChannel.Warn(L"Not linking " + folder + L": the folders it needs cannot be recorded");
                    run.Warn(notLinked + L" (the folders it needs could not be recorded)" + notSeen);
                } else if (!made.RecordLink(folder, targetChain.Path())) {  // as the link names it
                    // Unrecorded, the link would be taken for the user's and stay, and the folder with it.
                    LogChannel.Warn(L"Not linking " + folder + L": the link cannot be recorded");
                    run.Warn(notLinked + L" (the link could not be recorded)" + notSeen);
                } else if (!CreateDirectoryLinkDownChain(chain, targetChain, &reason)) {
                    // A failure reported by a call that did make the link leaves it recorded, so it goes at
                    // deactivation all the same.
                    run.Warn(notLinked + L" (" + reason + L")" + notSeen);
                }
            }
        } else {
            LogChannel.Warn(L"Unable to back up " + folder);
            if (!usersLink(&reason)) run.Warn(folder + L" was kept where it is (" + reason + L")" + notSeen);
        }
    }
    // Read once: a second read that failed would leave a bare file name, which stands for the working folder.
    const std::wstring installFolder = GetFolder(FolderKind::Root);
    if (!installFolder.empty()) {
        const std::wstring executable = JoinPath(installFolder, ExecutableName);
        std::wstring reason;
        if (!FileBackup(executable, false, &reason)) {
            LogChannel.Warn(L"Failed to disable " + executable);
            run.Warn(executable + L" was not replaced with the placeholder (" + reason + L"), so " + Title +
                     L" can still be started.");
        } else if (ExtractResource(IDR_PLACEHOLDER, executable, RT_RCDATA)) {
            Log(LogLevel::Info, L"Replaced " + executable + L" with the placeholder");
        } else {
            run.Warn(L"The placeholder could not be written at " + executable + L"; " + Title +
                     L"'s own executable waits beside it until deactivation.");
        }
        std::vector<HeldBackEntry> heldBack;
        RegistryBackup(HKEY_LOCAL_MACHINE, GetStoreKeyPath() + L"\\Uninstall32", installFolder, true, run.Listings(),
                       &heldBack);
        RegistryBackup(HKEY_LOCAL_MACHINE, GetStoreKeyPath() + L"\\Uninstall64", installFolder, false, run.Listings(),
                       &heldBack);
        for (const HeldBackEntry& entry : heldBack) {
            if (entry.folder.empty()) {
                run.Warn(
                    L"The uninstall entry of " + AddOnName(entry) +
                    L" was held back: it could not be moved aside, so the add-on stays listed as installed while " +
                    target->Title + L" is the target.");
            } else {
                run.Warn(L"The InstallShield folder " + entry.folder + L" of " + AddOnName(entry) +
                         L" was kept where it is" + (entry.reason.empty() ? L"" : L" (" + entry.reason + L")") +
                         L", though its uninstall entry was moved aside.");
            }
        }
    }
    Log(LogLevel::Info, Frame(Title, L"disable end"));
    return true;
}

bool GenericSimulator::Restore(RunContext& run) {
    Log(LogLevel::Info, Frame(Title, L"restore start"));
    const size_t stayedBefore = run.StayedBehind().size();
    // Waits under its backup name when it exists still (a move back that failed): the user's own, not yet back.
    const auto waiting = [&run](const std::wstring& backup) {
        if (PathExists(backup) || IsSymbolicLink(backup)) run.Stayed(backup);
    };
    const LocationRestore location = RestoreLocation(GetStoreKeyPath());
    // Without a saved copy (disabled by an earlier generation) the record is all there is to go by.
    if (location == LocationRestore::NothingSaved && LocationIsRedirected(run, *this)) {
        const std::wstring own = GetInstallLocation();
        if (!SetLocation(own)) {
            run.Warn(L"The registry location of " + Title + L" was not wholly put back to " + own +
                     L", so installers that look for " + Title + L" may not find it there.");
        }
    } else if (location == LocationRestore::Failed) {
        run.Stayed(L"the registry location of " + Title + L" saved in " + GetStoreKeyPath() + L"\\" +
                   kSavedLocationKey);
    }
    MadeRecord& made = run.RecordOf(*this);
    for (FolderKind kind : FolderKinds) {
        const std::wstring folder = GetFolder(kind);
        if (folder.empty()) continue;
        // As at activation: a level that became a link since (one of the user's own folders swapped for a junction)
        // leads somewhere else, where nothing may be moved back or removed.
        const std::wstring levelLink = LinkOnTheWay(FolderChainOf(kind, folder));
        if (!levelLink.empty()) {
            LogChannel.Warn(L"Refusing to follow a link at " + levelLink + L" on the way to " + folder);
            run.Warn(folder + L" was not given back: " + levelLink + L", on the way to it, has become a link.");
            continue;
        }
        if (IsSymbolicLink(folder) && !IsOwnLink(run, *this, kind, folder)) {
            LogChannel.Info(L"Keeping a link that activation did not make " + folder);
            // A folder of the simulator's own waiting beside it is not back: the record may have been unreadable
            // this time, and the next try puts it back.
            waiting(BackupPathFor(folder));
            continue;
        }
        if (FolderRestore(folder, false,
                          [&made](const std::wstring& parent) { return !made.Exists() || made.NamesFolder(parent); })) {
            made.Forget(folder);
        } else {
            waiting(BackupPathFor(folder));
        }
    }
    // Read once, as in Disable.
    const std::wstring installFolder = GetFolder(FolderKind::Root);
    if (!installFolder.empty()) {
        const std::wstring executable = JoinPath(installFolder, ExecutableName);
        const std::wstring backup = BackupPathFor(executable);
        const bool placeholder = IsPlaceholder(executable);
        if (PathExists(backup)) {
            // Only the placeholder gives way: whatever else stands there (an update's new executable) is as much
            // the user's as the one that waits beside it.
            if (placeholder || !PathExists(executable)) {
                if (!FileRestore(executable, true)) waiting(backup);
            } else {
                LogChannel.Warn(L"Keeping " + executable + L", which is not the placeholder; the simulator's own " +
                                L"executable stays beside it as " + backup);
                run.Warn(executable + L" was kept: it is no longer the placeholder (an update may have replaced it), " +
                         L"so " + Title + L"'s own executable waits beside it as " + backup + L".");
            }
        } else if (placeholder) {
            // Disable put the placeholder where no executable was; with nothing to give back it goes again.
            Log(LogLevel::Info, L"Removing placeholder " + executable);
            RemovePath(executable);
        }
        std::vector<HeldBackEntry> heldBack;
        RegistryRestore(HKEY_LOCAL_MACHINE, GetStoreKeyPath() + L"\\Uninstall32", true, run.Listings(), &heldBack);
        RegistryRestore(HKEY_LOCAL_MACHINE, GetStoreKeyPath() + L"\\Uninstall64", false, run.Listings(), &heldBack);
        // The entry waits in the store, and the next deactivation tries it again.
        for (const HeldBackEntry& entry : heldBack) {
            run.Stayed(L"the uninstall entry of " + AddOnName(entry) + L", kept in " + entry.place +
                       (entry.folder.empty()
                            ? std::wstring()
                            : L" until its InstallShield folder can be put back from " + BackupPathFor(entry.folder)));
        }
    }
    Log(LogLevel::Info, Frame(Title, L"restore end"));
    return run.StayedBehind().size() == stayedBefore;
}

void GenericSimulator::RemoveFoldersMade(RunContext& run) { run.RecordOf(*this).RemoveFolders(); }

}  // namespace corvane
