#include "simulators/uninstall_rules.h"

#include <shlobj.h>

#include "base/known_folder.h"
#include "base/text.h"

namespace corvane {

UninstallEntryRules SimulatorUninstallRules() {
    // The simulators' own entries: moving them aside would make the simulators themselves look uninstalled.
    return {{L"Microsoft Game Studios", L"Lockheed Martin"}, InstallShieldFolder()};
}

std::wstring InstallShieldFolder() {
    const std::wstring programFiles = KnownFolderPath(FOLDERID_ProgramFilesX86);
    // A relative path would act on the current folder.
    if (programFiles.empty()) return std::wstring();
    return JoinPath(programFiles, kInstallShieldFolderName);
}

}  // namespace corvane
