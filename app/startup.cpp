#include "app/startup.h"

#include <commctrl.h>
#include <shlobj.h>

#include <memory>
#include <string>

#include "app/single_instance.h"
#include "base/logger.h"
#include "base/pending_exception.h"
#include "base/product.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "system/data_folder.h"
#include "system/file_system.h"
#include "system/numbered_rotation.h"
#include "system/registry_key.h"
#include "ui/main_dialog.h"
#include "updater/winsparkle.h"

namespace corvane {

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitRefused = 1;
constexpr int kExitAlreadyRunning = 2;

void ShowStartupMessage(HWND owner, const std::wstring& text, UINT icon) {
    MessageBoxW(owner, text.c_str(), kProductName, MB_OK | icon);
}

// One line to standard output, in the log's 8-bit form; discarded when there is no output.
void WriteStandardOutput(const std::wstring& line) {
    std::string bytes;
    for (wchar_t c : line) bytes += c <= 0xFF ? static_cast<char>(c) : '?';
    bytes += "\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// A value of a key that may not have opened; the fallback when it is missing or empty, as RegistryKey reads.
std::wstring ReadStringOr(const UniqueRegistryKey& key, const std::wstring& name, const std::wstring& fallback) {
    const std::wstring value = key ? ReadRegistryString(key.Get(), name) : std::wstring();
    return value.empty() ? fallback : value;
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
    SetProcessDPIAware();
    InitCommonControls();
    // The dialogs use list views, tab controls as panels and link controls besides the standard ones.
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);

    if (IsAnotherInstanceRunning()) {
        // The user most likely looks for the window: it comes forward, and only when it cannot is there a box.
        if (!BringRunningInstanceForward()) {
            ShowStartupMessage(nullptr, FormatString(L"%s is already running.", kProductName), MB_ICONERROR);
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

    try {
        dataFolder = DataFolderPath();
        // Checked before anything is written into it: the program writes and deletes there as administrator.
        const DataFolderCheck dataFolderCheck = PrepareDataFolder(dataFolder);
        if (!dataFolderCheck.failure.empty()) {
            const std::wstring text = FormatString(L"Corvane cannot use its data folder %s: %s", dataFolder.c_str(),
                                                   dataFolderCheck.failure.c_str());
            ShowStartupMessage(nullptr, text, MB_ICONERROR);
            WriteStandardOutput(text);
            return kExitRefused;
        }

        // A failed rotation is logged; the run then appends to the existing log.
        RotateNumberedFiles(dataFolder, L"log", L".txt", settings.ReadDword(L"LogLimit", 10));

        log = std::make_unique<Logger>();
        log->SetChannel(L"APP");
        logPath = JoinPath(dataFolder, L"log.txt");
        std::wstring logRefusal;
        Logger::OpenFile(logPath, &logRefusal);
        if (!logRefusal.empty()) {
            const std::wstring text =
                FormatString(L"Corvane cannot use its log %s: %s", logPath.c_str(), logRefusal.c_str());
            ShowStartupMessage(nullptr, text, MB_ICONERROR);
            WriteStandardOutput(text);
            return kExitRefused;
        }
        Logger::SetLevel(settings.ReadString(L"LogLevel", L"Info"));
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
                ShowStartupMessage(nullptr, L"Uninstall previous version of Corvane and restart the program.",
                                   MB_ICONERROR);
                return kExitRefused;
            }
        }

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
                               FormatString(L"Welcome to %s!\n\nDouble-click each simulator you have installed to set its "
                                            L"location.\nBe sure to keep the list updated.",
                                            kProductName),
                               MB_ICONINFORMATION);
            settings.WriteDword(L"FirstRun", 1);
        }

        RunMessageLoop(mainDialog->Handle(), mainDialog->Accelerators());
    } catch (const std::exception& error) {
        ReportUnexpectedError(error);
        return kExitRefused;
    }

    win_sparkle_cleanup();
    log->Info(L"Shutdown");
    return kExitNormal;
}

}  // namespace corvane
