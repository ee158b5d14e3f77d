#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// One file a tree listing found.
struct TreeFile {
    std::wstring path;  // relative to the listed folder, e.g. "SimObjects\Airplanes\Cub\aircraft.cfg"
    std::uint64_t size = 0;
    FILETIME written{};
};

// Lists every file below the folder with its size and last-write time, read from the folder listings alone. The
// folder itself is followed as the simulator uses it; below it each folder is opened as itself relative to the one
// above and checked on its handle, so a link or junction there (planted or swapped in) is never entered and is not
// listed. Goes down at most maxDepth levels. ERROR_SUCCESS, or the first error that kept a folder from being listed
// (the rest is still listed; each such folder is logged and added to unlisted when given); ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when the folder does not exist.
DWORD ListFileTree(const std::wstring& folder, int maxDepth, std::vector<TreeFile>* files,
                   std::vector<std::wstring>* unlisted = nullptr);

}  // namespace corvane
