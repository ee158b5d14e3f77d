// Times a GUI program from its start to its first visible top-level window, then closes it.
#pragma once

#include <string>

namespace corvane::bench {

// Milliseconds from CreateProcess until a visible, unowned window of the new process is up and WaitForInputIdle then
// returns; negative when no window came.
double TimeToVisibleWindow(const std::wstring& executable);

}  // namespace corvane::bench
