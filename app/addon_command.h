#pragma once

namespace corvane {

struct CommandLine;
class ConsoleOutput;
class RegistryKey;

// Runs the command line's add-on installation (--install) into its target, with its installer and the installer's
// arguments, after the start-up checks; prints what it does. Gives the process exit code: 0 done, 1 failed,
// 3 done with warnings.
int RunAddOnInstallFromCommandLine(const CommandLine& commandLine, ConsoleOutput& console, RegistryKey& settings);

}  // namespace corvane
