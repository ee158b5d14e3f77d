#pragma once

#include <windows.h>
#include <exception>

namespace corvane {

// Start-up, then what the command line asks (the window and its message loop when it asks nothing), and shutdown;
// gives the process exit code: 0 done, 1 refused or failed (an earlier generation installed, an unexpected error, a
// command that did not go through), 2 another instance running, 3 a command done with warnings, 4 a bad command line.
int RunCorvane();

// Runs the message loop until the quit message, offering each message to the dialog's accelerators (when given) and
// then to the dialog first. An exception kept by a window procedure is rethrown here.
void RunMessageLoop(HWND dialog, HACCEL accelerators = nullptr);

// Tells the user and the log about an exception that escaped a message handler.
void ReportUnexpectedError(const std::exception& error);

}  // namespace corvane
