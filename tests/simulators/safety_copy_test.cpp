// The safety copies of the settings files are made elevated from folders users can write: a settings file that is a
// link is skipped, never read through.
#include <gtest/gtest.h>

#include "base/text.h"
#include "simulators/prepar3d.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

TEST(SafetyCopies, SkipASettingsFileThatIsALinkAndCopyTheRest) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    test::ScratchSimulatorKeys keys;
    test::ScratchFolder scratch;
    const std::wstring install = scratch / L"install";
    test::WriteBytes(JoinPath(install, L"Prepar3D.exe"), "exe");
    test::WriteBytes(JoinPath(install, L"mine.cfg"), "the user's settings");
    test::WriteBytes(scratch / L"secret.cfg", "administrators only");
    ASSERT_EQ(Win32FileSystem().CreateFileLink(JoinPath(install, L"planted.cfg"), scratch / L"secret.cfg"),
              static_cast<DWORD>(ERROR_SUCCESS));
    RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane\\Simulators\\Prepar3D v4")
        .WriteString(L"InstallLocation", install);
    Prepar3Dv4 sim;
    test::LogCapture log(L"WARN");
    EXPECT_TRUE(sim.Backup(scratch / L"backup"));
    const std::wstring copies =
        JoinPath(scratch / L"backup\\Prepar3D v4", GenericSimulator::GetFolderKey(FolderKind::Root));
    EXPECT_EQ(test::ReadBytes(JoinPath(copies, L"mine.cfg")), "the user's settings");
    EXPECT_FALSE(test::FileExists(JoinPath(copies, L"planted.cfg")));
    EXPECT_TRUE(log.HasText("Skipping " + test::Utf8(JoinPath(install, L"planted.cfg")) + ", which is a link"));
    EXPECT_EQ(test::ReadBytes(scratch / L"secret.cfg"), "administrators only");
}

// Regression: the copies opened their destination folder by its path for each file, after the checks for links on
// the way, so a folder of a user-writable backup root swapped for a junction in between let them land in whatever
// the junction named.
TEST(SafetyCopies, ADestinationSwappedForAJunctionAfterTheChecksHoldsNoCopy) {
    if (!test::ProbePlatform().junctions) GTEST_SKIP() << "this platform makes no junctions";
    test::ScratchSimulatorKeys keys;
    test::ScratchFolder scratch;
    const std::wstring install = scratch / L"install";
    test::WriteBytes(JoinPath(install, L"Prepar3D.exe"), "exe");
    test::WriteBytes(JoinPath(install, L"mine.cfg"), "the user's settings");
    test::WriteBytes(scratch / L"victim\\keep.txt", "someone else's");
    RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane\\Simulators\\Prepar3D v4")
        .WriteString(L"InstallLocation", install);
    const std::wstring destination =
        JoinPath(scratch / L"backup\\Prepar3D v4", GenericSimulator::GetFolderKey(FolderKind::Root));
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
    } fs(install, destination, scratch / L"victim");
    Prepar3Dv4 sim;
    {
        test::ScopedFileSystem installed(fs);
        test::LogCapture log(L"WARN");
        EXPECT_TRUE(sim.Backup(scratch / L"backup"));
        ASSERT_TRUE(fs.swapped);
        EXPECT_TRUE(log.HasText("Failed to copy file folder " + test::Utf8(JoinPath(install, L"mine.cfg")) +
                                ", reason: its folder or its safety copy's folder is a link or no folder"));
    }
    std::vector<std::wstring> names;
    Win32FileSystem().FindFiles(scratch / L"victim\\*", &names);
    std::erase_if(names, [](const std::wstring& name) { return name == L"." || name == L".."; });
    EXPECT_EQ(names, std::vector<std::wstring>{L"keep.txt"});
    EXPECT_EQ(test::ReadBytes(scratch / L"victim\\keep.txt"), "someone else's");
    EXPECT_EQ(Win32FileSystem().Remove(destination), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
}  // namespace corvane
