#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "activation/activation_controller.h"
#include "activation/change_list.h"

namespace corvane {

class GenericSimulator;
class RegistryKey;

// What an add-on's installer added: the files under the target's folders that are new or whose size or last-write
// time changed, and the uninstall entries that are new.
struct AddOnReport {
    struct File {
        // Relative to the target folder it lies in, e.g. "SimObjects\Airplanes\Cub\aircraft.cfg".
        std::wstring path;
        // The target folder, e.g. the install folder of Prepar3D v4.
        std::wstring folder;
        std::uint64_t size = 0;
        bool changed = false;  // false: new
    };
    std::vector<File> files;
    // Display names (the key's name when it has none) of the uninstall entries the installer added.
    std::vector<std::wstring> uninstallEntries;
    // The target's title, for the report's words, and its install folder, whose files are named by their paths in it.
    std::wstring target;
    std::wstring installFolder;
    // What did not go as planned around the installer (its activation and deactivation, its exit code, folders
    // that could not be listed, what stayed), in words for the user.
    std::vector<std::wstring> warnings;
};

// The report as a list for the change-list window (heading "What the installer added"): one group per folder two
// levels below a top folder ("SimObjects\Airplanes\Cub") with its counts and size and the files as details, one
// "Uninstall entries" group with the new entries' names; a single group that says so when nothing is new. The
// warnings are the list's notes.
ChangeList AddOnReportList(const AddOnReport& report);

// What the target's folders and the uninstall entries hold before the installer runs, to compare with afterwards.
class InstallSnapshot {
  public:
    // Lists every file in the target's install folder and its folders of every kind (links below them never
    // entered) and the uninstall entries of both views.
    static InstallSnapshot Take(const GenericSimulator& target);
    // What is new or changed now compared with this snapshot.
    AddOnReport Since() const;

  private:
    std::wstring title_;
    struct Entry {
        std::uint64_t size = 0;
        FILETIME written{};
    };
    std::vector<std::pair<std::wstring, std::wstring>> folders_;  // (kind's folder, its path)
    std::vector<std::pair<std::wstring, Entry>> files_;           // full path, sorted
    std::vector<std::wstring> uninstallEntries_;                  // "32\name" or "64\name", sorted
};

// Why an installer path cannot be run (it does not exist, is a folder, is a link, is not an .exe or .msi), in words
// for the user; empty when it can.
std::wstring InstallerRefusal(const std::wstring& path);

// What the add-on run needs of its host beyond a run's: the waiting state and the question at its end.
class AddOnHost {
  public:
    virtual ~AddOnHost() = default;
    // Shows that Corvane waits for the installer ("Waiting for the installer..."), or that it no longer does.
    virtual void ShowWaiting(bool waiting) = 0;
    // Signalled when the user asks to stop waiting (Cancel); the installer itself runs on. The run resets it each
    // time it has seen it, so a later wait waits again.
    virtual HANDLE CancelEvent() = 0;
    // Asks "Has the installer finished?"; true when the user says yes. No means "not yet": the run shows that it
    // waits again, until every process of the installer has ended (when some still run) or the user presses Cancel,
    // and asks again.
    virtual bool AskInstallerFinished() = 0;
    // Shows what the installer added, and whether the target stays active.
    virtual void ShowReport(const AddOnReport& report, const std::wstring& targetTitle, bool staysActive) = 0;
};

// How an add-on run ended, for the window's result and the command line's exit code.
enum class AddOnOutcome { Done, DoneWithWarnings, Failed };

// One add-on installation into the titled target: activation (skipped when it is active already), the installer
// started (an .msi through msiexec /i) with its arguments in a job object, the wait for it and every process it
// starts, the question, deactivation (unless the target was active before), the report. A mark in the settings
// ("AddOnInstallUnderway") lives from before activation until after deactivation, so that a start after a cut run
// deactivates. Runs on the run's thread; the reporter and host calls reach the window through it. A refused
// installer, an unknown title or another target active: a message, Failed, nothing changed. An installer that
// cannot start: a message, the activation given back at once, Failed. Cancel only stops the wait. The activation's
// and deactivation's results go into the report's warnings rather than to the reporter's ShowResult.
AddOnOutcome InstallAddOn(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue, RegistryKey& settings,
                          bool& active, ActivationReporter& reporter, AddOnHost& host, const std::wstring& title,
                          const std::wstring& installer, const std::wstring& arguments);

// True when the settings hold the mark of an add-on installation that was cut off.
bool AddOnInstallUnfinished(const RegistryKey& settings);

// Finishes an add-on installation that was cut off: when it had activated its target and the target is still
// active, tells the user in a box and deactivates; then removes the mark. When the target was active before the
// run, or is no longer active (the cut-off activation was already put back), only the mark goes. A deactivation that
// does not finish keeps the mark, so the next start tries again. Call after ActivationController's
// FinishUnfinishedRun.
void FinishUnfinishedAddOnInstall(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                                  RegistryKey& settings, bool& active, ActivationReporter& reporter);

}  // namespace corvane
