// What the target Prepar3D receives while it is active, and how it is taken away again.
#include <windows.h>

#include "base/logger.h"
#include "base/text.h"
#include "simulators/made_record.h"
#include "simulators/prepar3d.h"
#include "simulators/run_context.h"
#include "simulators/simbase_document.h"
#include "system/file_fingerprint.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/resources.h"

namespace corvane {

namespace {

// Whether a plain file carries the version that activation gives its copy at fsx.exe (FSX's).
bool CarriesFsxVersion(const std::wstring& path) {
    return !IsSymbolicLink(path) && FixedFileVersion(path) == L"10.0.61637.0";
}

}  // namespace

bool Prepar3D::QualifiesForConfigFileLinks() const {
    return (TypeId == 3 && GetVersionRevision(true) >= 12942) || TypeId > 3;
}

std::wstring Prepar3D::PlaceholderPath() const {
    // Without an install folder a bare name would stand for a file in the working folder.
    const std::wstring installFolder = GetFolder(FolderKind::Root);
    return installFolder.empty() ? std::wstring() : JoinPath(installFolder, L"fsx.exe");
}

bool Prepar3D::Activate(RunContext& run) {
    Log(LogLevel::Trace, L"--- " + Title + L" activate start ---");
    MadeRecord& made = run.RecordOf(*this);
    made.Begin();
    // The target's own registry location is never changed, so nothing of it is saved: written back at deactivation,
    // a copy would undo a reinstall or a move made while the target is active.
    // One read of the install folder for both paths: a second one that failed would leave a bare name.
    const std::wstring placeholder = PlaceholderPath();
    const std::wstring executable = JoinPath(ParentPath(placeholder), ExecutableName);
    // Add-ons made for Flight Simulator X start its executable in the folder its registry location names.
    const std::wstring notFound = L", so add-ons that start fsx.exe do not find " + Title + L"'s copy there.";
    if (placeholder.empty()) {
        LogChannel.Warn(L"Cannot make fsx.exe: the install folder of " + Title + L" cannot be read");
        run.Warn(L"fsx.exe was not made: the install folder of " + Title + L" cannot be read" + notFound);
    } else if ((PathExists(placeholder) || IsSymbolicLink(placeholder)) && !made.NamesCopy(placeholder)) {
        // Someone else's fsx.exe (or a link of theirs) is theirs: it is neither overwritten nor removed.
        LogChannel.Warn(L"Leaving " + placeholder + L", which activation did not make");
        run.Warn(placeholder + L" was left as it is: activation did not make it, so it is not a copy of " + executable +
                 L".");
    } else {
        made.RecordCopy(placeholder);
        if (!made.NamesCopy(placeholder)) {
            // Deactivation removes only what the record names: a copy it does not name would stay for good.
            LogChannel.Warn(L"Not making " + placeholder + L": it cannot be recorded");
            run.Warn(placeholder + L" was not made: it could not be recorded" + notFound);
        } else {
            // The copy replaces a link of the program's own at the name as a link; it never writes what one points
            // at.
            const DWORD error = ActiveFileSystem().CopyFile(executable, placeholder, true);
            if (error == kLinkSourceError) {
                LogChannel.Warn(L"Not copying " + executable + L" to " + placeholder + L": it is a link");
                run.Warn(placeholder + L" was not made: " + executable + L" is a link" + notFound);
            } else if (error != ERROR_SUCCESS) {
                throw FileSystemError("copy_file", executable, error);
            } else {
                if (PatchToFSX(placeholder)) {
                    Log(LogLevel::Info,
                        L"Made " + placeholder + L", a copy of " + executable + L" with Flight Simulator X's version");
                } else {
                    LogChannel.Warn(L"Failed to patch " + placeholder);
                    run.Warn(placeholder + L" was made without Flight Simulator X's version, so add-ons that check " +
                             L"the version of fsx.exe may refuse it.");
                }
                // What stands there now is what deactivation may remove: a file put over it later is someone else's.
                const std::wstring fingerprint = FileFingerprint(placeholder);
                if (fingerprint.empty()) {
                    LogChannel.Warn(L"Cannot read " + placeholder + L" to record it; deactivation will remove it");
                    run.Warn(placeholder + L" could not be read back to record it, so deactivation removes " +
                             L"whatever stands there then, even a file put there later.");
                } else {
                    made.StampCopy(placeholder, fingerprint);
                }
            }
        }
    }

    for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
        const std::wstring folder = GetFolder(kind);
        if (folder.empty()) continue;
        for (const wchar_t* documentKind : {L"dll", L"exe"}) {
            const std::wstring path = JoinPath(folder, std::wstring(documentKind) + L".xml");
            bool repairUnsaved = false;
            if (VerifySimBaseDocument(path, &repairUnsaved)) {
                if (repairUnsaved) {
                    run.Warn(L"The launch document " + path + L" could not be repaired; add-ons that need it will " +
                             L"not find " + Title + L".");
                }
                continue;
            }
            Log(LogLevel::Debug, L"Launch document failed verification " + path);
            if (CreateSimBaseDocument(path, documentKind, SimBaseVersion)) {
                Log(LogLevel::Info, L"Created the launch document " + path);
            } else {
                Log(LogLevel::Warn, L"Failed to create the launch document " + path);
                run.Warn(L"The launch document " + path + L" could not be created; add-ons that need it will not " +
                         L"find " + Title + L".");
            }
        }
    }

    if (QualifiesForConfigFileLinks()) {
        for (const auto& [kinds, names] : ConfigFileLinks) {
            const std::wstring linkFolder = GetFolder(kinds.first);
            const std::wstring targetFolder = GetFolder(kinds.second);
            if (linkFolder.empty() || targetFolder.empty()) continue;
            for (const std::wstring& name : names) {
                const std::wstring link = JoinPath(linkFolder, name);
                const std::wstring target = JoinPath(targetFolder, name);
                // A link the record does not name is the user's even when it leads where ours would: recorded now,
                // deactivation would remove it.
                if (IsSymbolicLink(link) && !made.NamesLink(link, LinkTargetOrEmpty(link))) {
                    LogChannel.Info(L"Keeping a link that activation did not make " + link);
                    continue;
                }
                // What is written at the install folder's name then does not reach the file the target reads.
                const std::wstring notLinked = L"No link to " + target + L" was made at " + link;
                if (PathExists(target) && !made.RecordMissingFolders(linkFolder)) {
                    LogChannel.Warn(L"Not linking " + link + L": the folders it needs cannot be recorded");
                    run.Warn(notLinked + L": the folders it needs could not be recorded.");
                    continue;
                }
                if (!made.RecordLink(link, target)) {
                    // Unrecorded, the link would be taken for the user's at deactivation and stay.
                    LogChannel.Warn(L"Not linking " + link + L": the link cannot be recorded");
                    run.Warn(notLinked + L": the link could not be recorded.");
                    continue;
                }
                if (!CreateFileLink(link, target)) run.Warn(notLinked + L": the log says why.");
            }
        }
    }
    Log(LogLevel::Trace, L"--- " + Title + L" activate end ---");
    return true;
}

bool Prepar3D::Deactivate(RunContext& run) {
    Log(LogLevel::Trace, L"--- " + Title + L" deactivate start ---");
    MadeRecord& made = run.RecordOf(*this);
    // An earlier generation's activation left no record; what it made is then recognised as the program made it.
    const bool recorded = made.Exists();
    // Read once: a second read that failed would leave a bare name, which stands for the working folder.
    const std::wstring placeholder = PlaceholderPath();
    if (!placeholder.empty()) {
        const bool standing = PathExists(placeholder) || IsSymbolicLink(placeholder);
        const MadeRecord::Copy copy = recorded ? made.CopyAt(placeholder) : MadeRecord::Copy::NotNamed;
        const bool named = copy == MadeRecord::Copy::AsMade || copy == MadeRecord::Copy::Changed;
        if (copy == MadeRecord::Copy::Unreadable) {
            // Whether activation made it is not known: it stays, still named, and the run stays unfinished, so the
            // next deactivation decides on it.
            LogChannel.Warn(L"Keeping " + placeholder + L" for now: the record of what activation made cannot be read");
            if (standing) run.Stayed(placeholder);
        } else if (named && standing && (IsSymbolicLink(placeholder) || copy == MadeRecord::Copy::Changed)) {
            // Replaced while the target was active (by an update, say): the file there now is not the copy.
            LogChannel.Info(L"Keeping " + placeholder + L", which changed after activation made it");
            made.Forget(placeholder);
        } else if (recorded ? named : CarriesFsxVersion(placeholder)) {
            // Without a record (an earlier generation's activation) only a copy with FSX's version is taken for
            // the one activation made: any other fsx.exe, in any Prepar3D, is the user's own.
            if (standing) {
                RemovePath(placeholder);
                Log(LogLevel::Info, L"Removed " + placeholder + L", which activation made");
            }
            made.Forget(placeholder);
        } else if (PathExists(placeholder)) {
            LogChannel.Info(L"Keeping " + placeholder + L", which activation did not make");
        }
    }
    if (QualifiesForConfigFileLinks()) {
        for (const auto& [kinds, names] : ConfigFileLinks) {
            const std::wstring linkFolder = GetFolder(kinds.first);
            const std::wstring targetFolder = GetFolder(kinds.second);
            if (linkFolder.empty()) continue;
            for (const std::wstring& name : names) {
                const std::wstring link = JoinPath(linkFolder, name);
                if (!IsSymbolicLink(link)) {
                    made.Forget(link);
                    continue;
                }
                // With a record, only the links it names are ours: each is recorded before it is made. Without one
                // (an earlier generation's activation), every such link led to the same name in the data folder.
                const std::wstring leadsTo = LinkTargetOrEmpty(link);
                const MadeRecord::Naming naming = recorded ? made.LinkAt(link, leadsTo) : MadeRecord::Naming::No;
                if (naming == MadeRecord::Naming::Unreadable) {
                    // Whose it is is not known: it stays, and the run stays unfinished for the next one to decide.
                    LogChannel.Warn(L"Keeping the link " + link +
                                    L" for now: the record of what activation made cannot be read");
                    run.Stayed(link);
                    continue;
                }
                const bool own =
                    recorded ? naming == MadeRecord::Naming::Yes
                             : !targetFolder.empty() && EqualsIgnoringAsciiCase(leadsTo, JoinPath(targetFolder, name));
                if (!own) {
                    LogChannel.Info(L"Keeping a link that activation did not make " + link);
                } else if (RemoveLink(link)) {
                    Log(LogLevel::Info, L"Removed the link " + link);
                    made.Forget(link);
                } else {
                    run.Warn(L"The link " + link + L", which activation made, could not be removed.");
                }
            }
        }
    }
    Log(LogLevel::Trace, L"--- " + Title + L" deactivate end ---");
    return true;
}

}  // namespace corvane
