#pragma once

#include <windows.h>

namespace corvane::proof {

// How killed_run.exe ends when no kill point ended it: one of these flags with the number of calls (or places inside
// calls) the run counted in the low bits. A kill point ends it with test::kKilledExitCode or
// test::kKilledAfterCallExitCode.
inline constexpr DWORD kRunFinished = 0x10000000;
inline constexpr DWORD kRunRaised = 0x20000000;
inline constexpr DWORD kRunCallsMask = 0x0FFFFFFF;

}  // namespace corvane::proof
