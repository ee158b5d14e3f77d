#include "ui/theme_helper.h"

namespace corvane {

void ThemeHelper::Open(HWND window, const std::wstring& classList) {
    if (theme_) return;
    theme_.Reset(OpenThemeData(window, classList.c_str()));
}

COLORREF ThemeHelper::Color(int part, int state, int property) const {
    COLORREF color = 0;
    if (!theme_ || FAILED(GetThemeColor(theme_.Get(), part, state, property, &color))) return 0;
    return color;
}

HFONT ThemeHelper::Font(int part, int state, int property) {
    LOGFONTW description{};
    if (!theme_ || FAILED(GetThemeFont(theme_.Get(), nullptr, part, state, property, &description))) {
        description = LOGFONTW{};
    }
    fonts_.emplace_back(CreateFontIndirectW(&description));
    return fonts_.back().Get();
}

}  // namespace corvane
