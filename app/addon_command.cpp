#include "app/addon_command.h"

#include <windows.h>

#include "activation/activation_controller.h"
#include "activation/addon_install.h"
#include "app/command_line.h"
#include "app/console_output.h"
#include "app/startup.h"
#include "resources/resource_ids.h"
#include "system/registry_key.h"
#include "ui/main_dialog.h"

namespace corvane {

namespace {

// The installer the user named on the command line, as a full path: a relative one is taken from the folder they
// typed it in, once, here, and never again below.
std::wstring FullInstallerPath(const std::wstring& given) {
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0) return given;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return given;
    full.resize(length);
    return full;
}

}  // namespace

int RunAddOnInstallFromCommandLine(const CommandLine& command, ConsoleOutput& console, RegistryKey& settings) {
    const std::wstring installer = FullInstallerPath(command.installer);
    // Bad input changes nothing and opens no window.
    const std::wstring refusal = InstallerRefusal(installer);
    if (!refusal.empty()) {
        console.Print(refusal);
        return kExitFailed;
    }
    if (command.target.empty()) {
        console.Print(L"No target is recorded: name one with --target.");
        return kExitFailed;
    }
    if (!settings.ReadString(L"RunUnderway", L"").empty() || AddOnInstallUnfinished(settings)) {
        console.Print(
            L"A run that was cut off waits to be finished: start Corvane, or run Corvane --deactivate, "
            L"then install the add-on again.");
        return kExitFailed;
    }
    console.Print(L"Installing " + installer + L" into " + command.target + L"...");
    MainDialog window;
    window.Open(nullptr, IDD_MAIN, false);
    window.Show();
    // The window closes itself once the run has ended, or at once when none started.
    window.StartAddOnInstall(installer, command.installerArguments, command.target, true);
    RunMessageLoop(window.Handle(), window.Accelerators());
    const int exitCode = window.AddOnExitCode();
    if (exitCode == kExitDone) {
        console.Print(L"Done: the add-on went into " + command.target + L".");
    } else if (exitCode == kExitDoneWithWarnings) {
        console.Print(L"Done, with warnings: the report and the log name them.");
    } else {
        console.Print(L"The add-on was not installed; the log says why.");
    }
    return exitCode;
}

}  // namespace corvane
