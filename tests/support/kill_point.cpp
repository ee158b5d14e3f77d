#include "tests/support/kill_point.h"

namespace corvane::test {

void KillPoint::Step() {
    if (++calls_ == killAt_) KillThisProcess();
}

void KillThisProcess() {
    TerminateProcess(GetCurrentProcess(), kKilledExitCode);
    // TerminateProcess on the process itself does not return; should it ever, nothing after the point may run.
    for (;;) Sleep(INFINITE);
}

std::vector<uint64_t> SpreadPoints(uint64_t calls, uint64_t points) {
    std::vector<uint64_t> chosen;
    if (calls == 0 || points == 0) return chosen;
    if (points >= calls) {
        for (uint64_t k = 1; k <= calls; ++k) chosen.push_back(k);
        return chosen;
    }
    if (points == 1) return {1};
    for (uint64_t i = 0; i < points; ++i) {
        const uint64_t k = 1 + i * (calls - 1) / (points - 1);
        if (chosen.empty() || chosen.back() != k) chosen.push_back(k);
    }
    return chosen;
}

}  // namespace corvane::test
