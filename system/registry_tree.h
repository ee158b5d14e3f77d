#pragma once

#include <windows.h>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

// Moves the key at the source place, with all its values and sub-keys, to the destination place:
// a copy of the whole tree followed by the deletion of the source. Logs and returns false on refusal or failure.
// A copy that fails part-way is removed again, so the source stays the one whole tree. A whole copy whose source
// cannot be deleted carries kUnfinishedMoveValue naming the source; a later move between the same places then only
// deletes the source and the mark.
bool Rename(HKEY sourceRoot, const std::wstring& sourcePath, bool sourceUse32BitView, HKEY destinationRoot,
            const std::wstring& destinationPath, bool destinationUse32BitView, bool overwrite);

// The value that marks a whole copy whose source is still to be deleted; it holds the source's place.
inline constexpr wchar_t kUnfinishedMoveValue[] = L"__MovedFrom";
// The value that marks what such a move left at its source; it holds the copy's place. A move of what is left to
// any other place is refused: moved on, a part of the tree would pass for the whole one.
inline constexpr wchar_t kLeftoverValue[] = L"__MovedTo";

// A place as the marks of moves name it.
std::wstring RegistryPlaceText(HKEY root, const std::wstring& path, bool use32BitView);

// True when the key at the destination place is a whole copy, marked by a move from the source place that could
// not delete its source.
bool IsUnfinishedMove(HKEY sourceRoot, const std::wstring& sourcePath, bool sourceUse32BitView, HKEY destinationRoot,
                      const std::wstring& destinationPath, bool destinationUse32BitView);

// Copies the values of the source key but those named in leftOut (compared without case), then the whole tree of
// each of its sub-keys, into the destination; false at the first failure, with what was copied left in place.
bool CopyRegistryTreeWithout(HKEY source, HKEY destination, const std::vector<std::wstring>& leftOut);

// Gives each value of the key (name, type, data and its size) to visit, in the order the registry lists them; false
// when a call fails or visit gives false, which stops the walk there.
bool VisitRegistryValues(
    HKEY key, const std::function<bool(const std::wstring& name, DWORD type, const BYTE* data, DWORD size)>& visit);
// The same for the names of the key's sub-keys.
bool VisitRegistrySubKeys(HKEY key, const std::function<bool(const std::wstring& name)>& visit);

}  // namespace corvane
