#include "ui/main_dialog.h"

#include <commctrl.h>
#include <shellapi.h>
#include <vssym32.h>

#include <cmath>

#include "activation/activation_preview.h"
#include "activation/current_changes.h"
#include "base/product.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "system/file_system.h"
#include "ui/about_dialog.h"
#include "ui/addon_window.h"
#include "ui/change_list_dialog.h"
#include "ui/dialog_dpi.h"
#include "ui/result_dialog.h"
#include "ui/shell_open.h"
#include "ui/simulator_dialog.h"
#include "ui/window_dc.h"
#include "updater/winsparkle.h"

namespace corvane {

namespace {

constexpr int kTitleColumn = 0;
constexpr int kLocationColumn = 1;
constexpr wchar_t kManualName[] = L"Manual.pdf";
constexpr wchar_t kEditHint[] = L"Double-click a simulator (or press Enter) to set its folder.";
constexpr wchar_t kLockedHint[] = L"Deactivate to change a simulator's folder.";
// Posted by the run's thread as its last step.
constexpr UINT kRunEndedMessage = WM_APP + 41;
constexpr wchar_t kClosingRefused[] =
    L"Corvane is changing your simulators and cannot close until it has finished.\n\nClosing it now would leave "
    L"them half changed. Wait for the result.";
// The drop's own message (WM_COPYGLOBALDATA), which the headers do not name.
constexpr UINT kCopyGlobalData = 0x0049;
constexpr wchar_t kAddOnCaption[] = L"Install an add-on";
constexpr wchar_t kShutdownReason[] = L"Corvane is changing your simulators. Wait until it has finished.";

// The wait cursor while the user-interface thread is busy, the cursor before it again afterwards.
class WaitCursor {
  public:
    WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    HCURSOR previous_;
};

// Where the start-up opened the log.
std::wstring LogPath() { return JoinPath(DataFolderPath(), L"log.txt"); }

}  // namespace

MainDialog::MainDialog()
    : TypeIcons{{2, IDB_PREPAR3D_V1},
                {3, IDB_PREPAR3D_V2},
                {4, IDB_PREPAR3D_V3},
                {5, IDB_PREPAR3D_V4},
                {6, IDB_PREPAR3D_V5}},
      Settings(HKEY_LOCAL_MACHINE, kSettingsKeyPath, false),
      CancelWaiting(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    Log.SetChannel(L"MAINDLG");
    RegisterMessages({WM_INITDIALOG, WM_COMMAND, WM_HELP, WM_NOTIFY, WM_SETCURSOR, WM_QUERYENDSESSION, WM_DROPFILES,
                      RunWorker::kCallMessage, kRunEndedMessage});
}

// A run still going ends first, while the window it reports to is here; the window goes while the controls'
// wrappers and the simulators its rows point at are still here.
MainDialog::~MainDialog() {
    Worker.Wait();
    Destroy();
}

INT_PTR MainDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Log.Debug(L"Dialog init");
            InitDialog(window);
            // An installer dropped from Explorer, which runs without elevation: only the messages a drop is made
            // of may reach this elevated window from it.
            DragAcceptFiles(window, TRUE);
            for (UINT drop : {static_cast<UINT>(WM_DROPFILES), static_cast<UINT>(WM_COPYDATA), kCopyGlobalData}) {
                if (!ChangeWindowMessageFilterEx(window, drop, MSGFLT_ALLOW, nullptr)) {
                    Log.Debug(L"Drops from other programs may not reach the window, error " +
                              std::to_wstring(GetLastError()));
                }
            }
            return TRUE;
        case WM_DROPFILES:
            TakeDrop(reinterpret_cast<HDROP>(wParam));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_TARGET_COMBO) {
                // Activate waits for a target to be chosen.
                if (HIWORD(wParam) == CBN_SELCHANGE) ApplyLock();
                return 0;
            }
            return HandleCommand(window, LOWORD(wParam));
        case WM_HELP:
            HandleCommand(window, IDM_HELP_MANUAL);
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header != nullptr && header->idFrom == IDC_SIMULATOR_LIST) {
                return HandleListNotification(window, *header, lParam);
            }
            return 0;
        }
        case WM_SETCURSOR:
            if (!RunGoing()) return FALSE;
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_QUERYENDSESSION:
            // A run cut by the shutdown would leave the simulators half changed; the block reason says why.
            if (!RunGoing() || !WorkChanges) return FALSE;
            Log.Warn(L"Windows asked to end the session during a run; refused until the run has finished");
            SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
            return TRUE;
        case RunWorker::kCallMessage:
            RunWorker::HandleCall(lParam);
            return TRUE;
        case kRunEndedMessage:
            EndWork();
            return TRUE;
        case WM_DPICHANGED:
            if (InDialogDpiDefault(window)) return FALSE;
            ScaleDialogForDpi(window, wParam, lParam);
            // What this window made itself, after the dialog manager has scaled the template: the header's font, the
            // targets' pictures, the button's place and the columns' widths.
            Theme.ChangeDpi(HIWORD(wParam));
            SimulatorList.SetHeaderFont(Theme.Font(TEXT_INSTRUCTION, 0, TMT_FONT));
            RefreshTargetableSimulators();
            return TRUE;
        default:
            return 0;
    }
}

INT_PTR MainDialog::HandleCommand(HWND window, WORD command) {
    switch (command) {
        case IDM_HELP_MANUAL: {
            // Beside the program, whatever the working folder: a shortcut may start it anywhere.
            const std::wstring folder = ProgramFolderPath();
            const std::wstring manual = folder.empty() ? std::wstring() : JoinPath(folder, kManualName);
            if (!manual.empty() && PathExists(manual)) {
                OpenWithShell(window, manual);
            } else {
                Log.Warn(L"User manual is missing.");
                MessageBoxW(window, L"User manual is missing.", L"Missing manual", MB_OK | MB_ICONERROR);
            }
            break;
        }
        case IDM_HELP_OPEN_LOG:
            OpenWithShell(window, LogPath());
            break;
        case IDM_HELP_OPEN_DATA_FOLDER:
            // The data folder is hidden in Explorer by default: it opens with the log selected.
            ShowInExplorer(window, LogPath());
            break;
        case IDM_HELP_UPDATES:
            win_sparkle_check_update_with_ui();
            break;
        case IDM_HELP_ABOUT: {
            AboutDialog about;
            about.Open(window, IDD_ABOUT, true);
            break;
        }
        case IDC_ACTIVATE_BUTTON: {
            // While Corvane waits for an installer the button stops the wait; the installer itself goes on.
            if (WaitingForInstaller) {
                Log.Info(L"Waiting for the installer stopped by the user");
                SetEvent(CancelWaiting.Get());
                EnableWindow(ActivateButton.Handle(), FALSE);
                break;
            }
            // Only one run at a time, and Activate only with a target chosen: the button is locked otherwise, but
            // a click may be queued already.
            if (RunGoing() || !IsWindowEnabled(ActivateButton.Handle())) break;
            const std::wstring title = TargetCombo.SelectedText();
            if (!Active && title.empty()) break;
            if (Active) {
                StartRun(title, false);
                break;
            }
            // The preview reads the whole machine: it goes on the run's thread too, and the window answers.
            auto preview = std::make_shared<ChangeList>();
            StartWork(
                [this, title, preview](ActivationReporter& reporter) {
                    reporter.ShowProgress({title, L"finding what activation will change", 0, 1});
                    *preview = PreviewActivation(Catalogue, title);
                },
                [this, title, preview] { AfterPreview(title, *preview); }, false);
            break;
        }
        case IDM_FILE_INSTALL_ADDON: {
            if (RunGoing() || AddOnTarget().empty()) break;
            std::wstring installer;
            if (PickInstaller(window, installer)) StartAddOnInstall(installer, L"", L"", false);
            break;
        }
        case IDM_FILE_CURRENT_CHANGES: {
            if (RunGoing()) break;
            ChangeList changes;
            {
                const WaitCursor wait;
                changes = CurrentChanges(Catalogue);
            }
            ShowCurrentChanges(window, changes);
            break;
        }
        case IDOK: {
            // Enter: the dialog manager's default command. On the list it opens the selected simulator, as a
            // double-click does.
            const HWND list = SimulatorList.Handle();
            if (GetFocus() == list && IsWindowEnabled(list)) {
                const int row = static_cast<int>(
                    SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED | LVNI_FOCUSED));
                if (row >= 0) EditSimulator(row);
            }
            break;
        }
        case IDCANCEL:
        case IDM_FILE_EXIT:
            // A preview changes nothing: the window may close, and goes once the preview has ended.
            if (RunGoing() && WorkChanges) {
                Log.Warn(L"Closing refused: a run is going");
                ShowMessage(kClosingRefused, L"Corvane", MB_ICONWARNING);
                break;
            }
            EndDialog(window, command);
            PostQuitMessage(0);
            break;
        default:
            break;
    }
    return 0;
}

INT_PTR MainDialog::HandleListNotification(HWND window, const NMHDR& header, LPARAM lParam) {
    if (header.code == NM_DBLCLK) {
        const auto* activation = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
        if (activation->iItem != -1) EditSimulator(activation->iItem);
        return 0;
    }
    if (header.code == NM_CUSTOMDRAW) {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
        LRESULT result = CDRF_DODEFAULT;
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
            result = CDRF_NOTIFYITEMDRAW;
        } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // Only the cell the colour depends on: this runs for every row at every paint.
            const std::wstring location = SimulatorList.ItemText(static_cast<int>(draw->nmcd.dwItemSpec),
                                                                 SimulatorList.ColumnIndex(kLocationColumn));
            if (location == NotInstalledText) {
                draw->clrText = Theme.Color(TEXT_CONTROLLABEL, TS_CONTROLLABEL_DISABLED, TMT_TEXTCOLOR);
            }
            result = CDRF_NEWFONT;
        }
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }
    return 0;
}

void MainDialog::EditSimulator(int row) {
    GenericSimulator* simulator = SimulatorList.ItemData(row);
    if (simulator == nullptr) return;
    {
        SimulatorDialog dialog(simulator);
        dialog.Open(handle_, IDD_SIMULATOR, true);
    }
    const std::wstring location = simulator->GetInstallLocation();
    SimulatorList.SetItemText(row, SimulatorList.ColumnIndex(kLocationColumn),
                              location.empty() ? NotInstalledText : location);
    RefreshTargetableSimulators();
}

void MainDialog::InitDialog(HWND window) {
    SetIcon(LoadIcon(IDI_CORVANE, 0, 0));
    SetMenu(window, LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAIN_MENU)));
    AcceleratorTable = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAIN_ACCELERATORS));
    Theme.Open(window, L"TEXTSTYLE");
    RegisterMessages({WM_DPICHANGED});

    TargetCombo.Attach(GetDlgItem(window, IDC_TARGET_COMBO));
    ActivateButton.Attach(GetDlgItem(window, IDC_ACTIVATE_BUTTON));
    TargetCombo.SetCueBanner(L"Select simulator...");
    SimulatorList.Attach(GetDlgItem(window, IDC_SIMULATOR_LIST));

    SimulatorList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    SimulatorList.SetHeaderFont(Theme.Font(TEXT_INSTRUCTION, 0, TMT_FONT));
    SimulatorList.SetHeaderTextColor(Theme.Color(TEXT_INSTRUCTION, 0, TMT_TEXTCOLOR));
    SimulatorList.SetColumns(
        {{kTitleColumn, L"Title", LVCFMT_LEFT, 200}, {kLocationColumn, L"Location", LVCFMT_LEFT, 500}});

    Catalogue = BuildCatalogue();
    // The window is not shown yet: the list is drawn once, when it is.
    SimulatorList.SetRedraw(false);
    for (const auto& simulator : Catalogue) {
        const std::wstring location = simulator->UsableInstallLocation();
        SimulatorList.AddRow(
            {{kTitleColumn, simulator->GetTitle()}, {kLocationColumn, location.empty() ? NotInstalledText : location}},
            simulator.get());
    }
    SimulatorList.SetRedraw(true);

    RefreshTargetableSimulators();

    Active = Settings.ReadDword(L"TargetActive", 0) != 0;
    InitialTargetTitle = Settings.ReadString(L"TargetTitle", L"");
    Log.Info(L"Current target is " + (InitialTargetTitle.empty() ? std::wstring(L"NONE") : InitialTargetTitle) +
             L", status: " + (Active ? L"active" : L"inactive"));
    UpdateTargetControls(InitialTargetTitle, Active);
}

void MainDialog::RefreshTargetableSimulators() {
    Log.Info(L"Refreshing targetable simulators");
    const std::wstring selected = TargetCombo.SelectedText();
    TargetCombo.Clear();

    int iconSize = 0;
    {
        // The window's own device context carries the system font, which follows the user's text size at the
        // system's DPI; a window on a monitor of another DPI has its icons scaled from it.
        const WindowDc dc(handle_);
        TEXTMETRICW metrics{};
        if (dc.Get() != nullptr && GetTextMetricsW(dc.Get(), &metrics)) {
            iconSize = static_cast<int>(std::lround(metrics.tmHeight * 1.33));
            const int contextDpi = GetDeviceCaps(dc.Get(), LOGPIXELSY);
            if (contextDpi > 0 && static_cast<UINT>(contextDpi) != Theme.Dpi()) {
                iconSize = MulDiv(iconSize, static_cast<int>(Theme.Dpi()), contextDpi);
            }
        }
    }

    for (const auto& simulator : Catalogue) {
        // IsTargetable, with the location read once for the test and the line.
        const std::wstring location = simulator->UsableInstallLocation();
        if (location.empty() || !simulator->CanBeTarget) continue;
        Log.Info(simulator->GetTitle() + L" is targetable, version " + simulator->GetVersion(true) +
                 L" is installed to " + location);
        HBITMAP bitmap = nullptr;
        const auto icon = TypeIcons.find(simulator->GetTypeId());
        if (icon != TypeIcons.end()) bitmap = TargetCombo.LoadBitmap(icon->second, iconSize, iconSize, 0);
        TargetCombo.AddItem(simulator->GetTitle(), bitmap);
    }
    TargetCombo.Select(selected);

    const RECT combo = TargetCombo.ClientRect(handle_);
    const RECT button = ActivateButton.ClientRect(handle_);
    ActivateButton.Move(button.left, combo.top - 1);
    ActivateButton.Resize(button.right, combo.bottom + 2);

    SimulatorList.SetColumnWidth(kTitleColumn, LVSCW_AUTOSIZE, 30);
    SimulatorList.SetColumnWidth(kLocationColumn, LVSCW_AUTOSIZE, 0);
}

void MainDialog::UpdateTargetControls(const std::wstring& title, bool active) {
    TargetCombo.Select(title);
    ActivateButton.SetText(active ? L"&Deactivate" : L"&Activate");
    SetDlgItemTextW(handle_, IDC_LIST_HINT, active ? kLockedHint : kEditHint);
    ShownActive = active;
    ApplyLock();
}

void MainDialog::ApplyLock() {
    const bool going = RunGoing();
    // What the controls show is the recorded state; a run reports it from its thread.
    const bool editable = !going && !ShownActive;
    // Activate needs a target chosen; Deactivate needs none (the recorded target may no longer be offered).
    const bool pressable = !going && (ShownActive || !TargetCombo.SelectedText().empty());
    EnableWindow(ActivateButton.Handle(), pressable ? TRUE : FALSE);
    if (editable) {
        TargetCombo.Enable();
        SimulatorList.Enable();
    } else {
        TargetCombo.Disable();
        SimulatorList.Disable();
    }
    const HMENU menu = GetMenu(handle_);
    if (menu != nullptr) {
        EnableMenuItem(menu, IDM_FILE_CURRENT_CHANGES, MF_BYCOMMAND | (going ? MF_GRAYED : MF_ENABLED));
        const std::wstring target = AddOnTarget();
        const std::wstring item =
            target.empty() ? L"&Install an add-on..." : L"&Install an add-on into " + target + L"...";
        ModifyMenuW(menu, IDM_FILE_INSTALL_ADDON, MF_BYCOMMAND | MF_STRING | (going || target.empty() ? MF_GRAYED : 0),
                    IDM_FILE_INSTALL_ADDON, item.c_str());
    }
}

void MainDialog::AfterPreview(const std::wstring& title, const ChangeList& preview) {
    // What an earlier run left waits: the run itself offers to put it back, and activates nothing after.
    if (preview.refused && preview.asks) {
        StartRun(title, true);
    } else if (ShowActivationPreview(handle_, preview)) {
        StartRun(title, true);
    } else {
        Log.Info(L"Activation of " + title + L" cancelled in its preview");
    }
}

bool MainDialog::StartRun(const std::wstring& title, bool activate) {
    return StartWork(
        [this, title, activate](ActivationReporter& reporter) {
            ActivationController(Catalogue, Settings, Active, reporter).ChangeTargetState(title, activate);
        },
        nullptr, true);
}

void MainDialog::FinishUnfinishedRun() {
    // Most starts have nothing to finish: no run, so closing is never refused for one.
    if (!ActivationController(Catalogue, Settings, Active, *this).UnfinishedRunRecorded() &&
        !AddOnInstallUnfinished(Settings)) {
        return;
    }
    StartWork(
        [this](ActivationReporter& reporter) {
            ActivationController(Catalogue, Settings, Active, reporter).FinishUnfinishedRun();
            FinishUnfinishedAddOnInstall(Catalogue, Settings, Active, reporter);
        },
        nullptr, true);
}

bool MainDialog::StartWork(std::function<void(ActivationReporter&)> work, std::function<void()> then, bool changes) {
    if (RunGoing()) return false;
    WorkChanges = changes;
    AfterWork = std::move(then);
    const bool started = Worker.Start(handle_, kRunEndedMessage, [this, work = std::move(work)] {
        ReporterOnWindowThread reporter(Worker, *this);
        work(reporter);
    });
    if (!started) {
        ShowMessage(
            L"Corvane could not start the run, so nothing was changed.\n\nClose some programs and try again; the log "
            L"says what Windows answered.",
            L"Corvane", MB_ICONERROR);
        return false;
    }
    if (changes && !ShutdownBlockReasonCreate(handle_, kShutdownReason)) {
        Log.Debug(L"No shutdown block reason, error " + std::to_wstring(GetLastError()));
    }
    ShowWindow(GetDlgItem(handle_, IDC_LIST_HINT), SW_HIDE);
    SetDlgItemTextW(handle_, IDC_RUN_STEP, L"Starting...");
    SendDlgItemMessageW(handle_, IDC_RUN_PROGRESS, PBM_SETPOS, 0, 0);
    ShowWindow(GetDlgItem(handle_, IDC_RUN_STEP), SW_SHOWNA);
    ShowWindow(GetDlgItem(handle_, IDC_RUN_PROGRESS), SW_SHOWNA);
    ApplyLock();
    // The cursor changes now, not at the mouse's next move.
    POINT cursor{};
    if (GetCursorPos(&cursor) && WindowFromPoint(cursor) != nullptr) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

void MainDialog::EndWork() {
    if (!RunGoing()) return;
    ShowWindow(GetDlgItem(handle_, IDC_RUN_STEP), SW_HIDE);
    ShowWindow(GetDlgItem(handle_, IDC_RUN_PROGRESS), SW_HIDE);
    ShowWindow(GetDlgItem(handle_, IDC_LIST_HINT), SW_SHOWNA);
    Taskbar.Clear(handle_);
    if (WorkChanges) ShutdownBlockReasonDestroy(handle_);
    WorkChanges = false;
    std::function<void()> then = std::move(AfterWork);
    AfterWork = nullptr;
    // What the work threw reaches the dialog procedure, which hands it on to the message loop.
    Worker.Finish();
    ApplyLock();
    POINT cursor{};
    if (GetCursorPos(&cursor)) SetCursorPos(cursor.x, cursor.y);
    if (then) then();
}

void MainDialog::ShowProgress(const RunProgress& progress) {
    const std::wstring step = progress.simulator.empty() ? L"Finishing..." : progress.simulator + L": " + progress.step;
    SetDlgItemTextW(handle_, IDC_RUN_STEP, step.c_str());
    SendDlgItemMessageW(handle_, IDC_RUN_PROGRESS, PBM_SETRANGE32, 0, progress.total);
    SendDlgItemMessageW(handle_, IDC_RUN_PROGRESS, PBM_SETPOS, progress.done, 0);
    Taskbar.Show(handle_, progress.done, progress.total);
    Log.Debug(FormatString(L"Step %i of %i: %s", progress.done + 1, progress.total, step.c_str()));
}

void MainDialog::ShowResult(const RunResult& result) { ShowRunResult(handle_, result, LogPath()); }

void MainDialog::ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) {
    MessageBoxW(handle_, text.c_str(), caption.c_str(), MB_OK | icon);
}

bool MainDialog::AskYesNo(const std::wstring& text, const std::wstring& caption) {
    // No is the default: leaving things or starting another run is never what Enter alone should choose.
    return MessageBoxW(handle_, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

std::wstring MainDialog::AddOnTarget() const {
    const std::wstring chosen = TargetCombo.SelectedText();
    if (!chosen.empty() || !ShownActive) return chosen;
    return Settings.ReadString(L"TargetTitle", L"");
}

bool MainDialog::StartAddOnInstall(const std::wstring& installer, const std::wstring& arguments,
                                   const std::wstring& title, bool closeWhenDone) {
    CloseWhenDone = closeWhenDone;
    AddOnExit = 1;
    const auto end = [this] {
        if (CloseWhenDone) {
            EndDialog(handle_, IDCANCEL);
            PostQuitMessage(0);
        }
        return false;
    };
    if (RunGoing()) return end();
    const std::wstring target = title.empty() ? AddOnTarget() : title;
    const std::wstring refusal = InstallerRefusal(installer);
    if (!refusal.empty() || target.empty()) {
        const std::wstring text =
            !refusal.empty() ? refusal : std::wstring(L"Choose the target to install into first.");
        Log.Error(L"Not installing an add-on: " + text);
        ShowMessage(text, kAddOnCaption, MB_ICONERROR);
        return end();
    }
    Log.Info(L"Installing the add-on " + installer + L" into " + target);
    if (Active) {
        StartAddOnWork(installer, arguments, target);
        return true;
    }
    // As Activate does: what the activation will change is shown first, and the installer runs only on the word.
    auto preview = std::make_shared<ChangeList>();
    return StartWork(
        [this, target, preview](ActivationReporter& reporter) {
            reporter.ShowProgress({target, L"finding what activation will change", 0, 1});
            *preview = PreviewActivation(Catalogue, target);
        },
        [this, installer, arguments, target, preview, end] {
            // A preview that asks stands for the activation's own question, which the run asks.
            if (!preview->asks && !ShowActivationPreview(handle_, *preview)) {
                Log.Info(L"Installing the add-on cancelled in its preview");
                end();
                return;
            }
            StartAddOnWork(installer, arguments, target);
        },
        false);
}

void MainDialog::StartAddOnWork(const std::wstring& installer, const std::wstring& arguments,
                                const std::wstring& title) {
    ResetEvent(CancelWaiting.Get());
    StartWork(
        [this, installer, arguments, title](ActivationReporter& reporter) {
            AddOnHostOnWindowThread host(Worker, *this);
            const AddOnOutcome outcome =
                InstallAddOn(Catalogue, Settings, Active, reporter, host, title, installer, arguments);
            AddOnExit = outcome == AddOnOutcome::Done ? 0 : outcome == AddOnOutcome::DoneWithWarnings ? 3 : 1;
        },
        [this] {
            if (CloseWhenDone) {
                EndDialog(handle_, IDCANCEL);
                PostQuitMessage(0);
            }
        },
        true);
}

void MainDialog::TakeDrop(HDROP drop) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::wstring path;
    if (count == 1) {
        path.resize(DragQueryFileW(drop, 0, nullptr, 0) + 1);
        path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
    }
    DragFinish(drop);
    if (RunGoing()) return;
    if (count != 1) {
        ShowMessage(L"Drop one installer at a time.", kAddOnCaption, MB_ICONINFORMATION);
        return;
    }
    StartAddOnInstall(path, L"", L"", false);
}

void MainDialog::ShowWaiting(bool waiting) {
    WaitingForInstaller = waiting;
    if (waiting) {
        SetDlgItemTextW(handle_, IDC_RUN_STEP, L"Waiting for the installer...");
        ActivateButton.SetText(L"&Cancel");
        EnableWindow(ActivateButton.Handle(), TRUE);
    } else {
        ActivateButton.SetText(ShownActive ? L"&Deactivate" : L"&Activate");
        ApplyLock();
    }
}

bool MainDialog::AskInstallerFinished() {
    // Some installers hand their work to a service or leave a window open after their last process has ended.
    return MessageBoxW(handle_,
                       L"Has the installer finished?\n\nChoose Yes once it has done all its work: Corvane then "
                       L"looks at what it added and gives every simulator back. Choose No to wait for it.",
                       kAddOnCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void MainDialog::ShowReport(const AddOnReport& report, const std::wstring& targetTitle, bool staysActive) {
    ShowAddOnReport(handle_, report, targetTitle, staysActive);
}

}  // namespace corvane
