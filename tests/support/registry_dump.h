#pragma once

#include <windows.h>
#include <string>

namespace corvane::test {

// Every sub-key and value (name, type, data) of a registry tree as sorted text lines, paths relative to the
// tree's top, so two trees compare equal exactly when they hold the same. "<missing>" when the key is absent.
// A value named skipValue is left out wherever it occurs.
std::string DumpRegistryTree(HKEY root, const std::wstring& path, bool use32BitView,
                             const std::wstring& skipValue = L"");

}  // namespace corvane::test
