#include "ui/simulator_dialog.h"

#include <shobjidl.h>
#include <vssym32.h>

#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "simulators/generic_simulator.h"
#include "ui/com_apartment.h"

namespace corvane {

SimulatorDialog::SimulatorDialog(GenericSimulator* simulator) : Simulator(simulator) {
    Log.SetChannel(L"SIMDLG");
    RegisterMessages({WM_INITDIALOG, WM_COMMAND, WM_CTLCOLORSTATIC});
}

std::wstring SimulatorDialog::Title() const { return Simulator != nullptr ? Simulator->GetTitle() : L""; }

INT_PTR SimulatorDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            SetStyle(Style() & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX));
            Theme.Open(window, L"TEXTSTYLE");
            if (Simulator == nullptr) {
                Log.Error(L"Received invalid Simulator object");
                return FALSE;
            }
            const std::wstring title = Title();
            SetDlgItemTextW(window, IDC_SIM_LABEL, FormatString(L"Set %s &location", title.c_str()).c_str());
            SetDlgItemTextW(window, IDC_SIM_LOCATION, Simulator->GetInstallLocation().c_str());
            if (Simulator->IsInstalled()) {
                Log.Debug(L"Editing " + title + L" install location");
            } else {
                Log.Debug(L"Adding " + title + L" install location");
                SetDlgItemTextW(window, IDC_SIM_APPLY, L"A&dd");
                ShowWindow(GetDlgItem(window, IDC_SIM_REMOVE), SW_HIDE);
            }
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_SIM_BROWSE:
                    BrowseForLocation();
                    break;
                case IDC_SIM_REMOVE:
                    RemoveLocation();
                    break;
                case IDC_SIM_APPLY:
                    ApplyLocation();
                    break;
                case IDCANCEL:
                    EndDialog(window, IDCANCEL);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_SIM_LABEL) {
                const auto dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, Theme.Color(TEXT_CONTROLLABEL, 0, TMT_TEXTCOLOR));
                SetBkMode(dc, TRANSPARENT);
            }
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        default:
            return 0;
    }
}

void SimulatorDialog::BrowseForLocation() {
    // Opened without a simulator there is nothing to verify a folder against.
    if (Simulator == nullptr) return;
    Log.Debug(L"Selecting simulator folder");
    const std::wstring title = Title();
    std::wstring folder;
    for (;;) {
        if (!picker_ || !picker_(handle_, folder, FormatString(L"Select %s folder", title.c_str()))) {
            Log.Debug(L"Selecting cancelled");
            return;
        }
        Log.Debug(L"Selected " + folder);
        if (Simulator->VerifyFolder(folder)) {
            Log.Debug(L"Folder is valid " + title + L" install location");
            SetDlgItemTextW(handle_, IDC_SIM_LOCATION, folder.c_str());
            return;
        }
        const int answer =
            MessageBoxW(handle_, FormatString(L"This folder is not recognized as %s location.", title.c_str()).c_str(),
                        L"Invalid folder", MB_ICONERROR | MB_RETRYCANCEL);
        if (answer != IDRETRY) {
            Log.Debug(L"Folder is invalid " + title + L" install location");
            return;
        }
    }
}

void SimulatorDialog::ApplyLocation() {
    if (Simulator == nullptr) return;
    const std::wstring title = Title();
    const HWND field = GetDlgItem(handle_, IDC_SIM_LOCATION);
    std::wstring folder(static_cast<size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    folder.resize(static_cast<size_t>(GetWindowTextW(field, folder.data(), static_cast<int>(folder.size()))));

    Log.Info(L"Entered " + title + L" install location " + folder);
    if (!Simulator->VerifyFolder(folder)) {
        Log.Info(L"Folder is invalid " + title + L" install location");
        MessageBoxW(handle_, FormatString(L"This folder is not recognized as %s location.", title.c_str()).c_str(),
                    L"Invalid folder", MB_ICONERROR | MB_OK);
        return;
    }
    const std::wstring version = Simulator->GetVersion(false, folder);
    if (version.empty()) {
        Log.Error(L"Failed to read version information");
        MessageBoxW(handle_, FormatString(L"Failed to read %s version.", title.c_str()).c_str(), L"Verification error",
                    MB_ICONERROR | MB_OK);
        return;
    }
    Log.Info(L"Adding " + title + L" version " + version + L" to installed simulators");
    Simulator->StoreInstallation(folder, version);
    EndDialog(handle_, IDC_SIM_APPLY);
}

void SimulatorDialog::RemoveLocation() {
    if (Simulator == nullptr) return;
    Log.Info(L"Removing " + Title() + L" from installed simulators");
    Simulator->RemoveInstallation();
    EndDialog(handle_, IDC_SIM_REMOVE);
}

bool SimulatorDialog::PickFolder(HWND owner, std::wstring& folder, const std::wstring& title) {
    // The picker is a component object and needs the component services on this, the user-interface, thread.
    // They stay initialised only while it runs; an apartment already open here is simply joined.
    ComApartment apartment;

    IFileDialog* created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created)))) {
        return false;
    }
    UniqueCom<IFileDialog> dialog(created);
    dialog.Get()->SetTitle(title.c_str());
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog.Get()->GetOptions(&options))) dialog.Get()->SetOptions(options | FOS_PICKFOLDERS);
    if (FAILED(dialog.Get()->Show(owner))) return false;

    IShellItem* picked = nullptr;
    if (FAILED(dialog.Get()->GetResult(&picked)) || picked == nullptr) return false;
    UniqueCom<IShellItem> item(picked);
    wchar_t* name = nullptr;
    if (FAILED(item.Get()->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name)) || name == nullptr) return false;
    UniqueCoTaskMemory owned(name);
    folder = owned.Get();
    return true;
}

}  // namespace corvane
