#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "resources/resource_ids.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_box_hook.h"
#include "tests/support/scratch.h"
#include "tests/ui/window_driver.h"
#include "ui/simulator_dialog.h"

namespace corvane {
namespace {

using test::ControlText;
using test::LogCapture;
using test::MessageBoxHook;
using test::ModalScript;
using test::ReadRegistryString;
using test::Utf8;

constexpr wchar_t kNotRecognised[] = L"This folder is not recognized as Prepar3D v4 location.";

// Whether the expected entries occur in the log in this order (other lines may lie between them).
::testing::AssertionResult LogHasInOrder(const LogCapture& log, const std::vector<std::string>& expected) {
    const std::vector<std::string> entries = log.Entries();
    size_t next = 0;
    for (const std::string& entry : entries) {
        if (next < expected.size() && entry == expected[next]) ++next;
    }
    if (next == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& entry : entries) all += "\n  " + entry;
    return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:" << all;
}

// A clean machine with the six simulators, Prepar3D v4 the one the dialog edits, and folders to offer it.
class SimulatorDialogTest : public ::testing::Test {
  protected:
    SimulatorDialogTest() : catalogue_(BuildCatalogue()), sim_(catalogue_[4].get()) {}

    void SetUp() override { ASSERT_EQ(sim_->GetTitle(), L"Prepar3D v4"); }

    // A folder that holds Prepar3D v4's identifying file and, when asked, a version file.
    std::wstring MakeInstallFolder(const std::wstring& name, bool withVersion) {
        const std::wstring path = folder_ / name;
        test::WriteBytes(JoinPath(path, sim_->IdentifyingFile), "identifying file\r\n");
        if (withVersion) {
            EXPECT_TRUE(
                CopyFileW(test::RunningProgramPath().c_str(), JoinPath(path, sim_->VersionFile).c_str(), FALSE));
        }
        return path;
    }

    std::wstring Stored(const wchar_t* name) const {
        return ReadRegistryString(HKEY_LOCAL_MACHINE, sim_->GetStoreKeyPath(), false, name);
    }
    // The simulator's own registry location; empty when there is none.
    std::wstring OwnLocation() const {
        const std::wstring value =
            ReadRegistryString(HKEY_LOCAL_MACHINE, sim_->RegistryKeyPath, sim_->Is32Bit(), L"SetupPath");
        return value == L"<no key>" || value == L"<no value>" ? L"" : value;
    }

    // Opens the dialog on the simulator, runs the script in it and gives the code it ended with.
    INT_PTR Run(const std::function<void(HWND)>& script, SimulatorDialog::FolderPicker picker = nullptr) {
        SimulatorDialog dialog(sim_);
        if (picker) dialog.SetFolderPicker(std::move(picker));
        ModalScript driver(script);
        dialog.Open(nullptr, IDD_SIMULATOR, true);
        EXPECT_EQ(driver.Runs(), 1);
        return dialog.EndCode();
    }

    test::ScratchSimulatorKeys keys_;
    test::ScratchFolder folder_;
    std::vector<std::shared_ptr<GenericSimulator>> catalogue_;
    GenericSimulator* sim_;
};

TEST_F(SimulatorDialogTest, OpensInTheAddingOrTheEditingLook) {
    struct Row {
        const char* name;
        bool installed;
        std::wstring field;
        std::wstring applyText;
        bool removeVisible;
        std::string logLine;
        const wchar_t* screenshot;
    };
    const Row rows[] = {
        {"not installed", false, L"", L"A&dd", false, "DEBUG Adding Prepar3D v4 install location", L"simulator-add"},
        {"installed", true, L"D:\\Sims\\Prepar3D v4", L"A&pply", true, "DEBUG Editing Prepar3D v4 install location",
         L"simulator-edit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.installed) {
            sim_->StoreInstallation(row.field, L"4.5.14.34698");
        } else {
            sim_->RemoveInstallation();
        }
        LogCapture log(L"DEBUG");
        const INT_PTR code = Run([&](HWND dialog) {
            EXPECT_EQ(test::WindowTextOf(dialog), L"Configure simulator");
            EXPECT_EQ(ControlText(dialog, IDC_SIM_LABEL), L"Set Prepar3D v4 &location");
            EXPECT_EQ(ControlText(dialog, IDC_SIM_LOCATION), row.field);
            EXPECT_EQ(ControlText(dialog, IDC_SIM_APPLY), row.applyText);
            EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, IDC_SIM_REMOVE)) != FALSE, row.removeVisible);
            EXPECT_EQ(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_MINIMIZEBOX, 0);
            EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_SIM_LOCATION));
            test::SaveScreenshot(dialog, row.screenshot);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(code, IDCANCEL);
        EXPECT_TRUE(LogHasInOrder(log, {row.logLine}));
    }
}

TEST_F(SimulatorDialogTest, ApplyStoresOnlyAFolderThatHoldsTheSimulatorAndItsVersion) {
    const std::wstring good = MakeInstallFolder(L"Prepar3D v4", true);
    const std::wstring noVersion = MakeInstallFolder(L"no version", false);
    test::WriteBytes(folder_ / L"other\\Prepar3D.exe", "not the identifying file");
    struct Row {
        const char* name;
        std::wstring typed;
        std::vector<std::pair<std::wstring, std::wstring>> boxes;  // caption, text
        std::vector<std::string> log;
        bool stored;
    };
    const Row rows[] = {
        {"empty field",
         L"",
         {{L"Invalid folder", kNotRecognised}},
         {"INFO Entered Prepar3D v4 install location ", "INFO Folder is invalid Prepar3D v4 install location"},
         false},
        {"folder of something else",
         folder_ / L"other",
         {{L"Invalid folder", kNotRecognised}},
         {"INFO Folder is invalid Prepar3D v4 install location"},
         false},
        {"no version information",
         noVersion,
         {{L"Verification error", L"Failed to read Prepar3D v4 version."}},
         {"ERROR Failed to read version information"},
         false},
        {"the simulator's folder, typed with a trailing separator",
         good + L"\\",
         {},
         {"INFO Entered Prepar3D v4 install location " + Utf8(good) + "\\",
          "INFO Adding Prepar3D v4 version 5.0.7.0 to installed simulators"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim_->RemoveInstallation();
        LogCapture log(L"DEBUG");
        MessageBoxHook boxes(IDOK);
        bool openAfterApply = false;
        const INT_PTR code = Run([&](HWND dialog) {
            SetDlgItemTextW(dialog, IDC_SIM_LOCATION, row.typed.c_str());
            SendDlgItemMessageW(dialog, IDC_SIM_APPLY, BM_CLICK, 0, 0);
            openAfterApply = IsWindowVisible(dialog) != FALSE;
            for (const auto& box : boxes.Boxes()) EXPECT_EQ(box.owner, dialog);
        });
        ASSERT_EQ(boxes.Boxes().size(), row.boxes.size());
        for (size_t i = 0; i < row.boxes.size(); ++i) {
            EXPECT_EQ(boxes.Boxes()[i].caption, row.boxes[i].first);
            EXPECT_EQ(boxes.Boxes()[i].text, row.boxes[i].second);
        }
        EXPECT_TRUE(LogHasInOrder(log, row.log));
        EXPECT_EQ(openAfterApply, !row.stored);
        EXPECT_EQ(code, row.stored ? IDC_SIM_APPLY : IDCANCEL);
        if (row.stored) {
            // Exactly as typed: the trailing separator stays.
            EXPECT_EQ(Stored(L"InstallLocation"), row.typed);
            EXPECT_EQ(Stored(L"Version"), L"5.0.7.0");
            EXPECT_EQ(OwnLocation(), row.typed);
        } else {
            EXPECT_EQ(Stored(L"InstallLocation"), L"<no value>");
            EXPECT_EQ(Stored(L"Version"), L"<no value>");
            EXPECT_EQ(OwnLocation(), L"");
        }
    }
}

TEST_F(SimulatorDialogTest, EnterInTheFieldPressesApply) {
    const std::wstring good = MakeInstallFolder(L"Prepar3D v4", true);
    const INT_PTR code = Run([&](HWND dialog) {
        SetDlgItemTextW(dialog, IDC_SIM_LOCATION, good.c_str());
        PostMessageW(GetDlgItem(dialog, IDC_SIM_LOCATION), WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(code, IDC_SIM_APPLY);
    EXPECT_EQ(Stored(L"InstallLocation"), good);
}

TEST_F(SimulatorDialogTest, RemoveClearsTheRecordAndTheSimulatorsOwnLocationEvenWhenTheValuesAreGone) {
    for (bool valuesAlreadyGone : {false, true}) {
        SCOPED_TRACE(valuesAlreadyGone ? "values already gone" : "values present");
        sim_->StoreInstallation(L"D:\\Sims\\Prepar3D v4", L"4.5.14.34698");
        ASSERT_EQ(OwnLocation(), L"D:\\Sims\\Prepar3D v4\\");
        LogCapture log(L"DEBUG");
        const INT_PTR code = Run([&](HWND dialog) {
            if (valuesAlreadyGone) {
                RegistryKey store(HKEY_LOCAL_MACHINE, sim_->GetStoreKeyPath(), false);
                store.DeleteValue(L"InstallLocation");
                store.DeleteValue(L"Version");
            }
            SendDlgItemMessageW(dialog, IDC_SIM_REMOVE, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(code, IDC_SIM_REMOVE);
        EXPECT_TRUE(LogHasInOrder(log, {"INFO Removing Prepar3D v4 from installed simulators"}));
        EXPECT_EQ(Stored(L"InstallLocation"), L"<no value>");
        EXPECT_EQ(Stored(L"Version"), L"<no value>");
        EXPECT_EQ(OwnLocation(), L"");
        EXPECT_FALSE(sim_->IsInstalled());
    }
}

TEST_F(SimulatorDialogTest, BrowseFillsTheFieldWithAVerifiedFolderAndStoresNothing) {
    const std::wstring good = MakeInstallFolder(L"Prepar3D v4", true);
    const std::wstring wrong = folder_ / L"wrong";
    test::WriteBytes(JoinPath(wrong, L"readme.txt"), "x");
    struct Row {
        const char* name;
        std::vector<std::wstring> picks;  // empty text: the user cancels the picker
        std::vector<int> answers;         // buttons pressed on the "Invalid folder" boxes
        std::wstring field;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {"picker cancelled", {L""}, {}, L"typed", {"DEBUG Selecting simulator folder", "DEBUG Selecting cancelled"}},
        {"the right folder",
         {good},
         {},
         good,
         {"DEBUG Selected " + Utf8(good), "DEBUG Folder is valid Prepar3D v4 install location"}},
        {"a wrong folder, Retry, the right one",
         {wrong, good},
         {IDRETRY},
         good,
         {"DEBUG Selected " + Utf8(wrong), "DEBUG Selected " + Utf8(good),
          "DEBUG Folder is valid Prepar3D v4 install location"}},
        {"a wrong folder, Cancel",
         {wrong},
         {IDCANCEL},
         L"typed",
         {"DEBUG Selected " + Utf8(wrong), "DEBUG Folder is invalid Prepar3D v4 install location"}},
        {"a wrong folder, Retry, picker cancelled", {wrong, L""}, {IDRETRY}, L"typed", {"DEBUG Selecting cancelled"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(L"DEBUG");
        MessageBoxHook boxes;
        boxes.QueueButtons(row.answers);
        std::vector<std::wstring> titles;
        std::vector<HWND> owners;
        size_t next = 0;
        auto picker = [&](HWND owner, std::wstring& folder, const std::wstring& title) {
            titles.push_back(title);
            owners.push_back(owner);
            const std::wstring pick = next < row.picks.size() ? row.picks[next++] : L"";
            if (pick.empty()) return false;
            folder = pick;
            return true;
        };
        std::wstring field;
        HWND dialogWindow = nullptr;
        Run(
            [&](HWND dialog) {
                dialogWindow = dialog;
                SetDlgItemTextW(dialog, IDC_SIM_LOCATION, L"typed");
                SendDlgItemMessageW(dialog, IDC_SIM_BROWSE, BM_CLICK, 0, 0);
                field = ControlText(dialog, IDC_SIM_LOCATION);
            },
            picker);
        EXPECT_EQ(field, row.field);
        EXPECT_EQ(titles.size(), row.picks.size());
        for (size_t i = 0; i < titles.size(); ++i) {
            EXPECT_EQ(titles[i], L"Select Prepar3D v4 folder");
            EXPECT_EQ(owners[i], dialogWindow);
        }
        ASSERT_EQ(boxes.Boxes().size(), row.answers.size());
        for (const auto& box : boxes.Boxes()) {
            EXPECT_EQ(box.caption, L"Invalid folder");
            EXPECT_EQ(box.text, kNotRecognised);
        }
        EXPECT_TRUE(LogHasInOrder(log, row.log));
        EXPECT_EQ(Stored(L"InstallLocation"), L"<no value>");
    }
}

TEST_F(SimulatorDialogTest, EscapeAndTheCloseBoxStoreNothing) {
    const std::wstring good = MakeInstallFolder(L"Prepar3D v4", true);
    struct Row {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    const Row rows[] = {{"Escape", WM_KEYDOWN, VK_ESCAPE}, {"close box", WM_SYSCOMMAND, SC_CLOSE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const INT_PTR code = Run([&](HWND dialog) {
            SetDlgItemTextW(dialog, IDC_SIM_LOCATION, good.c_str());
            PostMessageW(row.message == WM_KEYDOWN ? GetFocus() : dialog, row.message, row.wParam, 0);
        });
        EXPECT_EQ(code, IDCANCEL);
        EXPECT_EQ(Stored(L"InstallLocation"), L"<no value>");
        EXPECT_EQ(OwnLocation(), L"");
    }
}

TEST_F(SimulatorDialogTest, WithoutASimulatorTheDialogSaysSoAndItsButtonsDoNothing) {
    LogCapture log(L"DEBUG");
    MessageBoxHook boxes;
    SimulatorDialog dialog(nullptr);
    int pickerCalls = 0;
    dialog.SetFolderPicker([&](HWND, std::wstring&, const std::wstring&) { return ++pickerCalls, false; });
    bool openAfterButtons = false;
    ModalScript script([&](HWND window) {
        EXPECT_EQ(ControlText(window, IDC_SIM_LABEL), L"");
        EXPECT_EQ(ControlText(window, IDC_SIM_LOCATION), L"");
        for (int button : {IDC_SIM_BROWSE, IDC_SIM_APPLY, IDC_SIM_REMOVE}) {
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        }
        openAfterButtons = IsWindowVisible(window) != FALSE;
    });
    dialog.Open(nullptr, IDD_SIMULATOR, true);
    EXPECT_TRUE(openAfterButtons);
    EXPECT_EQ(pickerCalls, 0);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(LogHasInOrder(log, {"ERROR Received invalid Simulator object"}));
}

TEST_F(SimulatorDialogTest, ThePlatformPickerGivesThePickedFolderOrNothingWhenCancelled) {
    const std::wstring good = MakeInstallFolder(L"Prepar3D v4", true);
    struct Row {
        const char* name;
        bool pick;
        bool result;
        std::wstring folder;
    };
    const Row rows[] = {{"cancelled", false, false, L"untouched"}, {"picked", true, true, good}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The title is not checked here: some platforms' pickers show a caption of their own in folder mode.
        ModalScript script([&](HWND picker) {
            if (!row.pick) {
                PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            // Types the folder into the picker's name field and presses its default button.
            HWND field = FindWindowExW(picker, nullptr, L"Edit", nullptr);
            if (field == nullptr)
                field =
                    FindWindowExW(FindWindowExW(picker, nullptr, L"ComboBoxEx32", nullptr), nullptr, nullptr, nullptr);
            ASSERT_NE(field, nullptr);
            SetWindowTextW(field, good.c_str());
            PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        std::wstring folder = L"untouched";
        EXPECT_EQ(SimulatorDialog::PickFolder(nullptr, folder, L"Select Prepar3D v4 folder"), row.result);
        EXPECT_EQ(script.Runs(), 1);
        EXPECT_TRUE(EqualsIgnoringAsciiCase(folder, row.folder)) << Utf8(folder);
    }
}

}  // namespace
}  // namespace corvane
