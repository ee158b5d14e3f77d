#pragma once

#include "ui/dialog.h"
#include "ui/theme_helper.h"

namespace corvane {

// The modal About box from template 700: the program's icon, name and version.
class AboutDialog : public Dialog {
  public:
    AboutDialog();

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    ThemeHelper theme_;
};

}  // namespace corvane
