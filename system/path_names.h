#pragma once

#include <windows.h>

#include <string>

// Name rules and the meaning of absence that the file-system implementations and the path helpers share; internal
// to system/.
namespace corvane {

// Two or three characters with a colon second: a drive letter, or a drive's root.
inline bool IsRootLike(const std::wstring& path) { return path.size() <= 3 && path.size() >= 2 && path[1] == L':'; }

// One name of an entry inside a folder: not empty, no "." or "..", no separator.
inline bool IsOneName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos;
}

// The failures that mean nothing is there: a path absent, or not even reachable as a name.
inline bool IsAbsence(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
            return true;
        default:
            return false;
    }
}

}  // namespace corvane
