#pragma once

#include <windows.h>

#include <string>

#include "activation/run_result.h"

namespace corvane {

// Shows how a run ended in the modal box of template IDD_RUN_RESULT, owned by the owner: RunResultText in the box's
// text (where tools that read message boxes look for it), the information icon, or the warning icon and Open log, which
// opens the log at logPath and leaves the box open, when there were warnings. When the box cannot be made, the
// text goes to a plain message box and the log says why.
void ShowRunResult(HWND owner, const RunResult& result, const std::wstring& logPath);

}  // namespace corvane
