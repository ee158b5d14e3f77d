#include "activation/activation_controller.h"

#include <shlobj.h>

#include "base/logger.h"
#include "base/product.h"
#include "base/text.h"
#include "simulators/generic_simulator.h"
#include "simulators/location.h"
#include "simulators/made_record.h"
#include "simulators/run_context.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/numbered_rotation.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

// Logs each item at WARN after the prefix and gives them for a message box, each on a line of its own.
std::wstring LoggedLines(const std::vector<std::wstring>& items, const std::wstring& logPrefix) {
    std::wstring lines;
    for (const std::wstring& item : items) {
        Log(LogLevel::Warn, logPrefix + item);
        lines += L"\n" + item;
    }
    return lines;
}

// The run under way ("activation" or "deactivation") and its title, in the settings from before the run's first
// change until after its end is recorded.
constexpr wchar_t kRunUnderway[] = L"RunUnderway";
constexpr wchar_t kRunTitle[] = L"RunTitle";
constexpr wchar_t kActivationRun[] = L"activation";
constexpr wchar_t kDeactivationRun[] = L"deactivation";

}  // namespace

ActivationController::ActivationController(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                                           RegistryKey& settings, bool& active, ActivationReporter& reporter)
    : catalogue_(catalogue), settings_(settings), active_(active), reporter_(reporter) {}

bool ActivationController::CheckNothingInUse(const GenericSimulator* passOver) {
    for (const auto& simulator : catalogue_) {
        if (simulator.get() == passOver) continue;
        InUse inUse;
        if (simulator->IsInUse(&inUse)) {
            const std::wstring title = simulator->GetTitle();
            Log(LogLevel::Error, FormatString(L"%s is in use", title.c_str()));
            // What the check found is named, so the user knows what to close.
            std::wstring text;
            if (!inUse.program.empty()) {
                text =
                    FormatString(L"%s is running (%s).\nClose it and try again.", title.c_str(), inUse.program.c_str());
            } else if (!inUse.folder.empty() && !inUse.holders.empty()) {
                std::wstring holders;
                for (const std::wstring& holder : inUse.holders) holders += (holders.empty() ? L"" : L", ") + holder;
                text = FormatString(
                    L"%s cannot be changed while this folder is in use:\n%s\n\nIt is held open by %s.\n"
                    L"Close %s and try again.",
                    title.c_str(), inUse.folder.c_str(), holders.c_str(), inUse.holders.size() == 1 ? L"it" : L"them");
            } else if (!inUse.folder.empty()) {
                text = FormatString(
                    L"%s cannot be changed while this folder is in use:\n%s\n\nClose the programs "
                    L"and Explorer windows that use files in it and try again.",
                    title.c_str(), inUse.folder.c_str());
            } else {
                text = FormatString(L"%s files are in use.\nClose all open files and running programs and try again.",
                                    title.c_str());
            }
            reporter_.ShowMessage(text, L"Files in use", MB_ICONERROR);
            return false;
        }
    }
    return true;
}

void ActivationController::BeginRun(const std::wstring& title, bool activate) {
    // A deactivation may be asked for without a title (the target is no longer offered): the recorded one names it.
    const std::wstring named = title.empty() ? settings_.ReadString(L"TargetTitle", L"") : title;
    if (!settings_.WriteString(kRunTitle, named) ||
        !settings_.WriteString(kRunUnderway, activate ? kActivationRun : kDeactivationRun)) {
        Log(LogLevel::Warn, L"Failed to record the run under way in the settings");
    }
}

bool ActivationController::UnfinishedRunRecorded() const { return !settings_.ReadString(kRunUnderway, L"").empty(); }

void ActivationController::FinishUnfinishedRun() {
    const std::wstring run = settings_.ReadString(kRunUnderway, L"");
    if (run.empty()) return;
    const std::wstring title = settings_.ReadString(kRunTitle, L"");
    // Anything but a deactivation's mark counts as an activation's: either way every simulator is put back.
    // A run begun with no target recorded has no title to name.
    const std::wstring of = title.empty() ? std::wstring() : L" of " + title;
    const std::wstring text =
        run == kDeactivationRun
            ? FormatString(L"The last deactivation%s did not finish.\n\nCorvane will now finish it.", of.c_str())
            : FormatString(L"The last activation%s did not finish.\n\nCorvane will now put every simulator back.",
                           of.c_str());
    std::wstring line = text;
    line.replace(line.find(L"\n\n"), 2, L" ");
    Log(LogLevel::Warn, line);
    reporter_.ShowMessage(text, L"Corvane", MB_ICONINFORMATION);
    if (!ChangeTargetState(title, false)) {
        active_ = true;
        reporter_.UpdateTargetControls(title, true);
    }
}

bool ActivationController::ChangeTargetState(const std::wstring& title, bool activate) {
    Log(LogLevel::Info, (activate ? L"Activating " : L"Deactivating ") + title);
    std::vector<std::wstring> warnings;
    // The title the result names: a deactivation asked for without one gives back from the recorded target.
    std::wstring named = title;

    if (!activate) {
        if (!CheckNothingInUse(nullptr)) return false;
        // A deactivation's own mark, left by one that could not put everything back: this run tries again.
        const bool retry = settings_.ReadString(kRunUnderway, L"") == kDeactivationRun;
        BeginRun(title, false);
        const std::wstring targetTitle = title.empty() ? settings_.ReadString(L"TargetTitle", L"") : title;
        named = targetTitle;
        std::shared_ptr<GenericSimulator> target;
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == targetTitle) target = simulator;
        }
        RunContext run(catalogue_, target, std::wstring());
        const int total = 2 * static_cast<int>(catalogue_.size());
        int done = 0;
        for (const auto& simulator : catalogue_) {
            reporter_.ShowProgress({simulator->GetTitle(), L"putting it back", done++, total});
            if (simulator == target) DropSavedLocation(simulator->GetStoreKeyPath());
            simulator->Restore(run);
            simulator->Deactivate(run);
        }
        // Only once every link is gone can a folder made for one be empty again.
        for (const auto& simulator : catalogue_) {
            reporter_.ShowProgress({simulator->GetTitle(), L"removing the folders made for links", done++, total});
            simulator->RemoveFoldersMade(run);
        }
        reporter_.ShowProgress({std::wstring(), L"done", total, total});
        const std::vector<std::wstring>& stayed = run.StayedBehind();
        if (!stayed.empty()) return StayUnfinished(targetTitle, stayed, retry, run.Warnings());
        warnings = run.Warnings();
    } else {
        std::shared_ptr<GenericSimulator> target;
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == title) {
                target = simulator;
                break;
            }
        }
        // Disabling the others needs a target to point them at; without one nothing may change.
        if (!target) {
            Log(LogLevel::Error, L"Cannot activate: no simulator is named " + title);
            return false;
        }
        // A target without an install folder would have its fsx.exe written relative to the working folder, which
        // for an elevated program is often the system folder.
        if (!target->IsTargetable()) {
            Log(LogLevel::Error, L"Cannot activate: " + title + L" is not installed or cannot be a target");
            return false;
        }
        // The target's own folders are not moved, so only the others must be free.
        if (!CheckNothingInUse(target.get())) return false;
        if (!NothingLeftWaiting(*target)) return false;

        const std::wstring defaultRoot = DataFolderPath();
        std::wstring backupRoot = settings_.ReadString(L"BackupRoot", defaultRoot);
        // An empty or relative value would make the safety copies, and the deletion of the oldest, relative to the
        // working folder.
        if (!IsAbsolutePath(backupRoot)) {
            if (!backupRoot.empty()) {
                Log(LogLevel::Warn, L"BackupRoot is not a full path and is ignored: " + backupRoot);
                warnings.push_back(L"The BackupRoot setting is not a full path (" + backupRoot +
                                   L"); the safety copies went to " + defaultRoot + L".");
            }
            backupRoot = defaultRoot;
        }
        const int backupLimit = settings_.ReadDword(L"BackupLimit", 10);
        if (!RotateNumberedFiles(backupRoot, L"backup", L"", backupLimit)) {
            reporter_.ShowMessage(L"Cannot activate: failed to create backups.", L"Backup error", MB_ICONERROR);
            return false;
        }
        // Every simulator's record exists before the mark and the first change: a run killed part-way must not
        // leave one without it, which the next start's deactivation would take for an earlier generation's activation
        // and treat by its rules. Records begun without a mark change nothing.
        RunContext run(catalogue_, target, JoinPath(backupRoot, L"backup"));
        for (const std::wstring& warning : warnings) run.Warn(warning);
        for (const auto& simulator : catalogue_) run.RecordOf(*simulator).Begin();
        BeginRun(title, true);
        std::vector<std::shared_ptr<GenericSimulator>> installed;
        for (const auto& simulator : catalogue_) {
            if (simulator->IsInstalled()) installed.push_back(simulator);
        }
        const int total = static_cast<int>(installed.size() + catalogue_.size());
        int done = 0;
        for (const auto& simulator : installed) {
            reporter_.ShowProgress({simulator->GetTitle(), L"saving its settings files", done++, total});
            simulator->Backup(run);
        }
        reporter_.ShowProgress({target->GetTitle(), L"making it the target", done++, total});
        target->Activate(run);
        for (const auto& simulator : catalogue_) {
            if (simulator == target) continue;
            reporter_.ShowProgress({simulator->GetTitle(), L"pointing it at the target", done++, total});
            simulator->Disable(run);
        }
        reporter_.ShowProgress({std::wstring(), L"done", total, total});
        warnings = run.Warnings();
    }

    EndRun(title, activate);
    Log(LogLevel::Info, (activate ? L"Finished activating " : L"Finished deactivating ") + title);
    ReportResult(named, activate, warnings);
    return true;
}

void ActivationController::ReportResult(const std::wstring& title, bool activate,
                                        const std::vector<std::wstring>& warnings) {
    RunResult result;
    result.title = title;
    result.activated = activate;
    result.warnings = warnings;
    reporter_.ShowResult(result);
}

void ActivationController::EndRun(const std::wstring& title, bool activate) {
    active_ = activate;
    settings_.WriteDword(L"TargetActive", activate ? 1 : 0);
    settings_.WriteString(L"TargetTitle", title);
    // Only now is the run over: a process killed before this line leaves the mark for the next start.
    settings_.DeleteValue(kRunUnderway);
    settings_.DeleteValue(kRunTitle);
    reporter_.UpdateTargetControls(title, activate);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

bool ActivationController::StayUnfinished(const std::wstring& title, const std::vector<std::wstring>& stayed,
                                          bool retry, const std::vector<std::wstring>& warnings) {
    const std::wstring list = LoggedLines(stayed, L"Not put back: ");
    // What else did not go as planned is named with what waits: this box is the run's result.
    std::wstring also;
    for (const std::wstring& warning : warnings) also += L"\n" + warning;
    if (!also.empty()) also = L"\n\nAlso:" + also;
    if (retry) {
        const std::wstring text = L"Corvane again could not put everything back. Still waiting:" + list + also +
                                  L"\n\nLeave things as they are? Everything listed stays where it is, and Corvane "
                                  L"stops trying. Choose No to try again later.";
        if (reporter_.AskYesNo(text, L"Deactivation did not finish")) {
            std::vector<std::wstring> left = warnings;
            for (const std::wstring& item : stayed) {
                Log(LogLevel::Warn, L"Left as it is: " + item);
                left.push_back(L"Left as it is: " + item);
            }
            EndRun(title, false);
            Log(LogLevel::Warn, L"Finished deactivating " + title + L", leaving what could not be put back");
            ReportResult(title, false, left);
            return true;
        }
    } else {
        reporter_.ShowMessage(L"Corvane could not put everything back. Still waiting:" + list + also +
                                  L"\n\nClose the programs that use these and deactivate again. Corvane also "
                                  L"tries again at its next start.",
                              L"Deactivation did not finish", MB_ICONWARNING);
    }
    // The mark stays: the next deactivation or start tries again. Until then the target counts as active, so the
    // controls offer the deactivation.
    Log(LogLevel::Warn, L"Deactivation of " + title + L" did not finish; it is tried again");
    active_ = true;
    settings_.WriteDword(L"TargetActive", 1);
    reporter_.UpdateTargetControls(title, true);
    return false;
}

bool ActivationController::NothingLeftWaiting(const GenericSimulator& target) {
    std::vector<std::wstring> waiting;
    for (const auto& simulator : catalogue_) {
        if (simulator.get() == &target) continue;
        std::vector<std::wstring> places;
        for (FolderKind kind : simulator->FolderKinds) places.push_back(simulator->GetFolder(kind));
        const std::wstring installFolder = simulator->GetFolder(FolderKind::Root);
        if (!installFolder.empty()) places.push_back(JoinPath(installFolder, simulator->ExecutableName));
        for (const std::wstring& place : places) {
            if (place.empty()) continue;
            const std::wstring backup = BackupPathFor(place);
            if (PathExists(backup) || IsSymbolicLink(backup)) waiting.push_back(backup);
        }
    }
    if (waiting.empty()) return true;
    const std::wstring list = LoggedLines(waiting, L"Waiting from an earlier run: ");
    Log(LogLevel::Error, L"Cannot activate: what an earlier deactivation left waits still");
    const std::wstring text = L"An earlier deactivation could not put everything back. Still waiting:" + list +
                              L"\n\nActivation would leave these aside. Deactivate now to put them back?";
    if (reporter_.AskYesNo(text, L"Deactivate first")) ChangeTargetState(L"", false);
    return false;
}

}  // namespace corvane
