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

// Whether the file at the path is a placeholder of this program's, of this version or an earlier one: exactly the
// bytes of the one it carries, or an executable of at most kPlaceholderSizeLimit bytes that carries the placeholder's
// mark or the words of its message. A link at the path, and a path that is not absolute, are never the placeholder.
bool IsPlaceholder(const std::wstring& path);

// The largest file that IsPlaceholder reads for a placeholder's mark.
constexpr DWORD kPlaceholderSizeLimit = 1u << 20;

}  // namespace corvane
