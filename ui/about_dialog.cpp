#include "ui/about_dialog.h"

#include <vssym32.h>

#include <utility>

#include "base/text.h"
#include "resources/resource_ids.h"
#include "ui/dialog_dpi.h"

namespace corvane {

namespace {
// The same numbers as the version resource and the start line.
constexpr int kVersion[] = {5, 0, 7, 0};
}  // namespace

AboutDialog::AboutDialog() { RegisterMessages({WM_INITDIALOG, WM_CTLCOLORSTATIC, WM_DPICHANGED}); }

INT_PTR AboutDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            SetStyle(Style() & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX));
            theme_.Open(window, L"TEXTSTYLE");
            SendDlgItemMessageW(window, IDC_ABOUT_ICON, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIcon(IDI_CORVANE, 0, 0)), 0);
            SetDlgItemTextW(window, IDC_ABOUT_NAME, L"Corvane");
            SetNameFont(window);
            SetDlgItemTextW(window, IDC_ABOUT_SUBTITLE, L"For FSX and Prepar3D");
            SetDlgItemTextW(
                window, IDC_ABOUT_VERSION,
                FormatString(L"Version %i.%i.%i.%i", kVersion[0], kVersion[1], kVersion[2], kVersion[3]).c_str());
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_ABOUT_NAME) {
                SetTextColor(dc, theme_.Color(TEXT_CONTROLLABEL, 0, TMT_TEXTCOLOR));
                SetBkMode(dc, TRANSPARENT);
            }
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        }
        case WM_DPICHANGED:
            if (InDialogDpiDefault(window)) return FALSE;
            ScaleDialogForDpi(window, wParam, lParam);
            theme_.ChangeDpi(HIWORD(wParam));
            SetNameFont(window);
            return TRUE;
        default:
            return 0;
    }
}

void AboutDialog::SetNameFont(HWND window) {
    UniqueFont font = theme_.Font(TEXT_BODYTITLE, 0, TMT_FONT);
    SendDlgItemMessageW(window, IDC_ABOUT_NAME, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
    nameFont_ = std::move(font);
}

}  // namespace corvane
