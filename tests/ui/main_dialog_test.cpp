#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "activation/activation_preview.h"
#include "activation/current_changes.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "base/known_folder.h"
#include "system/data_folder.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_box_hook.h"
#include "tests/support/process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"
#include "tests/ui/canvas.h"
#include "tests/ui/window_driver.h"
#include "ui/main_dialog.h"
#include "ui/shell_open.h"

namespace corvane {
namespace {

using test::ControlText;
using test::LogCapture;
using test::MessageBoxHook;
using test::ModalScript;
using test::Utf8;

// In catalogue order, which is also the order of the list rows: index 4 is Prepar3D v4 here, in
// Sim(4) and in row 4. A new simulator in the catalogue needs its title at the same position here.
const wchar_t* const kTitles[] = {L"Flight Simulator X", L"Prepar3D v1", L"Prepar3D v2",
                                  L"Prepar3D v3",        L"Prepar3D v4", L"Prepar3D v5"};

// Compares whole entries, level word included, so "INFO Finished" does not match a longer line
// that starts that way.
bool LogHas(const LogCapture& log, const std::string& entry) {
    for (const std::string& line : log.Entries()) {
        if (line == entry) return true;
    }
    return false;
}

// A clean machine on which the test records simulators, then the main dialog as the start-up opens it.
class MainDialogTest : public ::testing::Test {
  public:
    // The dialog goes first, so that a quit message posted while it closes is already queued when
    // the loop drains the queue. One left behind would end the message loop of a later test on the
    // same thread.
    void TearDown() override {
        dialog_.reset();
        int ignored = 0;
        while (test::TakeQuitMessage(ignored)) {
        }
    }

    // The index is not checked and must lie within the catalogue, 0 to 5.
    GenericSimulator& Sim(int index) { return *catalogue_[index]; }

    // Records a simulator as installed in a folder (of the scratch folder, unless told) that holds its identifying
    // and version files.
    std::wstring Install(int index, const std::wstring& version = L"4.5.14.34698", const std::wstring& parent = L"") {
        GenericSimulator& sim = Sim(index);
        const std::wstring path = JoinPath(parent.empty() ? folder_.Path() : parent, sim.GetTitle());
        test::WriteBytes(JoinPath(path, sim.IdentifyingFile), "identifying file\r\n");
        CopyFileW(test::RunningProgramPath().c_str(), JoinPath(path, sim.VersionFile).c_str(), FALSE);
        sim.StoreInstallation(path, version);
        return path;
    }

    // Prepar3D v4 installed with a program of its own, its settings file and data folder (where activation writes
    // its launch documents), and the safety copies in the scratch folder: a machine a run goes through on without a
    // warning. Gives the settings file.
    std::wstring InstallRunnableV4() {
        const std::wstring v4 = folder_ / L"Prepar3D v4";
        test::WriteBytes(JoinPath(v4, Sim(4).IdentifyingFile), "v4 id");
        EXPECT_TRUE(
            CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), JoinPath(v4, L"Prepar3D.exe").c_str(), FALSE));
        Sim(4).StoreInstallation(v4, L"4.5.14.34698");
        const std::wstring settingsFile = JoinPath(Sim(4).GetFolder(FolderKind::RoamingAppData), L"Prepar3D.cfg");
        test::WriteBytes(settingsFile, "[SCENERY]\r\n");
        CreateFolders(Sim(4).GetFolder(FolderKind::ProgramData));
        RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false)
            .WriteString(L"BackupRoot", folder_ / L"backups");
        return settingsFile;
    }

    // Call this before Open: the tests expect the button, combo box and list to follow the state
    // found when the dialog opens.
    void SetTarget(bool active, const std::wstring& title) {
        RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
        settings.WriteDword(L"TargetActive", active ? 1 : 0);
        settings.WriteString(L"TargetTitle", title);
    }

    // The assignment builds the new dialog before it destroys an old one, so tests that open
    // several reset dialog_ between them. Pumping the messages lets posted work and painting
    // finish before the test looks at the controls.
    HWND Open() {
        dialog_ = std::make_unique<MainDialog>();
        const HWND window = dialog_->Open(nullptr, IDD_MAIN, false);
        dialog_->Show();
        test::PumpMessages();
        return window;
    }

    // These four look their handle up on each call, so they follow dialog_ from one Open to the
    // next. They dereference dialog_ and must not be used before Open or after a reset.
    HWND Window() const { return dialog_->Handle(); }
    HWND Combo() const { return GetDlgItem(Window(), IDC_TARGET_COMBO); }
    HWND List() const { return GetDlgItem(Window(), IDC_SIMULATOR_LIST); }
    HWND Button() const { return GetDlgItem(Window(), IDC_ACTIVATE_BUTTON); }

    // CB_GETLBTEXT takes no buffer length, so an item must stay under 256 characters. If the count
    // fails with CB_ERR, which is -1, the loop does not run and the result is empty.
    std::vector<std::wstring> ComboItems() const {
        std::vector<std::wstring> items;
        const auto count = static_cast<int>(SendMessageW(Combo(), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            SendMessageW(Combo(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.emplace_back(text);
        }
        return items;
    }

    // CB_GETCURSEL answers CB_ERR, a negative number, when nothing is selected. An empty string
    // therefore means no selection to the callers.
    std::wstring ComboSelection() const {
        const auto selected = static_cast<int>(SendMessageW(Combo(), CB_GETCURSEL, 0, 0));
        if (selected < 0) return L"";
        wchar_t text[256] = {};
        SendMessageW(Combo(), CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(text));
        return text;
    }

    // The row travels in wParam and the column in iSubItem. The length of 512 includes the
    // terminator, so longer texts are cut, and the zeroed buffer gives an empty string when the
    // row does not exist.
    std::wstring Cell(int row, int column) const {
        wchar_t text[512] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 512;
        SendMessageW(List(), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        return text;
    }

    int RowCount() const { return static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }

    // Double-clicks the list at a point of its client area, as the mouse would.
    void DoubleClick(POINT at) { SendMessageW(List(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y)); }
    // LVM_GETITEMRECT reads which rectangle is wanted from the left field and then overwrites it
    // with the answer. Only the height is centred: x lies 20 pixels in from the row's left edge,
    // so the point stays in the first column however wide the row is.
    POINT RowCentre(int row) const {
        RECT area{};
        area.left = LVIR_BOUNDS;
        SendMessageW(List(), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&area));
        return POINT{area.left + 20, (area.top + area.bottom) / 2};
    }

    // Sent rather than posted, so a modal dialog or message box that the command opens has already
    // closed when this returns. BN_CLICKED is 0, the same code a menu choice carries, so menu
    // commands can go through here too.
    void Command(WORD id) { SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

    // Handles messages, as the program's loop would, until the run the window started has ended; false when it
    // did not end within a minute.
    bool WaitForRun() {
        const ULONGLONG deadline = GetTickCount64() + 60000;
        while (dialog_->RunGoing() && GetTickCount64() < deadline) {
            test::PumpMessages();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return !dialog_->RunGoing();
    }
    // Presses a key on the control with the focus, through the dialog manager as the program's loop does.
    void Key(UINT key) {
        PostMessageW(GetFocus(), WM_KEYDOWN, key, 0);
        PostMessageW(GetFocus(), WM_KEYUP, key, 0xC0000001);
        MSG message{};
        for (int spins = 0; spins < 20; ++spins) {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (TranslateAcceleratorW(Window(), dialog_->Accelerators(), &message)) continue;
                if (!IsDialogMessageW(Window(), &message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            Sleep(1);
        }
    }
    // Chooses the target in the combo box as the user would, which tells the window.
    void Choose(int index) {
        SendMessageW(Combo(), CB_SETCURSEL, index, 0);
        SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDC_TARGET_COMBO, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Combo()));
    }
    // Clicks the button and waits for the run it started, if any.
    void Press() {
        SendMessageW(Button(), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitForRun());
    }

    // Members are built in this order and destroyed in reverse, so the keys and the folder exist
    // before the catalogue is built and outlast both it and the dialog.
    test::ScratchSimulatorKeys keys_;
    test::ScratchFolder folder_;
    // The dialog is not handed this catalogue. The tests use it to store installations before Open
    // and to look at them afterwards.
    std::vector<std::shared_ptr<GenericSimulator>> catalogue_ = BuildCatalogue();
    std::unique_ptr<MainDialog> dialog_;
};

TEST_F(MainDialogTest, FirstStartListsEverySimulatorAndAsksForATarget) {
    LogCapture log(L"DEBUG");
    Open();
    EXPECT_TRUE(LogHas(log, "DEBUG Dialog init"));
    EXPECT_TRUE(LogHas(log, "INFO Current target is NONE, status: inactive"));
    EXPECT_EQ(test::WindowTextOf(Window()), L"Corvane");
    EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), L"&Activate");
    EXPECT_TRUE(IsWindowEnabled(Combo()));
    EXPECT_TRUE(IsWindowEnabled(List()));
    EXPECT_TRUE(ComboItems().empty());
    EXPECT_EQ(ComboSelection(), L"");

    ASSERT_EQ(RowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, 0), kTitles[row]);
        EXPECT_EQ(Cell(row, 1), L"(not installed)");
    }
    const HMENU menu = GetMenu(Window());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_NE(SendMessageW(Window(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessageW(Window(), WM_GETICON, ICON_BIG, 0), SendMessageW(Window(), WM_GETICON, ICON_SMALL, 0));

    // With nothing selected the selection field shows the prompt in grey italics.
    const RECT area{0, 0, 240, 24};
    const auto font = reinterpret_cast<HFONT>(SendMessageW(Window(), WM_GETFONT, 0, 0));
    test::Canvas drawn(240, 24, 0);
    SelectObject(drawn.Dc(), font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(drawn.Dc(), &metrics);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_COMBOBOX;
    item.CtlID = IDC_TARGET_COMBO;
    item.itemID = static_cast<UINT>(-1);
    item.hwndItem = Combo();
    item.hDC = drawn.Dc();
    item.rcItem = area;
    SendMessageW(Window(), WM_DRAWITEM, IDC_TARGET_COMBO, reinterpret_cast<LPARAM>(&item));
    test::Canvas expected(240, 24, 0);
    test::DrawReferenceText(expected, font, true, GetSysColor(COLOR_GRAYTEXT), GetSysColor(COLOR_WINDOW), area,
                            4 * (metrics.tmAveCharWidth / 4), L"Select simulator...");
    EXPECT_TRUE(drawn.SameAs(expected));
}

TEST_F(MainDialogTest, TargetableSimulatorsAreOfferedWithTheirPictures) {
    // Only the record counts here, so the folders need not exist.
    const std::wstring fsx = L"D:\\Sims\\FSX";
    const std::wstring v4 = L"D:\\Sims\\Prepar3D v4";
    const std::wstring v5 = L"D:\\Sims\\Prepar3D v5";
    Sim(0).StoreInstallation(fsx, L"10.0.61637.0");
    Sim(4).StoreInstallation(v4, L"4.5.14.34698");
    Sim(5).StoreInstallation(v5, L"5.4.9.28482");
    Sim(2).StoreInstallation(L"D:\\Sims\\Prepar3D v2", L"2.5.12943.0");  // installed, but no target
    LogCapture log(L"INFO");
    Open();

    // Four simulators are stored but only two are offered. Flight Simulator X and Prepar3D v2 are
    // installed without being targets, and the first still shows its folder in the list below.
    EXPECT_EQ(ComboItems(), (std::vector<std::wstring>{L"Prepar3D v4", L"Prepar3D v5"}));
    EXPECT_EQ(ComboSelection(), L"");
    EXPECT_TRUE(LogHas(log, "INFO Refreshing targetable simulators"));
    EXPECT_TRUE(LogHas(log, "INFO Prepar3D v4 is targetable, version 4.5.14.34698 is installed to " + Utf8(v4)));
    EXPECT_TRUE(LogHas(log, "INFO Prepar3D v5 is targetable, version 5.4.9.28482 is installed to " + Utf8(v5)));
    EXPECT_EQ(Cell(0, 1), fsx);
    EXPECT_EQ(Cell(1, 1), L"(not installed)");
    EXPECT_EQ(Cell(4, 1), v4);

    // The pictures are square at 1.33 times the system font's height, and the items grow to hold them.
    const HDC dc = GetDC(Window());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    ReleaseDC(Window(), dc);
    // Rounded to the nearest pixel: a font height of 16 gives 21.28 and so 21.
    const int iconSize = static_cast<int>(std::lround(metrics.tmHeight * 1.33));
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        BITMAP picture{};
        // Each combo box item carries the handle of its bitmap as item data. GetObjectW returns 0
        // for anything that is not a valid handle, which stops the test before the sizes are read.
        const auto bitmap = reinterpret_cast<HGDIOBJ>(SendMessageW(Combo(), CB_GETITEMDATA, index, 0));
        ASSERT_NE(GetObjectW(bitmap, sizeof(picture), &picture), 0);
        EXPECT_EQ(picture.bmWidth, iconSize);
        EXPECT_EQ(picture.bmHeight, iconSize);
    }
    EXPECT_GE(SendMessageW(Combo(), CB_GETITEMHEIGHT, 0, 0), iconSize);

    // The button stands beside the combo box, one pixel above it and two pixels taller.
    RECT combo{};
    RECT button{};
    GetWindowRect(Combo(), &combo);
    GetWindowRect(Button(), &button);
    EXPECT_EQ(button.top, combo.top - 1);
    EXPECT_EQ(button.bottom - button.top, combo.bottom - combo.top + 2);

    // Columns fit their texts, the title column with 30 pixels to spare.
    const int titleWidth = static_cast<int>(SendMessageW(List(), LVM_GETCOLUMNWIDTH, 0, 0));
    const int fittedTitle =
        static_cast<int>(SendMessageW(List(), LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(L"Flight Simulator X")));
    // LVM_GETSTRINGWIDTHW measures the bare text without the column's padding, so the check allows
    // a range. For a text 100 pixels wide, column widths of 131 to 159 pass.
    EXPECT_GT(titleWidth, fittedTitle + 30);
    EXPECT_LT(titleWidth, fittedTitle + 60);
    SetFocus(List());
    test::SaveScreenshot(Window(), L"main-inactive");
}

// Regression: at 150 % text size the list's header was smaller than the rows' text, its font made for 96 DPI.
TEST_F(MainDialogTest, TheListsHeaderIsAtLeastTheBodysSizeAtTheWindowsDpi) {
    Open();
    const UINT dpi = GetDpiForWindow(Window());
    if (test::ExpectedDpi() != 0) {
        EXPECT_EQ(dpi, test::ExpectedDpi());
    }
    // The template's 9 points at the window's DPI.
    const LONG body = test::FontHeight(reinterpret_cast<HFONT>(SendMessageW(Window(), WM_GETFONT, 0, 0)));
    EXPECT_EQ(body, -MulDiv(9, static_cast<int>(dpi), 72));
    const auto header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));
    const LONG heading = test::FontHeight(reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0)));
    EXPECT_LT(heading, 0);
    EXPECT_GE(-heading, -body);
}

TEST_F(MainDialogTest, AChangeOfDpiMovesTheWindowAndRemakesItsHeaderFontAndPictures) {
    Sim(4).StoreInstallation(L"D:\\Sims\\Prepar3D v4", L"4.5.14.34698");
    Open();
    const UINT dpi = GetDpiForWindow(Window());
    const auto header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));
    const auto oldFont = reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0));
    const LONG oldHeight = test::FontHeight(oldFont);
    const auto oldPicture = reinterpret_cast<HGDIOBJ>(SendMessageW(Combo(), CB_GETITEMDATA, 0, 0));
    BITMAP picture{};
    ASSERT_NE(GetObjectW(oldPicture, sizeof(picture), &picture), 0);
    const int oldSize = picture.bmWidth;

    struct Row {
        const char* name;
        UINT dpi;
    };
    const Row rows[] = {{"to 150 %", dpi * 3 / 2}, {"back", dpi}};
    HFONT previous = oldFont;
    UINT current = dpi;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RECT suggested = test::SendDpiChange(Window(), current, row.dpi, {8, 6});
        current = row.dpi;
        RECT moved{};
        GetWindowRect(Window(), &moved);
        EXPECT_TRUE(EqualRect(&moved, &suggested));

        // The header's font is a new one at the new DPI, and the one it replaced is gone.
        const auto font = reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0));
        EXPECT_NE(font, previous);
        EXPECT_EQ(GetObjectType(previous), 0u);
        EXPECT_EQ(test::FontHeight(font), MulDiv(oldHeight, static_cast<int>(row.dpi), static_cast<int>(dpi)));
        previous = font;

        // The targets' pictures too, and the button still stands beside the combo box.
        ASSERT_EQ(ComboItems(), std::vector<std::wstring>{L"Prepar3D v4"});
        const auto bitmap = reinterpret_cast<HGDIOBJ>(SendMessageW(Combo(), CB_GETITEMDATA, 0, 0));
        ASSERT_NE(GetObjectW(bitmap, sizeof(picture), &picture), 0);
        EXPECT_EQ(picture.bmWidth, MulDiv(oldSize, static_cast<int>(row.dpi), static_cast<int>(dpi)));
        RECT combo{};
        RECT button{};
        GetWindowRect(Combo(), &combo);
        GetWindowRect(Button(), &button);
        EXPECT_EQ(button.top, combo.top - 1);
    }
}

TEST_F(MainDialogTest, TheRecordedTargetStateSetsTheControls) {
    Sim(0).StoreInstallation(L"D:\\Sims\\FSX", L"10.0.61637.0");
    Sim(4).StoreInstallation(L"D:\\Sims\\Prepar3D v4", L"4.5.14.34698");
    Sim(5).StoreInstallation(L"D:\\Sims\\Prepar3D v5", L"5.4.9.28482");
    struct Row {
        const char* name;
        bool active;
        std::wstring title;
        std::wstring selection;
        std::string logLine;
        const wchar_t* screenshot;
    };
    const Row rows[] = {
        {"active target", true, L"Prepar3D v4", L"Prepar3D v4", "INFO Current target is Prepar3D v4, status: active",
         L"main-active"},
        {"active target no longer targetable", true, L"Prepar3D v3", L"",
         "INFO Current target is Prepar3D v3, status: active", nullptr},
        {"inactive, last target remembered", false, L"Prepar3D v5", L"Prepar3D v5",
         "INFO Current target is Prepar3D v5, status: inactive", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetTarget(row.active, row.title);
        LogCapture log(L"INFO");
        Open();
        EXPECT_TRUE(LogHas(log, row.logLine));
        EXPECT_EQ(ComboSelection(), row.selection);
        EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), row.active ? L"&Deactivate" : L"&Activate");
        EXPECT_EQ(IsWindowEnabled(Combo()) != FALSE, !row.active);
        EXPECT_EQ(IsWindowEnabled(List()) != FALSE, !row.active);
        EXPECT_TRUE(IsWindowEnabled(Button()));
        if (row.screenshot != nullptr) test::SaveScreenshot(Window(), row.screenshot);
        dialog_.reset();
    }
}

// Regression: Activate was offered with no target chosen, and answered with an error box.
TEST_F(MainDialogTest, ActivateWaitsForATargetToBeChosen) {
    struct Row {
        const char* name;
        bool installV4;
    };
    const Row rows[] = {
        {"no target simulator installed", false},
        {"targets offered, none selected", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.installV4) Install(4);
        Open();
        MessageBoxHook boxes;
        LogCapture log(L"INFO");
        EXPECT_FALSE(IsWindowEnabled(Button()));
        SendMessageW(Button(), BM_CLICK, 0, 0);
        // Nothing happens: no box, no activation.
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_TRUE(log.Entries().empty());
        if (row.installV4) {
            Choose(0);
            EXPECT_TRUE(IsWindowEnabled(Button()));
        }
        EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), L"&Activate");
        dialog_.reset();
    }
}

// Regression: the texts said to click a simulator, and only a double-click opened it; Enter did nothing.
TEST_F(MainDialogTest, ASimulatorOpensWithADoubleClickOrWithEnterOnItsRow) {
    struct Row {
        const char* name;
        bool active;
        std::function<void(MainDialogTest&)> act;
        int opened;
    };
    const auto enter = [](MainDialogTest& t) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(t.List(), LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
        SetFocus(t.List());
        t.Key(VK_RETURN);
    };
    const Row rows[] = {
        {"double-click", false, [](MainDialogTest& t) { t.DoubleClick(t.RowCentre(2)); }, 1},
        {"Enter", false, enter, 1},
        {"Enter while a target is active", true, enter, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetTarget(row.active, L"Prepar3D v4");
        Open();
        EXPECT_EQ(ControlText(Window(), IDC_LIST_HINT),
                  row.active ? L"Deactivate to change a simulator's folder."
                             : L"Double-click a simulator (or press Enter) to set its folder.");
        std::wstring label;
        ModalScript script([&](HWND dialog) {
            label = ControlText(dialog, IDC_SIM_LABEL);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        row.act(*this);
        EXPECT_EQ(script.Runs(), row.opened);
        if (row.opened != 0) {
            EXPECT_EQ(label, L"Set Prepar3D v2 &location");
        }
        dialog_.reset();
    }
}

// Puts the test file system in place for its lifetime, so links and in-use marks behave as on Windows.
class InstalledFileSystem {
  public:
    // Keeps what SetFileSystem returns and hands it back on destruction. The file system passed in
    // is not owned and must outlive this object, so declare it first.
    explicit InstalledFileSystem(FileSystem* fileSystem) : previous_(SetFileSystem(fileSystem)) {}
    ~InstalledFileSystem() { SetFileSystem(previous_); }
    // A copy would put the previous file system back a second time, possibly while another one is
    // in use.
    InstalledFileSystem(const InstalledFileSystem&) = delete;
    InstalledFileSystem& operator=(const InstalledFileSystem&) = delete;

  private:
    FileSystem* previous_;
};

// A file system on which one file is absent.
class HiddenFile : public test::ForwardingFileSystem {
  public:
    HiddenFile(FileSystem& inner, std::wstring path) : ForwardingFileSystem(inner), path_(std::move(path)) {}
    DWORD Exists(const std::wstring& p, bool* b) override {
        if (_wcsicmp(p.c_str(), path_.c_str()) != 0) return inner_.Exists(p, b);
        *b = false;
        return ERROR_SUCCESS;
    }

  private:
    std::wstring path_;
};

// The simulators' own folders outside the scratch folder, and what activation keeps beside them, removed when
// the object is made and again when it goes.
class ScratchSimulatorFolders {
  public:
    // Keeps a reference to the catalogue, not a copy, so the catalogue must outlive this object.
    explicit ScratchSimulatorFolders(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue)
        : catalogue_(catalogue) {
        Clean();
    }
    ~ScratchSimulatorFolders() { Clean(); }
    ScratchSimulatorFolders(const ScratchSimulatorFolders&) = delete;
    ScratchSimulatorFolders& operator=(const ScratchSimulatorFolders&) = delete;

  private:
    void Clean() {
        for (const auto& simulator : catalogue_) {
            for (FolderKind kind : simulator->FolderKinds) {
                // These two kinds are left alone, so the cleaning does not touch the installation
                // folder itself.
                if (kind == FolderKind::Root || kind == FolderKind::Executable) continue;
                const std::wstring folder = simulator->GetFolder(kind);
                // A simulator without a folder of this kind answers with an empty path, which must
                // not reach RemoveTree or BackupPathFor.
                if (folder.empty()) continue;
                // Works on the disk through Win32FileSystem directly, whichever file system is
                // installed at that moment.
                Win32FileSystem().RemoveTree(folder);
                Win32FileSystem().RemoveTree(BackupPathFor(folder));
            }
        }
        Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
    }

    const std::vector<std::shared_ptr<GenericSimulator>>& catalogue_;
};

TEST_F(MainDialogTest, TheButtonActivatesAndDeactivatesTheSelectedTarget) {
    ScratchSimulatorFolders folders(catalogue_);
    test::TestFileSystem fileSystem;
    InstalledFileSystem installed(&fileSystem);
    const std::wstring v4 = folder_ / L"Prepar3D v4";
    const std::wstring settingsFile = InstallRunnableV4();
    RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
    Open();
    Choose(0);
    ASSERT_EQ(ComboSelection(), L"Prepar3D v4");

    struct Step {
        const char* name;
        bool inUse;
        std::vector<std::pair<std::wstring, std::wstring>> boxes;  // caption, text
        bool active;
        std::string logLine;
        size_t previews;  // only an activation is previewed first, and answered with its Activate
    };
    const Step steps[] = {
        {"activate",
         false,
         {{L"Corvane", L"Prepar3D v4 is now the target."}},
         true,
         "INFO Finished activating Prepar3D v4",
         1},
        {"deactivate while a folder is in use",
         true,
         {{L"Files in use", L"Prepar3D v4 cannot be changed while this folder is in use:\n" + ParentPath(settingsFile) +
                                L"\n\nClose the programs and Explorer windows that use files in it and try again."}},
         true,
         "ERROR Prepar3D v4 is in use",
         0},
        {"deactivate",
         false,
         {{L"Corvane", L"Prepar3D v4 is no longer the target."}},
         false,
         "INFO Finished deactivating Prepar3D v4",
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.inUse) {
            fileSystem.MarkInUse(settingsFile);
        } else {
            fileSystem.ClearInUse(settingsFile);
        }
        LogCapture log(L"INFO");
        MessageBoxHook boxes;
        boxes.AnswerDialog(kPreviewHeading, IDOK);
        Press();
        ASSERT_EQ(boxes.Dialogs().size(), step.previews);
        for (const MessageBoxHook::Box& preview : boxes.Dialogs()) EXPECT_EQ(preview.owner, Window());
        ASSERT_EQ(boxes.Boxes().size(), step.boxes.size());
        for (size_t i = 0; i < step.boxes.size(); ++i) {
            EXPECT_EQ(boxes.Boxes()[i].caption, step.boxes[i].first);
            EXPECT_EQ(boxes.Boxes()[i].text, step.boxes[i].second);
            EXPECT_EQ(boxes.Boxes()[i].owner, Window());
        }
        EXPECT_TRUE(LogHas(log, step.logLine));
        EXPECT_EQ(settings.ReadDword(L"TargetActive", -1), step.active ? 1 : 0);
        EXPECT_EQ(settings.ReadString(L"TargetTitle", L""), L"Prepar3D v4");
        EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), step.active ? L"&Deactivate" : L"&Activate");
        EXPECT_EQ(IsWindowEnabled(Combo()) != FALSE, !step.active);
        EXPECT_EQ(IsWindowEnabled(List()) != FALSE, !step.active);
        EXPECT_EQ(ComboSelection(), L"Prepar3D v4");
    }
    EXPECT_EQ(test::ReadBytes(JoinPath(v4, Sim(4).IdentifyingFile)), "v4 id");
    EXPECT_EQ(test::ReadBytes(settingsFile), "[SCENERY]\r\n");
    EXPECT_EQ(fileSystem.LinkCount(), 0u);
}

TEST_F(MainDialogTest, AnActiveTargetThatIsNoLongerOfferedIsDeactivatedWithAnEmptyTitle) {
    ScratchSimulatorFolders folders(catalogue_);
    test::TestFileSystem fileSystem;
    InstalledFileSystem installed(&fileSystem);
    Sim(4).StoreInstallation(L"D:\\Sims\\Prepar3D v4", L"4.5.14.34698");
    SetTarget(true, L"Prepar3D v3");
    Open();
    ASSERT_EQ(ComboSelection(), L"");
    LogCapture log(L"INFO");
    MessageBoxHook boxes;
    Press();
    // The result names the target that was recorded.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, L"Prepar3D v3 is no longer the target.");
    EXPECT_TRUE(LogHas(log, "INFO Deactivating "));
    RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
    EXPECT_EQ(settings.ReadDword(L"TargetActive", -1), 0);
    // The title passed, empty, replaces the one that was recorded.
    EXPECT_EQ(test::ReadRegistryString(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false, L"TargetTitle"), L"");
    EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), L"&Activate");
    EXPECT_TRUE(IsWindowEnabled(Combo()));
    EXPECT_TRUE(IsWindowEnabled(List()));
}

TEST_F(MainDialogTest, ARowIsRefreshedAfterItsConfigurationDialogCloses) {
    const std::wstring v3 = folder_ / L"Prepar3D v3";
    test::WriteBytes(JoinPath(v3, Sim(3).IdentifyingFile), "identifying file\r\n");
    CopyFileW(test::RunningProgramPath().c_str(), JoinPath(v3, Sim(3).VersionFile).c_str(), FALSE);
    const std::wstring v4 = Install(4);
    SetTarget(false, L"Prepar3D v4");

    struct Row {
        const char* name;
        int row;
        std::function<void(HWND)> script;
        std::wstring cell;
        std::vector<std::wstring> items;
        std::wstring selection;
    };
    const Row rows[] = {
        {"Escape changes nothing",
         3,
         [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); },
         L"(not installed)",
         {L"Prepar3D v4"},
         L"Prepar3D v4"},
        {"Add lists the new target",
         3,
         [&](HWND dialog) {
             SetDlgItemTextW(dialog, IDC_SIM_LOCATION, v3.c_str());
             SendDlgItemMessageW(dialog, IDC_SIM_APPLY, BM_CLICK, 0, 0);
         },
         v3,
         {L"Prepar3D v3", L"Prepar3D v4"},
         L"Prepar3D v4"},
        {"Remove of the selected target leaves no selection",
         4,
         [](HWND dialog) { SendDlgItemMessageW(dialog, IDC_SIM_REMOVE, BM_CLICK, 0, 0); },
         L"(not installed)",
         {L"Prepar3D v3"},
         L""},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(L"INFO");
        HWND owner = nullptr;
        std::wstring label;
        ModalScript script([&](HWND dialog) {
            owner = GetWindow(dialog, GW_OWNER);
            label = ControlText(dialog, IDC_SIM_LABEL);
            row.script(dialog);
        });
        DoubleClick(RowCentre(row.row));
        EXPECT_EQ(script.Runs(), 1);
        EXPECT_EQ(owner, Window());
        EXPECT_EQ(label, L"Set " + std::wstring(kTitles[row.row]) + L" &location");
        EXPECT_EQ(Cell(row.row, 1), row.cell);
        EXPECT_EQ(ComboItems(), row.items);
        EXPECT_EQ(ComboSelection(), row.selection);
        EXPECT_TRUE(LogHas(log, "INFO Refreshing targetable simulators"));
    }
    EXPECT_EQ(Cell(4, 1), L"(not installed)");
    EXPECT_FALSE(Sim(4).IsInstalled());
}

TEST_F(MainDialogTest, DoubleClickingBelowTheRowsOpensNothing) {
    Open();
    // Nothing should open. If a dialog did, this script would close it, so the test would fail on
    // the count instead of waiting forever.
    ModalScript script([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    RECT client{};
    GetClientRect(List(), &client);
    // Three pixels above the lower edge of the list, which is below the last row only while the
    // list is taller than its six rows.
    DoubleClick(POINT{20, client.bottom - 3});
    test::PumpMessages();
    EXPECT_EQ(script.Runs(), 0);
}

TEST_F(MainDialogTest, RowsWithoutAnInstallationAreDrawnInTheDisabledTextColour) {
    Install(4);
    Open();
    // A marker colour: any other value in clrText afterwards shows that the handler changed it.
    const COLORREF untouched = RGB(1, 2, 3);
    struct Row {
        const char* name;
        DWORD stage;
        int row;
        LRESULT result;
        bool recoloured;
    };
    // An installed row also answers CDRF_NEWFONT but keeps its colour, so the result alone does
    // not tell the two kinds of row apart.
    const Row rows[] = {
        {"the list's painting asks for each row", CDDS_PREPAINT, 0, CDRF_NOTIFYITEMDRAW, false},
        {"a row not installed", CDDS_ITEMPREPAINT, 1, CDRF_NEWFONT, true},
        {"an installed row", CDDS_ITEMPREPAINT, 4, CDRF_NEWFONT, false},
        {"later stages are the platform's", CDDS_ITEMPOSTPAINT, 1, CDRF_DODEFAULT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NMLVCUSTOMDRAW draw{};
        draw.nmcd.hdr.hwndFrom = List();
        draw.nmcd.hdr.idFrom = IDC_SIMULATOR_LIST;
        draw.nmcd.hdr.code = NM_CUSTOMDRAW;
        draw.nmcd.dwDrawStage = row.stage;
        draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row.row);
        draw.clrText = untouched;
        // A dialog procedure has to hand this result over through DWLP_MSGRESULT, since its own
        // return value only says whether the message was handled.
        EXPECT_EQ(SendMessageW(Window(), WM_NOTIFY, IDC_SIMULATOR_LIST, reinterpret_cast<LPARAM>(&draw)), row.result);
        // Without visual styles the disabled label colour falls back to black.
        EXPECT_EQ(draw.clrText != untouched, row.recoloured);
    }
}

TEST_F(MainDialogTest, EscapeTheCloseBoxAndExitEndTheProgram) {
    struct Row {
        const char* name;
        // Takes the fixture as an argument and runs after Open, when the window handles exist. The
        // actions post their messages, so the loop below is what handles them.
        std::function<void(MainDialogTest&)> act;
    };
    const Row rows[] = {
        {"Escape",
         [](MainDialogTest& t) {
             // The key goes to the list, not to the dialog. IsDialogMessageW is what turns Escape
             // into the dialog's cancel command.
             SetFocus(t.List());
             PostMessageW(t.List(), WM_KEYDOWN, VK_ESCAPE, 0);
         }},
        {"close box", [](MainDialogTest& t) { PostMessageW(t.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"File, Exit", [](MainDialogTest& t) { PostMessageW(t.Window(), WM_COMMAND, IDM_FILE_EXIT, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        row.act(*this);
        // The program's own loop: dialog keys go through the dialog manager.
        MSG message{};
        int exitCode = -1;
        bool quit = false;
        // Bounded, so a dialog that never quits fails the test after 1000 rounds, each with a
        // sleep of at least a millisecond, instead of hanging it.
        for (int spins = 0; spins < 1000 && !quit; ++spins) {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    quit = true;
                    exitCode = static_cast<int>(message.wParam);
                    // Leaves the inner loop only; the quit flag then ends the outer one.
                    break;
                }
                if (!IsDialogMessageW(Window(), &message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            if (!quit) Sleep(1);
        }
        EXPECT_TRUE(quit);
        EXPECT_EQ(exitCode, 0);
        // Also holds when the window has already been destroyed, since IsWindowVisible returns
        // FALSE for an invalid handle.
        EXPECT_FALSE(IsWindowVisible(Window()));
        dialog_.reset();
    }
}

TEST_F(MainDialogTest, HelpOpensTheAboutBoxTheLogAndItsFolderAndReportsAMissingManual) {
    Open();
    std::wstring caption;
    HWND owner = nullptr;
    {
        ModalScript script([&](HWND about) {
            caption = test::WindowTextOf(about);
            owner = GetWindow(about, GW_OWNER);
            PostMessageW(about, WM_COMMAND, IDOK, 0);
        });
        Command(IDM_HELP_ABOUT);
        EXPECT_EQ(script.Runs(), 1);
    }
    EXPECT_EQ(caption, L"About");
    EXPECT_EQ(owner, Window());

    // The manual beside the program, whatever the working folder (a shortcut may start it anywhere), from the menu
    // and with F1; a missing one is said so.
    const std::wstring manual = JoinPath(test::ProgramFolder(), L"Manual.pdf");
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));
    {
        ShellRequests opened;
        Command(IDM_HELP_MANUAL);
        SetFocus(List());
        Key(VK_F1);
        ASSERT_EQ(opened.Requests().size(), 2u);
        for (const ShellRequests::Request& request : opened.Requests()) {
            EXPECT_EQ(request.verb, L"open");
            EXPECT_EQ(request.path, manual);
            EXPECT_EQ(request.owner, Window());
        }
    }
    LogCapture log(L"INFO");
    MessageBoxHook boxes;
    {
        test::TestFileSystem real;
        HiddenFile hidden(real, manual);
        InstalledFileSystem installed(&hidden);
        Command(IDM_HELP_MANUAL);
    }
    SetCurrentDirectoryW(previous);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Missing manual");
    EXPECT_EQ(boxes.Boxes()[0].text, L"User manual is missing.");
    EXPECT_EQ(boxes.Boxes()[0].owner, Window());
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"WARN User manual is missing."}));

    // The log that the start-up opened, itself and in Explorer with it selected (its folder is hidden there).
    ASSERT_TRUE(PrepareDataFolder(DataFolderPath()).failure.empty());
    const std::wstring logPath = JoinPath(DataFolderPath(), L"log.txt");
    const bool made = !test::FileExists(logPath);
    if (made) test::WriteBytes(logPath, "");
    ShellRequests requests;
    Command(IDM_HELP_OPEN_LOG);
    Command(IDM_HELP_OPEN_DATA_FOLDER);
    if (made) DeleteFileW(logPath.c_str());
    ASSERT_EQ(requests.Requests().size(), 2u);
    EXPECT_EQ(requests.Requests()[0].verb, L"open");
    EXPECT_EQ(requests.Requests()[1].verb, L"select");
    for (const ShellRequests::Request& request : requests.Requests()) {
        EXPECT_EQ(request.path, logPath);
        EXPECT_EQ(request.owner, Window());
    }
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "opening the log said something";
}

// What a change-list window showed, read inside it: its caption, owner, whether Activate was offered, and
// its text as Copy gives it.
struct ShownList {
    int shown = 0;
    std::wstring caption;
    HWND owner = nullptr;
    bool activateShown = false;
    std::wstring text;
};

// Reads the change-list window it meets, saves a picture of it when named, and presses the button.
std::function<void(HWND)> ReadChangeList(ShownList& shown, int button, const wchar_t* screenshot = nullptr) {
    return [&shown, button, screenshot](HWND dialog) {
        ++shown.shown;
        shown.caption = test::WindowTextOf(dialog);
        shown.owner = GetWindow(dialog, GW_OWNER);
        shown.activateShown = IsWindowVisible(GetDlgItem(dialog, IDOK)) != FALSE;
        SendDlgItemMessageW(dialog, IDC_CHANGE_COPY, BM_CLICK, 0, 0);
        shown.text = test::ClipboardText();
        if (screenshot != nullptr) {
            // The picture shows the window as a user would widen it, with the first group's details opened.
            RECT desk{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
            const int width = std::min(900, static_cast<int>(desk.right - desk.left));
            const int height = std::min(560, static_cast<int>(desk.bottom - desk.top));
            SetWindowPos(dialog, nullptr, desk.left + (desk.right - desk.left - width) / 2,
                         desk.top + (desk.bottom - desk.top - height) / 2, width, height, SWP_NOZORDER);
            const HWND tree = GetDlgItem(dialog, IDC_CHANGE_TREE);
            for (HTREEITEM item = TreeView_GetChild(tree, TreeView_GetRoot(tree)); item != nullptr;
                 item = TreeView_GetNextSibling(tree, item)) {
                TreeView_Expand(tree, item, TVE_EXPAND);
            }
            SetFocus(tree);
            test::SaveScreenshot(dialog, screenshot);
        }
        SendDlgItemMessageW(dialog, button, BM_CLICK, 0, 0);
    };
}

TEST_F(MainDialogTest, OnlyActivateInThePreviewActivatesAndCancelChangesNothing) {
    ScratchSimulatorFolders folders(catalogue_);
    test::TestFileSystem fileSystem;
    InstalledFileSystem installed(&fileSystem);
    const std::wstring v4 = folder_ / L"Prepar3D v4";
    test::WriteBytes(JoinPath(v4, Sim(4).IdentifyingFile), "v4 id");
    ASSERT_TRUE(
        CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), JoinPath(v4, L"Prepar3D.exe").c_str(), FALSE));
    Sim(4).StoreInstallation(v4, L"4.5.14.34698");
    const std::wstring settingsFile = JoinPath(Sim(4).GetFolder(FolderKind::RoamingAppData), L"Prepar3D.cfg");
    test::WriteBytes(settingsFile, "[SCENERY]\r\n");
    const std::wstring settingsPath = L"Software\\Tarnwick\\Corvane";
    RegistryKey settings(HKEY_LOCAL_MACHINE, settingsPath, false);
    settings.WriteString(L"BackupRoot", folder_ / L"backups");

    struct Row {
        const char* name;
        int button;
        bool activates;
        std::string logLine;
    };
    const Row rows[] = {
        {"Cancel", IDCANCEL, false, "INFO Activation of Prepar3D v4 cancelled in its preview"},
        {"Activate", IDOK, true, "INFO Finished activating Prepar3D v4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        Choose(0);
        ASSERT_EQ(ComboSelection(), L"Prepar3D v4");
        const std::vector<std::wstring> valuesBefore =
            test::RegistryValueNames(HKEY_LOCAL_MACHINE, settingsPath, false);
        // What the preview should show, found before anything could change.
        const std::wstring expected = ChangeListText(PreviewActivation(catalogue_, L"Prepar3D v4"));
        ShownList shown;
        LogCapture log(L"INFO");
        MessageBoxHook results;
        {
            ModalScript script(ReadChangeList(shown, row.button));
            Press();
        }
        EXPECT_EQ(shown.shown, 1);
        EXPECT_EQ(shown.caption, kPreviewHeading);
        EXPECT_EQ(shown.owner, Window());
        EXPECT_TRUE(shown.activateShown);
        EXPECT_EQ(shown.text, expected);
        EXPECT_TRUE(LogHas(log, row.logLine));
        EXPECT_EQ(LogHas(log, "INFO Activating Prepar3D v4"), row.activates);
        EXPECT_EQ(settings.ReadDword(L"TargetActive", 7), row.activates ? 1 : 7);
        EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), row.activates ? L"&Deactivate" : L"&Activate");
        if (!row.activates) {
            // No run began: no mark of one underway, no value written, nothing moved or made.
            EXPECT_EQ(test::RegistryValueNames(HKEY_LOCAL_MACHINE, settingsPath, false), valuesBefore);
            EXPECT_EQ(fileSystem.LinkCount(), 0u);
            EXPECT_EQ(test::ReadBytes(settingsFile), "[SCENERY]\r\n");
            EXPECT_FALSE(PathExists(folder_ / L"backups"));
        }
        dialog_.reset();
    }
    // Leave the machine as it was found; should an activation have gone wrong, its preview cannot hang the test.
    Open();
    MessageBoxHook boxes;
    boxes.AnswerDialog(kPreviewHeading, IDCANCEL);
    if (ControlText(Window(), IDC_ACTIVATE_BUTTON) == L"&Deactivate") Press();
    EXPECT_EQ(settings.ReadDword(L"TargetActive", 7), 0);
}

TEST_F(MainDialogTest, ThePreviewShowsEverySimulatorOfAMachineWithAddOns) {
    ScratchSimulatorFolders folders(catalogue_);
    // A short folder, as a user's would be, so that the picture shows more than the test's own names.
    const test::ScratchFolder sims(JoinPath(test::TestRoot(), L"Sims"));
    for (const auto& [index, version] : {std::pair{0, L"10.0.61637.0"}, {3, L"3.4.22.19868"}, {4, L"4.5.14.34698"}}) {
        const std::wstring folder = Install(index, version, sims.Path());
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(),
                              JoinPath(folder, Sim(index).ExecutableName).c_str(), FALSE));
    }
    test::WriteBytes(JoinPath(Sim(0).GetFolder(FolderKind::RoamingAppData), L"fsx.cfg"), "[SCENERY]\r\n");
    test::WriteBytes(JoinPath(Sim(4).GetFolder(FolderKind::RoamingAppData), L"Prepar3D.cfg"), "[SCENERY]\r\n");
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::pair<const wchar_t*, const wchar_t*> addOns[] = {
        {L"{C0A7E5F2-0001}", L"Alpine Scenery Pack"},
        {L"{C0A7E5F2-0002}", L"Harbour Airport"},
        {L"{C0A7E5F2-0003}", L"Glider Collection"},
    };
    std::vector<std::unique_ptr<test::ScratchRegistryKey>> entries;
    for (const auto& [key, name] : addOns) {
        entries.push_back(std::make_unique<test::ScratchRegistryKey>(HKEY_LOCAL_MACHINE, uninstall + key, true));
        RegistryKey entry(HKEY_LOCAL_MACHINE, uninstall + key, true);
        entry.WriteString(L"DisplayName", name);
        entry.WriteString(L"InstallLocation", JoinPath(Sim(0).GetInstallLocation(), std::wstring(L"Addons\\") + name));
    }
    SetTarget(false, L"Prepar3D v4");
    Open();
    ASSERT_EQ(ComboSelection(), L"Prepar3D v4");
    // The program's start makes its data folder before the window opens; the patch of fsx.exe works in it.
    ASSERT_TRUE(PrepareDataFolder(DataFolderPath()).failure.empty());
    const ChangeList expected = PreviewActivation(catalogue_, L"Prepar3D v4");
    ShownList shown;
    {
        ModalScript script(ReadChangeList(shown, IDCANCEL, L"preview"));
        Press();
    }
    EXPECT_EQ(shown.shown, 1);
    EXPECT_EQ(shown.text, ChangeListText(expected));
    RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
    EXPECT_EQ(settings.ReadDword(L"TargetActive", 7), 0);
}

// What an earlier deactivation left aside is offered back first, as before there was a preview: the run itself asks,
// and no preview stands in the way of its question or activates after it.
TEST_F(MainDialogTest, WhatAnEarlierRunLeftIsOfferedBackWithoutAPreview) {
    ScratchSimulatorFolders folders(catalogue_);
    Install(3, L"3.4.22.19868");
    Install(4);
    const std::wstring waiting = BackupPathFor(Sim(3).GetFolder(FolderKind::RoamingAppData));
    test::WriteBytes(JoinPath(waiting, L"Prepar3D.cfg"), "[SCENERY]\r\n");
    SetTarget(false, L"Prepar3D v4");
    Open();
    ASSERT_EQ(ComboSelection(), L"Prepar3D v4");
    MessageBoxHook boxes(IDNO);
    boxes.AnswerDialog(kPreviewHeading, IDCANCEL);
    Press();
    EXPECT_TRUE(boxes.Dialogs().empty()) << "a preview came before the question";
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Deactivate first");
    EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false).ReadDword(L"TargetActive", 7), 0);
    EXPECT_EQ(test::ReadBytes(JoinPath(waiting, L"Prepar3D.cfg")), "[SCENERY]\r\n");
}

TEST_F(MainDialogTest, FileWhatIsChangedNowShowsWhatDeactivationWillGiveBackInAnyState) {
    Sim(4).StoreInstallation(L"D:\\Sims\\Prepar3D v4", L"4.5.14.34698");
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        SetTarget(active, L"Prepar3D v4");
        Open();
        const HMENU file = GetSubMenu(GetMenu(Window()), 0);
        ASSERT_NE(file, nullptr);
        const int count = GetMenuItemCount(file);
        ASSERT_GE(count, 2);
        wchar_t text[128] = {};
        GetMenuStringW(file, IDM_FILE_CURRENT_CHANGES, text, 128, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(text), L"&What is changed now...");
        EXPECT_EQ(GetMenuItemID(file, count - 1), static_cast<UINT>(IDM_FILE_EXIT));
        EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(IDM_FILE_INSTALL_ADDON));
        EXPECT_EQ(GetMenuItemID(file, 1), static_cast<UINT>(IDM_FILE_CURRENT_CHANGES));
        GetMenuStringW(file, IDM_FILE_INSTALL_ADDON, text, 128, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(text), L"&Install an add-on into Prepar3D v4...");
        SendMessageW(Window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
        EXPECT_EQ(GetMenuState(file, IDM_FILE_CURRENT_CHANGES, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED), 0u);

        const std::wstring expected = ChangeListText(CurrentChanges(catalogue_));
        ShownList shown;
        {
            ModalScript script(ReadChangeList(shown, IDCANCEL));
            Command(IDM_FILE_CURRENT_CHANGES);
        }
        EXPECT_EQ(shown.shown, 1);
        EXPECT_EQ(shown.caption, kCurrentChangesHeading);
        EXPECT_EQ(shown.owner, Window());
        EXPECT_FALSE(shown.activateShown);
        EXPECT_EQ(shown.text, expected);
        // Looking changes nothing.
        RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
        EXPECT_EQ(settings.ReadDword(L"TargetActive", 7), active ? 1 : 0);
        EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), active ? L"&Deactivate" : L"&Activate");
        dialog_.reset();
    }
}

// The test file system with each call that changes something slowed, so that a small machine takes seconds to run.
class SlowFileSystem : public test::ForwardingFileSystem {
  public:
    explicit SlowFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}
    DWORD Move(const std::wstring& from, const std::wstring& to) override { return Slow(inner_.Move(from, to)); }
    DWORD RemoveTree(const std::wstring& p) override { return Slow(inner_.RemoveTree(p)); }
    DWORD CreateDirectoryLink(const std::wstring& l, const std::wstring& t) override {
        return Slow(inner_.CreateDirectoryLink(l, t));
    }
    DWORD MoveInChain(const FolderChain& c, const std::wstring& name, const std::wstring& newName) override {
        return Slow(inner_.MoveInChain(c, name, newName));
    }
    DWORD CreateDirectoryLinkInChain(const FolderChain& c, const std::wstring& name, const std::wstring& t) override {
        return Slow(inner_.CreateDirectoryLinkInChain(c, name, t));
    }
    DWORD CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) override {
        return Slow(inner_.CopyFile(from, to, overwrite));
    }
    DWORD CopyFiles(const std::wstring& fromFolder, const FolderChain& toFolder, const std::vector<std::wstring>& names,
                    bool overwrite, const CopyProgress& progress) override {
        return Slow(inner_.CopyFiles(fromFolder, toFolder, names, overwrite, progress));
    }
    DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) override {
        return Slow(inner_.WriteNewFile(path, bytes));
    }

  private:
    static DWORD Slow(DWORD result) {
        Sleep(30);
        return result;
    }
};

// What a run leaves on the machine, the safety copies aside: every simulator's files and links, its registry
// locations and Corvane's records.
std::vector<std::string> MachineState(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                                      const std::wstring& scratch, const std::wstring& backups) {
    std::vector<std::string> state;
    std::map<std::wstring, std::string> files;
    test::SnapshotFiles(scratch, &files);
    for (const auto& simulator : catalogue) {
        for (FolderKind kind : simulator->FolderKinds) {
            if (kind == FolderKind::Root || kind == FolderKind::Executable) continue;
            const std::wstring folder = simulator->GetFolder(kind);
            if (folder.empty()) continue;
            test::SnapshotFiles(ParentPath(folder), &files);
            for (const std::wstring& place : {folder, BackupPathFor(folder)}) {
                std::wstring target;
                if (IsSymbolicLink(place)) target = LinkTargetOrEmpty(place);
                state.push_back(test::Utf8(place + L" -> " + target));
            }
        }
    }
    for (const auto& [path, bytes] : files) {
        if (path.rfind(backups, 0) == 0) continue;
        state.push_back(test::Utf8(path) + " = " + std::to_string(std::hash<std::string>()(bytes)));
    }
    for (const wchar_t* key : {L"Software\\Tarnwick", L"Software\\Microsoft\\Microsoft Games",
                               L"Software\\LockheedMartin", L"Software\\Lockheed Martin"}) {
        for (const bool view32 : {false, true})
            state.push_back(test::DumpRegistryTree(HKEY_LOCAL_MACHINE, key, view32));
    }
    return state;
}

// Regression: a run went on the window's own thread, which answered nothing until it ended, and closing the window
// then cut the run in half.
TEST_F(MainDialogTest, ARunGoesOnWhileTheWindowAnswersShowsItsProgressAndWillNotClose) {
    ScratchSimulatorFolders folders(catalogue_);
    test::TestFileSystem fileSystem;
    SlowFileSystem slow(fileSystem);
    InstalledFileSystem installed(&slow);
    for (const auto& [index, version] :
         {std::pair{0, L"10.0.61637.0"}, {3, L"3.4.22.19868"}, {4, L"4.5.14.34698"}, {5, L"5.0.24.34874"}}) {
        const std::wstring folder = Install(index, version);
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(),
                              JoinPath(folder, Sim(index).ExecutableName).c_str(), FALSE));
        for (FolderKind kind : {FolderKind::RoamingAppData, FolderKind::LocalAppData, FolderKind::ProgramData}) {
            const std::wstring data = Sim(index).GetFolder(kind);
            if (!data.empty()) test::WriteBytes(JoinPath(data, L"settings.cfg"), "[Main]\r\n");
        }
    }
    const std::wstring backups = folder_ / L"backups";
    RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
    settings.WriteString(L"BackupRoot", backups);
    SetTarget(false, L"Prepar3D v4");
    Open();
    ASSERT_EQ(ComboSelection(), L"Prepar3D v4");
    const HWND window = Window();
    const HWND bar = GetDlgItem(window, IDC_RUN_PROGRESS);

    MessageBoxHook boxes;
    boxes.AnswerDialog(kPreviewHeading, IDOK);
    SendMessageW(Button(), BM_CLICK, 0, 0);
    ASSERT_TRUE(dialog_->RunGoing());
    EXPECT_FALSE(IsWindowEnabled(Button()));
    EXPECT_FALSE(IsWindowEnabled(Combo()));
    EXPECT_FALSE(IsWindowEnabled(List()));

    // Another thread, as Windows and the user would: asks the window, reads the bar, and tries to close it once
    // the run is seen under way.
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::set<LRESULT> positions;
    ULONGLONG slowest = 0;
    int unanswered = 0;
    int closesTried = 0;
    DWORD_PTR endSessionAllowed = 7;
    std::wstring stepSeen;
    std::thread prober([&] {
        while (!stop) {
            const ULONGLONG asked = GetTickCount64();
            DWORD_PTR position = 0;
            const bool answered = SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 1000, &position) != 0 &&
                                  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, nullptr) != 0;
            slowest = std::max(slowest, GetTickCount64() - asked);
            if (!answered) ++unanswered;
            if (!stop && IsWindowVisible(bar)) {
                positions.insert(static_cast<LRESULT>(position));
                if (position > 0 && closesTried == 0) {
                    wchar_t step[256] = {};
                    GetWindowTextW(GetDlgItem(window, IDC_RUN_STEP), step, 256);
                    stepSeen = step;
                    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
                    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDM_FILE_EXIT, 0), 0);
                    closesTried = 2;
                    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 1000, &endSessionAllowed);
                }
            }
            Sleep(20);
        }
        stopped = true;
    });
    const bool ended = WaitForRun();
    stop = true;
    // Its last question may be on its way: this thread answers until it has stopped asking.
    while (!stopped) {
        test::PumpMessages();
        Sleep(5);
    }
    prober.join();
    ASSERT_TRUE(ended);

    EXPECT_EQ(unanswered, 0);
    EXPECT_LE(slowest, 1000u);
    EXPECT_GE(positions.size(), 2u) << "the bar moved through too few positions";
    ASSERT_EQ(closesTried, 2) << "the run was never seen under way";
    EXPECT_NE(stepSeen.find(L": "), std::wstring::npos) << test::Utf8(stepSeen);
    EXPECT_EQ(endSessionAllowed, 0u) << "Windows could end the session during the run";
    EXPECT_NE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), 0) << "the session may end once the run has";
    const std::wstring refused =
        L"Corvane is changing your simulators and cannot close until it has finished.\n\nClosing it now would leave "
        L"them half changed. Wait for the result.";
    std::vector<std::wstring> texts;
    for (const MessageBoxHook::Box& box : boxes.Boxes()) {
        texts.push_back(box.text);
        EXPECT_EQ(box.owner, window);
    }
    EXPECT_EQ(texts, (std::vector<std::wstring>{refused, refused, L"Prepar3D v4 is now the target."}));
    int exitCode = 0;
    EXPECT_FALSE(test::TakeQuitMessage(exitCode)) << "the window was closed";
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, IDC_LIST_HINT)));
    EXPECT_TRUE(IsWindowEnabled(Button()));
    EXPECT_EQ(ControlText(window, IDC_ACTIVATE_BUTTON), L"&Deactivate");
    const std::vector<std::string> attempted = MachineState(catalogue_, folder_.Path(), backups);

    // The same run again, from the same machine, with nobody trying anything meanwhile.
    Press();
    ASSERT_EQ(settings.ReadDword(L"TargetActive", 7), 0);
    Press();
    ASSERT_EQ(settings.ReadDword(L"TargetActive", 7), 1);
    EXPECT_EQ(MachineState(catalogue_, folder_.Path(), backups), attempted);
    Press();
    EXPECT_EQ(settings.ReadDword(L"TargetActive", 7), 0);
}

// A drop of files on the window, as Explorer makes one: the memory the window takes and frees.
HGLOBAL DroppedFiles(const std::vector<std::wstring>& files) {
    size_t characters = 1;
    for (const std::wstring& file : files) characters += file.size() + 1;
    const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* at = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES));
    for (const std::wstring& file : files) {
        std::copy(file.begin(), file.end(), at);
        at += file.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

TEST_F(MainDialogTest, AnInstallerDroppedOnTheWindowGoesIntoTheTargetAndEverySimulatorComesBack) {
    ScratchSimulatorFolders folders(catalogue_);
    test::TestFileSystem fileSystem;
    InstalledFileSystem installed(&fileSystem);
    const std::wstring v4 = folder_ / L"Prepar3D v4";
    const std::wstring settingsFile = InstallRunnableV4();
    RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane", false);
    SetTarget(false, L"Prepar3D v4");
    // An installer that adds nothing and ends at once.
    const std::wstring installer = folder_ / L"addon setup.exe";
    ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"done_at_once.exe").c_str(), installer.c_str(), FALSE));
    const std::wstring notes = folder_ / L"readme.txt";
    test::WriteBytes(notes, "notes");

    struct Row {
        const char* name;
        std::vector<std::wstring> files;
        std::vector<std::wstring> boxes;  // caption | text, or caption alone
        std::vector<std::wstring> dialogs;
        int exitCode;
    };
    const Row rows[] = {
        {"two files", {installer, notes}, {L"Install an add-on | Drop one installer at a time."}, {}, 1},
        {"not an installer", {notes}, {L"Install an add-on"}, {}, 1},
        {"an installer",
         {installer},
         {L"Install an add-on | Has the installer finished?"},
         {kPreviewHeading, L"What the installer added"},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        ASSERT_EQ(ComboSelection(), L"Prepar3D v4");
        MessageBoxHook boxes(IDYES);
        boxes.AnswerDialog(kPreviewHeading, IDOK);
        boxes.AnswerDialog(L"What the installer added", IDCANCEL);
        SendMessageW(Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(DroppedFiles(row.files)), 0);
        ASSERT_TRUE(WaitForRun());
        ASSERT_EQ(boxes.Boxes().size(), row.boxes.size());
        for (size_t i = 0; i < row.boxes.size(); ++i) {
            const std::wstring seen = boxes.Boxes()[i].caption + L" | " + boxes.Boxes()[i].text;
            EXPECT_EQ(seen.substr(0, row.boxes[i].size()), row.boxes[i]);
            EXPECT_EQ(boxes.Boxes()[i].owner, Window());
        }
        std::vector<std::wstring> dialogs;
        for (const MessageBoxHook::Box& dialog : boxes.Dialogs()) dialogs.push_back(dialog.caption);
        EXPECT_EQ(dialogs, row.dialogs);
        EXPECT_EQ(dialog_->AddOnExitCode(), row.exitCode);
        // Every simulator is back as it was, and nothing says an installation is under way.
        EXPECT_EQ(settings.ReadDword(L"TargetActive", 7), 0);
        EXPECT_EQ(settings.ReadString(L"AddOnInstallUnderway", L"-"), L"-");
        EXPECT_EQ(ControlText(Window(), IDC_ACTIVATE_BUTTON), L"&Activate");
        EXPECT_EQ(test::ReadBytes(settingsFile), "[SCENERY]\r\n");
        EXPECT_EQ(fileSystem.LinkCount(), 0u);
        dialog_.reset();
    }
}

}  // namespace
}  // namespace corvane
