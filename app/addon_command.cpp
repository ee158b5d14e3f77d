#include "app/addon_command.h"

#include "app/command_line.h"
#include "app/console_output.h"

namespace corvane {

int RunAddOnInstallFromCommandLine(const CommandLine&, ConsoleOutput& console, RegistryKey&) {
    console.Print(L"--install is not available yet");
    return kExitFailed;
}

}  // namespace corvane
