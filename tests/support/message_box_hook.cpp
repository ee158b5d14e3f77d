#include "tests/support/message_box_hook.h"

namespace corvane::test {

namespace {
// The hook procedure gets no context pointer, so it finds the live object here.
MessageBoxHook* g_active = nullptr;
}  // namespace

MessageBoxHook::MessageBoxHook(int button) : button_(button) {
    g_active = this;
    hook_ = SetWindowsHookExW(WH_CBT, &MessageBoxHook::Hook, nullptr, GetCurrentThreadId());
}

MessageBoxHook::~MessageBoxHook() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    // A hook object created later may have taken this place; its pointer is left alone.
    if (g_active == this) g_active = nullptr;
}

LRESULT CALLBACK MessageBoxHook::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_active != nullptr) {
        HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[32] = {};
        GetClassNameW(window, className, 32);
        if (std::wstring(className) != L"#32770" || GetDlgItem(window, 604) != nullptr) {
            return CallNextHookEx(nullptr, code, wParam, lParam);
        }
        wchar_t caption[256] = {};
        GetWindowTextW(window, caption, 256);
        // A message box is a dialog whose text sits in static control 0xFFFF.
        if (GetDlgItem(window, 0xFFFF) != nullptr) {
            wchar_t text[2048] = {};
            GetDlgItemTextW(window, 0xFFFF, text, 2048);
            g_active->boxes_.push_back({caption, text, GetWindow(window, GW_OWNER)});
            int button = g_active->button_;
            if (!g_active->queued_.empty()) {
                button = g_active->queued_.front();
                g_active->queued_.erase(g_active->queued_.begin());
            }
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        } else {
            const auto answer = g_active->dialogButtons_.find(caption);
            // A dialog is activated again when a box it opened closes: it is answered once.
            if (answer != g_active->dialogButtons_.end() && GetPropW(window, L"CorvaneAnswered") == nullptr) {
                SetPropW(window, L"CorvaneAnswered", reinterpret_cast<HANDLE>(1));
                g_active->dialogs_.push_back({caption, L"", GetWindow(window, GW_OWNER)});
                // Posted, as a click would arrive: the dialog's own loop handles it once it runs.
                PostMessageW(window, WM_COMMAND, MAKEWPARAM(answer->second, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(window, answer->second)));
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace corvane::test
