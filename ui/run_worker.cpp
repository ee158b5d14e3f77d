#include "ui/run_worker.h"

#include <utility>

#include "base/logger.h"

namespace corvane {

RunWorker::~RunWorker() { Wait(); }

bool RunWorker::Start(HWND window, UINT doneMessage, std::function<void()> work) {
    if (Running()) {
        Log(LogLevel::Warn, L"A run is going already; another is not started");
        return false;
    }
    window_ = window;
    doneMessage_ = doneMessage;
    work_ = std::move(work);
    thrown_ = nullptr;
    thread_.Reset(CreateThread(nullptr, 0, &RunWorker::ThreadMain, this, 0, nullptr));
    if (!thread_) {
        Log(LogLevel::Error, L"Cannot start the run's thread, error " + std::to_wstring(GetLastError()));
        work_ = nullptr;
        return false;
    }
    return true;
}

DWORD WINAPI RunWorker::ThreadMain(void* self) {
    auto* worker = static_cast<RunWorker*>(self);
    try {
        worker->work_();
    } catch (...) {
        worker->thrown_ = std::current_exception();
    }
    PostMessageW(worker->window_, worker->doneMessage_, 0, 0);
    return 0;
}

void RunWorker::Finish() {
    if (!Running()) return;
    // The thread posts the done message as its last step: it ends at once.
    WaitForSingleObject(thread_.Get(), INFINITE);
    thread_.Reset();
    work_ = nullptr;
    std::exception_ptr thrown = std::exchange(thrown_, nullptr);
    if (thrown) std::rethrow_exception(thrown);
}

void RunWorker::Wait() {
    if (!Running()) return;
    // The work may be inside a call sent to this thread: only sent messages are handled, so nothing else of the
    // window runs while it goes.
    HANDLE thread = thread_.Get();
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (woken != WAIT_OBJECT_0 + 1) break;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    thread_.Reset();
    work_ = nullptr;
    if (std::exchange(thrown_, nullptr)) Log(LogLevel::Error, L"The run ended with an error while the window closed");
}

void RunWorker::CallOnWindowThread(const std::function<void()>& call) const {
    SendMessageW(window_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

void RunWorker::HandleCall(LPARAM lParam) {
    const auto* call = reinterpret_cast<const std::function<void()>*>(lParam);
    if (call != nullptr) (*call)();
}

void ReporterOnWindowThread::ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) {
    worker_.CallOnWindowThread([&] { host_.ShowMessage(text, caption, icon); });
}

bool ReporterOnWindowThread::AskYesNo(const std::wstring& text, const std::wstring& caption) {
    // No unless the user says yes: a window gone cannot have answered.
    bool yes = false;
    worker_.CallOnWindowThread([&] { yes = host_.AskYesNo(text, caption); });
    return yes;
}

void ReporterOnWindowThread::UpdateTargetControls(const std::wstring& title, bool active) {
    worker_.CallOnWindowThread([&] { host_.UpdateTargetControls(title, active); });
}

void ReporterOnWindowThread::ShowProgress(const RunProgress& progress) {
    worker_.CallOnWindowThread([&] { host_.ShowProgress(progress); });
}

void ReporterOnWindowThread::ShowResult(const RunResult& result) {
    worker_.CallOnWindowThread([&] { host_.ShowResult(result); });
}

}  // namespace corvane
