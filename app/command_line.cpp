#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <optional>

#include "base/unique_resource.h"

namespace corvane {

namespace {

// The options that name what to do, and the value each one takes (none: nullptr).
struct ActionOption {
    const wchar_t* name;
    CommandAction action;
    const wchar_t* value;
};
constexpr ActionOption kActionOptions[] = {
    {L"--help", CommandAction::Help, nullptr},
    {L"--status", CommandAction::Status, nullptr},
    {L"--preview", CommandAction::Preview, L"TARGET"},
    {L"--activate", CommandAction::Activate, L"TARGET"},
    {L"--deactivate", CommandAction::Deactivate, nullptr},
    {L"--install", CommandAction::Install, L"INSTALLER"},
};
constexpr wchar_t kTargetOption[] = L"--target";
constexpr wchar_t kSeparator[] = L"--";

CommandLine Bad(const std::wstring& problem) {
    CommandLine line;
    line.action = CommandAction::Bad;
    line.problem = problem;
    return line;
}

bool LooksLikeOption(const std::wstring& argument) { return argument.rfind(L"--", 0) == 0; }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments, const std::wstring& recordedTarget) {
    CommandLine line;
    const ActionOption* action = nullptr;
    std::optional<std::wstring> target;
    std::optional<std::wstring> actionValue;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == kSeparator) {
            if (action == nullptr || action->action != CommandAction::Install) {
                return Bad(L"\"--\" and the arguments after it are only for --install.");
            }
            for (size_t rest = i + 1; rest < arguments.size(); ++rest) {
                if (!line.installerArguments.empty()) line.installerArguments += L' ';
                line.installerArguments += QuoteArgument(arguments[rest]);
            }
            break;
        }
        const ActionOption* option = nullptr;
        for (const ActionOption& known : kActionOptions) {
            if (argument == known.name) option = &known;
        }
        const bool isTarget = argument == kTargetOption;
        if (option == nullptr && !isTarget) {
            return Bad((argument.rfind(L"-", 0) == 0 ? L"Unknown option: " : L"Unexpected argument: ") + argument);
        }
        if (isTarget && target) return Bad(L"--target is given twice.");
        if (option != nullptr && action == option) return Bad(argument + L" is given twice.");
        if (option != nullptr && action != nullptr) {
            return Bad(std::wstring(action->name) + L" and " + argument + L" cannot be given together.");
        }
        const wchar_t* valueName = isTarget ? L"TARGET" : option->value;
        std::optional<std::wstring> value;
        if (valueName != nullptr) {
            // A title or an installer never starts with "--": such a word is the next option, and the value is
            // missing.
            if (i + 1 >= arguments.size() || LooksLikeOption(arguments[i + 1]) || arguments[i + 1].empty()) {
                return Bad(argument + L" needs " + valueName + L".");
            }
            value = arguments[++i];
        }
        if (isTarget) {
            target = value;
        } else {
            action = option;
            actionValue = value;
        }
    }

    if (target && (action == nullptr || action->action != CommandAction::Install)) {
        return Bad(L"--target is only for --install.");
    }
    if (action == nullptr) return line;
    line.action = action->action;
    switch (line.action) {
        case CommandAction::Preview:
        case CommandAction::Activate:
            line.target = *actionValue;
            break;
        case CommandAction::Install:
            line.installer = *actionValue;
            line.target = target ? *target : recordedTarget;
            if (line.target.empty()) return Bad(L"--install needs --target TARGET: no target is recorded.");
            break;
        default:
            break;
    }
    return line;
}

std::vector<std::wstring> ProgramArguments() {
    int count = 0;
    UniqueLocalMemory memory(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::wstring> arguments;
    const auto* const values = static_cast<wchar_t* const*>(memory.Get());
    // The first is the program's own name.
    for (int i = 1; values != nullptr && i < count; ++i) arguments.emplace_back(values[i]);
    return arguments;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    // Backslashes are plain characters except before a quote, where each pair stands for one: those before an
    // inner quote and before the closing one are doubled.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring UsageText() {
    return L"Usage: Corvane.exe [--help | --status | --preview TARGET | --activate TARGET | --deactivate |\n"
           L"                   --install INSTALLER [--target TARGET] [-- ARGS...]]\n"
           L"  (nothing)           Opens the window.\n"
           L"  --help              Prints this text.\n"
           L"  --status            Prints the target and whether it is active, whether a run did not finish, and "
           L"the installed simulators with their folders.\n"
           L"  --preview TARGET    Prints what activating TARGET would change; changes nothing.\n"
           L"  --activate TARGET   Makes TARGET the target and activates it: every other simulator points at it.\n"
           L"  --deactivate        Puts every simulator back; also finishes a run that did not finish.\n"
           L"  --install INSTALLER Runs an add-on's installer with ARGS while TARGET (the recorded target when "
           L"--target is not given) is active, deactivates unless it was active before, and shows what the installer "
           L"added.\n"
           L"TARGET is a simulator's title as the window shows it, in quotes: \"Prepar3D v4\".\n"
           L"Exit codes: 0 done, 1 failed (said why), 2 another Corvane is running, 3 done with warnings, "
           L"4 bad command line.";
}

}  // namespace corvane
