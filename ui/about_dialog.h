#pragma once

#include "ui/dialog.h"
#include "ui/theme_helper.h"

namespace corvane {

// The modal About box from template 700: the program's icon, name and version. The name's font follows the box's DPI.
class AboutDialog : public Dialog {
  public:
    AboutDialog();

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    // Makes the name's font for the theme's DPI and gives it to the name; the font it had before goes.
    void SetNameFont(HWND window);

    ThemeHelper theme_;
    UniqueFont nameFont_;
};

}  // namespace corvane
