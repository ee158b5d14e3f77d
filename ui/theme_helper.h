#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <string>

#include "base/unique_resource.h"

namespace corvane {

// Visual-style fonts and colours of one theme class for one window at that window's DPI, with plain fall-backs when
// there is no theme.
class ThemeHelper {
  public:
    ThemeHelper() = default;
    ThemeHelper(const ThemeHelper&) = delete;
    ThemeHelper& operator=(const ThemeHelper&) = delete;

    // Opens the theme data of the window for the class list at the window's DPI; does nothing once a theme is open.
    void Open(HWND window, const std::wstring& classList);
    // Opens the theme data again for the DPI the window has moved to (WM_DPICHANGED gives it).
    void ChangeDpi(UINT dpi);
    bool IsOpen() const { return theme_.IsValid(); }
    // The DPI that fonts are made for: the window's when opened, then the last one changed to.
    UINT Dpi() const { return dpi_; }

    // The theme's colour, or black without a theme or when the theme has no such colour.
    COLORREF Color(int part, int state, int property) const;
    // A new font from the theme's description at Dpi(); without a theme, or when the theme has no such font, the
    // window's own font (the dialog's, which is the body text's) at Dpi(). The caller owns it.
    UniqueFont Font(int part, int state, int property) const;

  private:
    void OpenForDpi();
    bool ThemeFont(int part, int state, int property, LOGFONTW& description) const;
    bool FallbackFont(LOGFONTW& description) const;

    HWND window_ = nullptr;
    std::wstring classList_;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    UniqueTheme theme_;
};

}  // namespace corvane
