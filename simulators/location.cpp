#include "simulators/location.h"

#include "base/logger.h"

namespace corvane {

void LogLocationChange(const std::wstring& title, const std::wstring& folder) {
    if (folder.empty()) {
        Logger::Log(LogLevel::Debug, L"", L"Clearing " + title + L" location");
    } else {
        Logger::Log(LogLevel::Debug, L"", L"Setting " + title + L" location to " + folder);
    }
}

std::wstring LocationValue(const std::wstring& folder) {
    if (!folder.empty() && folder.back() == L'\\') return folder;
    return folder + L'\\';
}

}  // namespace corvane
