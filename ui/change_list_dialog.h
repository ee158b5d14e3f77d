#pragma once

#include <windows.h>

#include <string>

#include "activation/change_list.h"
#include "base/logger.h"
#include "ui/dialog.h"

namespace corvane {

// The modal window of template IDD_CHANGE_LIST that shows a change list as a tree under the list's heading: a root a
// group with its items below it and each item's details below the item, then the notes. As a preview of an activation
// it offers Activate (ends with IDOK; disabled when the run would not start), Cancel and Copy; as what an active target
// has changed, Copy and Close.
class ChangeListDialog : public Dialog {
  public:
    enum class Form { Preview, CurrentChanges };

    // The dialog keeps a reference to the list, which must outlive it.
    ChangeListDialog(const ChangeList& list, Form form);
    ~ChangeListDialog() override;

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // Puts the whole list as text on the clipboard; false, logged, when the clipboard would not take it.
    bool CopyToClipboard();

  private:
    void InitDialog(HWND window);
    void FillTree();
    // Moves the tree and the buttons for a client area of this size.
    void Layout(int width, int height);

    const ChangeList& list_;
    const Form form_;
    Logger Log;
    // The window's smallest outer size, and the client size the template's layout was made for.
    SIZE minimumSize_{};
    SIZE templateClient_{};
    RECT treeRect_{};
    RECT copyRect_{};
    RECT activateRect_{};
    RECT cancelRect_{};
};

// Shows the preview of an activation, modal to the owner; true only when the user pressed its Activate.
bool ShowActivationPreview(HWND owner, const ChangeList& preview);

// Shows what an active target has changed, modal to the owner, with Copy and Close.
void ShowCurrentChanges(HWND owner, const ChangeList& changes);

}  // namespace corvane
