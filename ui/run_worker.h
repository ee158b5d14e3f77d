#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

#include "activation/activation_controller.h"
#include "base/unique_resource.h"

namespace corvane {

// One run at a time on a thread of its own, so that the window that started it keeps answering. The work reaches
// the window only through CallOnWindowThread; when it has ended the window is posted its done message.
class RunWorker {
  public:
    // The message a window hands to HandleCall, whose lParam is the call.
    static constexpr UINT kCallMessage = WM_APP + 40;

    RunWorker() = default;
    // Waits for a run still going, running the calls it sends meanwhile.
    ~RunWorker();
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Starts the work on a new thread; false (and a log line) when a run is going already or no thread starts.
    bool Start(HWND window, UINT doneMessage, std::function<void()> work);
    // True from Start until Finish.
    bool Running() const { return thread_.Get() != nullptr; }
    // For the done message, on the window's thread: waits for the thread's end and rethrows what the work threw.
    void Finish();
    // Waits for a run still going, running the calls it sends meanwhile; what it threw is dropped with a log line.
    void Wait();

    // From the work's thread: runs the call on the window's thread and returns once it has run. When the window
    // is gone the call does not run.
    void CallOnWindowThread(const std::function<void()>& call) const;
    // The window's handler for kCallMessage.
    static void HandleCall(LPARAM lParam);

  private:
    static DWORD WINAPI ThreadMain(void* self);

    HWND window_ = nullptr;
    UINT doneMessage_ = 0;
    std::function<void()> work_;
    std::exception_ptr thrown_;
    UniqueHandle thread_;
};

// Hands each of a run's calls to its host over to the host window's thread: the run itself goes on the worker's.
class ReporterOnWindowThread : public ActivationReporter {
  public:
    // Both outlive this.
    ReporterOnWindowThread(const RunWorker& worker, ActivationReporter& host) : worker_(worker), host_(host) {}

    void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) override;
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override;
    void UpdateTargetControls(const std::wstring& title, bool active) override;
    void ShowProgress(const RunProgress& progress) override;
    void ShowResult(const RunResult& result) override;

  private:
    const RunWorker& worker_;
    ActivationReporter& host_;
};

}  // namespace corvane
