// An add-on's installation into the target end to end, on a small machine with FSX and Prepar3D v4 recorded: real
// installers that know only FSX land their files in the target's folders, the wait covers every process they start,
// the report names what they added, and everything is given back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "activation/activation_controller.h"
#include "activation/activation_preview.h"
#include "activation/addon_install.h"
#include "base/known_folder.h"
#include "base/text.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/file_tree_listing.h"
#include "system/installer_process.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ScratchFolder;

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kCubEntry[] = L"Corvane Test Cub";
constexpr wchar_t kMsiProduct[] = L"{5B1E7C2A-3D4F-4A6B-9C8D-1E2F3A4B5C6D}";

const auto* const kKnownFolders = ::testing::AddGlobalTestEnvironment(new test::KnownFoldersEnvironment);

// Wine starts its desktop process (explorer.exe /desktop) for the first program that asks for the desktop; were that
// the installer, the desktop would start in the installer's job and the wait would never end. The product's window
// has asked long before; the test program asks first too.
class DesktopEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_NE(GetDesktopWindow(), nullptr); }
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

class RecordingReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override { messages.push_back(text); }
    bool AskYesNo(const std::wstring& text, const std::wstring&) override {
        messages.push_back(text);
        return false;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
    void ShowResult(const RunResult&) override { ++results; }
    std::vector<std::wstring> messages;
    int results = 0;
};

// Answers the run's questions as the test says; by default yes at once.
class TestHost : public AddOnHost {
  public:
    TestHost() : cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void ShowWaiting(bool waiting) override {
        waits.push_back(waiting);
        if (waiting && onWaiting) onWaiting(*this);
    }
    HANDLE CancelEvent() override { return cancel_.Get(); }
    bool AskInstallerFinished() override {
        ++asked;
        return answer ? answer(*this) : true;
    }
    void ShowReport(const AddOnReport& shown, const std::wstring& title, bool staysActive) override {
        report = shown;
        reportTitle = title;
        reportStaysActive = staysActive;
        ++reports;
    }
    void Cancel() { SetEvent(cancel_.Get()); }

    std::function<void(TestHost&)> onWaiting;
    std::function<bool(TestHost&)> answer;
    std::vector<bool> waits;
    int asked = 0;
    int reports = 0;
    AddOnReport report;
    std::wstring reportTitle;
    bool reportStaysActive = false;

  private:
    UniqueHandle cancel_;
};

using FileSnapshot = std::map<std::wstring, std::string>;

// Where the platform makes no links, every activation says which links it could not make: the run ends with
// warnings, and those must be all it says.
AddOnOutcome ExpectedOutcome() {
    return test::ProbePlatform().symbolicLinks ? AddOnOutcome::Done : AddOnOutcome::DoneWithWarnings;
}
void ExpectOnlyLinkWarnings(const AddOnReport& report) {
    for (const std::wstring& warning : report.warnings) {
        EXPECT_EQ(warning.rfind(L"Activation: No link to ", 0), 0u) << test::Utf8(warning);
    }
}

class AddOnInstallTest : public ::testing::Test {
  protected:
    AddOnInstallTest() : catalogue_(BuildCatalogue()) {}

    void SetUp() override {
        Clean();
        settings_ = std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane");
        BuildMachine();
        // One round trip first: activation repairs and creates the target's launch documents, which it keeps, so
        // the machine compared afterwards is the one a round trip gives back.
        ActivationController controller(catalogue_, *settings_, active_, reporter_);
        ASSERT_TRUE(controller.ChangeTargetState(L"Prepar3D v4", true));
        ASSERT_TRUE(controller.ChangeTargetState(L"Prepar3D v4", false));
        reporter_ = RecordingReporter();
    }
    void TearDown() override { Clean(); }

    std::shared_ptr<GenericSimulator> Sim(const std::wstring& title) const {
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == title) return simulator;
        }
        return nullptr;
    }

    static std::wstring Installer(const std::wstring& name) {
        const std::wstring path = test::BuiltProgram(name);
        return test::FileExists(path) ? path : std::wstring();
    }

    void Clean() {
        // An .msi installed by a test is removed through Windows Installer, which would otherwise keep it.
        const std::wstring msi = Installer(L"scenery.msi");
        if (RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kMsiProduct, false) ||
            RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kMsiProduct, true)) {
            test::ChildProcess remove(L"C:\\windows\\system32\\msiexec.exe",
                                      std::wstring(L"/x ") + kMsiProduct + L" /qn");
            remove.Wait(60000);
        }
        test::RemoveSimulatorPlaces(catalogue_);
        for (bool view32 : {true, false}) {
            test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kCubEntry, view32);
        }
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
        Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_LocalAppData), L"Temp\\corvane-two-stage"));
    }

    void BuildMachine() {
        fsx_ = sims_ / L"FSX";
        v4_ = sims_ / L"Prepar3D v4";
        test::WriteBytes(JoinPath(fsx_, L"ablscpt.dll"), "fsx id");
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), (fsx_ + L"\\fsx.exe").c_str(), FALSE));
        test::WriteBytes(JoinPath(v4_, L"eula_prepar3d_v4_academic.rtf"), "v4 id");
        ASSERT_TRUE(
            CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), (v4_ + L"\\Prepar3D.exe").c_str(), FALSE));
        Sim(L"Flight Simulator X")->StoreInstallation(fsx_, L"10.0.61637.0");
        Sim(L"Prepar3D v4")->StoreInstallation(v4_ + L"\\", L"4.5.14.34698");
        const auto folder = [&](const wchar_t* title, FolderKind kind) { return Sim(title)->GetFolder(kind); };
        test::WriteBytes(JoinPath(folder(L"Flight Simulator X", FolderKind::ProgramData), L"scenery.cfg"), "[Area]");
        test::WriteBytes(JoinPath(folder(L"Flight Simulator X", FolderKind::RoamingAppData), L"fsx.cfg"), "[DISPLAY]");
        test::WriteBytes(JoinPath(folder(L"Prepar3D v4", FolderKind::ProgramData), L"scenery.cfg"), "[General]");
        test::WriteBytes(JoinPath(folder(L"Prepar3D v4", FolderKind::RoamingAppData), L"Prepar3D.cfg"), "[SCENERY]");
    }

    // Every file and folder of both simulators' places, their backup names included.
    FileSnapshot Files() const {
        FileSnapshot snapshot;
        test::SnapshotFiles(sims_.Path(), &snapshot);
        for (const wchar_t* title : {L"Flight Simulator X", L"Prepar3D v4"}) {
            for (FolderKind kind : Sim(title)->FolderKinds) {
                const std::wstring folder = Sim(title)->GetFolder(kind);
                test::SnapshotFiles(folder, &snapshot);
                test::SnapshotFiles(BackupPathFor(folder), &snapshot);
            }
        }
        return snapshot;
    }

    // The files as Files() reads them, but those the test installers add to the target's folder.
    FileSnapshot FilesButTheAddOns() const {
        FileSnapshot snapshot = Files();
        for (auto it = snapshot.begin(); it != snapshot.end();) {
            const bool added =
                it->first.rfind(v4_ + L"\\SimObjects", 0) == 0 || it->first.rfind(v4_ + L"\\Scenery", 0) == 0;
            it = added ? snapshot.erase(it) : std::next(it);
        }
        return snapshot;
    }

    // The simulators' keys and both views' uninstall entries but the installers' own.
    std::string Registry() const {
        std::string dump;
        for (bool view32 : {true, false}) {
            for (const auto& simulator : catalogue_) {
                dump += test::DumpRegistryTree(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath, view32);
                dump += test::DumpRegistryTree(HKEY_CURRENT_USER, simulator->RegistryKeyPath, view32);
            }
            const RegistryKey uninstall(HKEY_LOCAL_MACHINE, kUninstall, view32);
            for (const std::wstring& name : uninstall.SubKeyNames()) {
                if (name == kCubEntry || name == kMsiProduct) continue;
                dump += test::Utf8(name) + "\n" +
                        test::DumpRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + name, view32);
            }
        }
        return dump;
    }

    AddOnOutcome Install(TestHost& host, const std::wstring& installer, const std::wstring& arguments,
                         const std::wstring& title = L"Prepar3D v4") {
        return InstallAddOn(catalogue_, *settings_, active_, reporter_, host, title, installer, arguments);
    }

    // What the report names, as "folder|path".
    static std::vector<std::wstring> Named(const AddOnReport& report) {
        std::vector<std::wstring> named;
        for (const AddOnReport::File& file : report.files) named.push_back(file.folder + L"|" + file.path);
        return named;
    }

    Catalogue catalogue_;
    std::unique_ptr<RegistryKey> settings_;
    ScratchFolder sims_;
    std::wstring fsx_;
    std::wstring v4_;
    bool active_ = false;
    RecordingReporter reporter_;
};

// Two installers that know only FSX, one of them handing over to a second stage and exiting at once: their files land
// in the target's install folder, and the report names each (so the wait saw the second stage's work); afterwards
// the machine is as it was, but for what they added, and FSX's folders hold nothing new.
TEST_F(AddOnInstallTest, AnInstallerThatKnowsOnlyFsxLandsInTheTargetAndEverythingIsGivenBack) {
    struct Row {
        const char* what;
        const wchar_t* installer;
    };
    const Row rows[] = {{"one stage", L"fsx_aircraft.exe"},
                        {"two stages, the first exiting at once", L"two_stage.exe"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring installer = Installer(row.installer);
        if (installer.empty()) GTEST_SKIP() << "makensis was not found at build time: no test installers";
        const FileSnapshot filesBefore = Files();
        const std::string registryBefore = Registry();

        TestHost host;
        // The host is asked only once the wait ended: by then the second stage has written its files.
        host.answer = [&](TestHost&) {
            EXPECT_TRUE(test::FileExists(v4_ + L"\\SimObjects\\Airplanes\\Test Cub\\aircraft.cfg"));
            return true;
        };
        ASSERT_EQ(Install(host, installer, L"/S"), ExpectedOutcome());
        ExpectOnlyLinkWarnings(host.report);
        EXPECT_TRUE(reporter_.messages.empty()) << test::Utf8(reporter_.messages.front());
        EXPECT_EQ(reporter_.results, 0) << "the runs' results belong in the add-on's report";
        EXPECT_EQ(host.waits, (std::vector<bool>{true, false}));
        EXPECT_EQ(host.asked, 1);
        ASSERT_EQ(host.reports, 1);
        EXPECT_EQ(host.reportTitle, L"Prepar3D v4");
        EXPECT_FALSE(host.reportStaysActive);

        // The files, where the target keeps its add-ons, and in the report.
        EXPECT_EQ(test::ReadBytes(v4_ + L"\\SimObjects\\Airplanes\\Test Cub\\aircraft.cfg"),
                  "[fltsim.0]\r\ntitle=Test Cub\r\nsim=TestCub\r\n");
        EXPECT_EQ(test::ReadBytes(v4_ + L"\\Scenery\\World\\scenery\\testcub.bgl"), "test cub scenery");
        EXPECT_EQ(Named(host.report),
                  (std::vector<std::wstring>{v4_ + L"|Scenery\\World\\scenery\\testcub.bgl",
                                             v4_ + L"|SimObjects\\Airplanes\\Test Cub\\aircraft.cfg"}));
        EXPECT_EQ(host.report.uninstallEntries, std::vector<std::wstring>{L"Test Cub for FSX"});
        const ChangeList list = AddOnReportList(host.report);
        ASSERT_EQ(list.groups.size(), 3u) << test::Utf8(ChangeListText(list));
        EXPECT_EQ(list.groups[0].title, L"Scenery\\World\\scenery");
        EXPECT_EQ(list.groups[1].title, L"SimObjects\\Airplanes\\Test Cub");
        EXPECT_EQ(list.groups[1].items[0].text, L"1 new file, 41 bytes");
        EXPECT_EQ(list.groups[2].title, L"Uninstall entries");

        // Given back: the target inactive, the mark gone, the machine as before but for the add-on's own files.
        EXPECT_FALSE(active_);
        EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
        EXPECT_EQ(settings_->ReadString(L"AddOnWasActive", L"none"), L"none");
        EXPECT_EQ(FilesButTheAddOns(), filesBefore);
        EXPECT_EQ(Registry(), registryBefore);
        EXPECT_FALSE(PathExists(fsx_ + L"\\SimObjects")) << "FSX's own folder holds nothing new";
        EXPECT_FALSE(PathExists(fsx_ + L"\\Scenery"));
        Win32FileSystem().RemoveTree(v4_ + L"\\SimObjects");
        Win32FileSystem().RemoveTree(v4_ + L"\\Scenery");
        for (bool view32 : {true, false}) {
            test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kCubEntry, view32);
        }
    }
}

// On a platform without links FSX's data folders are moved aside with nothing in their place: an installer that writes
// there makes a fresh folder. Deactivation then cannot put FSX's own folder back; it loses neither, says what stayed,
// and keeps the run's marks, so that it is tried again.
TEST_F(AddOnInstallTest, WhatAnInstallerWritesIntoFsxsOwnDataFolderIsNotLost) {
    if (test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "FSX's folder is a link to the target's here";
    const std::wstring installer = Installer(L"fsx_aircraft.exe");
    if (installer.empty()) GTEST_SKIP() << "makensis was not found at build time: no test installers";
    const std::wstring roaming = Sim(L"Flight Simulator X")->GetFolder(FolderKind::RoamingAppData);
    TestHost host;
    EXPECT_EQ(Install(host, installer, L"/S /APPDATA"), AddOnOutcome::DoneWithWarnings);

    EXPECT_EQ(test::ReadBytes(JoinPath(roaming, L"testcub.cfg")), "[testcub]\r\n");
    EXPECT_EQ(test::ReadBytes(JoinPath(BackupPathFor(roaming), L"fsx.cfg")), "[DISPLAY]");
    ASSERT_EQ(reporter_.messages.size(), 1u);
    EXPECT_NE(reporter_.messages[0].find(BackupPathFor(roaming)), std::wstring::npos)
        << test::Utf8(reporter_.messages[0]);
    ASSERT_FALSE(host.report.warnings.empty());
    EXPECT_EQ(host.report.warnings.back(),
              L"The deactivation could not put everything back; Prepar3D v4 stays active until it can.");
    EXPECT_TRUE(active_);
    EXPECT_TRUE(AddOnInstallUnfinished(*settings_));

    // Once the user has moved the installer's file away, the next deactivation gives FSX's folder back.
    ASSERT_EQ(Win32FileSystem().RemoveTree(roaming), static_cast<DWORD>(ERROR_SUCCESS));
    ActivationController controller(catalogue_, *settings_, active_, reporter_);
    ASSERT_TRUE(controller.ChangeTargetState(L"Prepar3D v4", false));
    EXPECT_EQ(test::ReadBytes(JoinPath(roaming, L"fsx.cfg")), "[DISPLAY]");
}

// A Windows Installer package goes through the system folder's msiexec, its folder given on the command line.
TEST_F(AddOnInstallTest, AnMsiGoesThroughMsiexecIntoTheTarget) {
    const std::wstring msi = Installer(L"scenery.msi");
    if (msi.empty()) GTEST_SKIP() << "wixl was not found at build time: no test .msi";
    TestHost host;
    const AddOnOutcome outcome = Install(host, msi, L"/qn INSTALLDIR=\"" + v4_ + L"\"");
    const std::wstring landed = v4_ + L"\\Scenery\\World\\scenery\\msiscenery.bgl";
    if (!test::FileExists(landed) && outcome == AddOnOutcome::DoneWithWarnings && !host.report.warnings.empty()) {
        GTEST_SKIP() << "Wine's msiexec did not install the package in this prefix: "
                     << test::Utf8(host.report.warnings.back());
    }
    EXPECT_EQ(outcome, ExpectedOutcome());
    ExpectOnlyLinkWarnings(host.report);
    EXPECT_EQ(test::ReadBytes(landed), "test scenery for the msi\n");
    EXPECT_EQ(Named(host.report), std::vector<std::wstring>{v4_ + L"|Scenery\\World\\scenery\\msiscenery.bgl"});
    EXPECT_FALSE(active_);
}

// Cancel stops only the wait, and No means "not yet": the run waits again while the installer runs, asks again, and
// goes on to the report and the deactivation once the answer is yes.
TEST_F(AddOnInstallTest, CancelStopsTheWaitAndNoWaitsAgain) {
    const std::wstring installer = Installer(L"fsx_aircraft.exe");
    if (installer.empty()) GTEST_SKIP() << "makensis was not found at build time: no test installers";
    TestHost host;
    const std::wstring cfg = v4_ + L"\\SimObjects\\Airplanes\\Test Cub\\aircraft.cfg";
    host.onWaiting = [](TestHost& self) {
        if (self.waits.size() == 1) self.Cancel();
    };
    bool writtenAtFirstQuestion = true;
    host.answer = [&](TestHost& self) {
        if (self.asked == 1) {
            writtenAtFirstQuestion = test::FileExists(cfg);
            return false;
        }
        return true;
    };
    ASSERT_EQ(Install(host, installer, L"/S /DELAY=3000"), ExpectedOutcome());
    EXPECT_FALSE(writtenAtFirstQuestion) << "Cancel did not stop the wait: the installer had finished";
    EXPECT_EQ(host.asked, 2);
    EXPECT_EQ(host.waits, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(test::FileExists(cfg)) << "No did not wait for the installer again";
    EXPECT_EQ(Named(host.report).size(), 2u);
    EXPECT_FALSE(active_);
}

// A target active before the run stays active, and is not activated again; another target active: refused.
TEST_F(AddOnInstallTest, AnActiveTargetStaysActiveAndAnotherActiveTargetRefuses) {
    const std::wstring installer = Installer(L"fsx_aircraft.exe");
    if (installer.empty()) GTEST_SKIP() << "makensis was not found at build time: no test installers";
    ActivationController controller(catalogue_, *settings_, active_, reporter_);
    ASSERT_TRUE(controller.ChangeTargetState(L"Prepar3D v4", true));
    reporter_ = RecordingReporter();

    TestHost refused;
    EXPECT_EQ(Install(refused, installer, L"/S", L"Prepar3D v5"), AddOnOutcome::Failed);
    ASSERT_EQ(reporter_.messages.size(), 1u);
    EXPECT_EQ(reporter_.messages[0],
              L"Prepar3D v4 is the active target. Deactivate it first, then install the add-on into Prepar3D v5.");
    EXPECT_EQ(refused.reports, 0);
    EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
    EXPECT_FALSE(PathExists(v4_ + L"\\SimObjects"));

    TestHost host;
    ASSERT_EQ(Install(host, installer, L"/S"), AddOnOutcome::Done);
    EXPECT_TRUE(active_);
    EXPECT_TRUE(host.reportStaysActive);
    EXPECT_EQ(settings_->ReadDword(L"TargetActive", 0), 1);
    EXPECT_EQ(reporter_.results, 0) << "nothing was activated or deactivated";
    EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
    EXPECT_EQ(Named(host.report).size(), 2u);
}

// What cannot be an installer is refused with words that name it, and nothing is activated.
TEST_F(AddOnInstallTest, AnInstallerThatCannotBeRunIsRefusedAndNothingIsActivated) {
    test::TestFileSystem fs;
    const std::wstring real = sims_ / L"setup.exe";
    test::WriteBytes(real, "MZ");
    test::WriteBytes(sims_ / L"readme.txt", "text");
    test::WriteBytes(sims_ / L"SETUP.MSI", "msi");
    ASSERT_EQ(fs.CreateFileLink(sims_ / L"link.exe", real), static_cast<DWORD>(ERROR_SUCCESS));
    struct Row {
        std::wstring path;
        std::wstring refusal;  // empty: it can run
    };
    const Row rows[] = {
        {sims_ / L"missing.exe", L"The installer " + (sims_ / L"missing.exe") + L" does not exist."},
        {sims_ / L"gone\\setup.exe", L"The installer " + (sims_ / L"gone\\setup.exe") + L" does not exist."},
        {v4_, L"The installer " + v4_ + L" is a folder. Choose the installer's .exe or .msi file in it."},
        {sims_ / L"link.exe",
         L"The installer " + (sims_ / L"link.exe") + L" is a link. Choose the installer itself, not a link to it."},
        {sims_ / L"readme.txt", L"The installer " + (sims_ / L"readme.txt") + L" is not an .exe or .msi file."},
        {L"setup.exe", L"The installer \"setup.exe\" is not a full path."},
        {real, L""},
        {sims_ / L"SETUP.MSI", L""},
    };
    const FileSnapshot before = Files();
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.path));
        test::ScopedFileSystem installed(fs);
        EXPECT_EQ(InstallerRefusal(row.path), row.refusal);
        if (row.refusal.empty()) continue;
        reporter_ = RecordingReporter();
        TestHost host;
        EXPECT_EQ(Install(host, row.path, L"/S"), AddOnOutcome::Failed);
        EXPECT_EQ(reporter_.messages, std::vector<std::wstring>{row.refusal});
        EXPECT_EQ(host.reports, 0);
        EXPECT_FALSE(active_);
        EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
    }
    EXPECT_EQ(Files(), before);
}

// An installer that cannot start: the user is told why, the activation is given back at once, the run failed.
TEST_F(AddOnInstallTest, AnInstallerThatFailsToStartGivesTheActivationBackAtOnce) {
    const std::wstring bad = sims_ / L"broken.exe";
    test::WriteBytes(bad, "this is no program");
    const FileSnapshot filesBefore = Files();
    const std::string registryBefore = Registry();
    TestHost host;
    EXPECT_EQ(Install(host, bad, L""), AddOnOutcome::Failed);
    ASSERT_EQ(reporter_.messages.size(), 1u);
    EXPECT_EQ(reporter_.messages[0].rfind(L"The installer " + bad + L" could not be started: ", 0), 0u)
        << test::Utf8(reporter_.messages[0]);
    EXPECT_NE(reporter_.messages[0].find(L"Corvane now gives the activation back."), std::wstring::npos);
    EXPECT_EQ(reporter_.messages[0].find(L"%1"), std::wstring::npos) << "the system's insert is filled in";
    EXPECT_TRUE(host.waits.empty());
    EXPECT_EQ(host.reports, 0);
    EXPECT_FALSE(active_);
    EXPECT_EQ(settings_->ReadDword(L"TargetActive", -1), 0);
    EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
    EXPECT_EQ(Files(), filesBefore);
    EXPECT_EQ(Registry(), registryBefore);
}

// A run cut off while the installer ran leaves its mark: the next start's finishing deactivates and removes it, or,
// when the target was active before, only removes it.
TEST_F(AddOnInstallTest, ACutOffRunIsFinishedAtTheNextStart) {
    const std::wstring installer = Installer(L"fsx_aircraft.exe");
    if (installer.empty()) GTEST_SKIP() << "makensis was not found at build time: no test installers";
    struct Row {
        const char* what;
        bool activeBefore;
        std::vector<std::wstring> box;  // what the finishing says
    };
    const Row rows[] = {
        {"activated by the run",
         false,
         {L"An add-on's installation into Prepar3D v4 was under way when Corvane stopped.\n\nCorvane will now "
          L"deactivate."}},
        {"active before", true, {}},
    };
    struct Cut {};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FileSnapshot filesBefore = Files();
        if (row.activeBefore) {
            ActivationController controller(catalogue_, *settings_, active_, reporter_);
            ASSERT_TRUE(controller.ChangeTargetState(L"Prepar3D v4", true));
        }
        TestHost host;
        host.answer = [](TestHost&) -> bool { throw Cut{}; };
        EXPECT_THROW(Install(host, installer, L"/S"), Cut);
        ASSERT_TRUE(AddOnInstallUnfinished(*settings_));
        ASSERT_TRUE(active_);

        // The next start: the window's state as the settings hold it.
        bool active = settings_->ReadDword(L"TargetActive", 0) != 0;
        reporter_ = RecordingReporter();
        FinishUnfinishedAddOnInstall(catalogue_, *settings_, active, reporter_);
        EXPECT_EQ(reporter_.messages, row.box);
        EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
        EXPECT_EQ(settings_->ReadString(L"AddOnWasActive", L"none"), L"none");
        EXPECT_EQ(active, row.activeBefore);
        EXPECT_EQ(settings_->ReadDword(L"TargetActive", -1), row.activeBefore ? 1 : 0);
        if (!row.activeBefore) {
            EXPECT_EQ(FilesButTheAddOns(), filesBefore);
        }
        if (active) {
            ActivationController controller(catalogue_, *settings_, active, reporter_);
            ASSERT_TRUE(controller.ChangeTargetState(L"Prepar3D v4", false));
        }
        active_ = false;
        Win32FileSystem().RemoveTree(v4_ + L"\\SimObjects");
        Win32FileSystem().RemoveTree(v4_ + L"\\Scenery");
    }
}

// The report's list: one group per folder two levels below a top folder with its counts and size, the files as
// details, other folders named whole, the uninstall entries; nothing new says so; the warnings are its notes.
// The command line's form, used from outside as a user would: Corvane.exe --install shows its window, the preview
// (answered with Activate), waits for the installer, asks whether it has finished (Yes), shows what it added (copied,
// then closed), gives everything back and ends with the exit code that says how it went.
TEST_F(AddOnInstallTest, InstallFromTheCommandLineRunsTheWholeJobInTheWindowAndGivesItsExitCode) {
    const std::wstring installer = Installer(L"fsx_aircraft.exe");
    if (installer.empty()) GTEST_SKIP() << "makensis was not found at build time: no test installers";
    settings_->WriteDword(L"FirstRun", 1);
    const FileSnapshot filesBefore = Files();
    test::ChildProcess program(test::BuiltProgram(L"Corvane.exe"),
                               L"--install \"" + installer + L"\" --target \"Prepar3D v4\" -- /S");
    ASSERT_TRUE(program.Started());
    std::vector<std::wstring> seen;
    std::wstring report;
    const ULONGLONG deadline = GetTickCount64() + 120000;
    DWORD exitCode = STILL_ACTIVE;
    while ((exitCode = program.Wait(50)) == STILL_ACTIVE && GetTickCount64() < deadline) {
        for (HWND window : test::WindowsOf(program.Id())) {
            if (GetPropW(window, L"CorvaneAnswered") != nullptr) continue;
            const std::wstring caption = test::WindowText(window);
            if (caption == kPreviewHeading) {
                test::PressButton(window, IDOK);
            } else if (test::IsMessageBox(window)) {
                const std::wstring text = test::MessageBoxText(window);
                seen.push_back(caption + L" | " + text);
                test::PressButton(window, text.rfind(L"Has the installer finished?", 0) == 0 ? IDYES : IDOK);
            } else if (caption == L"What the installer added") {
                DWORD_PTR result = 0;
                SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(902, BN_CLICKED), 0, SMTO_NORMAL, 10000, &result);
                report = test::ClipboardText();
                test::PressButton(window, IDCANCEL);
            } else {
                continue;
            }
            seen.push_back(caption);
            SetPropW(window, L"CorvaneAnswered", reinterpret_cast<HANDLE>(1));
        }
    }
    ASSERT_NE(exitCode, static_cast<DWORD>(STILL_ACTIVE)) << "the program did not end";
    EXPECT_EQ(exitCode, ExpectedOutcome() == AddOnOutcome::Done ? 0u : 3u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::wstring(kPreviewHeading)), seen.end());
    EXPECT_NE(report.find(L"SimObjects\\Airplanes\\Test Cub"), std::wstring::npos) << test::Utf8(report);
    EXPECT_NE(report.find(L"Test Cub for FSX"), std::wstring::npos);
    EXPECT_EQ(test::ReadBytes(v4_ + L"\\SimObjects\\Airplanes\\Test Cub\\aircraft.cfg"),
              "[fltsim.0]\r\ntitle=Test Cub\r\nsim=TestCub\r\n");
    EXPECT_FALSE(PathExists(fsx_ + L"\\SimObjects")) << "FSX's own folder holds nothing new";
    EXPECT_EQ(settings_->ReadDword(L"TargetActive", 7), 0);
    EXPECT_FALSE(AddOnInstallUnfinished(*settings_));
    EXPECT_EQ(FilesButTheAddOns(), filesBefore);
    Win32FileSystem().RemoveTree(v4_ + L"\\SimObjects");
    Win32FileSystem().RemoveTree(v4_ + L"\\Scenery");
    for (bool view32 : {true, false}) {
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kCubEntry, view32);
    }
}

TEST(AddOnReportListTest, GroupsTheFilesByFolderAndSaysWhenNothingIsNew) {
    AddOnReport report;
    report.target = L"Prepar3D v4";
    report.installFolder = L"C:\\P3D";
    EXPECT_EQ(ChangeListText(AddOnReportList(report)),
              L"What the installer added\r\n\r\nPrepar3D v4\r\n"
              L"    The installer added nothing under Prepar3D v4's folders.\r\n");

    report.files = {
        {L"SimObjects\\Airplanes\\Cub\\aircraft.cfg", L"C:\\P3D", 1000, false},
        {L"SimObjects\\Airplanes\\Cub\\model\\cub.mdl", L"C:\\P3D", 100000, false},
        {L"SimObjects\\Airplanes\\Cub\\panel\\panel.cfg", L"C:\\P3D", 22880, true},
        {L"SimObjects\\Airplanes\\Cub\\texture\\a.dds", L"C:\\P3D", 0, false},
        {L"readme.txt", L"C:\\P3D", 10, false},
        {L"Effects\\smoke.fx", L"C:\\ProgramData\\P3D", 2 * 1024 * 1024 + 1, true},
    };
    report.uninstallEntries = {L"Test Cub for FSX"};
    report.warnings = {L"The installer ended with exit code 3010."};
    const ChangeList list = AddOnReportList(report);
    EXPECT_EQ(ChangeListText(list),
              L"What the installer added\r\n"
              L"\r\nSimObjects\\Airplanes\\Cub\r\n"
              L"    3 new files, 1 changed, 121 KB\r\n"
              L"        SimObjects\\Airplanes\\Cub\\aircraft.cfg\r\n"
              L"        SimObjects\\Airplanes\\Cub\\model\\cub.mdl\r\n"
              L"        SimObjects\\Airplanes\\Cub\\panel\\panel.cfg (changed)\r\n"
              L"        SimObjects\\Airplanes\\Cub\\texture\\a.dds\r\n"
              L"\r\nC:\\P3D\r\n"
              L"    1 new file, 10 bytes\r\n"
              L"        readme.txt\r\n"
              L"\r\nC:\\ProgramData\\P3D\\Effects\r\n"
              L"    1 changed file, 2.1 MB\r\n"
              L"        Effects\\smoke.fx (changed)\r\n"
              L"\r\nUninstall entries\r\n"
              L"    Test Cub for FSX\r\n"
              L"\r\nLeft as it is:\r\n"
              L"    The installer ended with exit code 3010.\r\n");
}

// The snapshot sees new and changed files in every folder of the target, and the new uninstall entries by name.
TEST_F(AddOnInstallTest, TheSnapshotSeesNewAndChangedFilesAndEntries) {
    const auto v4 = Sim(L"Prepar3D v4");
    const std::wstring data = v4->GetFolder(FolderKind::ProgramData);
    const std::wstring pictures = v4->GetFolder(FolderKind::UserPictures);
    test::WriteBytes(v4_ + L"\\same.txt", "same");
    test::WriteBytes(v4_ + L"\\grows.txt", "small");
    const InstallSnapshot snapshot = InstallSnapshot::Take(*v4);
    test::WriteBytes(v4_ + L"\\grows.txt", "larger now");
    test::WriteBytes(JoinPath(data, L"scenery.cfg"), "[GENERAL]");  // the same size, a later time
    HANDLE file = CreateFileW(JoinPath(data, L"scenery.cfg").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    UniqueFile owned(file);
    FILETIME later{};
    later.dwHighDateTime = 0x7F000000;
    ASSERT_TRUE(SetFileTime(owned.Get(), nullptr, nullptr, &later));
    owned.Reset();
    test::WriteBytes(JoinPath(pictures, L"shot.bmp"), "bmp");  // a folder that did not exist before
    {
        RegistryKey entry(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kCubEntry, false);
        entry.WriteString(L"DisplayName", L"Cub, 64-bit view");
    }
    const AddOnReport report = snapshot.Since();
    EXPECT_EQ(report.target, L"Prepar3D v4");
    EXPECT_EQ(report.installFolder, v4_);
    std::vector<std::wstring> seen;
    for (const AddOnReport::File& file : report.files) {
        seen.push_back(file.folder + L"|" + file.path + (file.changed ? L" changed" : L" new") + L" " +
                       std::to_wstring(file.size));
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::wstring> expected = {v4_ + L"|grows.txt changed 10", data + L"|scenery.cfg changed 9",
                                          pictures + L"|shot.bmp new 3"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(report.uninstallEntries, std::vector<std::wstring>{L"Cub, 64-bit view"});
}

// The listing never enters a link below the listed folder: what lies behind it is another place.
TEST(FileTreeListingTest, NeverEntersALinkBelowTheFolder) {
    if (!test::ProbePlatform().junctions) GTEST_SKIP() << "the platform makes no junctions (runs on Windows)";
    ScratchFolder scratch;
    test::WriteBytes(scratch / L"listed\\own.txt", "own");
    test::WriteBytes(scratch / L"elsewhere\\other.txt", "other");
    ASSERT_EQ(test::CreateJunction(scratch / L"listed\\junction", scratch / L"elsewhere"),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<TreeFile> files;
    ASSERT_EQ(ListFileTree(scratch / L"listed", 8, &files), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, L"own.txt");
}

// The listing goes down as deep as it is allowed, and no deeper.
TEST(FileTreeListingTest, StopsAtItsDepth) {
    ScratchFolder scratch;
    test::WriteBytes(scratch / L"top.txt", "0");
    test::WriteBytes(scratch / L"a\\one.txt", "1");
    test::WriteBytes(scratch / L"a\\b\\two.txt", "2");
    std::vector<TreeFile> files;
    ASSERT_EQ(ListFileTree(scratch.Path(), 1, &files), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::wstring> paths;
    for (const TreeFile& file : files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"a\\one.txt", L"top.txt"}));
    files.clear();
    EXPECT_EQ(ListFileTree(scratch / L"missing", 1, &files), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace corvane
