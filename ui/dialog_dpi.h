#pragma once

#include <windows.h>

namespace corvane {

// For a dialog's WM_DPICHANGED: true while the dialog manager's own handling of it runs, started by
// ScaleDialogForDpi; the dialog's handler then returns FALSE and leaves the message to it.
bool InDialogDpiDefault(HWND dialog);

// Lets the dialog manager answer WM_DPICHANGED first (under per-monitor awareness v2 it scales the template's controls
// and gives them its font for the new DPI), then moves and sizes the dialog to the rectangle the message suggests. The
// caller redoes what it made itself afterwards, so that the dialog manager's fonts do not replace its own.
void ScaleDialogForDpi(HWND dialog, WPARAM wParam, LPARAM lParam);

}  // namespace corvane
