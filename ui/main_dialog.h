#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activation/activation_controller.h"
#include "activation/addon_install.h"
#include "activation/change_list.h"
#include "base/logger.h"
#include "base/unique_resource.h"
#include "system/registry_key.h"
#include "ui/button.h"
#include "ui/com_apartment.h"
#include "ui/combo_box.h"
#include "ui/dialog.h"
#include "ui/list_view.h"
#include "ui/run_worker.h"
#include "ui/taskbar_progress.h"
#include "ui/theme_helper.h"

namespace corvane {

class GenericSimulator;

// The program's one top-level window, modeless from template IDD_MAIN: the target choice with the Activate/Deactivate
// button and the list of the known simulators. Owns the simulators and the target state. Activate shows what the
// activation will change first and goes ahead only on the user's word there. A run goes on a thread of its own while
// the window shows its progress, keeps its controls locked and refuses to close. Closing it ends the message loop.
class MainDialog : public Dialog, public ActivationReporter, public AddOnHost {
  public:
    MainDialog();
    ~MainDialog() override;

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Sets up the window, its controls and the simulators, and shows the recorded target state.
    void InitDialog(HWND window);
    // Lists the targetable simulators in the combo box again, keeping the selection where it can.
    void RefreshTargetableSimulators();
    // Selects the title and sets the button and the controls' enabled state for the target state.
    void UpdateTargetControls(const std::wstring& title, bool active) override;
    // Starts activating the titled simulator as the target, or deactivating, on the run's thread; false when a run
    // is going already. The window gets the result when it ends.
    bool StartRun(const std::wstring& title, bool activate);
    // Starts, on the run's thread, telling the user of a run that an earlier process left unfinished and putting
    // every simulator back.
    void FinishUnfinishedRun();
    // The window's keys (F1), for the message loop; loaded with the program's resources, which own them.
    HACCEL Accelerators() const { return AcceleratorTable; }
    // True while a run goes on.
    bool RunGoing() const { return Worker.Running(); }
    // A message box owned by this window with an OK button and the given icon.
    void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) override;
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override;
    // The step in the hint's place, the bar and the taskbar button.
    void ShowProgress(const RunProgress& progress) override;
    void ShowResult(const RunResult& result) override;

    // Starts installing an add-on into the titled target (empty: the one chosen or recorded) on the run's thread:
    // after the preview when the target is not active yet, then activation, the installer and the wait for it, and
    // deactivation unless the target was active before. A bad installer path is refused with a box. False when no
    // run started. With closeWhenDone the window closes once the run has ended (the command line's form).
    bool StartAddOnInstall(const std::wstring& installer, const std::wstring& arguments, const std::wstring& title,
                           bool closeWhenDone);
    // How the last add-on installation ended, as the command line's exit code: 0 done, 1 failed, 3 with warnings.
    int AddOnExitCode() const { return AddOnExit; }
    void ShowWaiting(bool waiting) override;
    HANDLE CancelEvent() override { return CancelWaiting.Get(); }
    bool AskInstallerFinished() override;
    void ShowReport(const AddOnReport& report, const std::wstring& targetTitle, bool staysActive) override;

  private:
    INT_PTR HandleCommand(HWND window, WORD command);
    INT_PTR HandleListNotification(HWND window, const NMHDR& header, LPARAM lParam);
    void EditSimulator(int row);
    // Starts the work on the run's thread with the controls locked and the progress shown; `then` runs on this
    // thread once it has ended. Work that changes the machine also holds back closing and the session's end.
    bool StartWork(std::function<void(ActivationReporter&)> work, std::function<void()> then, bool changes);
    // Shows the preview and starts the activation on the user's word.
    void AfterPreview(const std::wstring& title, const ChangeList& preview);
    // The run's thread has ended: unlocks the controls and takes the progress away.
    void EndWork();
    // Enables the controls the target state and a run going allow.
    void ApplyLock();
    // The target an add-on goes into: the one chosen, or the one recorded while it is active.
    std::wstring AddOnTarget() const;
    // Starts the add-on run itself, after its preview.
    void StartAddOnWork(const std::wstring& installer, const std::wstring& arguments, const std::wstring& title);
    // Takes a drop of files on the window: one installer.
    void TakeDrop(HDROP drop);

    // The shell's document opening wants the component services on this thread.
    ComApartment Apartment;
    Logger Log;
    ThemeHelper Theme;
    ListView SimulatorList;
    ComboBox TargetCombo;
    Button ActivateButton;
    const std::map<std::int32_t, std::int32_t> TypeIcons;
    std::vector<std::shared_ptr<GenericSimulator>> Catalogue;
    const std::wstring NotInstalledText = L"(not installed)";
    RegistryKey Settings;
    std::wstring InitialTargetTitle;
    bool Active = false;
    // The state the controls show.
    bool ShownActive = false;
    HACCEL AcceleratorTable = nullptr;
    // Whether the work going changes the machine, and what runs when it has ended.
    bool WorkChanges = false;
    std::function<void()> AfterWork;
    // Set while the user has asked to stop waiting for an installer; reset at each wait.
    UniqueHandle CancelWaiting;
    bool WaitingForInstaller = false;
    bool CloseWhenDone = false;
    int AddOnExit = 1;
    TaskbarProgress Taskbar;
    // Destroyed first: no run may outlive what it uses.
    RunWorker Worker;
};

}  // namespace corvane
