#pragma once

#include <string>

namespace corvane {

// Logs at DEBUG that a simulator's own registry location is set to the folder, or cleared when it is empty.
void LogLocationChange(const std::wstring& title, const std::wstring& folder);

// The folder as the simulators' own registry entries hold it: ending in exactly the separator it had, or one added.
std::wstring LocationValue(const std::wstring& folder);

}  // namespace corvane
