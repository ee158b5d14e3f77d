#include "ui/main_dialog.h"

#include "resources/resource_ids.h"

namespace corvane {

MainDialog::MainDialog() { RegisterMessages({WM_INITDIALOG, WM_COMMAND}); }

INT_PTR MainDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetMenu(window, LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAIN_MENU)));
            SetDlgItemTextW(window, IDC_ACTIVATE_BUTTON, L"Activate");
            return TRUE;
        case WM_COMMAND: {
            const WORD command = LOWORD(wParam);
            if (command == IDCANCEL || command == IDM_FILE_EXIT) {
                EndDialog(window, command);
                PostQuitMessage(0);
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace corvane
