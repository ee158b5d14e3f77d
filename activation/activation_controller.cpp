#include "activation/activation_controller.h"

#include <shlobj.h>

#include "base/logger.h"
#include "base/product.h"
#include "base/text.h"
#include "simulators/generic_simulator.h"
#include "system/numbered_rotation.h"
#include "system/registry_key.h"
#include "system/uninstall_backup.h"

namespace corvane {

namespace {

void Log(LogLevel level, const std::wstring& text) { Logger::Log(level, L"", text); }

}  // namespace

ActivationController::ActivationController(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                                           RegistryKey& settings, bool& active, ActivationReporter& reporter)
    : catalogue_(catalogue), settings_(settings), active_(active), reporter_(reporter) {}

bool ActivationController::CheckNothingInUse(const GenericSimulator* passOver) {
    for (const auto& simulator : catalogue_) {
        if (simulator.get() == passOver) continue;
        if (simulator->IsInUse()) {
            const std::wstring title = simulator->GetTitle();
            Log(LogLevel::Error, FormatString(L"%s is in use", title.c_str()));
            reporter_.ShowMessage(
                FormatString(L"%s files are in use.\nClose all open files and running programs and try again.",
                             title.c_str()),
                L"Files in use", MB_ICONERROR);
            return false;
        }
    }
    return true;
}

bool ActivationController::ChangeTargetState(const std::wstring& title, bool activate) {
    Log(LogLevel::Info, (activate ? L"Activating " : L"Deactivating ") + title);

    if (!activate) {
        if (!CheckNothingInUse(nullptr)) return false;
        for (const auto& simulator : catalogue_) {
            simulator->Restore();
            simulator->Deactivate();
        }
        // Only once every link is gone can a folder made for one be empty again.
        for (const auto& simulator : catalogue_) simulator->RemoveFoldersMade();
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

        const std::wstring defaultRoot = DataFolderPath();
        std::wstring backupRoot = settings_.ReadString(L"BackupRoot", defaultRoot);
        // An empty or relative value would make the safety copies, and the deletion of the oldest, relative to the
        // working folder.
        if (!IsAbsolutePath(backupRoot)) {
            if (!backupRoot.empty()) {
                Log(LogLevel::Warn, L"BackupRoot is not a full path and is ignored: " + backupRoot);
            }
            backupRoot = defaultRoot;
        }
        const int backupLimit = settings_.ReadDword(L"BackupLimit", 10);
        if (!RotateNumberedFiles(backupRoot, L"backup", L"", backupLimit)) {
            reporter_.ShowMessage(L"Cannot activate: failed to create backups.", L"Backup error", MB_ICONERROR);
            return false;
        }
        const std::wstring backupFolder = JoinPath(backupRoot, L"backup");
        for (const auto& simulator : catalogue_) {
            if (simulator->IsInstalled()) simulator->Backup(backupFolder);
        }
        target->Activate();
        // Only the disabling moves uninstall entries, so each view is read once for all the simulators.
        UninstallEntriesOnce listing;
        for (const auto& simulator : catalogue_) {
            if (simulator != target) simulator->Disable(target);
        }
    }

    active_ = activate;
    settings_.WriteDword(L"TargetActive", activate ? 1 : 0);
    settings_.WriteString(L"TargetTitle", title);
    reporter_.UpdateTargetControls(title, activate);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
    Log(LogLevel::Info, (activate ? L"Finished activating " : L"Finished deactivating ") + title);
    return true;
}

}  // namespace corvane
