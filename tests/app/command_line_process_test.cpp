// Corvane.exe started with a command line, as a process in the test prefix, its standard output a pipe: each form's
// exit code and what it prints, on an empty machine and on a small one with two simulators.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/command_line.h"
#include "base/known_folder.h"
#include "base/product.h"
#include "base/text.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

constexpr DWORD kTimeoutMs = 60000;
constexpr wchar_t kSettings[] = L"Software\\Tarnwick\\Corvane";

const auto* const kKnownFolders = ::testing::AddGlobalTestEnvironment(new test::KnownFoldersEnvironment);

std::wstring LogPath() { return JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick\\Corvane\\log.txt"); }

// The text as a console program prints it: UTF-8, each line ended by CR LF.
std::string Printed(const std::wstring& text) {
    std::string printed;
    for (const std::wstring& line : SplitString(text, L'\n')) printed += test::Utf8(line) + "\r\n";
    return printed;
}

struct Outcome {
    DWORD code = STILL_ACTIVE;
    std::string output;
};

// Runs Corvane.exe with the arguments to its end.
Outcome Start(const std::wstring& arguments) {
    test::PipedChildProcess program(test::BuiltProgram(L"Corvane.exe"), arguments);
    EXPECT_TRUE(program.Started());
    Outcome outcome;
    outcome.code = program.Wait(kTimeoutMs);
    if (outcome.code == STILL_ACTIVE) {
        std::string seen;
        for (HWND window : test::WindowsOf(program.Id())) {
            seen += " [" + test::Utf8(test::WindowText(window)) + ": " + test::Utf8(test::MessageBoxText(window)) + "]";
        }
        ADD_FAILURE() << "still running; windows:" << seen;
        return outcome;
    }
    outcome.output = program.Output();
    return outcome;
}

// Each test starts from a machine without the program's settings, data folder or simulators, and leaves none.
class CommandLineProcessTest : public ::testing::Test {
  protected:
    CommandLineProcessTest() : catalogue_(BuildCatalogue()) {}
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    std::shared_ptr<GenericSimulator> Sim(const std::wstring& title) const {
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == title) return simulator;
        }
        return nullptr;
    }

    void Clean() {
        test::RemoveSimulatorPlaces(catalogue_);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        ASSERT_TRUE(test::RemoveEverything(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick")));
    }

    // Prepar3D v3 and v4 installed, each with its identifying file, its executable and a file in each of its
    // folders; recorded as the window records them.
    void BuildMachine() {
        for (const wchar_t* title : {L"Prepar3D v3", L"Prepar3D v4"}) {
            const auto simulator = Sim(title);
            const std::wstring folder = sims_ / title;
            test::WriteBytes(JoinPath(folder, simulator->IdentifyingFile), "id");
            ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(),
                                  JoinPath(folder, simulator->ExecutableName).c_str(), FALSE));
            simulator->StoreInstallation(folder, L"4.5.14.34698");
            for (FolderKind kind : simulator->FolderKinds) {
                test::WriteBytes(JoinPath(simulator->GetFolder(kind), L"own.cfg"), test::Utf8(title));
            }
            // Sound launch documents, which activation leaves as they are (it makes missing ones, and keeps them).
            for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
                for (const wchar_t* name : {L"dll.xml", L"exe.xml"}) {
                    test::WriteBytes(JoinPath(simulator->GetFolder(kind), name),
                                     "<?xml version=\"1.0\"?>\r\n<SimBase.Document><Launch.Addon><Name>Traffic</Name>"
                                     "</Launch.Addon></SimBase.Document>\r\n");
                }
            }
        }
    }

    // A registry tree's values; empty keys, which the store makes for every simulator it is asked about, do not
    // count.
    static std::string Values(HKEY root, const std::wstring& path, bool use32BitView) {
        std::string values;
        for (const std::wstring& line : SplitString(ToWide(test::DumpRegistryTree(root, path, use32BitView)), L'\n')) {
            if (line.rfind(L"key ", 0) != 0) values += test::Utf8(line) + "\n";
        }
        return values;
    }

    // Every file below every simulator's folders and their backup names, and every registry value of the
    // simulators' own keys and the store.
    std::map<std::wstring, std::string> Machine() const {
        std::map<std::wstring, std::string> machine;
        test::SnapshotFiles(sims_.Path(), &machine);
        for (const auto& simulator : catalogue_) {
            for (FolderKind kind : simulator->FolderKinds) {
                const std::wstring folder = simulator->GetFolder(kind);
                if (folder.empty() || kind == FolderKind::Root) continue;
                test::SnapshotFiles(ParentPath(folder), &machine);
            }
            for (bool view32 : {true, false}) {
                const std::wstring view = view32 ? L"32 " : L"64 ";
                machine[L"HKLM " + view + simulator->RegistryKeyPath] =
                    Values(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath, view32);
                machine[L"HKCU " + view + simulator->RegistryKeyPath] =
                    Values(HKEY_CURRENT_USER, simulator->RegistryKeyPath, view32);
            }
        }
        machine[L"store"] = Values(HKEY_LOCAL_MACHINE, kSimulatorStoreKeyPath, false);
        return machine;
    }

    static void ExpectSameMachine(const std::map<std::wstring, std::string>& before,
                                  const std::map<std::wstring, std::string>& after) {
        for (const auto& [place, content] : before) {
            SCOPED_TRACE(test::Utf8(place));
            ASSERT_EQ(after.count(place), 1u) << "gone";
            EXPECT_EQ(after.at(place), content);
        }
        for (const auto& [place, content] : after) EXPECT_EQ(before.count(place), 1u) << "new: " << test::Utf8(place);
    }

    // Opened anew each time: a key held open across Clean would be a deleted one.
    static RegistryKey Settings() { return RegistryKey(HKEY_LOCAL_MACHINE, kSettings); }

    Catalogue catalogue_;
    test::ScratchFolder sims_;
};

TEST_F(CommandLineProcessTest, EachFormOnAnEmptyMachinePrintsItsAnswerAndGivesItsExitCode) {
    struct Row {
        const char* what;
        std::wstring arguments;
        DWORD code;
        std::wstring printed;
        bool logged;  // a log is written and holds what was printed
    };
    const std::wstring usage = UsageText();
    const Row rows[] = {
        {"help", L"--help", 0, usage, false},
        {"unknown option", L"--frobnicate", 4, L"Unknown option: --frobnicate\n\n" + usage, false},
        {"missing TARGET", L"--activate", 4, L"--activate needs TARGET.\n\n" + usage, false},
        {"-- without --install", L"--status -- /S", 4,
         L"\"--\" and the arguments after it are only for --install.\n\n" + usage, false},
        {"status", L"--status", 0, L"Target: none\nUnfinished run: none\nInstalled simulators: none", true},
        {"activate an unknown title", L"--activate \"Prepar3D v9\"", 1,
         L"No simulator is called \"Prepar3D v9\". No simulator that can be the target is installed. Nothing was "
         L"changed.",
         true},
        {"activate one that is not installed", L"--activate \"Prepar3D v4\"", 1,
         L"Prepar3D v4 is not installed: record its folder in Corvane's window first. Nothing was changed.", true},
        {"activate one that cannot be the target", L"--activate \"Flight Simulator X\"", 1,
         L"Flight Simulator X cannot be the target. Nothing was changed.", true},
        {"preview one that is not installed", L"--preview \"Prepar3D v5\"", 1,
         L"Prepar3D v5 is not installed: record its folder in Corvane's window first.", true},
        {"deactivate with no target active", L"--deactivate", 1,
         L"No target is active: there is nothing to deactivate.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Clean();
        const Outcome outcome = Start(row.arguments);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.output, Printed(row.printed));
        if (!row.logged) {
            // Answered before anything is read or written: no log, no settings.
            EXPECT_FALSE(test::FileExists(LogPath()));
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kSettings, false));
            continue;
        }
        const std::string log = test::ReadBytes(LogPath());
        EXPECT_NE(log.find("Command line: " + test::Utf8(row.arguments)), std::string::npos);
        const std::vector<std::wstring> lines = SplitString(row.printed, L'\n');
        EXPECT_NE(log.find(test::Utf8(lines.front())), std::string::npos) << log;
        EXPECT_NE(log.find("Shutdown"), std::string::npos);
    }
}

// The road from the command line: status, preview, activation, a second activation refused, deactivation; the
// machine is the same afterwards as before. Under a platform without links the activation moves the folders aside
// and makes no link; deactivation must still give everything back.
TEST_F(CommandLineProcessTest, ActivateAndDeactivateFromTheCommandLineGiveBackTheMachine) {
    BuildMachine();
    const auto before = Machine();
    const std::wstring v3 = sims_ / L"Prepar3D v3";
    const std::wstring v4 = sims_ / L"Prepar3D v4";

    Outcome outcome = Start(L"--status");
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(outcome.output, Printed(L"Target: none\nUnfinished run: none\nInstalled simulators:\n  Prepar3D v3: " +
                                      v3 + L"\n  Prepar3D v4: " + v4));

    outcome = Start(L"--preview \"Prepar3D v4\"");
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(outcome.output.rfind("What activation will change\r\n", 0), 0u) << outcome.output;
    EXPECT_NE(outcome.output.find("\r\nPrepar3D v3\r\n"), std::string::npos) << outcome.output;
    ExpectSameMachine(before, Machine());
    EXPECT_EQ(Settings().ReadDword(L"TargetActive", -1), -1);

    // Where the platform makes no links, each link activation could not make is a warning of the run's result.
    const bool links = test::ProbePlatform().symbolicLinks;
    outcome = Start(L"--activate \"Prepar3D v4\"");
    EXPECT_EQ(outcome.code, links ? 0u : 3u) << outcome.output;
    EXPECT_EQ(
        outcome.output.rfind(links ? "Prepar3D v4 is now the target.\r\n" : "Prepar3D v4 is now the target, with ", 0),
        0u)
        << outcome.output;
    EXPECT_EQ(Settings().ReadDword(L"TargetActive", 0), 1);
    EXPECT_EQ(Settings().ReadString(L"TargetTitle", L""), L"Prepar3D v4");
    EXPECT_TRUE(test::FileExists(BackupPathFor(JoinPath(v3, L"Prepar3D.exe"))));

    outcome = Start(L"--status");
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(outcome.output.rfind("Target: Prepar3D v4 (active)\r\nUnfinished run: none\r\n", 0), 0u)
        << outcome.output;

    const auto active = Machine();
    for (const wchar_t* arguments :
         {L"--activate \"Prepar3D v3\"", L"--activate \"Prepar3D v4\"", L"--preview \"Prepar3D v3\""}) {
        SCOPED_TRACE(test::Utf8(arguments));
        outcome = Start(arguments);
        EXPECT_EQ(outcome.code, 1u);
        EXPECT_NE(outcome.output.find("active"), std::string::npos) << outcome.output;
        ExpectSameMachine(active, Machine());
    }

    outcome = Start(L"--deactivate");
    EXPECT_EQ(outcome.code, 0u) << outcome.output;
    EXPECT_EQ(outcome.output, Printed(L"Prepar3D v4 is no longer the target."));
    EXPECT_EQ(Settings().ReadDword(L"TargetActive", -1), 0);
    ExpectSameMachine(before, Machine());
}

// A question the run would ask is printed and answered No: what an earlier deactivation left beside a simulator
// stays, and nothing is activated.
TEST_F(CommandLineProcessTest, ARunThatWouldAskPrintsTheQuestionAndAnswersNo) {
    BuildMachine();
    const std::wstring leftover = BackupPathFor(Sim(L"Prepar3D v3")->GetFolder(FolderKind::UserAddons));
    test::WriteBytes(JoinPath(leftover, L"left.txt"), "left");
    const auto before = Machine();

    const Outcome outcome = Start(L"--activate \"Prepar3D v4\"");
    EXPECT_EQ(outcome.code, 1u);
    EXPECT_NE(outcome.output.find(Printed(L"Deactivate first: An earlier deactivation could not put everything back. "
                                          L"Still waiting:\n" +
                                          leftover)),
              std::string::npos)
        << outcome.output;
    const std::string end = Printed(
        L"Answered No: a command asks nothing.\nPrepar3D v4 was not activated; nothing was "
        L"changed.");
    ASSERT_GE(outcome.output.size(), end.size());
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - end.size()), end) << outcome.output;
    ExpectSameMachine(before, Machine());
    EXPECT_EQ(Settings().ReadDword(L"TargetActive", 0), 0);
}

// A run that another process left unfinished: an activation refuses to start, and a deactivation finishes it.
TEST_F(CommandLineProcessTest, ARunLeftUnfinishedIsRefusedByActivateAndFinishedByDeactivate) {
    BuildMachine();
    const auto before = Machine();
    Settings().WriteString(L"RunUnderway", L"activation");
    Settings().WriteString(L"RunTitle", L"Prepar3D v4");
    Settings().WriteString(L"TargetTitle", L"Prepar3D v4");
    Settings().WriteDword(L"TargetActive", 0);

    Outcome outcome = Start(L"--status");
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_NE(outcome.output.find(Printed(L"Unfinished run: the last activation of Prepar3D v4 did not finish; "
                                          L"Corvane.exe --deactivate puts every simulator back.")),
              std::string::npos)
        << outcome.output;

    outcome = Start(L"--activate \"Prepar3D v3\"");
    EXPECT_EQ(outcome.code, 1u);
    EXPECT_EQ(outcome.output, Printed(L"The last activation did not finish: run Corvane.exe --deactivate first to put "
                                      L"every simulator back. Nothing was changed."));
    EXPECT_EQ(Settings().ReadString(L"RunUnderway", L""), L"activation");

    outcome = Start(L"--deactivate");
    EXPECT_EQ(outcome.code, 0u) << outcome.output;
    EXPECT_EQ(outcome.output,
              Printed(L"Corvane: The last activation of Prepar3D v4 did not finish.\n\nCorvane will now "
                      L"put every simulator back.\nPrepar3D v4 is no longer the target."));
    EXPECT_EQ(Settings().ReadString(L"RunUnderway", L"-"), L"-");
    ExpectSameMachine(before, Machine());
}

// An add-on's installation cut off while its installer ran: the status says so, and --deactivate finishes it (here
// its target was active before it began, so only its mark goes).
TEST_F(CommandLineProcessTest, AnAddOnInstallationCutOffIsToldByStatusAndFinishedByDeactivate) {
    BuildMachine();
    const auto before = Machine();
    Settings().WriteString(L"AddOnInstallUnderway", L"Prepar3D v4");
    Settings().WriteDword(L"AddOnWasActive", 1);

    Outcome outcome = Start(L"--status");
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_NE(outcome.output.find(Printed(L"An add-on's installation into Prepar3D v4 was cut off; Corvane.exe "
                                          L"--deactivate finishes it.")),
              std::string::npos)
        << outcome.output;

    outcome = Start(L"--deactivate");
    EXPECT_EQ(outcome.code, 0u) << outcome.output;
    EXPECT_EQ(Settings().ReadString(L"AddOnInstallUnderway", L"-"), L"-");
    EXPECT_EQ(Settings().ReadString(L"AddOnWasActive", L"-"), L"-");
    ExpectSameMachine(before, Machine());
}

// With a Corvane window running, every form that would read or change the machine gives 2, says so at the console and
// changes nothing, not even the log; help and a bad line are answered as ever.
TEST_F(CommandLineProcessTest, WithCorvaneRunningEveryFormGivesTwoAndChangesNothing) {
    BuildMachine();
    Settings().WriteDword(L"FirstRun", 1);
    test::ChildProcess first(test::BuiltProgram(L"Corvane.exe"));
    HWND window = test::WaitForWindow(first.Id(), test::IsMainDialog, kTimeoutMs);
    ASSERT_NE(window, nullptr);
    const std::string log = test::ReadBytes(LogPath());
    const auto before = Machine();
    const std::string settings = test::DumpRegistryTree(HKEY_LOCAL_MACHINE, kSettings, false);

    struct Row {
        std::wstring arguments;
        DWORD code;
        std::wstring printed;
    };
    const std::wstring running = L"Corvane is already running.";
    const Row rows[] = {
        {L"--status", 2, running},
        {L"--preview \"Prepar3D v4\"", 2, running},
        {L"--activate \"Prepar3D v4\"", 2, running},
        {L"--deactivate", 2, running},
        {L"--install C:\\setup.exe --target \"Prepar3D v4\" -- /S", 2, running},
        {L"--help", 0, UsageText()},
        {L"--status --status", 4, L"--status is given twice.\n\n" + UsageText()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.arguments));
        const Outcome outcome = Start(row.arguments);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.output, Printed(row.printed));
        EXPECT_TRUE(test::WaitForWindow(first.Id(), test::IsMessageBox, 0) == nullptr) << "no box in the window";
    }
    EXPECT_EQ(test::ReadBytes(LogPath()), log);
    EXPECT_EQ(test::DumpRegistryTree(HKEY_LOCAL_MACHINE, kSettings, false), settings);
    ExpectSameMachine(before, Machine());
    test::PressButton(window, IDCANCEL);
    EXPECT_EQ(first.Wait(kTimeoutMs), 0u);
}

}  // namespace
}  // namespace corvane
