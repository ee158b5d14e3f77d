#pragma once

#include <windows.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"

namespace corvane::test {

// The path of a program built beside the running test program.
std::wstring BuiltProgram(const std::wstring& fileName);

// A process started by a test; ended (if still running) when the object goes.
class ChildProcess {
  public:
    // Starts the program with the given command-line arguments; with an output file, its standard output goes there
    // (the file is made anew).
    ChildProcess(const std::wstring& program, const std::wstring& arguments = L"",
                 const std::wstring& outputFile = L"");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return process_.IsValid(); }
    DWORD Id() const { return id_; }
    // The exit code once the process ended within the timeout; STILL_ACTIVE otherwise.
    DWORD Wait(DWORD timeoutMs);

  private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

// A process started by a test with a pipe as its standard output, which a thread of its own reads to its end; ended
// (if still running) when the object goes.
class PipedChildProcess {
  public:
    PipedChildProcess(const std::wstring& program, const std::wstring& arguments);
    ~PipedChildProcess();
    PipedChildProcess(const PipedChildProcess&) = delete;
    PipedChildProcess& operator=(const PipedChildProcess&) = delete;

    bool Started() const { return process_.IsValid(); }
    DWORD Id() const { return id_; }
    // The exit code once the process ended within the timeout; STILL_ACTIVE otherwise.
    DWORD Wait(DWORD timeoutMs);
    // Every byte the process wrote to its standard output; waits until every writer has closed the pipe.
    std::string Output();

  private:
    UniqueHandle process_;
    DWORD id_ = 0;
    UniqueFile reader_;
    std::thread reading_;
    std::string output_;
};

// Visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD processId);

// What the clipboard holds as text; "<not open>" when it cannot be opened, "<no text>" when it holds none.
std::wstring ClipboardText();
// The first visible top-level window of the process that satisfies the test, waiting up to the timeout.
HWND WaitForWindow(DWORD processId, const std::function<bool(HWND)>& test, DWORD timeoutMs);
std::wstring WindowText(HWND window);
// A message box's text, read from its static text control.
std::wstring MessageBoxText(HWND box);
// Message boxes are dialogs without the main dialog's target combo box.
bool IsMessageBox(HWND window);
bool IsMainDialog(HWND window);
// Presses a button of a dialog or message box of another process.
void PressButton(HWND window, int id);

}  // namespace corvane::test
