#include "activation/activation_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "base/known_folder.h"
#include "base/text.h"
#include "simulators/generic_simulator.h"
#include "simulators/made_record.h"
#include "simulators/run_context.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::LogCapture;
using test::ScratchFolder;
using test::ScratchRegistryKey;

// A simulator that only records which of the activation operations reach it, in a journal shared by all.
class RecordingSimulator : public GenericSimulator {
  public:
    // The journal is kept by reference, so whoever owns it must outlive the simulator.
    RecordingSimulator(const std::wstring& title, std::vector<std::string>& journal)
        : GenericSimulator(Facts(title)), journal_(journal) {}

    bool IsInUse(InUse* what) override {
        Note("IsInUse");
        *what = holder;
        return inUse;
    }
    bool Backup(RunContext& run) override {
        Note("Backup " + test::Utf8(run.BackupFolder()));
        return true;
    }
    bool Disable(RunContext& run) override {
        Note("Disable for " + test::Utf8(run.Target()->GetTitle()));
        return true;
    }
    bool Restore(RunContext&) override {
        Note("Restore");
        return true;
    }
    bool Activate(RunContext&) override {
        Note("Activate");
        return true;
    }
    bool Deactivate(RunContext&) override {
        Note("Deactivate");
        return true;
    }

    bool inUse = false;
    // What IsInUse says is in use.
    InUse holder;
    // Asked at each operation, its answer noted beside it: what the settings say while the run goes on.
    std::function<std::string()> probe;

  private:
    // Static because it runs while the base class is being constructed, before this class's own
    // members exist.
    static SimulatorFacts Facts(const std::wstring& title) {
        SimulatorFacts facts;
        facts.Code = L"REC";
        facts.TypeId = 5;
        facts.Bitness = 64;
        facts.CanBeTarget = true;
        facts.Title = title;
        // Differs for each title, so the simulators do not share stored values. The path lies
        // below the one the fixture hands to its ScratchRegistryKey.
        facts.RegistryKeyPath = L"Software\\Tarnwick\\CorvaneTests\\" + title;
        facts.ExecutableName = L"recorder.exe";
        return facts;
    }
    // Builds "Sim A: Restore", or with a probe "Sim A: Restore [answer]". The probe is called
    // here, inside the operation, so its answer shows the settings in the middle of the run and
    // not those left at its end.
    void Note(const std::string& what) {
        journal_.push_back(test::Utf8(Title) + ": " + what + (probe ? " [" + probe() + "]" : std::string()));
    }

    std::vector<std::string>& journal_;
};

class RecordingReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) override {
        messages.push_back(test::Utf8(caption) + " | " + test::Utf8(text) + " | " + std::to_string(icon));
    }
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override {
        messages.push_back(test::Utf8(caption) + " | " + test::Utf8(text) + " | question");
        return false;
    }
    void UpdateTargetControls(const std::wstring& title, bool active) override {
        updates.push_back(test::Utf8(title) + (active ? " active" : " inactive"));
    }
    std::vector<std::string> messages;
    std::vector<std::string> updates;
};

// GoogleTest builds a new fixture for each test, so journal, reporter and active flag start empty
// there, while the rows inside one test share them. Simulators are addressed by index: 0 is Sim A,
// 1 is Sim B, 2 is Sim C, which is also the catalogue order.
class ActivationControllerTest : public ::testing::Test {
  protected:
    ActivationControllerTest()
        : settingsScratch_(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick"),
          settings_(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane") {
        // Both lists hold the same objects. simulators_ keeps the recording type so that tests can
        // set inUse and probe; catalogue_ has the base type that the controller takes.
        for (const wchar_t* title : {L"Sim A", L"Sim B", L"Sim C"}) {
            auto simulator = std::make_shared<RecordingSimulator>(title, journal_);
            simulators_.push_back(simulator);
            catalogue_.push_back(simulator);
        }
        // Without this the copies would go to the data folder under ProgramData, as the test of
        // unusable backup roots shows.
        settings_.WriteString(L"BackupRoot", backupRoot_.Path());
        // Sim B is the target of most runs, and only an installed simulator can be one.
        Install(1);
    }

    // Index 1 is stored as installed in C:\Sims\1. Nothing here creates that folder; the
    // simulators' operations are overridden and never look into it.
    void Install(int index) {
        simulators_[index]->StoreInstallation(L"C:\\Sims\\" + std::to_wstring(index), L"1.0.0.0");
    }

    // Clears the journal first, so it holds this run alone. A new controller for each call means
    // that successive runs are linked just by the settings, the simulators, active_ and the
    // reporter, as successive program starts are linked by what was stored.
    bool Run(const std::wstring& title, bool activate) {
        journal_.clear();
        ActivationController controller(catalogue_, settings_, active_, reporter_);
        return controller.ChangeTargetState(title, activate);
    }

    // Declared before settings_, so it is constructed before that key is opened and destroyed
    // after it is closed.
    ScratchRegistryKey settingsScratch_;
    RegistryKey settings_;
    ScratchFolder backupRoot_;
    // Must stay above simulators_: they refer to it, and members are destroyed in reverse order.
    std::vector<std::string> journal_;
    std::vector<std::shared_ptr<RecordingSimulator>> simulators_;
    std::vector<std::shared_ptr<GenericSimulator>> catalogue_;
    // Handed to the controller, which changes it in place; tests set it beforehand and read it
    // after the run.
    bool active_ = false;
    RecordingReporter reporter_;
};

// Sim C is left uninstalled on purpose: it is still asked whether it is in use and still disabled,
// but gets no safety copy.
TEST_F(ActivationControllerTest, ActivationChecksCopiesActivatesThenDisablesInCatalogueOrder) {
    Install(0);
    Install(1);
    LogCapture capture(L"INFO");
    ASSERT_TRUE(Run(L"Sim B", true));
    const std::string backup = test::Utf8(backupRoot_ / L"backup");
    EXPECT_EQ(journal_, (std::vector<std::string>{
                            // The target's own folders are not moved, so it is not asked.
                            "Sim A: IsInUse",
                            "Sim C: IsInUse",
                            // Safety copies of the installed simulators only.
                            "Sim A: Backup " + backup,
                            "Sim B: Backup " + backup,
                            "Sim B: Activate",
                            // Every other simulator, installed or not.
                            "Sim A: Disable for Sim B",
                            "Sim C: Disable for Sim B",
                        }));
    EXPECT_TRUE(active_);
    // The fallback of -1 tells a value that was never written from a stored 0 or 1.
    EXPECT_EQ(settings_.ReadDword(L"TargetActive", -1), 1);
    EXPECT_EQ(settings_.ReadString(L"TargetTitle", L""), L"Sim B");
    EXPECT_EQ(reporter_.updates, (std::vector<std::string>{"Sim B active"}));
    EXPECT_TRUE(reporter_.messages.empty());
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Activating Sim B", "Finished activating Sim B"}));
}

// Unlike activation, the target is asked too whether it is in use. Restore and Deactivate of one
// simulator both run before the next one's turn, and Sim A and Sim C take part although they are
// not installed.
TEST_F(ActivationControllerTest, DeactivationRestoresAndDeactivatesEachSimulatorInTurn) {
    active_ = true;
    LogCapture capture(L"INFO");
    ASSERT_TRUE(Run(L"Sim B", false));
    EXPECT_EQ(journal_, (std::vector<std::string>{
                            "Sim A: IsInUse",
                            "Sim B: IsInUse",
                            "Sim C: IsInUse",
                            "Sim A: Restore",
                            "Sim A: Deactivate",
                            "Sim B: Restore",
                            "Sim B: Deactivate",
                            "Sim C: Restore",
                            "Sim C: Deactivate",
                        }));
    EXPECT_FALSE(active_);
    EXPECT_EQ(settings_.ReadDword(L"TargetActive", -1), 0);
    // No earlier step of this test stores a title, so Sim B can come only from the run itself; the
    // fallback "x" would show that it was not written.
    EXPECT_EQ(settings_.ReadString(L"TargetTitle", L"x"), L"Sim B");
    EXPECT_EQ(reporter_.updates, (std::vector<std::string>{"Sim B inactive"}));
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Deactivating Sim B", "Finished deactivating Sim B"}));
}

// Sim B and Sim C are both in use, yet the journal must end at Sim B and the single message must
// name it: the check stops at the first hit and does not collect them all.
TEST_F(ActivationControllerTest, FirstSimulatorInUseStopsTheRunBeforeAnythingChanges) {
    struct Row {
        const char* what;
        bool activate;
        std::vector<std::string> journal;
    };
    const Row rows[] = {
        {"activation", true, {"Sim A: IsInUse", "Sim B: IsInUse"}},
        {"deactivation", false, {"Sim A: IsInUse", "Sim B: IsInUse"}},
    };
    simulators_[1]->inUse = true;
    simulators_[2]->inUse = true;
    // An activation for a target that is not installed is refused before any simulator is asked,
    // which would leave the journal empty instead of ending at Sim B.
    Install(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Run empties the journal but not the reporter, so the first row's message would otherwise
        // be counted in the second.
        reporter_.messages.clear();
        LogCapture capture(L"INFO");
        EXPECT_FALSE(Run(L"Sim C", row.activate));
        EXPECT_EQ(journal_, row.journal);
        EXPECT_EQ(reporter_.messages,
                  (std::vector<std::string>{"Files in use | Sim B files are in use.\nClose all open files and running "
                                            "programs and try again. | " +
                                            std::to_string(MB_ICONERROR)}));
        // Entries carry the level in front, Texts do not. Only the last one is compared, since
        // informational lines may come before it.
        EXPECT_EQ(capture.Entries().back(), "ERROR Sim B is in use");
        EXPECT_EQ(settings_.ReadDword(L"TargetActive", -1), -1);
        EXPECT_TRUE(reporter_.updates.empty());
    }
}

// The box names what the check found in use, so the user knows what to close: the running program, or the folder.
TEST_F(ActivationControllerTest, TheInUseMessageNamesTheProgramOrTheFolderTheCheckFound) {
    struct Row {
        const char* what;
        InUse holder;
        std::string text;
    };
    const Row rows[] = {
        {"running",
         {L"C:\\Sims\\B\\sim.exe", L"", {}},
         "Sim B is running (C:\\Sims\\B\\sim.exe).\nClose it and try again."},
        {"folder",
         {L"", L"C:\\ProgramData\\Sim B", {}},
         "Sim B cannot be changed while this folder is in use:\nC:\\ProgramData\\Sim B\n\nClose the programs and "
         "Explorer windows that use files in it and try again."},
        {"folder and its holders",
         {L"", L"C:\\ProgramData\\Sim B", {L"Editor (process 12)", L"Explorer (process 7)"}},
         "Sim B cannot be changed while this folder is in use:\nC:\\ProgramData\\Sim B\n\nIt is held open by Editor "
         "(process 12), Explorer (process 7).\nClose them and try again."},
        {"nothing named", {}, "Sim B files are in use.\nClose all open files and running programs and try again."},
    };
    simulators_[1]->inUse = true;
    Install(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        simulators_[1]->holder = row.holder;
        reporter_.messages.clear();
        EXPECT_FALSE(Run(L"Sim C", true));
        EXPECT_EQ(reporter_.messages,
                  (std::vector<std::string>{"Files in use | " + row.text + " | " + std::to_string(MB_ICONERROR)}));
    }
}

// Regression: a title that names no simulator must not leave the others without a target; (the second row): a target
// without an install folder had its fsx.exe written relative to the working folder, and every other simulator was
// disabled in its favour.
TEST_F(ActivationControllerTest, ATargetThatIsNoInstalledSimulatorChangesNothing) {
    struct Row {
        const wchar_t* title;
        std::string error;
    };
    // The first title is in no catalogue entry; the second is in the catalogue, but the fixture
    // has installed Sim B alone. Each has its own error text.
    const Row rows[] = {
        {L"Prepar3D v9", "ERROR Cannot activate: no simulator is named Prepar3D v9"},
        {L"Sim C", "ERROR Cannot activate: Sim C is not installed or cannot be a target"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.title));
        LogCapture capture(L"INFO");
        EXPECT_FALSE(Run(row.title, true));
        // An empty journal proves that the target is checked before the first IsInUse.
        EXPECT_TRUE(journal_.empty());
        EXPECT_EQ(capture.Entries().back(), row.error);
        EXPECT_EQ(settings_.ReadDword(L"TargetActive", -1), -1);
        EXPECT_FALSE(test::FileExists(backupRoot_ / L"backup"));
    }
}

TEST_F(ActivationControllerTest, FailedRotationOfTheSafetyCopiesStopsWithBackupError) {
    Install(0);
    // A generation held open by another program cannot be moved aside.
    test::WriteBytes(backupRoot_ / L"backup", "not a folder");
    // Shared for reading only. Without FILE_SHARE_DELETE Windows refuses to rename or delete the
    // file while this handle is open, so the rotation fails. A plain file serves because
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE lock = CreateFileW((backupRoot_ / L"backup").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const bool result = Run(L"Sim B", true);
    // Closed before the checks, so that none of them can leave the test with the file still
    // locked.
    CloseHandle(lock);
    EXPECT_FALSE(result);
    // The rotation comes after the in-use checks and before the first Backup, so its failure stops
    // the run while no simulator has been changed.
    EXPECT_EQ(journal_, (std::vector<std::string>{"Sim A: IsInUse", "Sim C: IsInUse"}));
    EXPECT_EQ(reporter_.messages, (std::vector<std::string>{"Backup error | Cannot activate: failed to create "
                                                            "backups. | " +
                                                            std::to_string(MB_ICONERROR)}));
    EXPECT_EQ(settings_.ReadDword(L"TargetActive", -1), -1);
}

// Regression: an empty or relative BackupRoot put the safety copies, and the deletion of the oldest, in the
// working folder.
TEST_F(ActivationControllerTest, BackupRootThatIsNoFullPathMeansTheDataFolder) {
    Install(0);
    const std::wstring dataFolder = JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick\\Corvane");
    struct Row {
        const wchar_t* root;
        bool warned;
    };
    // An empty root falls back silently, as if none were set. The other three are ignored with a
    // warning: two are relative, and the last is just two backslashes, which begins like a network
    // path but names no server or share.
    const Row rows[] = {{L"", false}, {L"backups", true}, {L"..\\elsewhere", true}, {L"\\\\", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.root));
        settings_.WriteString(L"BackupRoot", row.root);
        LogCapture capture(L"WARN");
        ASSERT_TRUE(Run(L"Sim B", true));
        // Entries 0 and 1 are the in-use checks of Sim A and Sim C, so the first copy is entry 2.
        // It exists because Sim A was installed above.
        EXPECT_EQ(journal_[2], "Sim A: Backup " + test::Utf8(JoinPath(dataFolder, L"backup")));
        EXPECT_EQ(capture.HasText("BackupRoot is not a full path and is ignored: " + test::Utf8(row.root)), row.warned);
        // The fallback is the machine's real ProgramData folder and not a scratch one, so each row
        // removes what its run left there, together with the parent of dataFolder. The next row
        // then starts without earlier generations.
        Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
    }
}

TEST_F(ActivationControllerTest, BackupLimitDecidesHowManySafetyCopiesStay) {
    struct Row {
        const char* what;
        int limit;  // -1: not set
        // Generation folder -> the generation whose marker it holds afterwards ("" for none there).
        std::vector<std::pair<std::wstring, std::string>> after;
    };
    // Each row starts with markers 0 to 9 in backup and backup1 to backup9. With the default of
    // ten, every generation moves up by one, so backup9 ends with 8, and the old 9 is deleted
    // instead of becoming backup10. With a limit of 1, marker 0 is deleted and the numbered
    // folders, being beyond the limit, are left as they were. With 0, even backup stays in place.
    const Row rows[] = {
        {"default keeps ten", -1, {{L"backup", ""}, {L"backup1", "0"}, {L"backup9", "8"}, {L"backup10", ""}}},
        {"one deletes the previous copy only", 1, {{L"backup", ""}, {L"backup1", "1"}, {L"backup9", "9"}}},
        {"zero moves nothing", 0, {{L"backup", "0"}, {L"backup1", "1"}, {L"backup9", "9"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder root(backupRoot_ / L"rotation");
        settings_.WriteString(L"BackupRoot", root.Path());
        if (row.limit >= 0) {
            settings_.WriteDword(L"BackupLimit", row.limit);
        } else {
            // Removes the value instead of writing a default, so the row tests what the controller
            // assumes when nothing is set, whatever row ran before.
            settings_.DeleteValue(L"BackupLimit");
        }
        test::WriteBytes(root / L"backup\\marker", "0");
        // Starts at 1 because the newest generation is plain "backup", without a number.
        for (int n = 1; n <= 9; ++n) test::WriteBytes(root / FormatString(L"backup%i\\marker", n), std::to_string(n));
        ASSERT_TRUE(Run(L"Sim B", true));
        for (const auto& [name, generation] : row.after) {
            EXPECT_EQ(test::ReadBytes(root / (name + L"\\marker")), generation) << test::Utf8(name);
        }
    }
}

// What the settings say of the run under way, and which simulators' records of what activation made exist.
std::string RunMark(const RegistryKey& settings, const std::vector<std::shared_ptr<GenericSimulator>>& catalogue) {
    // "-" stands for a value that is not there. Before any run the mark reads "- of -, records:";
    // during an activation with all records begun it reads "activation of Sim B, records: Sim A
    // Sim B Sim C".
    std::string mark = test::Utf8(settings.ReadString(L"RunUnderway", L"-")) + " of " +
                       test::Utf8(settings.ReadString(L"RunTitle", L"-")) + ", records:";
    for (const auto& simulator : catalogue) {
        if (!MadeRecord(simulator->GetStoreKeyPath()).Exists()) continue;
        mark.append(" ").append(test::Utf8(simulator->GetTitle()));
    }
    return mark;
}

// Regression: activation recorded only at its end that it had run, and each simulator's record began at its own
// turn, so a run killed half-way left a machine that said "inactive" with some simulators disabled, and those not
// reached yet without a record (deactivation then took them for an earlier version's and removed a user's fsx.exe).
TEST_F(ActivationControllerTest, ARunIsMarkedBeforeItsFirstChangeWithEveryRecordBegunAndUnmarkedAtItsEnd) {
    Install(0);
    // Reads the settings again at every operation, so the journal shows the exact step at which
    // the mark and the records appear.
    for (const auto& simulator : simulators_) simulator->probe = [this] { return RunMark(settings_, catalogue_); };
    const std::string backup = test::Utf8(backupRoot_ / L"backup");
    const std::string activating = " [activation of Sim B, records: Sim A Sim B Sim C]";
    // An empty title (the target no longer offered) is named by the recorded one.
    const std::string deactivating = " [deactivation of Sim B, records: Sim A Sim B Sim C]";
    struct Row {
        const char* what;
        const wchar_t* title;
        bool activate;
        std::vector<std::string> journal;
    };
    // The order of the rows matters. The second expects all three records already during its
    // in-use checks, because the first row's activation began them, and it takes the name Sim B
    // from the title that activation stored. In both, the in-use checks still see "- of -": the
    // mark is written after them and before the first Backup or Restore.
    const Row rows[] = {
        {"activation",
         L"Sim B",
         true,
         {"Sim A: IsInUse [- of -, records:]", "Sim C: IsInUse [- of -, records:]",
          "Sim A: Backup " + backup + activating, "Sim B: Backup " + backup + activating,
          "Sim B: Activate" + activating, "Sim A: Disable for Sim B" + activating,
          "Sim C: Disable for Sim B" + activating}},
        {"deactivation without a title",
         L"",
         false,
         {"Sim A: IsInUse [- of -, records: Sim A Sim B Sim C]", "Sim B: IsInUse [- of -, records: Sim A Sim B Sim C]",
          "Sim C: IsInUse [- of -, records: Sim A Sim B Sim C]", "Sim A: Restore" + deactivating,
          "Sim A: Deactivate" + deactivating, "Sim B: Restore" + deactivating, "Sim B: Deactivate" + deactivating,
          "Sim C: Restore" + deactivating, "Sim C: Deactivate" + deactivating}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Run(row.title, row.activate));
        EXPECT_EQ(journal_, row.journal);
        EXPECT_EQ(settings_.ReadString(L"RunUnderway", L"-"), L"-");
        EXPECT_EQ(settings_.ReadString(L"RunTitle", L"-"), L"-");
    }

    // A run that stops before it changes anything leaves no mark.
    simulators_[2]->inUse = true;
    EXPECT_FALSE(Run(L"Sim B", true));
    EXPECT_EQ(settings_.ReadString(L"RunUnderway", L"-"), L"-");
}

// Regression: the mark went in before the records were begun, so a run killed between the two (at a registry call)
// left a mark, and the next start's deactivation took the simulators without a record for an earlier version's
// activation and removed a user's fsx.exe that no run had touched.
TEST_F(ActivationControllerTest, EveryRecordIsBegunBeforeTheRunIsMarked) {
    Install(0);
    // What the records are at the moment the mark is written.
    class MarkWatch final : public test::ForwardingRegistry {
      public:
        MarkWatch(const RegistryKey& settings, const std::vector<std::shared_ptr<GenericSimulator>>& catalogue)
            : ForwardingRegistry(PlatformRegistry()), settings_(settings), catalogue_(catalogue) {}
        // Looks before it forwards, so the mark itself is not stored yet and what is seen is
        // exactly what a run killed at this call would leave. The name is tested for null first,
        // as a key's default value may be written without one.
        LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override {
            if (name != nullptr && std::wstring(name) == L"RunUnderway") seen = RunMark(settings_, catalogue_);
            return ForwardingRegistry::SetValue(key, name, type, data, size);
        }
        std::string seen;

      private:
        const RegistryKey& settings_;
        const std::vector<std::shared_ptr<GenericSimulator>>& catalogue_;
    } watch(settings_, catalogue_);
    {
        // Lives in a block of its own, so the watch is in place for the run alone and gone before
        // the result is checked.
        test::ScopedRegistry installed(watch);
        ASSERT_TRUE(Run(L"Sim B", true));
    }
    // The "-" shows that the mark was not yet written, while the title already was. A mark that
    // survives a killed run therefore has a title beside it, which the message at the next start
    // needs.
    EXPECT_EQ(watch.seen, "- of Sim B, records: Sim A Sim B Sim C");
}

TEST_F(ActivationControllerTest, AnUnfinishedRunIsToldAndEverySimulatorPutBack) {
    const std::vector<std::string> deactivation = {"Sim A: IsInUse",    "Sim B: IsInUse",    "Sim C: IsInUse",
                                                   "Sim A: Restore",    "Sim A: Deactivate", "Sim B: Restore",
                                                   "Sim B: Deactivate", "Sim C: Restore",    "Sim C: Deactivate"};
    const std::string info = " | " + std::to_string(MB_ICONINFORMATION);
    struct Row {
        const char* what;
        const wchar_t* run;  // nullptr: no mark
        bool inUse;
        std::vector<std::string> messages;
        std::vector<std::string> warnings;
        std::vector<std::string> journal;
        std::vector<std::string> updates;
        const wchar_t* markAfter;
        const wchar_t* title = L"Sim B";
    };
    const Row rows[] = {
        {"last run ended", nullptr, false, {}, {}, {}, {}, L"-"},
        {"activation killed",
         L"activation",
         false,
         {"Corvane | The last activation of Sim B did not finish.\n\nCorvane will now put every simulator back." +
          info},
         {"WARN The last activation of Sim B did not finish. Corvane will now put every simulator back."},
         deactivation,
         {"Sim B inactive"},
         L"-"},
        {"deactivation killed",
         L"deactivation",
         false,
         {"Corvane | The last deactivation of Sim B did not finish.\n\nCorvane will now finish it." + info},
         {"WARN The last deactivation of Sim B did not finish. Corvane will now finish it."},
         deactivation,
         {"Sim B inactive"},
         L"-"},
        // The deactivation cannot start: the window offers it, and the next start tries again.
        {"activation killed, a simulator in use now",
         L"activation",
         true,
         {"Corvane | The last activation of Sim B did not finish.\n\nCorvane will now put every simulator back." + info,
          "Files in use | Sim A files are in use.\nClose all open files and running programs and try again. | " +
              std::to_string(MB_ICONERROR)},
         {"WARN The last activation of Sim B did not finish. Corvane will now put every simulator back."},
         {"Sim A: IsInUse"},
         {"Sim B active"},
         L"activation"},
        // Regression: the box named an empty title ("The last activation of  did not finish.").
        {"a deactivation with no target recorded killed",
         L"deactivation",
         false,
         {"Corvane | The last deactivation did not finish.\n\nCorvane will now finish it." + info},
         {"WARN The last deactivation did not finish. Corvane will now finish it."},
         deactivation,
         {" inactive"},
         L"-",
         L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settings_.DeleteValue(L"RunUnderway");
        settings_.DeleteValue(L"TargetActive");
        if (row.run != nullptr) {
            settings_.WriteString(L"RunUnderway", row.run);
            settings_.WriteString(L"RunTitle", row.title);
        }
        simulators_[0]->inUse = row.inUse;
        reporter_ = RecordingReporter();
        active_ = false;
        journal_.clear();
        LogCapture capture(L"WARN");
        ActivationController(catalogue_, settings_, active_, reporter_).FinishUnfinishedRun();
        EXPECT_EQ(reporter_.messages, row.messages);
        std::vector<std::string> warnings = capture.Entries();
        std::erase_if(warnings, [](const std::string& entry) { return entry.rfind("WARN ", 0) != 0; });
        EXPECT_EQ(warnings, row.warnings);
        EXPECT_EQ(journal_, row.journal);
        EXPECT_EQ(reporter_.updates, row.updates);
        EXPECT_EQ(active_, row.inUse);
        EXPECT_EQ(settings_.ReadString(L"RunUnderway", L"-"), row.markAfter);
        EXPECT_EQ(settings_.ReadDword(L"TargetActive", -1), row.run != nullptr && !row.inUse ? 0 : -1);
    }
}

}  // namespace
}  // namespace corvane
