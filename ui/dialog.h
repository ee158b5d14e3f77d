#pragma once

#include <windows.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/base_window.h"

namespace corvane {

// A dialog from a template of the program's own resources. One dialog procedure serves every dialog and
// hands the derived class only the messages it registered.
class Dialog : public BaseWindow {
  public:
    Dialog() = default;
    // A window still open is destroyed first, so the dialog procedure never reaches a dead object.
    ~Dialog() override;

    // Modal: runs until the dialog ends; modeless: returns at once. Either way gives the dialog's window.
    HWND Open(HWND owner, int templateId, bool modal);
    // The code a modal run ended with (-1 when the dialog could not be created; 0 before any run).
    INT_PTR EndCode() const { return endCode_; }

    // The derived dialog's handler for its registered messages; its result is the dialog procedure's.
    virtual INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  protected:
    // Adds messages to the set that reaches HandleMessage.
    void RegisterMessages(const std::vector<UINT>& messages);
    // Detaches and destroys the window if it is still open. A derived dialog calls it from its destructor
    // so that no message sent while the window goes reaches members already destroyed.
    void Destroy();

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // True from WM_INITDIALOG until the window's last message; the handle alone cannot tell, since a
    // destroyed window's handle may be reused.
    bool windowOpen_ = false;
    INT_PTR endCode_ = 0;
    std::set<UINT> registeredMessages_;
};

}  // namespace corvane
