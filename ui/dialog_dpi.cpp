#include "ui/dialog_dpi.h"

namespace corvane {

namespace {

// Marks a dialog while the dialog manager handles its WM_DPICHANGED on our behalf.
constexpr wchar_t kDpiDefaultProperty[] = L"CorvaneDpiDefault";

}  // namespace

bool InDialogDpiDefault(HWND dialog) { return GetPropW(dialog, kDpiDefaultProperty) != nullptr; }

void ScaleDialogForDpi(HWND dialog, WPARAM wParam, LPARAM lParam) {
    // The dialog manager calls the dialog's procedure first; the mark makes that call leave the message to it.
    if (SetPropW(dialog, kDpiDefaultProperty, reinterpret_cast<HANDLE>(1))) {
        DefDlgProcW(dialog, WM_DPICHANGED, wParam, lParam);
        RemovePropW(dialog, kDpiDefaultProperty);
    }
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    if (suggested == nullptr) return;
    SetWindowPos(dialog, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace corvane
