#include "ui/dialog.h"

#include "base/pending_exception.h"

namespace corvane {

Dialog::~Dialog() { Destroy(); }

void Dialog::Destroy() {
    // Lets a derived destructor call this first and ~Dialog call it again without effect.
    if (!windowOpen_) return;
    windowOpen_ = false;
    // Cleared ahead of DestroyWindow, so the messages that call sends find no object.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
}

HWND Dialog::Open(HWND owner, int templateId, bool modal) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const LPARAM self = reinterpret_cast<LPARAM>(this);
    if (modal) {
        endCode_ = DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), owner, &Dialog::DialogProc, self);
    } else {
        CreateDialogParamW(instance, MAKEINTRESOURCEW(templateId), owner, &Dialog::DialogProc, self);
    }
    // Set by DialogProc at WM_INITDIALOG, while the call above was still running.
    return handle_;
}

INT_PTR Dialog::HandleMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

void Dialog::RegisterMessages(const std::vector<UINT>& messages) {
    registeredMessages_.insert(messages.begin(), messages.end());
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<Dialog*>(lParam);
            if (self != nullptr) {
                self->handle_ = window;
                self->windowOpen_ = true;
                SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            }
        }
        INT_PTR result = FALSE;
        // Messages that arrive before WM_INITDIALOG find self null and get FALSE. A dialog that
        // registers WM_COMMAND replaces the default handling of OK and Cancel below and has to end
        // itself.
        if (self != nullptr && self->registeredMessages_.count(message) != 0) {
            result = self->HandleMessage(window, message, wParam, lParam);
        } else if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            // The button's identifier becomes the end code of a modal run: 1 for OK, 2 for Cancel.
            EndDialog(window, LOWORD(wParam));
        }
        if (message == WM_NCDESTROY && self != nullptr) {
            // The window's last message: nothing may reach the object through it afterwards.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->windowOpen_ = false;
        }
        return result;
    } catch (...) {
        // Modal loops end on the quit message and post it on; the main loop then rethrows.
        SetPendingException(std::current_exception());
        PostQuitMessage(1);
        return FALSE;
    }
}

}  // namespace corvane
