/*
 * Installs a CBT hook on the current thread that notices a message box as it is activated, records
 * it and posts the click that closes it. The box runs its own modal loop inside the call that
 * shows it, so the answer has to come from such a callback.
 */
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
        // A message box is a dialog whose text sits in static control 0xFFFF.
        if (std::wstring(className) == L"#32770" && GetDlgItem(window, 0xFFFF) != nullptr &&
            GetDlgItem(window, 604) == nullptr) {
            wchar_t caption[256] = {};
            wchar_t text[2048] = {};
            GetWindowTextW(window, caption, 256);
            GetDlgItemTextW(window, 0xFFFF, text, 2048);
            g_active->boxes_.push_back({caption, text, GetWindow(window, GW_OWNER)});
            // Queued buttons come first: with IDNO queued and IDOK set, the first box gets IDNO
            // and the next IDOK.
            int button = g_active->button_;
            if (!g_active->queued_.empty()) {
                button = g_active->queued_.front();
                g_active->queued_.erase(g_active->queued_.begin());
            }
            // Posted, not sent, so the box handles the click in its message loop after activation
            // has finished.
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace corvane::test
