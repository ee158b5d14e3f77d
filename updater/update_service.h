// The update check with its user interface.
//
// Threads: the download and the judging of the feed run on a worker thread of their own, which touches no
// window. When it is done it posts to a hidden message-only window that the service creates on the thread that
// asked for the check (the program's user-interface thread); that thread then records the outcome and shows it
// in a message box owned by the window that was active when the check was asked for. So the user-interface
// thread never waits on the network, and every window belongs to it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/unique_resource.h"
#include "updater/outcome.h"
#include "updater/version.h"

namespace corvane {

// Values the service keeps in its state key (HKEY_LOCAL_MACHINE, 64-bit view, the path it was given).
inline constexpr wchar_t kTimeoutSecondsValue[] = L"TimeoutSeconds";    // DWORD, read at each check
inline constexpr wchar_t kLastCheckTimeValue[] = L"LastCheckTime";      // "YYYY-MM-DD hh:mm:ss", UTC
inline constexpr wchar_t kLastCheckResultValue[] = L"LastCheckResult";  // the text the user was shown
inline constexpr DWORD kDefaultTimeoutSeconds = 30;
inline constexpr DWORD kMaxTimeoutSeconds = 600;
// How long the end of the service waits for a cancelled worker; the process exit must never hang on it.
inline constexpr DWORD kWorkerEndWaitMs = 2000;

struct WindowTraits {
    using Handle = HWND;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::DestroyWindow(h); }
};
using UniqueWindow = UniqueResource<WindowTraits>;

class UpdateService {
  public:
    // Opens an https download page; false when it could not.
    using PageOpener = std::function<bool(HWND owner, const std::wstring& link)>;

    // The state key path below HKEY_LOCAL_MACHINE (none recorded when empty) and the feed's address. Module is the
    // one whose name the hidden window's class is registered under.
    UpdateService(std::wstring stateKeyPath, std::wstring feedAddress, HINSTANCE module,
                  PageOpener opener = OpenInBrowser);
    // Ends a running check: cancels its download and waits at most kWorkerEndWaitMs for its thread; its outcome
    // is then never shown or recorded.
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Starts a check and returns at once; its outcome is shown when the thread's messages are next dispatched,
    // at the latest when the timeout (seconds, TimeoutSeconds of the state key) has passed.
    // An address that may not be used is reported at once. While a check runs, another request is passed over.
    void CheckWithUi();
    bool IsChecking() const { return job_ != nullptr; }

    static bool OpenInBrowser(HWND owner, const std::wstring& link);

  private:
    struct Job;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static DWORD WINAPI Worker(void* parameter);
    bool EnsureWindow();
    void OnWorkerDone();
    // The check's time is up: the worker is abandoned and the user told.
    void OnTimeout();
    void Present(const Outcome& outcome);
    void Record(const Outcome& outcome);

    std::wstring stateKeyPath_;
    std::wstring feedAddress_;
    HINSTANCE module_;
    PageOpener opener_;
    HostIdentity host_;
    HWND owner_ = nullptr;
    UniqueWindow window_;
    std::shared_ptr<Job> job_;
    UniqueHandle thread_;
};

}  // namespace corvane
