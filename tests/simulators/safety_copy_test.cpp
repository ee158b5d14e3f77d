// The safety copies of the settings files are made elevated from folders users can write: a settings file that is a
// link is skipped, never read through.
#include <gtest/gtest.h>

#include <map>

#include "base/text.h"
#include "simulators/prepar3d.h"
#include "simulators/run_context.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

// A Prepar3D v4 installed in a scratch folder with one settings file of the user's in its install folder.
class SafetyCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteBytes(JoinPath(install_, L"Prepar3D.exe"), "exe");
        test::WriteBytes(JoinPath(install_, L"mine.cfg"), "the user's settings");
        RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane\\Simulators\\Prepar3D v4")
            .WriteString(L"InstallLocation", install_);
    }

    // The safety copies of one activation, into the scratch folder's backup.
    bool Backup() {
        const std::vector<std::shared_ptr<GenericSimulator>> none;
        RunContext run(none, nullptr, scratch_ / L"backup");
        return sim_.Backup(run);
    }

    // Where the copies of the install folder's files go below the root.
    std::wstring Copies() const {
        return JoinPath(scratch_ / L"backup\\Prepar3D v4", GenericSimulator::GetFolderKey(FolderKind::Root));
    }

    test::ScratchSimulatorKeys keys_;
    test::ScratchFolder scratch_;
    const std::wstring install_ = scratch_ / L"install";
    Prepar3Dv4 sim_;
};

TEST_F(SafetyCopies, SkipASettingsFileThatIsALinkAndCopyTheRest) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    test::WriteBytes(scratch_ / L"secret.cfg", "administrators only");
    ASSERT_EQ(Win32FileSystem().CreateFileLink(JoinPath(install_, L"planted.cfg"), scratch_ / L"secret.cfg"),
              static_cast<DWORD>(ERROR_SUCCESS));
    test::LogCapture log(L"WARN");
    EXPECT_TRUE(Backup());
    EXPECT_EQ(test::ReadBytes(JoinPath(Copies(), L"mine.cfg")), "the user's settings");
    EXPECT_FALSE(test::FileExists(JoinPath(Copies(), L"planted.cfg")));
    EXPECT_TRUE(log.HasText("Skipping " + test::Utf8(JoinPath(install_, L"planted.cfg")) + ", which is a link"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"secret.cfg"), "administrators only");
}

// Regression: the copies opened their destination folder by its path for each file, after the checks for links on
// the way, so a folder of a user-writable backup root swapped for a junction in between let them land in whatever
// the junction named.
TEST_F(SafetyCopies, ADestinationSwappedForAJunctionAfterTheChecksHoldsNoCopy) {
    if (!test::ProbePlatform().junctions) GTEST_SKIP() << "this platform makes no junctions";
    test::WriteBytes(scratch_ / L"victim\\keep.txt", "someone else's");
    const std::wstring destination = Copies();
    ASSERT_EQ(Win32FileSystem().CreateFolders(destination), static_cast<DWORD>(ERROR_SUCCESS));
    // The listing of the install folder comes after the checks and before the copies: the swap goes there.
    class SwapsWhileListing final : public test::ForwardingFileSystem {
      public:
        SwapsWhileListing(std::wstring install, std::wstring destination, std::wstring victim)
            : ForwardingFileSystem(Win32FileSystem()), install_(install), destination_(destination), victim_(victim) {}
        DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
            if (!swapped && EqualsIgnoringAsciiCase(ParentPath(pattern), install_)) {
                swapped = MoveFileExW(destination_.c_str(), (destination_ + L" away").c_str(), 0) &&
                          test::CreateJunction(destination_, victim_) == ERROR_SUCCESS;
            }
            return inner_.FindFiles(pattern, names);
        }
        bool swapped = false;

      private:
        std::wstring install_, destination_, victim_;
    } fs(install_, destination, scratch_ / L"victim");
    {
        test::ScopedFileSystem installed(fs);
        test::LogCapture log(L"WARN");
        EXPECT_TRUE(Backup());
        ASSERT_TRUE(fs.swapped);
        EXPECT_TRUE(log.HasText("Failed to copy file folder " + test::Utf8(JoinPath(install_, L"mine.cfg")) +
                                ", reason: its folder or its safety copy's folder is a link or no folder"));
    }
    std::vector<std::wstring> names;
    Win32FileSystem().FindFiles(scratch_ / L"victim\\*", &names);
    std::erase_if(names, [](const std::wstring& name) { return name == L"." || name == L".."; });
    EXPECT_EQ(names, std::vector<std::wstring>{L"keep.txt"});
    EXPECT_EQ(test::ReadBytes(scratch_ / L"victim\\keep.txt"), "someone else's");
    EXPECT_EQ(Win32FileSystem().Remove(destination), static_cast<DWORD>(ERROR_SUCCESS));
}

// The folders below the root are made and opened relative to one another, each as itself: whichever of them is
// swapped for a link to someone else's folder just as it is about to be opened (made, when it is missing), nothing is
// made or written behind the link, and the copies of the pattern are refused, each by name. The victim holds the
// folders below the swapped one, so a link followed there would take the copies.
TEST_F(SafetyCopies, AFolderBelowTheRootSwappedForALinkAsItIsOpenedHoldsNothingOfOurs) {
    if (!test::ProbePlatform().symbolicLinks || !test::ProbePlatform().junctions) {
        GTEST_SKIP() << "this platform makes no real links or junctions";
    }
    enum class Swap { None, Junction, DirectoryLink };
    struct Row {
        const char* what;
        int level;  // of the swapped folder: 0 backup, 1 the title's, 2 the kind's
        Swap swap;
        bool present;  // the folders stand before the backup; otherwise it makes them
    };
    const Row rows[] = {
        {"every folder missing", 0, Swap::None, false},
        {"every folder there", 0, Swap::None, true},
        {"backup made, for a junction", 0, Swap::Junction, false},
        {"backup made, for a directory link", 0, Swap::DirectoryLink, false},
        {"backup there, for a junction", 0, Swap::Junction, true},
        {"backup there, for a directory link", 0, Swap::DirectoryLink, true},
        {"the title's made, for a junction", 1, Swap::Junction, false},
        {"the title's made, for a directory link", 1, Swap::DirectoryLink, false},
        {"the title's there, for a junction", 1, Swap::Junction, true},
        {"the title's there, for a directory link", 1, Swap::DirectoryLink, true},
        {"the kind's made, for a junction", 2, Swap::Junction, false},
        {"the kind's made, for a directory link", 2, Swap::DirectoryLink, false},
        {"the kind's there, for a junction", 2, Swap::Junction, true},
        {"the kind's there, for a directory link", 2, Swap::DirectoryLink, true},
    };
    const std::vector<std::wstring> levels = {L"backup", L"Prepar3D v4",
                                              GenericSimulator::GetFolderKey(FolderKind::Root)};
    const std::wstring victim = scratch_ / L"victim";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring parent = scratch_.Path();
        for (int i = 0; i < row.level; ++i) parent = JoinPath(parent, levels[i]);
        const std::wstring swapped = JoinPath(parent, levels[row.level]);
        std::wstring below = victim;
        for (size_t i = row.level + 1; i < levels.size(); ++i) below = JoinPath(below, levels[i]);
        test::WriteBytes(JoinPath(below, L"keep.txt"), "someone else's");
        if (row.present) test::WriteBytes(JoinPath(Copies(), L"earlier.cfg"), "an earlier copy");
        std::map<std::wstring, std::string> before;
        test::SnapshotFiles(victim, &before);
        bool done = false;
        SetSwapHook([&](const std::wstring& folder, const std::wstring& name) {
            if (row.swap == Swap::None || done || !EqualsIgnoringAsciiCase(folder, parent) ||
                !EqualsIgnoringAsciiCase(name, levels[row.level])) {
                return;
            }
            done = true;
            if (GetFileAttributesW(swapped.c_str()) != INVALID_FILE_ATTRIBUTES) {
                ASSERT_TRUE(MoveFileExW(swapped.c_str(), (scratch_ / L"away").c_str(), 0)) << GetLastError();
            }
            ASSERT_EQ(row.swap == Swap::Junction ? test::CreateJunction(swapped, victim)
                                                 : Win32FileSystem().CreateDirectoryLink(swapped, victim),
                      static_cast<DWORD>(ERROR_SUCCESS));
        });
        test::LogCapture log(L"WARN");
        EXPECT_TRUE(Backup());
        SetSwapHook(nullptr);
        EXPECT_EQ(done, row.swap != Swap::None);
        std::map<std::wstring, std::string> after;
        test::SnapshotFiles(victim, &after);
        EXPECT_EQ(after, before) << "something was made or written behind the link";
        if (row.swap == Swap::None) {
            EXPECT_EQ(test::ReadBytes(JoinPath(Copies(), L"mine.cfg")), "the user's settings");
            if (row.present) {
                EXPECT_EQ(test::ReadBytes(JoinPath(Copies(), L"earlier.cfg")), "an earlier copy");
            }
            EXPECT_EQ(log.Entries().size(), 0u) << log.Entries().front();
        } else {
            EXPECT_TRUE(log.HasText("Failed to copy file folder " + test::Utf8(JoinPath(install_, L"mine.cfg")) +
                                    ", reason: its folder or its safety copy's folder is a link or no folder"));
            EXPECT_EQ(Win32FileSystem().Remove(swapped), static_cast<DWORD>(ERROR_SUCCESS));
        }
        for (const wchar_t* folder : {L"away", L"backup", L"victim"}) {
            ASSERT_TRUE(test::RemoveEverything(scratch_ / folder)) << test::Utf8(folder);
        }
    }
}

}  // namespace
}  // namespace corvane
