#pragma once

#include <string>

namespace corvane {

// Makes room for a new current generation of a file or folder: the oldest of `limit` generations
// (base+extension, base1+extension, ...) is deleted and the others move up by one. Nothing happens for a
// limit of 0 or less. Returns false after the first failed step, which is logged at ERROR; an error while
// asking whether a generation exists propagates as FileSystemError.
bool RotateNumberedFiles(const std::wstring& folder, const std::wstring& baseName, const std::wstring& extension,
                         int limit);

}  // namespace corvane
