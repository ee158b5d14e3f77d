// What a run tells its host at its end: each thing that did not go as planned, in the result's words, and what a
// deactivation could not put back, which keeps the run unfinished until a later deactivation can.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "activation/activation_controller.h"
#include "activation/run_result.h"
#include "base/known_folder.h"
#include "base/text.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/process.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ScratchFolder;
using test::Utf8;

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kAddOn[] = L"{RESULT-ADDON}";

const auto* const kKnownFolders = ::testing::AddGlobalTestEnvironment(new test::KnownFoldersEnvironment);

std::wstring Known(REFKNOWNFOLDERID id, const std::wstring& below) { return JoinPath(KnownFolderPath(id), below); }

// The platform's text of an error as the warnings quote it, without its full stop.
std::wstring Words(DWORD error) {
    std::wstring text = ErrorText(error);
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return text;
}

// Keeps the result of every run that went through to its end, and every box.
class RecordingReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override { messages.push_back(text); }
    bool AskYesNo(const std::wstring& text, const std::wstring&) override {
        messages.push_back(text);
        return false;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
    void ShowResult(const RunResult& result) override { results.push_back(result); }

    std::vector<std::wstring> messages;
    std::vector<RunResult> results;
};

// Refuses chosen calls, as a folder or file held by a program the check before the run could not see, or a
// failing disk, refuses them; everything else goes to the test file system.
class RefusingFileSystem final : public test::ForwardingFileSystem {
  public:
    explicit RefusingFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

    DWORD MoveInChain(const FolderChain& folder, const std::wstring& name, const std::wstring& newName) override {
        if (Refused(moves, JoinPath(folder.Path(), name))) return ERROR_ACCESS_DENIED;
        return ForwardingFileSystem::MoveInChain(folder, name, newName);
    }
    DWORD CreateDirectoryLinkInChain(const FolderChain& folder, const std::wstring& name,
                                     const std::wstring& target) override {
        if (Refused(links, JoinPath(folder.Path(), name))) return ERROR_ACCESS_DENIED;
        return ForwardingFileSystem::CreateDirectoryLinkInChain(folder, name, target);
    }
    DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) override {
        if (Refused(writes, path)) return ERROR_ACCESS_DENIED;
        return ForwardingFileSystem::WriteNewFile(path, bytes);
    }

    std::set<std::wstring> moves;
    std::set<std::wstring> links;
    std::set<std::wstring> writes;

  private:
    static bool Refused(const std::set<std::wstring>& refused, const std::wstring& path) {
        for (const std::wstring& one : refused) {
            if (EqualsIgnoringAsciiCase(one, path)) return true;
        }
        return false;
    }
};

// Refuses every tree copy and the writes of chosen value names; everything else goes to the platform's registry.
class RefusingRegistry final : public test::ForwardingRegistry {
  public:
    RefusingRegistry() : ForwardingRegistry(PlatformRegistry()) {}
    LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override {
        if (name != nullptr && values.count(name) != 0) return ERROR_ACCESS_DENIED;
        return ForwardingRegistry::SetValue(key, name, type, data, size);
    }
    LSTATUS CopyTree(HKEY source, HKEY destination) override {
        if (copies) return ERROR_ACCESS_DENIED;
        return ForwardingRegistry::CopyTree(source, destination);
    }

    std::set<std::wstring> values;
    bool copies = false;
};

// What a row of the tables below may make go wrong in its run: the test file system's links and in-use marks, and
// the calls refused.
struct Faults {
    // Marks a path as held open until the faults are cleared.
    void MarkInUse(const std::wstring& path) {
        fs.MarkInUse(path);
        marked.push_back(path);
    }
    // Takes every fault away, so that the run after it goes as planned.
    void Clear() {
        for (const std::wstring& path : marked) fs.ClearInUse(path);
        marked.clear();
        files.moves.clear();
        files.links.clear();
        files.writes.clear();
    }

    test::TestFileSystem& fs;
    RefusingFileSystem& files;
    RefusingRegistry& registry;
    std::vector<std::wstring> marked = {};
};

// One round on the machine with a file system of its own, so that no mark or link outlives it.
struct Round {
    Round() : files(fs), installed(files) {}
    Faults Get() { return {fs, files, registry}; }
    test::TestFileSystem fs;
    RefusingFileSystem files;
    test::ScopedFileSystem installed;
    RefusingRegistry registry;
};

// Public, so that the rows' functions reach what they arrange.
class RunResultTest : public ::testing::Test {
  public:
    RunResultTest() : catalogue_(BuildCatalogue()) {}

    // A fresh machine and settings for each row; the settings key is opened anew after the old one went.
    void SetUp() override { Fresh(); }
    void Fresh() {
        Clean();
        settings_ = std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane");
        BuildMachine();
        reporter_ = RecordingReporter();
        active_ = false;
    }
    void TearDown() override { Clean(); }

    std::shared_ptr<GenericSimulator> Sim(const std::wstring& title) const {
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == title) return simulator;
        }
        return nullptr;
    }
    std::wstring FsxFolder(FolderKind kind) const { return Sim(L"Flight Simulator X")->GetFolder(kind); }
    std::wstring V4Folder(FolderKind kind) const { return Sim(L"Prepar3D v4")->GetFolder(kind); }
    static std::wstring InstallShieldFolder() {
        return Known(FOLDERID_ProgramFilesX86, std::wstring(L"InstallShield Installation Information\\") + kAddOn);
    }

    void Clean() {
        test::RemoveSimulatorPlaces(catalogue_);
        for (bool view32 : {true, false}) {
            test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kAddOn, view32);
        }
        Win32FileSystem().RemoveTree(InstallShieldFolder());
        Win32FileSystem().RemoveTree(BackupPathFor(InstallShieldFolder()));
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        Win32FileSystem().RemoveTree(Known(FOLDERID_ProgramData, L"Tarnwick"));
    }

    // FSX and Prepar3D v4 installed, their settings and launch documents, and an add-on of FSX's with its uninstall
    // entry and InstallShield folder.
    void BuildMachine() {
        fsx_ = sims_ / L"FSX";
        v4_ = sims_ / L"Prepar3D v4";
        test::WriteBytes(JoinPath(fsx_, L"ablscpt.dll"), "fsx id");
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), JoinPath(fsx_, L"fsx.exe").c_str(), 0));
        test::WriteBytes(JoinPath(v4_, L"eula_prepar3d_v4_academic.rtf"), "v4 id");
        ASSERT_TRUE(
            CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), JoinPath(v4_, L"Prepar3D.exe").c_str(), 0));
        Sim(L"Flight Simulator X")->StoreInstallation(fsx_, L"10.0.61637.0");
        Sim(L"Prepar3D v4")->StoreInstallation(v4_, L"4.5.14.34698");
        test::WriteBytes(JoinPath(FsxFolder(FolderKind::ProgramData), L"scenery.cfg"), "[Area.001]\r\n");
        test::WriteBytes(JoinPath(FsxFolder(FolderKind::RoamingAppData), L"fsx.cfg"), "[DISPLAY]\r\n");
        const std::string document = "<SimBase.Document><Launch.Addon/></SimBase.Document>";
        for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
            for (const wchar_t* name : {L"dll.xml", L"exe.xml"})
                test::WriteBytes(JoinPath(V4Folder(kind), name), document);
        }
        RegistryKey entry(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kAddOn, true);
        entry.WriteString(L"DisplayName", L"Carrier add-on");
        entry.WriteString(L"InstallLocation", JoinPath(fsx_, L"Addons\\Carrier"));
        entry.WriteString(L"Publisher", L"Add-on Maker");
        test::WriteBytes(JoinPath(InstallShieldFolder(), L"setup.ini"), "[Startup]\r\n");
    }

    bool Run(bool activate) {
        ActivationController controller(catalogue_, *settings_, active_, reporter_);
        return controller.ChangeTargetState(L"Prepar3D v4", activate);
    }

    // The text of the last result shown; empty when none was.
    std::wstring LastResult() const {
        return reporter_.results.empty() ? std::wstring() : RunResultText(reporter_.results.back());
    }

    Catalogue catalogue_;
    std::unique_ptr<RegistryKey> settings_;
    ScratchFolder sims_;
    std::wstring fsx_;
    std::wstring v4_;
    bool active_ = false;
    RecordingReporter reporter_;
};

const wchar_t kActivated[] = L"Prepar3D v4 is now the target";
const wchar_t kDeactivated[] = L"Prepar3D v4 is no longer the target";

// A row's one warning.
template <typename Text>
std::function<std::vector<std::wstring>(const RunResultTest&)> One(Text text) {
    return [text](const RunResultTest& t) { return std::vector<std::wstring>{text(t)}; };
}

// Each kind of thing that does not go as planned, made to happen once: the run goes through to its end, and its
// result names it in words for the user.
TEST_F(RunResultTest, EachThingThatDidNotGoAsPlannedIsNamedInTheResult) {
    struct Row {
        const char* what;
        bool activate;  // otherwise an activation that goes well, then the deactivation that the row is about
        std::function<void(RunResultTest&, Faults&)> arrange;
        std::function<std::vector<std::wstring>(const RunResultTest&)> warnings;  // empty: the plain result
    };
    const std::wstring notSeen = L", so Flight Simulator X does not see Prepar3D v4's files there.";
    const Row rows[] = {
        {"an activation that goes as planned", true, [](RunResultTest&, Faults&) {}, nullptr},
        {"a deactivation that goes as planned", false, [](RunResultTest&, Faults&) {}, nullptr},
        {"a folder kept", true,
         [](RunResultTest& t, Faults& f) { f.files.moves.insert(t.FsxFolder(FolderKind::ProgramData)); },
         One([&](const RunResultTest& t) {
             return t.FsxFolder(FolderKind::ProgramData) + L" was kept where it is (it could not be moved: " +
                    Words(ERROR_ACCESS_DENIED) + L")" + notSeen;
         })},
        {"a link not made", true,
         [](RunResultTest& t, Faults& f) { f.files.links.insert(t.FsxFolder(FolderKind::RoamingAppData)); },
         One([&](const RunResultTest& t) {
             return L"No link to " + t.V4Folder(FolderKind::RoamingAppData) + L" was made at " +
                    t.FsxFolder(FolderKind::RoamingAppData) + L" (" + Words(ERROR_ACCESS_DENIED) + L")" + notSeen;
         })},
        {"a safety copy skipped", true,
         [](RunResultTest& t, Faults& f) {
             test::WriteBytes(t.sims_ / L"elsewhere.cfg", "someone else's");
             ASSERT_EQ(f.fs.CreateFileLink(JoinPath(t.FsxFolder(FolderKind::RoamingAppData), L"linked.cfg"),
                                           t.sims_ / L"elsewhere.cfg"),
                       static_cast<DWORD>(ERROR_SUCCESS));
         },
         One([](const RunResultTest& t) {
             return L"The safety copy of " + JoinPath(t.FsxFolder(FolderKind::RoamingAppData), L"linked.cfg") +
                    L" was skipped: it is a link.";
         })},
        {"an executable not replaced", true,
         [](RunResultTest& t, Faults& f) { f.MarkInUse(JoinPath(t.fsx_, L"fsx.exe")); },
         One([](const RunResultTest& t) {
             return JoinPath(t.fsx_, L"fsx.exe") +
                    L" was not replaced with the placeholder (it is in use), so Flight Simulator X can still be "
                    L"started.";
         })},
        {"a registry location not redirected", true,
         [](RunResultTest&, Faults& f) { f.registry.values.insert(L"Complete"); },
         // Every simulator but the target is pointed at it, installed or not.
         [](const RunResultTest&) {
             std::vector<std::wstring> warnings;
             for (const wchar_t* title :
                  {L"Flight Simulator X", L"Prepar3D v1", L"Prepar3D v2", L"Prepar3D v3", L"Prepar3D v5"}) {
                 warnings.push_back(L"The registry location of " + std::wstring(title) +
                                    L" was not redirected: it could not be saved first, so installers that look "
                                    L"for " +
                                    title + L" still find it at its own folder.");
             }
             return warnings;
         }},
        {"an uninstall entry held back", true, [](RunResultTest&, Faults& f) { f.registry.copies = true; },
         One([](const RunResultTest&) {
             return std::wstring(
                 L"The uninstall entry of Carrier add-on ({RESULT-ADDON}) was held back: it could "
                 L"not be moved aside, so the add-on stays listed as installed while Prepar3D v4 is "
                 L"the target.");
         })},
        {"an InstallShield folder kept", true,
         [](RunResultTest& t, Faults& f) { f.MarkInUse(JoinPath(t.InstallShieldFolder(), L"setup.ini")); },
         One([](const RunResultTest& t) {
             return L"The InstallShield folder " + t.InstallShieldFolder() +
                    L" of Carrier add-on ({RESULT-ADDON}) was kept where it is (it is in use), though its uninstall "
                    L"entry was moved aside.";
         })},
        {"a launch document not created", true,
         [](RunResultTest& t, Faults& f) {
             const std::wstring document = JoinPath(t.V4Folder(FolderKind::ProgramData), L"dll.xml");
             Win32FileSystem().Remove(document);
             f.files.writes.insert(document);
         },
         One([](const RunResultTest& t) {
             return L"The launch document " + JoinPath(t.V4Folder(FolderKind::ProgramData), L"dll.xml") +
                    L" could not be created; add-ons that need it will not find Prepar3D v4.";
         })},
        {"a launch document not repaired", true,
         [](RunResultTest& t, Faults& f) {
             const std::wstring document = JoinPath(t.V4Folder(FolderKind::RoamingAppData), L"exe.xml");
             test::WriteBytes(document,
                              "<SimBase.Document><Launch.ManualLoad>False</Launch.ManualLoad>"
                              "</SimBase.Document>");
             f.files.writes.insert(document);
         },
         One([](const RunResultTest& t) {
             return L"The launch document " + JoinPath(t.V4Folder(FolderKind::RoamingAppData), L"exe.xml") +
                    L" could not be repaired; add-ons that need it will not find Prepar3D v4.";
         })},
        // Someone else's link at the document's name stays theirs: nothing is written through it.
        {"a launch document that is a link", true,
         [](RunResultTest& t, Faults& f) {
             const std::wstring document = JoinPath(t.V4Folder(FolderKind::ProgramData), L"exe.xml");
             test::WriteBytes(t.sims_ / L"elsewhere.xml", "no document");
             Win32FileSystem().Remove(document);
             ASSERT_EQ(f.fs.CreateFileLink(document, t.sims_ / L"elsewhere.xml"), static_cast<DWORD>(ERROR_SUCCESS));
         },
         One([](const RunResultTest& t) {
             return L"The launch document " + JoinPath(t.V4Folder(FolderKind::ProgramData), L"exe.xml") +
                    L" could not be created; add-ons that need it will not find Prepar3D v4.";
         })},
        {"an executable that is no longer the placeholder", false,
         [](RunResultTest& t, Faults&) {
             test::WriteBytes(JoinPath(t.fsx_, L"fsx.exe"), "MZ an update's new executable");
         },
         One([](const RunResultTest& t) {
             const std::wstring executable = JoinPath(t.fsx_, L"fsx.exe");
             return executable +
                    L" was kept: it is no longer the placeholder (an update may have replaced it), so Flight "
                    L"Simulator X's own executable waits beside it as " +
                    BackupPathFor(executable) + L".";
         })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fresh();
        Round round;
        Faults faults = round.Get();
        if (!row.activate) {
            ASSERT_TRUE(Run(true));
        }
        {
            test::ScopedRegistry installed(round.registry);
            row.arrange(*this, faults);
            EXPECT_TRUE(Run(row.activate));
        }
        faults.Clear();
        const std::wstring heading = row.activate ? kActivated : kDeactivated;
        ASSERT_EQ(reporter_.results.size(), row.activate ? 1u : 2u);
        EXPECT_TRUE(reporter_.messages.empty()) << Utf8(reporter_.messages.front());
        std::wstring expected = heading + L".";
        if (row.warnings) {
            const std::vector<std::wstring> warnings = row.warnings(*this);
            expected = heading + FormatString(L", with %u warning%s:", static_cast<unsigned>(warnings.size()),
                                              warnings.size() == 1 ? L"" : L"s");
            for (const std::wstring& warning : warnings) expected += L"\n\u2022 " + warning;
        }
        EXPECT_EQ(Utf8(LastResult()), Utf8(expected));
        EXPECT_EQ(reporter_.results.back().activated, row.activate);
        EXPECT_EQ(settings_->ReadString(L"RunUnderway", L""), L"") << "the run ended";
        if (row.activate) {
            EXPECT_TRUE(Run(false)) << "what went aside comes back once the fault is gone";
        }
    }
}

// A deactivation that cannot put something of the user's back shows no result: it names what waits, stays
// unfinished, and the next deactivation that can puts it back.
TEST_F(RunResultTest, WhatADeactivationCouldNotPutBackKeepsTheRunUnfinishedUntilItIsBack) {
    struct Row {
        const char* what;
        std::function<void(RunResultTest&, Faults&)> arrange;
        std::function<std::wstring(const RunResultTest&)> waiting;
        std::function<void(const RunResultTest&)> expectBack;
    };
    const std::wstring store = L"HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\Corvane\\Simulators\\Flight Simulator X";
    const Row rows[] = {
        {"an uninstall entry whose InstallShield folder cannot go back",
         [](RunResultTest& t, Faults& f) {
             f.MarkInUse(JoinPath(BackupPathFor(t.InstallShieldFolder()), L"setup.ini"));
         },
         [&](const RunResultTest& t) {
             return L"the uninstall entry of Carrier add-on ({RESULT-ADDON}), kept in " + store +
                    L"\\Uninstall32\\{RESULT-ADDON} (64 bit) until its InstallShield folder can be put back from " +
                    BackupPathFor(t.InstallShieldFolder());
         },
         [](const RunResultTest& t) {
             const RegistryKey entry(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + kAddOn, true);
             EXPECT_EQ(entry.ReadString(L"DisplayName", L""), L"Carrier add-on");
             EXPECT_EQ(test::ReadBytes(JoinPath(t.InstallShieldFolder(), L"setup.ini")), "[Startup]\r\n");
             EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE,
                                            L"Software\\Tarnwick\\Corvane\\Simulators\\Flight Simulator X\\"
                                            L"Uninstall32\\{RESULT-ADDON}",
                                            false));
         }},
        {"a registry location not wholly put back",
         [](RunResultTest&, Faults& f) { f.registry.values.insert(L"SetupPath"); },
         [&](const RunResultTest&) {
             return L"the registry location of Flight Simulator X saved in Software\\Tarnwick\\Corvane\\Simulators\\"
                    L"Flight Simulator X\\SavedLocation";
         },
         [](const RunResultTest& t) {
             const RegistryKey key(HKEY_LOCAL_MACHINE, t.Sim(L"Flight Simulator X")->RegistryKeyPath, true);
             EXPECT_EQ(key.ReadString(L"SetupPath", L""), t.fsx_ + L"\\");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fresh();
        Round round;
        Faults faults = round.Get();
        ASSERT_TRUE(Run(true));
        {
            test::ScopedRegistry installed(round.registry);
            row.arrange(*this, faults);
            EXPECT_FALSE(Run(false));
        }
        EXPECT_EQ(reporter_.results.size(), 1u) << "only the activation's result was shown";
        ASSERT_EQ(reporter_.messages.size(), 1u);
        EXPECT_EQ(Utf8(reporter_.messages[0]),
                  Utf8(L"Corvane could not put everything back. Still waiting:\n" + row.waiting(*this) +
                       L"\n\nClose the programs that use these and deactivate again. Corvane also tries again at its "
                       L"next start."));
        EXPECT_EQ(settings_->ReadString(L"RunUnderway", L""), L"deactivation") << "the mark stays";
        EXPECT_TRUE(active_);

        faults.Clear();
        reporter_.messages.clear();
        EXPECT_TRUE(Run(false));
        EXPECT_TRUE(reporter_.messages.empty()) << Utf8(reporter_.messages.front());
        EXPECT_EQ(Utf8(LastResult()), Utf8(std::wstring(kDeactivated) + L"."));
        EXPECT_EQ(settings_->ReadString(L"RunUnderway", L""), L"");
        row.expectBack(*this);
    }
}

TEST(RunResultText, HeadingCountsTheWarningsAndTheTextShowsTheFirstFew) {
    const std::vector<std::wstring> seven = {L"one", L"two", L"three", L"four", L"five", L"six", L"seven"};
    struct Row {
        const char* what;
        RunResult result;
        std::wstring heading;
        std::wstring text;
    };
    const Row rows[] = {
        {"activated, none",
         {L"Prepar3D v4", true, {}},
         L"Prepar3D v4 is now the target.",
         L"Prepar3D v4 is now the target."},
        {"deactivated, one",
         {L"Prepar3D v4", false, {L"one"}},
         L"Prepar3D v4 is no longer the target, with 1 warning",
         L"Prepar3D v4 is no longer the target, with 1 warning:\n\u2022 one"},
        {"no title any more",
         {L"", false, {}},
         L"No simulator is the target any more.",
         L"No simulator is the target any more."},
        {"five are all shown",
         {L"Prepar3D v5", true, {seven.begin(), seven.begin() + 5}},
         L"Prepar3D v5 is now the target, with 5 warnings",
         L"Prepar3D v5 is now the target, with 5 warnings:\n\u2022 one\n\u2022 two\n\u2022 three\n\u2022 four\n"
         L"\u2022 five"},
        {"beyond five the log names the rest",
         {L"Prepar3D v5", true, seven},
         L"Prepar3D v5 is now the target, with 7 warnings",
         L"Prepar3D v5 is now the target, with 7 warnings:\n\u2022 one\n\u2022 two\n\u2022 three\n\u2022 four\n"
         L"\u2022 five\n\nThe log names 2 more."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Utf8(RunResultHeading(row.result)), Utf8(row.heading));
        EXPECT_EQ(Utf8(RunResultText(row.result)), Utf8(row.text));
    }
}

}  // namespace
}  // namespace corvane
