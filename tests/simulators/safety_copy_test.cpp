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

}  // namespace
}  // namespace corvane
