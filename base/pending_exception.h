#pragma once

#include <exception>

namespace corvane {

// An exception must not unwind through the system's window-procedure frames. Window and dialog procedures
// catch it, keep it here and post the quit message; the message loop rethrows it to its handler.
void SetPendingException(std::exception_ptr exception);

// Rethrows and clears the kept exception, if there is one.
void RethrowPendingException();

}  // namespace corvane
