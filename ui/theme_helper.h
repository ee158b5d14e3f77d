#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <string>
#include <vector>

#include "base/unique_resource.h"

namespace corvane {

// Visual-style fonts and colours of one theme class, with plain fall-backs when there is no theme.
class ThemeHelper {
  public:
    ThemeHelper() = default;
    ThemeHelper(const ThemeHelper&) = delete;
    ThemeHelper& operator=(const ThemeHelper&) = delete;

    // Opens the theme data of the window for the class list; does nothing once a theme is open.
    void Open(HWND window, const std::wstring& classList);
    bool IsOpen() const { return theme_.IsValid(); }

    // The theme's colour, or black without a theme or when the theme has no such colour.
    COLORREF Color(int part, int state, int property) const;
    // A new font from the theme's description (the system's default font without one); owned by this object.
    HFONT Font(int part, int state, int property);

  private:
    UniqueTheme theme_;
    std::vector<UniqueFont> fonts_;
};

}  // namespace corvane
