/*
 * Decides whether a program is running by walking a snapshot of the system's processes and
 * comparing bare file names, so a same-named executable in another folder counts too.
 */
#include "system/process_check.h"

#include <windows.h>
#include <tlhelp32.h>

#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"

namespace corvane {

bool IsProcessRunning(const std::wstring& executablePath, bool resultOnError) {
    const std::wstring name = FileName(executablePath);
    UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        Logger::Log(LogLevel::Error, L"", L"Failed to list running processes");
        return resultOnError;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.Get(), &entry)) {
        Logger::Log(LogLevel::Error, L"", L"Failed to retrieve process information");
        return resultOnError;
    }
    int matches = 0;
    // The first call has already filled entry, so it is compared before advancing.
    do {
        if (EqualsIgnoringAsciiCase(entry.szExeFile, name)) ++matches;
    } while (Process32NextW(snapshot.Get(), &entry));
    return matches > 0;
}

}  // namespace corvane
