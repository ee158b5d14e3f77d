#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/text.h"
#include "simulators/catalogue.h"
#include "simulators/fsx.h"
#include "simulators/made_record.h"
#include "simulators/prepar3d.h"
#include "simulators/run_context.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ProgramFolder;
using test::ReadRegistryString;
using test::ScratchFolder;
using test::ScratchSimulatorKeys;
using test::Utf8;

constexpr wchar_t kStore[] = L"Software\\Tarnwick\\Corvane\\Simulators";

std::wstring StoreKey(const wchar_t* title) { return std::wstring(kStore) + L"\\" + title; }

// Copies one of the fixture libraries built beside the test program into a folder under another name.
void CopyFixture(const wchar_t* fixture, const std::wstring& destination) {
    const std::wstring source = JoinPath(ProgramFolder(), fixture);
    ASSERT_TRUE(CopyFileW(source.c_str(), destination.c_str(), FALSE))
        << "cannot copy " << Utf8(source) << ": " << GetLastError();
}

// Hands every call to the Win32 implementation and counts them.
class CountingFileSystem final : public test::ForwardingFileSystem {
  public:
    CountingFileSystem() : ForwardingFileSystem(Win32FileSystem()) {}

    int calls = 0;
    DWORD Exists(const std::wstring& p, bool* e) override { return ++calls, inner_.Exists(p, e); }
    DWORD IsFolder(const std::wstring& p, bool* f) override { return ++calls, inner_.IsFolder(p, f); }
    DWORD IsLink(const std::wstring& p, bool* l) override { return ++calls, inner_.IsLink(p, l); }
    DWORD Move(const std::wstring& f, const std::wstring& t) override { return ++calls, inner_.Move(f, t); }
    DWORD Remove(const std::wstring& p) override { return ++calls, inner_.Remove(p); }
    DWORD RemoveEmptyFolder(const std::wstring& p) override { return ++calls, inner_.RemoveEmptyFolder(p); }
    DWORD RemoveTree(const std::wstring& p) override { return ++calls, inner_.RemoveTree(p); }
    DWORD CreateFolders(const std::wstring& p) override { return ++calls, inner_.CreateFolders(p); }
    DWORD CreateFolderChain(const FolderChain& c) override { return ++calls, inner_.CreateFolderChain(c); }
    DWORD IsEmpty(const std::wstring& p, bool* e) override { return ++calls, inner_.IsEmpty(p, e); }
    DWORD CreateDirectoryLink(const std::wstring& l, const std::wstring& t) override {
        return ++calls, inner_.CreateDirectoryLink(l, t);
    }
    DWORD CreateFileLink(const std::wstring& l, const std::wstring& t) override {
        return ++calls, inner_.CreateFileLink(l, t);
    }
    DWORD MoveInChain(const FolderChain& c, const std::wstring& n, const std::wstring& m) override {
        return ++calls, inner_.MoveInChain(c, n, m);
    }
    DWORD CreateDirectoryLinkInChain(const FolderChain& c, const std::wstring& n, const std::wstring& t) override {
        return ++calls, inner_.CreateDirectoryLinkInChain(c, n, t);
    }
    DWORD CopyFile(const std::wstring& f, const std::wstring& t, bool o) override {
        return ++calls, inner_.CopyFile(f, t, o);
    }
    DWORD CopyFiles(const std::wstring& f, const FolderChain& t, const std::vector<std::wstring>& n, bool o,
                    const CopyProgress& p) override {
        return ++calls, inner_.CopyFiles(f, t, n, o, p);
    }
    DWORD WriteNewFile(const std::wstring& p, const std::string& b) override {
        return ++calls, inner_.WriteNewFile(p, b);
    }
    DWORD ReadLink(const std::wstring& p, std::wstring* t) override { return ++calls, inner_.ReadLink(p, t); }
    DWORD FindFiles(const std::wstring& p, std::vector<std::wstring>* n) override {
        return ++calls, inner_.FindFiles(p, n);
    }
};

class InstalledFileSystem {
  public:
    explicit InstalledFileSystem(FileSystem* fileSystem) : previous_(SetFileSystem(fileSystem)) {}
    ~InstalledFileSystem() { SetFileSystem(previous_); }

  private:
    FileSystem* previous_;
};

TEST(Store, ReadingAFreshMachineGivesNothingAndLeavesAnEmptyKeyInThe64BitView) {
    ScratchSimulatorKeys keys;
    for (const auto& sim : BuildCatalogue()) {
        SCOPED_TRACE(Utf8(sim->Title));
        const std::wstring key = StoreKey(sim->Title.c_str());
        EXPECT_EQ(sim->GetStoreKeyPath(), key);
        EXPECT_EQ(sim->GetInstallLocation(), L"");
        EXPECT_EQ(sim->GetVersion(true), L"");
        EXPECT_FALSE(sim->IsInstalled());
        EXPECT_FALSE(sim->IsTargetable());
        EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, false));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, true)) << "the store lives in the 64-bit view only";
        EXPECT_TRUE(test::RegistryValueNames(HKEY_LOCAL_MACHINE, key, false).empty());
    }
}

TEST(Store, StoringRecordsTheFolderExactlyAndOnlyPrepar3Dv3ToV5BecomeTargetable) {
    ScratchSimulatorKeys keys;
    const bool targetable[] = {false, false, false, true, true, true};
    const Catalogue catalogue = BuildCatalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        GenericSimulator& sim = *catalogue[i];
        SCOPED_TRACE(Utf8(sim.Title));
        const std::wstring folder = L"C:\\Sims\\" + sim.Title + L"\\";
        sim.StoreInstallation(folder, L"4.5.6.7");
        const std::wstring key = StoreKey(sim.Title.c_str());
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, false, L"InstallLocation"), folder);
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, false, L"Version"), L"4.5.6.7");
        EXPECT_EQ(test::RegistryValueType(HKEY_LOCAL_MACHINE, key, false, L"InstallLocation"), DWORD{REG_SZ});
        EXPECT_EQ(sim.GetInstallLocation(), folder) << "the trailing separator stays";
        EXPECT_EQ(sim.GetVersion(true, L"C:\\ignored"), L"4.5.6.7");
        EXPECT_TRUE(sim.IsInstalled());
        EXPECT_EQ(sim.IsTargetable(), targetable[i]);
        // The simulator's own location now names the folder too.
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, sim.Is32Bit(), L"SetupPath"), folder);
    }
    // Each simulator has its own record.
    EXPECT_EQ(catalogue[0]->GetInstallLocation(), L"C:\\Sims\\Flight Simulator X\\");
    EXPECT_EQ(catalogue[5]->GetInstallLocation(), L"C:\\Sims\\Prepar3D v5\\");
}

TEST(Store, StoringAgainOverwritesAndAnEmptyLocationCountsAsNotInstalled) {
    ScratchSimulatorKeys keys;
    Prepar3Dv4 sim;
    sim.StoreInstallation(L"C:\\Old", L"4.0.0.1");
    sim.StoreInstallation(L"D:\\New", L"4.5.14.34698");
    EXPECT_EQ(sim.GetInstallLocation(), L"D:\\New");
    EXPECT_EQ(sim.GetVersion(true), L"4.5.14.34698");
    EXPECT_EQ(sim.GetVersionRevision(true), 34698);

    RegistryKey(HKEY_LOCAL_MACHINE, StoreKey(L"Prepar3D v4")).WriteString(L"InstallLocation", L"");
    EXPECT_FALSE(sim.IsInstalled());
    EXPECT_FALSE(sim.IsTargetable());
}

TEST(Store, RemovalDeletesTheTwoValuesAndKeepsTheKeyWithItsUninstallBackups) {
    ScratchSimulatorKeys keys;
    Prepar3Dv5 sim;
    sim.StoreInstallation(L"C:\\P3Dv5", L"5.4.9.28482");
    const std::wstring key = StoreKey(L"Prepar3D v5");
    RegistryKey(HKEY_LOCAL_MACHINE, key + L"\\Uninstall32\\AddOn").WriteString(L"InstallLocation", L"C:\\P3Dv5\\a");
    RegistryKey(HKEY_LOCAL_MACHINE, key + L"\\Uninstall64\\Other").WriteString(L"DisplayName", L"Other");
    RegistryKey(HKEY_LOCAL_MACHINE, key).WriteString(L"Unrelated", L"stays");

    sim.RemoveInstallation();

    EXPECT_EQ(test::RegistryValueNames(HKEY_LOCAL_MACHINE, key, false), std::vector<std::wstring>{L"Unrelated"});
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key + L"\\Uninstall32\\AddOn", false, L"InstallLocation"),
              L"C:\\P3Dv5\\a");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key + L"\\Uninstall64\\Other", false, L"DisplayName"), L"Other");
    EXPECT_FALSE(sim.IsInstalled());
    EXPECT_FALSE(sim.IsTargetable());
    EXPECT_EQ(sim.GetVersion(true), L"");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, false, L"SetupPath"), L"<no value>")
        << "the simulator's own location is cleared";
}

TEST(Store, RemovingASimulatorNeverStoredStillClearsItsOwnLocation) {
    ScratchSimulatorKeys keys;
    FSX sim;
    // Left behind by the simulator's own installer.
    RegistryKey(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true).WriteString(L"SetupPath", L"C:\\FSX\\");
    RegistryKey(HKEY_CURRENT_USER, sim.RegistryKeyPath, true).WriteString(L"AppPath", L"C:\\FSX\\");

    sim.RemoveInstallation();

    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, StoreKey(L"Flight Simulator X"), false));
    EXPECT_TRUE(test::RegistryValueNames(HKEY_LOCAL_MACHINE, StoreKey(L"Flight Simulator X"), false).empty());
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath"), L"<no value>");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, sim.RegistryKeyPath, true, L"AppPath"), L"<no value>");
}

// A simulator that keeps the base operations.
class PlainSimulator final : public GenericSimulator {
  public:
    PlainSimulator()
        : GenericSimulator({.Code = L"PLAIN",
                            .TypeId = 1,
                            .Bitness = 64,
                            .CanBeTarget = false,
                            .Title = L"Plain simulator",
                            .RegistryKeyPath = L"Software\\Lockheed Martin\\Plain",
                            .VersionFile = L"plain.dll",
                            .IdentifyingFile = L"plain.txt",
                            .DataFolderName = L"Plain",
                            .DocumentsFolderName = L"Plain",
                            .ExecutableName = L"plain.exe",
                            .SimBaseVersion = 1,
                            .FolderKinds = {}}) {}
};

TEST(Store, TheBaseLocationTouchesNoRegistryOutsideTheStore) {
    ScratchSimulatorKeys keys;
    PlainSimulator sim;
    EXPECT_TRUE(sim.SetLocation(L"C:\\Plain"));
    sim.StoreInstallation(L"C:\\Plain", L"1.0.0.0");
    EXPECT_EQ(sim.GetInstallLocation(), L"C:\\Plain");
    sim.RemoveInstallation();
    EXPECT_EQ(sim.GetInstallLocation(), L"");
    for (bool use32BitView : {false, true}) {
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, use32BitView));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, sim.RegistryKeyPath, use32BitView));
    }
}

TEST(GetVersion, ReadsTheFixedFileVersionOfTheVersionFile) {
    ScratchSimulatorKeys keys;
    ScratchFolder folder;
    struct Row {
        const char* what;
        std::function<std::unique_ptr<GenericSimulator>()> make;
        const wchar_t* fixture;  // copied under the simulator's VersionFile; nullptr: a text file; L"": none
        const wchar_t* asName;   // nullptr: the simulator's VersionFile
        std::wstring expected;
    };
    const Row rows[] = {
        {"file version, not product version", [] { return std::make_unique<Prepar3Dv4>(); },
         L"version_fixture_small.dll", nullptr, L"4.5.6.7"},
        {"components above 32767 print unsigned", [] { return std::make_unique<FSX>(); }, L"version_fixture_large.dll",
         nullptr, L"10.0.61637.65535"},
        {"no version file", [] { return std::make_unique<Prepar3Dv2>(); }, L"", nullptr, L""},
        {"a version file without version information", [] { return std::make_unique<Prepar3Dv3>(); }, nullptr, nullptr,
         L""},
        {"another simulator's version file is not read", [] { return std::make_unique<FSX>(); },
         L"version_fixture_small.dll", L"facilities.dll", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::unique_ptr<GenericSimulator> sim = row.make();
        const std::wstring install = folder / sim->Code;
        ASSERT_EQ(Win32FileSystem().CreateFolders(install), DWORD{ERROR_SUCCESS});
        const std::wstring file = JoinPath(install, row.asName != nullptr ? row.asName : sim->VersionFile);
        if (row.fixture == nullptr) {
            test::WriteBytes(file, "not a program\r\n");
        } else if (*row.fixture != L'\0') {
            CopyFixture(row.fixture, file);
        }
        EXPECT_EQ(sim->GetVersion(false, install), row.expected);
        EXPECT_EQ(sim->GetVersion(false, install + L"\\"), row.expected) << "with a trailing separator";
        EXPECT_EQ(sim->GetVersion(true, install), L"") << "the store was not asked";
        Win32FileSystem().RemoveTree(install);
    }
}

TEST(GetVersion, AnEmptyFolderReadsNothingFromTheWorkingDirectory) {
    // Regression: an empty folder joined with the version file's name named a file in the working directory.
    ScratchSimulatorKeys keys;
    ScratchFolder folder;
    CopyFixture(L"version_fixture_small.dll", folder / L"facilities.dll");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    Prepar3Dv4 sim;
    const std::wstring version = sim.GetVersion(false, L"");
    const int revision = sim.GetVersionRevision(false);
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(version, L"");
    EXPECT_EQ(revision, 0);
}

// Fails the number-th read of a stored install location (0: none) and counts the reads.
class InstallLocationThatCannotBeRead final : public test::ForwardingRegistry {
  public:
    explicit InstallLocationThatCannotBeRead(int number) : ForwardingRegistry(PlatformRegistry()), number_(number) {}
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override {
        if (name != nullptr && std::wstring(name) == L"InstallLocation" && ++reads == number_) {
            return ERROR_ACCESS_DENIED;
        }
        return ForwardingRegistry::QueryValue(key, name, type, data, size);
    }
    int reads = 0;

  private:
    int number_;
};

// Regression: Restore and Deactivate asked whether the simulator is installed and then read its install folder again;
// when the second read failed, the executable's path was a bare file name, and the placeholder or fsx.exe of that
// name in the working folder was removed.
TEST(Restore, AnInstallFolderThatCannotBeReadNeverStandsForTheWorkingFolder) {
    ScratchSimulatorKeys keys;
    ScratchFolder sims;
    ScratchFolder work;
    const std::string placeholder = test::ReadBytes(test::BuiltProgram(L"placeholder.exe"));
    Prepar3Dv5 disabled;
    Prepar3Dv4 target;
    disabled.StoreInstallation(sims / L"v5", L"5.0.24.34874");
    target.StoreInstallation(sims / L"v4", L"4.5.14.34698");
    const auto run = [&](int number) {
        test::WriteBytes(work / L"Prepar3D.exe", placeholder);
        test::WriteBytes(work / L"fsx.exe", "the working folder's own");
        wchar_t previous[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, previous);
        EXPECT_TRUE(SetCurrentDirectoryW(work.Path().c_str()));
        InstallLocationThatCannotBeRead failing(number);
        {
            test::LogCapture quiet(L"FATAL");
            test::ScopedRegistry installed(failing);
            const Catalogue none;
            RunContext run(none, nullptr, std::wstring());
            disabled.Restore(run);
            target.Deactivate(run);
        }
        SetCurrentDirectoryW(previous);
        EXPECT_EQ(test::ReadBytes(work / L"Prepar3D.exe"), placeholder);
        EXPECT_EQ(test::ReadBytes(work / L"fsx.exe"), "the working folder's own");
        return failing.reads;
    };
    const int reads = run(0);
    ASSERT_GT(reads, 1);
    for (int number = 1; number <= reads; ++number) {
        SCOPED_TRACE("read " + std::to_string(number));
        run(number);
    }
}

// Regression: a record of what activation made that could not be opened was taken for none, so Deactivate applied the
// earlier version's rules and removed the user's own fsx.exe from a Prepar3D's folder.
TEST(Deactivate, ARecordThatCannotBeOpenedIsNoReasonToRemoveTheUsersFsxExe) {
    ScratchSimulatorKeys keys;
    ScratchFolder sims;
    Prepar3Dv4 sim;
    sim.StoreInstallation(sims / L"v4", L"4.5.14.34698");
    test::WriteBytes(sims / L"v4\\fsx.exe", "the user's own");
    MadeRecord(sim.GetStoreKeyPath()).Begin();
    test::TestRegistry failing;
    {
        test::LogCapture quiet(L"FATAL");
        test::ScopedRegistry installed(failing);
        // The record's key is the one opened without creating it first.
        failing.FailCallOf(test::TestRegistry::Call::OpenKey, 1, ERROR_ACCESS_DENIED);
        const Catalogue none;
        RunContext run(none, nullptr, std::wstring());
        sim.Deactivate(run);
    }
    EXPECT_FALSE(failing.FaultPending());
    EXPECT_EQ(test::ReadBytes(sims / L"v4\\fsx.exe"), "the user's own");
}

TEST(GetVersionRevision, TakesTheFourthComponentOfTheStoredVersion) {
    ScratchSimulatorKeys keys;
    struct Row {
        const wchar_t* stored;  // nullptr: no value
        int expected;
    };
    const Row rows[] = {
        {L"3.0.10.0", 0},      {L"4.5.6.7", 7},   {L"2.5.12942.12942", 12942},
        {nullptr, 0},          {L"", 0},          {L"4.5.6", 0},
        {L"1.2.3.4.5", 0},     {L"4.5.6.x", 0},   {L"4.5.6.12abc", 12},
        {L"4.5.6. \t+12", 12}, {L"4.5.6.-3", -3}, {L"4.5.6.99999999999", 2147483647},
        {L"1..3.4", 4},        {L"1.2.3.4.", 4},
    };
    Prepar3Dv2 sim;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored != nullptr ? Utf8(row.stored) : "no value");
        RegistryKey key(HKEY_LOCAL_MACHINE, StoreKey(L"Prepar3D v2"));
        key.DeleteValue(L"Version");
        if (row.stored != nullptr) key.WriteString(L"Version", row.stored);
        EXPECT_EQ(sim.GetVersionRevision(true), row.expected);
    }
}

TEST(VerifyFolder, AcceptsAFolderOnlyWhenItHoldsTheIdentifyingFile) {
    ScratchFolder folder;
    test::WriteBytes(folder / L"v4\\eula_prepar3d_v4_academic.rtf", "eula");
    test::WriteBytes(folder / L"v4\\Prepar3D.exe", "exe");
    test::WriteBytes(folder / L"v4\\facilities.dll", "dll");
    ASSERT_EQ(Win32FileSystem().CreateFolders(folder / L"v3\\BGLCompLib.dll"), DWORD{ERROR_SUCCESS});
    test::WriteBytes(folder / L"fsx\\ablscpt.dll", "fsx");
    struct Row {
        const char* what;
        std::function<std::unique_ptr<GenericSimulator>()> make;
        std::wstring folder;
        bool expected;
    };
    const Row rows[] = {
        {"holds the identifying file", [] { return std::make_unique<Prepar3Dv4>(); }, folder / L"v4", true},
        {"with a trailing separator", [] { return std::make_unique<Prepar3Dv4>(); }, folder / L"v4\\", true},
        {"the identifying name is a folder", [] { return std::make_unique<Prepar3Dv3>(); }, folder / L"v3", true},
        {"another version's folder", [] { return std::make_unique<Prepar3Dv5>(); }, folder / L"v4", false},
        {"executable and version file are not enough", [] { return std::make_unique<Prepar3Dv1>(); }, folder / L"v4",
         false},
        {"FSX", [] { return std::make_unique<FSX>(); }, folder / L"fsx", true},
        {"a missing folder", [] { return std::make_unique<FSX>(); }, folder / L"missing", false},
        {"the identifying file itself", [] { return std::make_unique<FSX>(); }, folder / L"fsx\\ablscpt.dll", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.make()->VerifyFolder(row.folder), row.expected);
    }
}

TEST(VerifyFolder, AnEmptyFolderIsRefusedWithoutTouchingTheFileSystem) {
    CountingFileSystem counting;
    InstalledFileSystem installed(&counting);
    for (const auto& sim : BuildCatalogue()) {
        SCOPED_TRACE(Utf8(sim->Title));
        EXPECT_FALSE(sim->VerifyFolder(L""));
    }
    EXPECT_EQ(counting.calls, 0);
    // Any other folder is looked at through the seam, so tests can stand in for links.
    EXPECT_FALSE(FSX().VerifyFolder(L"C:\\corvane-no-such-folder"));
    EXPECT_GT(counting.calls, 0);
}

// Regression: an error other than absence (a protected folder, an unreachable share) escaped as an exception and
// ended the program from the configuration dialog; a relative folder was looked up in the working folder.
TEST(VerifyFolder, AnyErrorOrARelativeFolderIsNotRecognisedAndSaysWhy) {
    ScratchFolder folder;
    test::WriteBytes(folder / L"fsx\\ablscpt.dll", "fsx");
    test::TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    test::LogCapture capture(L"WARN");
    fs.FailCall(1, ERROR_ACCESS_DENIED, test::TestFileSystem::Primitive::Exists);
    bool verified = true;
    EXPECT_NO_THROW(verified = FSX().VerifyFolder(folder / L"fsx"));
    EXPECT_FALSE(verified);
    EXPECT_TRUE(capture.HasText("Cannot verify folder " + Utf8(folder / L"fsx") +
                                ", reason: " + Utf8(ErrorText(ERROR_ACCESS_DENIED))));
    EXPECT_TRUE(FSX().VerifyFolder(folder / L"fsx")) << "the same folder once the error is gone";

    fs.ResetCallCount();
    EXPECT_FALSE(FSX().VerifyFolder(L"fsx"));
    EXPECT_FALSE(FSX().VerifyFolder(L"..\\fsx"));
    EXPECT_EQ(fs.CallCount(), 0u) << "a relative folder is never looked at";
    EXPECT_TRUE(capture.HasText("Folder is not a full path fsx"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Regression: a search that failed part-way (a share that went away mid-listing) dropped every entry it had found,
// and the safety copy missed those files without a line in the log.
TEST(EnumerateFiles, ASearchThatFailsPartWayKeepsWhatItFoundAndSaysSo) {
    class BreaksAfterListing final : public test::ForwardingFileSystem {
      public:
        BreaksAfterListing() : ForwardingFileSystem(Win32FileSystem()) {}
        DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
            const DWORD error = inner_.FindFiles(pattern, names);
            return error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_NETNAME_DELETED) : error;
        }
    } fs;
    ScratchFolder folder;
    test::WriteBytes(folder / L"a.cfg", "a");
    test::WriteBytes(folder / L"b.cfg", "b");
    test::ScopedFileSystem installed(fs);
    test::LogCapture capture(L"WARN");
    std::vector<std::wstring> found = EnumerateFiles(folder / L"*.cfg");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::wstring>{folder / L"a.cfg", folder / L"b.cfg"}));
    EXPECT_TRUE(capture.HasText("Failed to list " + Utf8(folder / L"*.cfg") +
                                ", reason: " + Utf8(ErrorText(ERROR_NETNAME_DELETED))));
    EXPECT_TRUE(EnumerateFiles(folder / L"*.none").empty());
    EXPECT_EQ(capture.Texts().size(), 1u) << "nothing found is no failure";
}

}  // namespace
}  // namespace corvane
