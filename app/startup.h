#pragma once

#include <windows.h>
#include <exception>

namespace corvane {

// Start-up, message loop and shutdown of the program; gives the process exit code:
// 0 normal end, 1 earlier generation installed or unexpected error, 2 another instance running.
int RunCorvane();

// Runs the message loop until the quit message, offering each message to the dialog's accelerators (when given) and
// then to the dialog first. An exception kept by a window procedure is rethrown here.
void RunMessageLoop(HWND dialog, HACCEL accelerators = nullptr);

// Tells the user and the log about an exception that escaped a message handler.
void ReportUnexpectedError(const std::exception& error);

}  // namespace corvane
