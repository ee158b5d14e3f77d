#pragma once

#include <memory>
#include <string>
#include <vector>

#include "activation/change_list.h"

namespace corvane {

class GenericSimulator;

// The heading of a preview.
inline constexpr wchar_t kPreviewHeading[] = L"What activation will change";

// What activating the titled simulator would change, found by running the activation itself on overlays of the
// file system and the registry that read the machine and keep every change instead of making it: nothing of the
// machine changes, and the run's log lines are kept out of the log (its WARN and ERROR lines become the notes). A
// group for each simulator of the catalogue, in its order, then the safety copies' own and any other changes.
// Corvane's data folder, which the program makes at its start, is taken as made: the version patch of fsx.exe,
// which works in it, would make it.
ChangeList PreviewActivation(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                             const std::wstring& title);

}  // namespace corvane
