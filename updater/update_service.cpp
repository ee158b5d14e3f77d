/*
 * Runs one update check at a time and shows its result. CheckWithUi validates the address and host
 * version, creates the hidden window, then starts a worker thread and a timer. Worker and service
 * share a Job: the worker leaves its outcome there and posts a message, while the timer covers a
 * worker that takes too long. Whichever is handled first takes the job away from the service, so a
 * check is presented once. Present records the outcome in the registry before showing it.
 */
#include "updater/update_service.h"

#include <shellapi.h>

#include <mutex>
#include <optional>

#include "base/text.h"
#include "system/registry_key.h"
#include "updater/address.h"
#include "updater/feed.h"
#include "updater/feed_download.h"

namespace corvane {

namespace {

constexpr wchar_t kWindowClass[] = L"UpdateCheckNotifyWindow";
constexpr UINT kWorkerDoneMessage = WM_APP + 1;
constexpr UINT_PTR kTimeoutTimer = 1;

DWORD ReadTimeoutSeconds(const std::wstring& stateKeyPath) {
    if (stateKeyPath.empty()) return kDefaultTimeoutSeconds;
    // Zero or less selects the default, and so does a stored DWORD that turns negative as an int.
    // A value of 900 is cut to 600. The upper limit also keeps the later multiplication by 1000
    // small: 600 seconds are 600000 ms.
    const int value = RegistryKey(HKEY_LOCAL_MACHINE, stateKeyPath).ReadDword(kTimeoutSecondsValue, 0);
    if (value <= 0) return kDefaultTimeoutSeconds;
    return std::min(static_cast<DWORD>(value), kMaxTimeoutSeconds);
}

std::wstring UtcNowText() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return FormatString(L"%04i-%02i-%02i %02i:%02i:%02i", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                        now.wSecond);
}

// This library cannot hand an exception to its host's loop: it tells the user instead, and no exception unwinds
// through the system's frames.
template <typename Step>
void RunTellingTheUserOfFailure(const Step& step) {
    try {
        step();
    } catch (...) {
        MessageBoxW(nullptr, L"An unexpected error stopped the update check.", L"Update check", MB_OK | MB_ICONERROR);
    }
}

}  // namespace

// Shared by the service and its worker, so that a worker outliving a bounded wait still has what it uses.
struct UpdateService::Job {
    // Has a lock of its own, so Cancel is called on it without holding the job's mutex.
    FeedDownload download;
    std::wstring address;
    std::wstring userAgent;
    HostIdentity host;
    DWORD timeoutSeconds = kDefaultTimeoutSeconds;
    HWND notify = nullptr;

    // Guards abandoned and outcome. The plain fields above are filled in before the thread starts
    // and only read afterwards, so they need no lock.
    std::mutex mutex;
    bool abandoned = false;  // the service ended: post nothing, record nothing
    std::optional<Outcome> outcome;
};

UpdateService::UpdateService(std::wstring stateKeyPath, std::wstring feedAddress, HINSTANCE module, PageOpener opener)
    : stateKeyPath_(std::move(stateKeyPath)),
      feedAddress_(std::move(feedAddress)),
      module_(module),
      opener_(std::move(opener)),
      host_(ReadHostIdentity()) {}

UpdateService::~UpdateService() {
    if (job_) {
        {
            // The mark is set before Cancel, so a worker woken by the cancellation finds it and
            // does not post to a window about to be destroyed. The lock is released before the
            // wait because the worker needs it to finish; holding it would use up the whole wait.
            std::lock_guard lock(job_->mutex);
            job_->abandoned = true;
        }
        job_->download.Cancel();
        if (thread_) WaitForSingleObject(thread_.Get(), kWorkerEndWaitMs);
    }
}

bool UpdateService::OpenInBrowser(HWND owner, const std::wstring& link) {
    const HINSTANCE result = ShellExecuteW(owner, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32; lower values are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool UpdateService::EnsureWindow() {
    if (window_) return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    if (!GetClassInfoExW(module_, kWindowClass, &windowClass)) {
        windowClass = WNDCLASSEXW{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &UpdateService::WindowProc;
        windowClass.hInstance = module_;
        windowClass.lpszClassName = kWindowClass;
        if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    window_.Reset(CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_, nullptr));
    if (!window_) return false;
    // Messages sent during creation arrive before this pointer is set, so WindowProc must cope
    // with a null service.
    SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

void UpdateService::CheckWithUi() {
    if (job_) return;
    // Taken now, because another window may be active by the time the outcome is shown.
    owner_ = GetActiveWindow();
    if (!IsAcceptedFeedAddress(feedAddress_)) {
        Present(FailedOutcome(L"The address of the update feed is not a secure (https) address:\n" + feedAddress_));
        return;
    }
    if (!host_.version) {
        Present(FailedOutcome(L"The version of the running program could not be read."));
        return;
    }
    if (!EnsureWindow()) {
        Present(FailedOutcome(L"The update check could not be started."));
        return;
    }
    auto job = std::make_shared<Job>();
    job->address = feedAddress_;
    job->host = host_;
    job->userAgent = (host_.productName.empty() ? std::wstring(L"UpdateCheck") : host_.productName) + L"/" +
                     FormatVersion(*host_.version);
    job->timeoutSeconds = ReadTimeoutSeconds(stateKeyPath_);
    job->notify = window_.Get();

    // A thread procedure takes one plain pointer, so a heap copy of the shared_ptr carries the
    // worker's share of the job. Worker deletes it; if no thread starts, it is deleted here.
    auto* parameter = new std::shared_ptr<Job>(job);
    HANDLE thread = CreateThread(nullptr, 0, &UpdateService::Worker, parameter, 0, nullptr);
    if (thread == nullptr) {
        delete parameter;
        Present(FailedOutcome(L"The update check could not be started."));
        return;
    }
    thread_.Reset(thread);
    // WinHTTP's own timeouts do not bound every wait on every platform; the check's end does not rely on them.
    SetTimer(window_.Get(), kTimeoutTimer, job->timeoutSeconds * 1000, nullptr);
    // Set last, so IsChecking turns true only once the thread exists. A quick worker cannot get
    // ahead of this: its message is dispatched on this same thread, after this method has
    // returned.
    job_ = std::move(job);
}

DWORD WINAPI UpdateService::Worker(void* parameter) {
    // The worker's own reference keeps the job alive after the service has dropped its one.
    const std::shared_ptr<Job> job = std::move(*static_cast<std::shared_ptr<Job>*>(parameter));
    delete static_cast<std::shared_ptr<Job>*>(parameter);
    Outcome outcome;
    try {
        const FetchResult fetch =
            job->download.Run(job->address, job->userAgent, job->timeoutSeconds * 1000, kMaxFeedBytes);
        outcome = EvaluateDownload(fetch, job->host, job->timeoutSeconds);
    } catch (...) {
        // An exception must not leave a thread procedure; the user still hears that the check failed.
        outcome = FailedOutcome(L"An unexpected error stopped the update check.");
    }
    std::lock_guard lock(job->mutex);
    if (job->abandoned) return 0;
    job->outcome = std::move(outcome);
    // Under the lock: once the service has marked the job abandoned it may destroy the window.
    PostMessageW(job->notify, kWorkerDoneMessage, 0, 0);
    return 0;
}

LRESULT CALLBACK UpdateService::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* service = reinterpret_cast<UpdateService*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kWorkerDoneMessage) {
        RunTellingTheUserOfFailure([service] {
            if (service != nullptr) service->OnWorkerDone();
        });
        return 0;
    }
    if (message == WM_TIMER && wParam == kTimeoutTimer) {
        // Window timers repeat, and the message box opened by OnTimeout dispatches messages, so
        // the timer is stopped first.
        KillTimer(window, kTimeoutTimer);
        RunTellingTheUserOfFailure([service] {
            if (service != nullptr) service->OnTimeout();
        });
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void UpdateService::OnTimeout() {
    if (!job_) return;
    bool finished = false;
    {
        // Looking for an outcome and marking the job abandoned form one step under the lock.
        // Either the worker has already stored its result, which is then shown although the time
        // is up, or it will see the mark and store nothing.
        std::lock_guard lock(job_->mutex);
        finished = job_->outcome.has_value();
        if (!finished) job_->abandoned = true;
    }
    if (finished) {
        OnWorkerDone();
        return;
    }
    job_->download.Cancel();
    // The worker ends on its own once its cancelled call returns; the user-interface thread does not wait for it.
    const DWORD timeoutSeconds = job_->timeoutSeconds;
    // This closes the handle without stopping the thread.
    thread_.Reset();
    job_.reset();
    // A made-up fetch result goes through EvaluateDownload, so the timeout wording stays in one
    // place. The seconds were copied because the job is gone by now.
    FetchResult timedOut;
    timedOut.kind = FetchResult::Kind::TimedOut;
    Present(EvaluateDownload(timedOut, host_, timeoutSeconds));
}

void UpdateService::OnWorkerDone() {
    // After a timeout that found a finished job, the worker's posted message is still to come; it
    // finds no job and ends here.
    if (!job_) return;
    if (window_) KillTimer(window_.Get(), kTimeoutTimer);
    std::optional<Outcome> outcome;
    {
        std::lock_guard lock(job_->mutex);
        outcome = std::move(job_->outcome);
    }
    if (!outcome) return;
    // The worker posted as its last act: its end is a matter of moments.
    if (thread_) WaitForSingleObject(thread_.Get(), kWorkerEndWaitMs);
    thread_.Reset();
    // Cleared before Present, whose message box dispatches further messages; a repeated one must
    // not find this job again.
    job_.reset();
    Present(*outcome);
}

void UpdateService::Record(const Outcome& outcome) {
    if (stateKeyPath_.empty()) return;
    RegistryKey state(HKEY_LOCAL_MACHINE, stateKeyPath_);
    state.WriteString(kLastCheckTimeValue, UtcNowText());
    state.WriteString(kLastCheckResultValue, outcome.text);
}

void UpdateService::Present(const Outcome& outcome) {
    // Recorded first, so the result is kept even while the box stays open.
    Record(outcome);
    // The owner may have been closed while the check ran; the box then has no owner.
    const HWND owner = IsWindow(owner_) ? owner_ : nullptr;
    const std::wstring caption = host_.productName.empty() ? std::wstring(L"Update check") : host_.productName;
    switch (outcome.kind) {
        case Outcome::Kind::UpToDate:
            MessageBoxW(owner, outcome.text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
            break;
        case Outcome::Kind::Failed:
            MessageBoxW(owner, outcome.text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
            break;
        case Outcome::Kind::UpdateAvailable:
            // The opener runs only after a Yes, and the second box appears only when it reports
            // failure.
            if (MessageBoxW(owner, outcome.text.c_str(), caption.c_str(), MB_YESNO | MB_ICONINFORMATION) == IDYES &&
                !opener_(owner, outcome.downloadLink)) {
                MessageBoxW(owner, (L"The download page could not be opened:\n" + outcome.downloadLink).c_str(),
                            caption.c_str(), MB_OK | MB_ICONERROR);
            }
            break;
    }
}

}  // namespace corvane
