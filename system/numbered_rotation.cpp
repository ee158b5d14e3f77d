#include "system/numbered_rotation.h"

#include <algorithm>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "system/file_system.h"

namespace corvane {

namespace {

std::wstring GenerationName(const std::wstring& baseName, const std::wstring& extension, int n) {
    if (n == 0) return baseName + extension;
    return FormatString(L"%s%i%s", baseName.c_str(), n, extension.c_str());
}

// The highest generation number present (0 for the current generation alone, -1 for none), so that a limit of
// two billion costs only what exists. When the folder cannot be listed, the limit itself bounds the work.
int HighestGeneration(const std::wstring& folder, const std::wstring& baseName, const std::wstring& extension,
                      int limit) {
    std::vector<std::wstring> names;
    const DWORD error = ActiveFileSystem().FindFiles(JoinPath(folder, baseName + L"*" + extension), &names);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return -1;
    if (error != ERROR_SUCCESS) return limit;
    int highest = -1;
    for (const std::wstring& name : names) {
        if (name.size() < baseName.size() + extension.size()) continue;
        if (!EqualsIgnoringAsciiCase(name.substr(0, baseName.size()), baseName) ||
            !EqualsIgnoringAsciiCase(name.substr(name.size() - extension.size()), extension)) {
            continue;
        }
        const std::wstring digits = name.substr(baseName.size(), name.size() - baseName.size() - extension.size());
        if (digits.empty()) {
            highest = std::max(highest, 0);
            continue;
        }
        // Generation names carry their number without leading zeros, as GenerationName writes it.
        if (digits[0] < L'1' || digits[0] > L'9' || digits.size() > 10) continue;
        long long number = 0;
        bool numeric = true;
        for (wchar_t c : digits) {
            if (c < L'0' || c > L'9') {
                numeric = false;
                break;
            }
            number = number * 10 + (c - L'0');
        }
        if (numeric && number < limit) highest = std::max(highest, static_cast<int>(number));
    }
    return highest;
}

}  // namespace

bool RotateNumberedFiles(const std::wstring& folder, const std::wstring& baseName, const std::wstring& extension,
                         int limit) {
    FileSystem& fs = ActiveFileSystem();
    // Highest number first, so every target name has just been vacated when it is used.
    for (int n = std::min(limit, HighestGeneration(folder, baseName, extension, limit) + 1); n >= 1; --n) {
        const std::wstring source = JoinPath(folder, GenerationName(baseName, extension, n - 1));
        const std::wstring target = JoinPath(folder, GenerationName(baseName, extension, n));
        if (!PathExists(source)) continue;
        if (n == limit) {
            const DWORD error = IsFolder(source) ? fs.RemoveTree(source) : fs.Remove(source);
            if (error != ERROR_SUCCESS) {
                Logger::Log(LogLevel::Error, L"", L"Failed to delete " + source + L", reason: " + ErrorText(error));
                return false;
            }
            continue;
        }
        const DWORD error = fs.Move(source, target);
        if (error != ERROR_SUCCESS) {
            Logger::Log(LogLevel::Error, L"",
                        L"Failed to move " + source + L" -> " + target + L", reason: " + ErrorText(error));
            return false;
        }
    }
    return true;
}

}  // namespace corvane
