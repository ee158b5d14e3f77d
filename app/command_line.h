#pragma once

#include <string>
#include <vector>

namespace corvane {

// The process exit codes of every form of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitAlreadyRunning = 2;
inline constexpr int kExitDoneWithWarnings = 3;
inline constexpr int kExitBadCommandLine = 4;

// What the program is asked to do; Window when it is given no argument.
enum class CommandAction { Window, Help, Status, Preview, Activate, Deactivate, Install, Bad };

// A command line taken apart.
struct CommandLine {
    CommandAction action = CommandAction::Window;
    // A simulator's title as the window shows it: what --preview and --activate name, and --install's target.
    std::wstring target;
    // --install's installer, as given.
    std::wstring installer;
    // Everything after "--", quoted for a Windows command line so that the installer receives each argument as given.
    std::wstring installerArguments;
    // For a bad line, what is wrong with it, in words for the user.
    std::wstring problem;
};

// Takes apart the program's arguments (its own name left out). Options are long and case-sensitive; anything
// unknown, missing, repeated or extra makes the line Bad. --install without --target takes the recorded target.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments, const std::wstring& recordedTarget);

// The arguments this process was started with, as CommandLineToArgvW splits its command line, without its name.
std::vector<std::wstring> ProgramArguments();

// Quotes one argument for a Windows command line so that CommandLineToArgvW and the C runtime give it back as given.
std::wstring QuoteArgument(const std::wstring& argument);

// The usage: one line per form with what it does, then the exit codes.
std::wstring UsageText();

}  // namespace corvane
