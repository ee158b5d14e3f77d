#pragma once

#include <windows.h>
#include <shlobj.h>
#include <string>

namespace corvane {

// The path of a Windows known folder; empty when the system cannot resolve it.
std::wstring KnownFolderPath(REFKNOWNFOLDERID id);

}  // namespace corvane
