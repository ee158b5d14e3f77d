#include "ui/theme_helper.h"

#include "ui/window_dc.h"

namespace corvane {

namespace {

using OpenThemeDataForDpiFunction = HTHEME(WINAPI*)(HWND, LPCWSTR, UINT);

// Windows 10 1703 and later, and Wine; before that a theme has the system's DPI, which is also every window's.
OpenThemeDataForDpiFunction OpenForDpiFunction() {
    const HMODULE module = GetModuleHandleW(L"uxtheme.dll");
    if (module == nullptr) return nullptr;
    // Through the generic function type: the loader's pointer type has no parameters.
    return reinterpret_cast<OpenThemeDataForDpiFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "OpenThemeDataForDpi")));
}

}  // namespace

void ThemeHelper::Open(HWND window, const std::wstring& classList) {
    if (theme_) return;
    window_ = window;
    classList_ = classList;
    const UINT dpi = GetDpiForWindow(window);
    dpi_ = dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
    OpenForDpi();
}

void ThemeHelper::ChangeDpi(UINT dpi) {
    if (dpi == 0) return;
    dpi_ = dpi;
    if (window_ != nullptr) OpenForDpi();
}

void ThemeHelper::OpenForDpi() {
    const auto openForDpi = OpenForDpiFunction();
    theme_.Reset(openForDpi != nullptr ? openForDpi(window_, classList_.c_str(), dpi_)
                                       : OpenThemeData(window_, classList_.c_str()));
}

COLORREF ThemeHelper::Color(int part, int state, int property) const {
    COLORREF color = 0;
    if (!theme_ || FAILED(GetThemeColor(theme_.Get(), part, state, property, &color))) return 0;
    return color;
}

UniqueFont ThemeHelper::Font(int part, int state, int property) const {
    LOGFONTW description{};
    if (!ThemeFont(part, state, property, description) && !FallbackFont(description)) description = LOGFONTW{};
    return UniqueFont(CreateFontIndirectW(&description));
}

bool ThemeHelper::ThemeFont(int part, int state, int property, LOGFONTW& description) const {
    if (!theme_) return false;
    // Without a device context the theme gives its font at 96 DPI. A window's context has the system's DPI, which
    // under per-monitor awareness may differ from the window's: the height is brought from the one to the other.
    const WindowDc dc(window_);
    if (dc.Get() == nullptr) return false;
    if (FAILED(GetThemeFont(theme_.Get(), dc.Get(), part, state, property, &description))) return false;
    const int contextDpi = GetDeviceCaps(dc.Get(), LOGPIXELSY);
    if (contextDpi > 0 && static_cast<UINT>(contextDpi) != dpi_) {
        description.lfHeight = MulDiv(description.lfHeight, static_cast<int>(dpi_), contextDpi);
    }
    return true;
}

bool ThemeHelper::FallbackFont(LOGFONTW& description) const {
    // The dialog's font is the one its template names, made by the dialog manager for the window's DPI.
    const auto font = window_ != nullptr ? reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0)) : nullptr;
    if (font != nullptr && GetObjectW(font, sizeof(description), &description) != 0) {
        const UINT windowDpi = GetDpiForWindow(window_);
        if (windowDpi != 0 && windowDpi != dpi_) {
            description.lfHeight = MulDiv(description.lfHeight, static_cast<int>(dpi_), static_cast<int>(windowDpi));
        }
        return true;
    }
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi_)) return false;
    description = metrics.lfMessageFont;
    return true;
}

}  // namespace corvane
