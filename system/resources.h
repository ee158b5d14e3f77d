#pragma once

#include <windows.h>
#include <string>

namespace corvane {

// Writes the bytes of the program's own resource (type, id) to the file at path, creating or truncating it;
// missing folders are not created. False, with a log line, when the resource or the file fails.
bool ExtractResource(WORD resourceId, const std::wstring& path, LPCWSTR resourceType);

// Replaces the version resource (name 1, English) of the executable at path with Flight Simulator X's
// version block, keeping its other resources. The update is made in a copy in the data folder, which then replaces
// what stands at the path as itself; a link at the path is refused. False, with a log line, when any step fails;
// the path then keeps its bytes.
bool PatchToFSX(const std::wstring& path);

// Whether the file at the path holds exactly the bytes of one of the program's own resources.
bool FileHoldsResource(WORD resourceId, const std::wstring& path, LPCWSTR resourceType);

}  // namespace corvane
