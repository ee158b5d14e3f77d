#include "ui/taskbar_progress.h"

#include "base/logger.h"
#include "base/text.h"

namespace corvane {

ITaskbarList3* TaskbarProgress::List() {
    if (!tried_) {
        tried_ = true;
        ITaskbarList3* list = nullptr;
        HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list));
        if (SUCCEEDED(result)) {
            list_.Reset(list);
            result = list_.Get()->HrInit();
            if (FAILED(result)) list_.Reset();
        }
        if (FAILED(result)) {
            Log(LogLevel::Debug,
                FormatString(L"No taskbar progress: the taskbar list answered 0x%08X", static_cast<unsigned>(result)));
        }
    }
    return list_.Get();
}

void TaskbarProgress::Show(HWND window, int done, int total) {
    ITaskbarList3* list = List();
    if (list == nullptr || total <= 0) return;
    list->SetProgressState(window, TBPF_NORMAL);
    list->SetProgressValue(window, static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
}

void TaskbarProgress::Clear(HWND window) {
    ITaskbarList3* list = List();
    if (list != nullptr) list->SetProgressState(window, TBPF_NOPROGRESS);
}

}  // namespace corvane
