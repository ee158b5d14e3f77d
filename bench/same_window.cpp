// The start-up yardstick: Corvane's main window as the user first sees it (the same dialog template with its controls,
// the same rows, icon, menu and manifest, from the program's own resources) and nothing else: no settings, no log, no
// simulators read. Corvane's start-up is timed against it, so the ratio is what the program does beyond its window.
#include <windows.h>
#include <commctrl.h>

#include "resources/resource_ids.h"

namespace {

const wchar_t* const kTitles[] = {L"Flight Simulator X", L"Prepar3D v1", L"Prepar3D v2",
                                  L"Prepar3D v3",        L"Prepar3D v4", L"Prepar3D v5"};

void AddColumn(HWND list, int index, const wchar_t* title, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(title);
    SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

void Fill(HWND dialog) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    SendMessageW(dialog, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_CORVANE), IMAGE_ICON, 0, 0,
                                                     LR_DEFAULTSIZE | LR_SHARED)));
    SetMenu(dialog, LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAIN_MENU)));
    SendDlgItemMessageW(dialog, IDC_TARGET_COMBO, CB_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"Select simulator..."));
    SetDlgItemTextW(dialog, IDC_ACTIVATE_BUTTON, L"&Activate");
    const HWND list = GetDlgItem(dialog, IDC_SIMULATOR_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    AddColumn(list, 0, L"Title", 200);
    AddColumn(list, 1, L"Location", 500);
    for (int row = 0; row < 6; ++row) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<wchar_t*>(kTitles[row]);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 1;
        item.pszText = const_cast<wchar_t*>(L"(not installed)");
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        Fill(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDM_FILE_EXIT)) {
        DestroyWindow(dialog);
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // As the program registers them.
    InitCommonControls();
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
    const HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, &DialogProc, 0);
    if (dialog == nullptr) return 1;
    ShowWindow(dialog, SW_SHOW);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
