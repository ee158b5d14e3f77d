#pragma once

#include <windows.h>

#include <string>

#include "activation/addon_install.h"
#include "base/unique_resource.h"
#include "ui/run_worker.h"

namespace corvane {

// The platform's file picker for an add-on's installer (.exe or .msi); false when cancelled or when it cannot be
// shown. Needs the component services on the calling thread.
bool PickInstaller(HWND owner, std::wstring& path);

// Shows what the installer added, modal to the owner, with Copy and Close; says whether the target stays active.
void ShowAddOnReport(HWND owner, const AddOnReport& report, const std::wstring& targetTitle, bool staysActive);

// Hands an add-on run's calls to its host over to the host window's thread, as ReporterOnWindowThread does for a
// run's; the cancel event is the host's own, which any thread may wait on.
class AddOnHostOnWindowThread : public AddOnHost {
  public:
    // Both outlive this.
    AddOnHostOnWindowThread(const RunWorker& worker, AddOnHost& host) : worker_(worker), host_(host) {}

    void ShowWaiting(bool waiting) override;
    HANDLE CancelEvent() override { return host_.CancelEvent(); }
    bool AskInstallerFinished() override;
    void ShowReport(const AddOnReport& report, const std::wstring& targetTitle, bool staysActive) override;

  private:
    const RunWorker& worker_;
    AddOnHost& host_;
};

}  // namespace corvane
