#pragma once

#include <memory>
#include <string>
#include <vector>

#include "activation/change_list.h"

namespace corvane {

class GenericSimulator;

// The heading of what an active target has changed.
inline constexpr wchar_t kCurrentChangesHeading[] = L"What deactivation will give back";

// What deactivation would give back now, read from what activation recorded: the links and folders it made, the
// executables it replaced, the registry locations it saved, the uninstall entries it moved aside, and what waits
// under a backup name. After a run that was cut off, what the records hold. Reads only.
ChangeList CurrentChanges(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue);

}  // namespace corvane
