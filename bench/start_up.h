// Times a GUI program from its start to its first visible top-level window, then closes it.
#pragma once

#include <string>

namespace corvane::bench {

// Milliseconds from CreateProcess to a visible, unowned window of the new process; negative when none came.
double TimeToVisibleWindow(const std::wstring& executable);

}  // namespace corvane::bench
