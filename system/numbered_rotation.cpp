#include "system/numbered_rotation.h"

#include "base/logger.h"
#include "base/text.h"
#include "system/file_system.h"

namespace corvane {

namespace {

std::wstring GenerationName(const std::wstring& baseName, const std::wstring& extension, int n) {
    if (n == 0) return baseName + extension;
    return FormatString(L"%s%i%s", baseName.c_str(), n, extension.c_str());
}

}  // namespace

bool RotateNumberedFiles(const std::wstring& folder, const std::wstring& baseName, const std::wstring& extension,
                         int limit) {
    FileSystem& fs = ActiveFileSystem();
    // Highest number first, so every target name has just been vacated when it is used.
    for (int n = limit; n >= 1; --n) {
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
