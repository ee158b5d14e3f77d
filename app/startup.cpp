#include "app/startup.h"

#include <commctrl.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activation/activation_controller.h"
#include "activation/activation_preview.h"
#include "activation/addon_install.h"
#include "activation/run_result.h"
#include "app/addon_command.h"
#include "app/command_line.h"
#include "app/console_output.h"
#include "app/single_instance.h"
#include "base/logger.h"
#include "base/pending_exception.h"
#include "base/product.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "simulators/catalogue.h"
#include "system/data_folder.h"
#include "system/file_system.h"
#include "system/numbered_rotation.h"
#include "system/registry_key.h"
#include "ui/main_dialog.h"
#include "updater/winsparkle.h"

namespace corvane {

namespace {

void ShowStartupMessage(HWND owner, const std::wstring& text, UINT icon) {
    MessageBoxW(owner, text.c_str(), kProductName, MB_OK | icon);
}

// A start that cannot go on: the window form says so in a box and prints it too (for output it was handed); a
// command prints it only.
void RefuseStart(bool window, ConsoleOutput& console, const std::wstring& text) {
    if (window) ShowStartupMessage(nullptr, text, MB_ICONERROR);
    console.Print(text);
}

// A value of a key that may not have opened; the fallback when it is missing or empty, as RegistryKey reads.
std::wstring ReadStringOr(const UniqueRegistryKey& key, const std::wstring& name, const std::wstring& fallback) {
    const std::wstring value = key ? ReadRegistryString(key.Get(), name) : std::wstring();
    return value.empty() ? fallback : value;
}

// The recorded target, read without creating the settings: a bad command line is answered before anything changes.
std::wstring RecordedTarget() {
    return ReadStringOr(OpenRegistryKey(HKEY_LOCAL_MACHINE, kSettingsKeyPath, false, false), L"TargetTitle", L"");
}

// A run's host at the console: prints each message and question, answers every question No (nobody is there to
// ask), and keeps the result of a run that went through.
class ConsoleReporter : public ActivationReporter {
  public:
    explicit ConsoleReporter(ConsoleOutput& console) : console_(console) {}
    void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT) override {
        console_.Print(caption + L": " + text);
    }
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override {
        console_.Print(caption + L": " + text);
        console_.Print(L"Answered No: a command asks nothing.");
        return false;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
    void ShowResult(const RunResult& result) override { result_ = result; }

    // The run's result as the exit code, printed; the failure's words and 1 when it did not go through.
    bool HasResult() const { return result_.has_value(); }
    int Finish(bool done, const std::wstring& failure) const {
        if (!done || !result_) {
            console_.Print(failure);
            return kExitFailed;
        }
        console_.Print(RunResultText(*result_));
        return result_->warnings.empty() ? kExitDone : kExitDoneWithWarnings;
    }

  private:
    ConsoleOutput& console_;
    std::optional<RunResult> result_;
};

// Why the titled simulator's activation may not start from the command line, in words for the user; empty when it
// may. The window offers only what these allow.
std::wstring ActivationRefusal(const Catalogue& catalogue, const RegistryKey& settings, const std::wstring& title) {
    std::shared_ptr<GenericSimulator> simulator;
    std::wstring offered;
    for (const auto& candidate : catalogue) {
        if (candidate->GetTitle() == title) simulator = candidate;
        if (candidate->IsTargetable()) offered += (offered.empty() ? L"" : L", ") + candidate->GetTitle();
    }
    if (!simulator) {
        return L"No simulator is called \"" + title + L"\". " +
               (offered.empty() ? std::wstring(L"No simulator that can be the target is installed.")
                                : L"The simulators that can be the target: " + offered + L".");
    }
    if (!simulator->CanBeTarget) return title + L" cannot be the target.";
    if (!simulator->IsInstalled()) return title + L" is not installed: record its folder in Corvane's window first.";
    const std::wstring run = settings.ReadString(L"RunUnderway", L"");
    if (!run.empty()) {
        return L"The last " + run + L" did not finish: run Corvane.exe --deactivate first to put every simulator back.";
    }
    if (settings.ReadDword(L"TargetActive", 0) != 0) {
        const std::wstring active = settings.ReadString(L"TargetTitle", L"");
        if (active == title) return title + L" is the active target already.";
        return (active.empty() ? std::wstring(L"A target") : active) +
               L" is active: run Corvane.exe --deactivate first.";
    }
    return std::wstring();
}

int PrintStatus(const Catalogue& catalogue, const RegistryKey& settings, ConsoleOutput& console) {
    const std::wstring target = settings.ReadString(L"TargetTitle", L"");
    const bool active = settings.ReadDword(L"TargetActive", 0) != 0;
    std::wstring text = L"Target: " + (target.empty() ? std::wstring(L"none") : target) +
                        (active           ? L" (active)"
                         : target.empty() ? L""
                                          : L" (not active)");
    const std::wstring run = settings.ReadString(L"RunUnderway", L"");
    const std::wstring runTitle = settings.ReadString(L"RunTitle", L"");
    text += L"\nUnfinished run: ";
    text += run.empty() ? std::wstring(L"none")
                        : L"the last " + run + (runTitle.empty() ? L"" : L" of " + runTitle) +
                              L" did not finish; Corvane.exe --deactivate puts every simulator back.";
    std::wstring installed;
    for (const auto& simulator : catalogue) {
        const std::wstring location = simulator->UsableInstallLocation();
        if (!location.empty()) installed += L"\n  " + simulator->GetTitle() + L": " + location;
    }
    if (AddOnInstallUnfinished(settings)) {
        text += L"\nAn add-on's installation into " + settings.ReadString(L"AddOnInstallUnderway", L"") +
                L" was cut off; Corvane.exe --deactivate finishes it.";
    }
    text += L"\nInstalled simulators:" + (installed.empty() ? std::wstring(L" none") : installed);
    console.Print(text);
    return kExitDone;
}

int PrintPreview(const Catalogue& catalogue, const RegistryKey& settings, const std::wstring& title,
                 ConsoleOutput& console) {
    const std::wstring refusal = ActivationRefusal(catalogue, settings, title);
    if (!refusal.empty()) {
        console.Print(refusal);
        return kExitFailed;
    }
    const ChangeList preview = PreviewActivation(catalogue, title);
    console.Print(ChangeListText(preview));
    return preview.refused ? kExitFailed : kExitDone;
}

int Activate(const Catalogue& catalogue, RegistryKey& settings, const std::wstring& title, ConsoleOutput& console) {
    const std::wstring refusal = ActivationRefusal(catalogue, settings, title);
    if (!refusal.empty()) {
        console.Print(refusal + L" Nothing was changed.");
        return kExitFailed;
    }
    bool active = false;
    ConsoleReporter reporter(console);
    const bool done = ActivationController(catalogue, settings, active, reporter).ChangeTargetState(title, true);
    return reporter.Finish(done, title + L" was not activated; nothing was changed.");
}

// Deactivates the recorded target, or finishes the run another process left unfinished.
int Deactivate(const Catalogue& catalogue, RegistryKey& settings, ConsoleOutput& console) {
    bool active = settings.ReadDword(L"TargetActive", 0) != 0;
    ConsoleReporter reporter(console);
    ActivationController controller(catalogue, settings, active, reporter);
    if (controller.UnfinishedRunRecorded() || AddOnInstallUnfinished(settings)) {
        // Only a run that went through to its end gives a result.
        controller.FinishUnfinishedRun();
        FinishUnfinishedAddOnInstall(catalogue, settings, active, reporter);
        // An add-on's mark whose target was active before goes without a run, and so without a result.
        if (!reporter.HasResult() && !controller.UnfinishedRunRecorded() && !AddOnInstallUnfinished(settings)) {
            console.Print(L"The add-on installation that was cut off is finished; nothing else was changed.");
            return kExitDone;
        }
        return reporter.Finish(true, L"The unfinished run is not finished yet; the log says what waits.");
    }
    if (!active) {
        console.Print(L"No target is active: there is nothing to deactivate.");
        return kExitFailed;
    }
    const bool done = controller.ChangeTargetState(settings.ReadString(L"TargetTitle", L""), false);
    return reporter.Finish(done, L"The deactivation did not go through.");
}

int RunCommand(const CommandLine& command, RegistryKey& settings, ConsoleOutput& console) {
    if (command.action == CommandAction::Install) return RunAddOnInstallFromCommandLine(command, console, settings);
    const Catalogue catalogue = BuildCatalogue();
    switch (command.action) {
        case CommandAction::Status:
            return PrintStatus(catalogue, settings, console);
        case CommandAction::Preview:
            return PrintPreview(catalogue, settings, command.target, console);
        case CommandAction::Activate:
            return Activate(catalogue, settings, command.target, console);
        case CommandAction::Deactivate:
            return Deactivate(catalogue, settings, console);
        default:
            console.Print(L"This command is not known here.");
            return kExitFailed;
    }
}

}  // namespace

void RunMessageLoop(HWND dialog, HACCEL accelerators) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (accelerators != nullptr && TranslateAcceleratorW(dialog, accelerators, &message)) {
            RethrowPendingException();
            continue;
        }
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        RethrowPendingException();
    }
    RethrowPendingException();
}

void ReportUnexpectedError(const std::exception& error) {
    const std::wstring details = ToWide(error.what());
    MessageBoxW(nullptr, (L"An unexpected error has occurred.\n\nError details:\n" + details).c_str(), kProductName,
                MB_OK | MB_ICONERROR);
    Logger::Log(LogLevel::Fatal, L"", FormatString(L"Unexpected error: %s", details.c_str()));
}

int RunCorvane() {
    InitCommonControls();
    // The dialogs use list views, tab controls as panels and link controls besides the standard ones.
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);

    const std::vector<std::wstring> arguments = ProgramArguments();
    const CommandLine command = ParseCommandLine(arguments, arguments.empty() ? std::wstring() : RecordedTarget());
    const bool window = command.action == CommandAction::Window;
    // A command answers at the console it was started from; the window prints only to output it was handed.
    ConsoleOutput console(!window);
    // Help and a bad line read and change nothing: they are answered at once, also beside a running Corvane, and
    // leave no log.
    if (command.action == CommandAction::Help) {
        console.Print(UsageText());
        return kExitDone;
    }
    if (command.action == CommandAction::Bad) {
        console.Print(command.problem + L"\n\n" + UsageText());
        return kExitBadCommandLine;
    }

    if (IsAnotherInstanceRunning()) {
        const std::wstring text = FormatString(L"%s is already running.", kProductName);
        // At the console the answer is expected there; from a shortcut the user most likely looks for the window: it
        // comes forward, and only when it cannot is there a box.
        if (!window) {
            console.Print(text);
        } else if (!BringRunningInstanceForward()) {
            ShowStartupMessage(nullptr, text, MB_ICONERROR);
        }
        return kExitAlreadyRunning;
    }

    // Declared in creation order; they are destroyed in reverse on every way out.
    RegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKeyPath, false);
    std::wstring dataFolder;
    std::unique_ptr<Logger> log;
    std::wstring logPath;
    // Only read: opened, never created, so that a start leaves no key of its own outside the settings.
    UniqueRegistryKey systemVersion;
    UniqueRegistryKey earlierInstall;
    std::unique_ptr<RegistryKey> updateKey;
    std::wstring appcastUrl;
    std::unique_ptr<MainDialog> mainDialog;
    int exitCode = kExitDone;

    try {
        dataFolder = DataFolderPath();
        // Checked before anything is written into it: the program writes and deletes there as administrator.
        const DataFolderCheck dataFolderCheck = PrepareDataFolder(dataFolder);
        if (!dataFolderCheck.failure.empty()) {
            RefuseStart(window, console,
                        FormatString(L"Corvane cannot use its data folder %s: %s", dataFolder.c_str(),
                                     dataFolderCheck.failure.c_str()));
            return kExitFailed;
        }

        // A failed rotation is logged; the run then appends to the existing log.
        RotateNumberedFiles(dataFolder, L"log", L".txt", settings.ReadDword(L"LogLimit", 10));

        log = std::make_unique<Logger>();
        log->SetChannel(L"APP");
        logPath = JoinPath(dataFolder, L"log.txt");
        std::wstring logRefusal;
        Logger::OpenFile(logPath, &logRefusal);
        if (!logRefusal.empty()) {
            RefuseStart(window, console,
                        FormatString(L"Corvane cannot use its log %s: %s", logPath.c_str(), logRefusal.c_str()));
            return kExitFailed;
        }
        Logger::SetLevel(settings.ReadString(L"LogLevel", L"Info"));
        console.LogTo(*log);
        for (const std::wstring& repair : dataFolderCheck.repairs) log->Warn(repair);

        systemVersion =
            OpenRegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", false, false);
        const std::wstring releaseId = ReadStringOr(systemVersion, L"ReleaseId", L"N/A");
        const std::wstring productName = ReadStringOr(systemVersion, L"ProductName", L"N/A");
        log->Info(FormatString(L"%s version %i.%i.%i.%i running on %s build %s", kProductName, kVersionMajor,
                               kVersionMinor, kVersionBuild, kVersionRevision, productName.c_str(), releaseId.c_str()));

        earlierInstall = OpenRegistryKey(HKEY_LOCAL_MACHINE, kEarlierGenerationUninstallKey, true, false);
        if (earlierInstall) {
            const std::wstring location = ReadRegistryString(earlierInstall.Get(), L"InstallLocation");
            if (!location.empty() && PathExists(JoinPath(location, kEarlierGenerationExecutable))) {
                log->Fatal(L"Old version of Corvane installed");
                const std::wstring text = L"Uninstall previous version of Corvane and restart the program.";
                if (window) {
                    ShowStartupMessage(nullptr, text, MB_ICONERROR);
                } else {
                    console.Print(text);
                }
                return kExitFailed;
            }
        }

        if (!window) {
            std::wstring given;
            for (const std::wstring& argument : arguments) given += L" " + QuoteArgument(argument);
            log->Info(L"Command line:" + given);
            exitCode = RunCommand(command, settings, console);
        } else {
            updateKey = std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, kUpdateKeyPath, false);
            appcastUrl = updateKey->ReadString(L"AppcastURL", kDefaultAppcastUrl);
            log->Info(L"Appcast URL " + appcastUrl);

            win_sparkle_set_registry_path(ToNarrow(kUpdateKeyPath).c_str());
            win_sparkle_set_appcast_url(ToNarrow(appcastUrl).c_str());
            win_sparkle_init();

            mainDialog = std::make_unique<MainDialog>();
            mainDialog->Open(nullptr, IDD_MAIN, false);
            mainDialog->Show();
            mainDialog->FinishUnfinishedRun();

            if (settings.ReadDword(L"FirstRun", 0) == 0) {
                ShowStartupMessage(mainDialog->Handle(),
                                   FormatString(L"Welcome to %s!\n\nDouble-click each simulator you have installed to "
                                                L"set its location.\nBe sure to keep the list updated.",
                                                kProductName),
                                   MB_ICONINFORMATION);
                settings.WriteDword(L"FirstRun", 1);
            }

            RunMessageLoop(mainDialog->Handle(), mainDialog->Accelerators());
        }
    } catch (const std::exception& error) {
        if (window) {
            ReportUnexpectedError(error);
        } else {
            const std::wstring details = ToWide(error.what());
            console.Print(L"An unexpected error has occurred.\n\nError details:\n" + details);
            Logger::Log(LogLevel::Fatal, L"", FormatString(L"Unexpected error: %s", details.c_str()));
        }
        return kExitFailed;
    }

    if (window) win_sparkle_cleanup();
    log->Info(L"Shutdown");
    return exitCode;
}

}  // namespace corvane
