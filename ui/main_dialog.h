#pragma once

#include "ui/dialog.h"

namespace corvane {

// The program's one top-level window, modeless from template 600. Closing it ends the message loop.
class MainDialog : public Dialog {
public:
    MainDialog();

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace corvane
