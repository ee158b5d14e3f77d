#include "ui/addon_window.h"

#include <shobjidl.h>

#include "ui/change_list_dialog.h"
#include "ui/com_apartment.h"

namespace corvane {

bool PickInstaller(HWND owner, std::wstring& path) {
    // An apartment already open on this thread is simply joined.
    ComApartment apartment;
    IFileDialog* created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created)))) {
        return false;
    }
    UniqueCom<IFileDialog> dialog(created);
    dialog.Get()->SetTitle(L"Choose the add-on's installer");
    const COMDLG_FILTERSPEC types[] = {{L"Installers (*.exe; *.msi)", L"*.exe;*.msi"}};
    dialog.Get()->SetFileTypes(1, types);
    FILEOPENDIALOGOPTIONS options = 0;
    // The installer itself, never what a shortcut points at.
    if (SUCCEEDED(dialog.Get()->GetOptions(&options))) {
        dialog.Get()->SetOptions(options | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NODEREFERENCELINKS);
    }
    if (FAILED(dialog.Get()->Show(owner))) return false;
    IShellItem* picked = nullptr;
    if (FAILED(dialog.Get()->GetResult(&picked)) || picked == nullptr) return false;
    UniqueCom<IShellItem> item(picked);
    wchar_t* name = nullptr;
    if (FAILED(item.Get()->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return false;
    UniqueCoTaskMemory owned(name);
    path = owned.Get();
    return true;
}

void ShowAddOnReport(HWND owner, const AddOnReport& report, const std::wstring& targetTitle, bool staysActive) {
    ChangeList list = AddOnReportList(report);
    list.notes.push_back(staysActive ? targetTitle + L" was the target before and stays active."
                                     : targetTitle + L" is no longer the target: every simulator is back as it was.");
    ShowCurrentChanges(owner, list);
}

void AddOnHostOnWindowThread::ShowWaiting(bool waiting) {
    worker_.CallOnWindowThread([&] { host_.ShowWaiting(waiting); });
}

bool AddOnHostOnWindowThread::AskInstallerFinished() {
    // Yes unless the user says otherwise: a window gone cannot wait for an answer.
    bool finished = true;
    worker_.CallOnWindowThread([&] { finished = host_.AskInstallerFinished(); });
    return finished;
}

void AddOnHostOnWindowThread::ShowReport(const AddOnReport& report, const std::wstring& targetTitle, bool staysActive) {
    worker_.CallOnWindowThread([&] { host_.ShowReport(report, targetTitle, staysActive); });
}

}  // namespace corvane
