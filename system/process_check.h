#pragma once

#include <string>

namespace corvane {

// Whether a running process was started from an executable with the file name of executablePath (a path or a
// bare name; letter case ignored). resultOnError is the answer when the process list cannot be read.
bool IsProcessRunning(const std::wstring& executablePath, bool resultOnError);

}  // namespace corvane
