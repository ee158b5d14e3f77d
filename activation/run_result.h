#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

// Where a run is: the simulator it works on and the step, and how much of the run is done. The steps are counted
// before the run starts, so done only grows and reaches total at the end.
struct RunProgress {
    std::wstring simulator;
    std::wstring step;
    int done = 0;
    int total = 0;
};

// How a run that went through to its end ended: what it made the target state, and each thing that did not go as
// planned, in words for the user, in the order they came.
struct RunResult {
    // The target's title (empty for a deactivation whose target is no longer offered).
    std::wstring title;
    bool activated = false;
    std::vector<std::wstring> warnings;
};

// The result's first line: "Prepar3D v4 is now the target." or, with warnings, "Prepar3D v4 is now the target,
// with 2 warnings".
std::wstring RunResultHeading(const RunResult& result);

// The heading, then the first `shown` warnings, one a line, and how many more the log holds.
std::wstring RunResultText(const RunResult& result, size_t shown = 5);

}  // namespace corvane
