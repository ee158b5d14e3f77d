#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace corvane::test {

// Runs a script against each modal dialog of the calling thread once it is shown, from inside the dialog's own
// message loop, so the script may send messages and open message boxes as a user's clicks would. A dialog the
// script leaves open is cancelled afterwards, so a failing test cannot hang.
class ModalScript {
  public:
    explicit ModalScript(std::function<void(HWND dialog)> script);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // How many dialogs the script ran against.
    int Runs() const { return runs_; }

  private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void(HWND)> script_;
    HHOOK hook_ = nullptr;
    HWND helper_ = nullptr;
    int runs_ = 0;
};

// Handles every message waiting for the calling thread's windows.
void PumpMessages();

// Whether a quit message is waiting, and its exit code; removes it.
bool TakeQuitMessage(int& exitCode);

// Paints the window and saves what the screen shows of it as <folder of the test program>\..\screenshots\<name>.bmp,
// or, for a window at 150 % (144 DPI), in screenshots\large, and at any other DPI but 96 in screenshots\dpi-<DPI>.
// Gives the file's path, or empty when the capture failed.
std::wstring SaveScreenshot(HWND window, const std::wstring& name);

// The DPI the run was started for (CORVANE_TEST_DPI, set by the test that starts a run at another text size), or 0.
UINT ExpectedDpi();

// A font's lfHeight (negative for a character height); 0 when there is no such font.
LONG FontHeight(HFONT font);

// Tells the window it has moved to a monitor of another DPI, as Windows does: WM_DPICHANGED with the window's
// rectangle moved by offset and scaled from the DPI it has to the new one. Gives the rectangle it suggested.
RECT SendDpiChange(HWND window, UINT from, UINT to, POINT offset = {0, 0});

// Registers the common controls the program's dialogs use.
void InitCommonControlsForTests();

// A window's text.
std::wstring WindowTextOf(HWND window);

// A control's text.
std::wstring ControlText(HWND dialog, int id);

// The program file of the running test, as a stand-in for any file with version information.
std::wstring RunningProgramPath();

}  // namespace corvane::test
