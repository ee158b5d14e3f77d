#pragma once

#include <windows.h>
#include <string>

namespace corvane {

// Moves the key at the source place, with all its values and sub-keys, to the destination place:
// a copy of the whole tree followed by the deletion of the source. Logs and returns false on refusal or failure.
bool Rename(HKEY sourceRoot, const std::wstring& sourcePath, bool sourceUse32BitView, HKEY destinationRoot,
            const std::wstring& destinationPath, bool destinationUse32BitView, bool overwrite);

}  // namespace corvane
