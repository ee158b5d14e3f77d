#pragma once

#include <windows.h>
#include <memory>
#include <string>
#include <vector>

#include "activation/run_result.h"

namespace corvane {

class GenericSimulator;
class RegistryKey;

// What the controller needs of the window that hosts it; the main dialog implements it.
class ActivationReporter {
  public:
    virtual ~ActivationReporter() = default;
    // A modal message box owned by the host window.
    virtual void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) = 0;
    // A modal question owned by the host window; true when the user answers yes.
    virtual bool AskYesNo(const std::wstring& text, const std::wstring& caption) = 0;
    // Shows the recorded target state in the host's controls.
    virtual void UpdateTargetControls(const std::wstring& title, bool active) = 0;
    // Where the run is, each time it starts a step.
    virtual void ShowProgress(const RunProgress& /*progress*/) {}
    // A run that went through to its end: what it did and what did not go as planned.
    virtual void ShowResult(const RunResult& /*result*/) {}
};

// The one operation behind the Activate/Deactivate button: makes the titled simulator the target that every
// other simulator points at, or puts every simulator back, then records the new state.
class ActivationController {
  public:
    // All references must outlive the controller; `active` is the host's target state, changed on success.
    ActivationController(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue, RegistryKey& settings,
                         bool& active, ActivationReporter& reporter);

    // True when the run went through to its end; false when it stopped before changing anything (a simulator
    // in use, the safety copies could not be rotated, no simulator has the title, what an earlier deactivation left
    // waits still), or when a deactivation could not put everything back: the run then stays marked unfinished,
    // the target stays active and the user is told what waits where, so that the next deactivation or start tries
    // again. File-system errors that the simulator operations raise are not caught.
    bool ChangeTargetState(const std::wstring& title, bool activate);

    // A run that never reached its end (the program was killed, the machine went down) left its mark: tells the
    // user in a box, logs WARN and deactivates, so a half-changed machine is put back. Nothing happens when the
    // last run ended. Should the deactivation not start (a simulator in use), the controls offer it and the mark
    // stays for the next start.
    void FinishUnfinishedRun();
    // True when the settings hold the mark of a run that never reached its end.
    bool UnfinishedRunRecorded() const;

  private:
    bool CheckNothingInUse(const GenericSimulator* passOver);
    // Marks the settings with the run that is under way, before it changes anything.
    void BeginRun(const std::wstring& title, bool activate);
    // Ends the run: records the new state, removes the mark and shows the state in the host's controls.
    void EndRun(const std::wstring& title, bool activate);
    // A deactivation that left things waiting: keeps the run unfinished and says so, or, when this was already a
    // try again and the user chooses to, leaves things as they are and ends the run. The result for the caller.
    bool StayUnfinished(const std::wstring& title, const std::vector<std::wstring>& stayed, bool retry,
                        const std::vector<std::wstring>& warnings);
    // Hands the host the result of a run that went through to its end.
    void ReportResult(const std::wstring& title, bool activate, const std::vector<std::wstring>& warnings);
    // True when nothing an earlier deactivation left waits under a backup name beside the simulators other than
    // the target; otherwise offers to deactivate first (and does) and gives false.
    bool NothingLeftWaiting(const GenericSimulator& target);

    const std::vector<std::shared_ptr<GenericSimulator>>& catalogue_;
    RegistryKey& settings_;
    bool& active_;
    ActivationReporter& reporter_;
};

}  // namespace corvane
