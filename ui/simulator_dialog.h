#pragma once

#include <functional>
#include <string>

#include "base/logger.h"
#include "ui/dialog.h"
#include "ui/theme_helper.h"

namespace corvane {

class GenericSimulator;

// The modal "Configure simulator" dialog from template IDD_SIMULATOR, where the user records where its simulator is
// installed, or removes that record. Ends with IDC_SIM_APPLY after Apply, IDC_SIM_REMOVE after Remove, IDCANCEL
// otherwise.
class SimulatorDialog : public Dialog {
  public:
    // Shows a folder picker owned by a window; writes the folder only when one was picked.
    using FolderPicker = std::function<bool(HWND owner, std::wstring& folder, const std::wstring& title)>;

    // The simulator outlives the dialog; without one (nullptr) the dialog says so and its buttons do nothing.
    explicit SimulatorDialog(GenericSimulator* simulator);

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Lets the user pick a folder for the field; stores nothing.
    void BrowseForLocation();
    // Verifies the field's folder and, when it holds the simulator, stores it with its version and ends the dialog.
    void ApplyLocation();
    // Deletes the simulator's stored location and version and ends the dialog.
    void RemoveLocation();

    // The platform's folder picker (the common item dialog). False when cancelled or when it cannot be shown.
    static bool PickFolder(HWND owner, std::wstring& folder, const std::wstring& title);

    // Replaces the folder picker that Browse... uses; tests stand in for the user with it.
    void SetFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }

  private:
    std::wstring Title() const;

    Logger Log;
    ThemeHelper Theme;
    GenericSimulator* Simulator = nullptr;
    FolderPicker picker_ = &SimulatorDialog::PickFolder;
};

}  // namespace corvane
