// Which files are the program's placeholder: the one it writes now, and those that earlier versions left in place of
// the simulators' executables, whose exact bytes cannot be built again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"
#include "resources/resource_ids.h"
#include "simulators/catalogue.h"
#include "simulators/fsx.h"
#include "simulators/prepar3d.h"
#include "simulators/run_context.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/resources.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ScratchFolder;

std::string Utf16(std::wstring_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The bytes with every occurrence of a text replaced by another of its length, as UTF-16.
std::string Reworded(std::string bytes, std::wstring_view from, std::wstring_view to) {
    const std::string a = Utf16(from);
    const std::string b = Utf16(to);
    EXPECT_EQ(a.size(), b.size());
    size_t found = 0;
    int count = 0;
    while ((found = bytes.find(a, found)) != std::string::npos) {
        bytes.replace(found, a.size(), b);
        ++count;
    }
    EXPECT_GT(count, 0) << "the text to replace is not in the bytes";
    return bytes;
}

std::string CurrentPlaceholder() { return test::ReadBytes(test::BuiltProgram(L"placeholder.exe")); }
std::string EarlierPlaceholder() { return test::ReadBytes(test::BuiltProgram(L"earlier_placeholder.exe")); }

TEST(IsPlaceholder, TellsThePlaceholdersOfEveryVersionFromOtherFiles) {
    const std::string current = CurrentPlaceholder();
    const std::string earlier = EarlierPlaceholder();
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(earlier.empty());
    ASSERT_NE(current, earlier);
    // A placeholder of a later version whose message says something else: only its mark is left to know it by.
    const std::string laterWords =
        Reworded(Reworded(current, L"Corvane has disabled ", L"Corvane has stopped  "),
                 L" to prevent corruption of configuration files.", L" so that its settings files stay as they were.");
    const std::string ownProgram = test::ReadBytes(test::BuiltProgram(L"resource_fixture.exe"));
    const std::string words =
        Utf16(L"Corvane has disabled ") + Utf16(L" to prevent corruption of configuration files.");
    struct Row {
        const char* what;
        std::string bytes;  // written at the path; with folder set, none
        bool folder;
        bool placeholder;
    };
    const Row rows[] = {
        {"the placeholder written now", current, false, true},
        {"an earlier version's placeholder", earlier, false, true},
        {"a later placeholder with other words and the mark", laterWords, false, true},
        {"a real executable of ours", ownProgram, false, false},
        {"Corvane itself, which carries the placeholder inside it",
         test::ReadBytes(test::BuiltProgram(L"resources_tests.exe")), false, false},
        {"an earlier placeholder grown beyond the size limit",
         earlier + std::string(kPlaceholderSizeLimit - earlier.size() + 1, '\0'), false, false},
        {"an earlier placeholder just within the size limit",
         earlier + std::string(kPlaceholderSizeLimit - earlier.size(), '\0'), false, true},
        {"the words in a file that is no executable", "PK" + words, false, false},
        {"an executable with only the first part of the words", "MZ" + Utf16(L"Corvane has disabled this"), false,
         false},
        {"the words in narrow characters", "MZCorvane has disabled  to prevent corruption of configuration files.",
         false, false},
        {"an empty file", "", false, false},
        {"a folder", "", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / L"Prepar3D.exe";
        if (row.folder) {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        } else {
            test::WriteBytes(path, row.bytes);
        }
        EXPECT_EQ(IsPlaceholder(path), row.placeholder);
    }
}

TEST(IsPlaceholder, NothingIsThePlaceholderThatIsNotAFileOfItsOwnAtAFullPath) {
    ScratchFolder folder;
    test::WriteBytes(folder / L"earlier.exe", EarlierPlaceholder());
    test::WriteBytes(folder / L"current.exe", CurrentPlaceholder());
    test::TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    // The test file system's link stands on disk as a file of its own: it is given the bytes it leads to, as a read
    // that follows a real link would see them.
    for (const wchar_t* name : {L"earlier.exe", L"current.exe"}) {
        const std::wstring link = folder / (std::wstring(L"to ") + name);
        ASSERT_EQ(fs.CreateFileLink(link, folder / name), static_cast<DWORD>(ERROR_SUCCESS));
        test::WriteBytes(link, test::ReadBytes(folder / name));
    }
    // The working folder holds a placeholder, so a relative name would find one there.
    wchar_t previous[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    struct Row {
        const char* what;
        std::wstring path;
    };
    const Row rows[] = {
        {"a link to an earlier placeholder", folder / L"to earlier.exe"},
        {"a link to the placeholder written now", folder / L"to current.exe"},
        {"a relative name", L"current.exe"},
        {"an empty path", L""},
        {"a file that is not there", folder / L"missing.exe"},
        {"a folder that is not there", folder / L"missing\\Prepar3D.exe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(IsPlaceholder(row.path));
    }
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(IsPlaceholder(folder / L"earlier.exe"));
    EXPECT_TRUE(IsPlaceholder(folder / L"current.exe"));
}

TEST(IsPlaceholder, ARealLinkToAPlaceholderIsNone) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    ScratchFolder folder;
    test::WriteBytes(folder / L"earlier.exe", EarlierPlaceholder());
    const std::wstring link = folder / L"Prepar3D.exe";
    ASSERT_EQ(Win32FileSystem().CreateFileLink(link, folder / L"earlier.exe"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(IsPlaceholder(link));
    EXPECT_TRUE(IsPlaceholder(folder / L"earlier.exe"));
    Win32FileSystem().Remove(link);
}

// Regression: deactivation gave back only an executable that held exactly the bytes of the placeholder of its own
// version, so a machine activated by an earlier version kept that version's placeholder, and the simulator's own
// executable waited beside it for good.
TEST(IsPlaceholder, DeactivationGivesBackWhatAnEarlierPlaceholderStoodInFor) {
    struct Row {
        const char* what;
        std::function<std::unique_ptr<GenericSimulator>()> simulator;
        std::wstring executable;
        std::string placeholder;
        bool original;  // the simulator's own executable waits beside the placeholder
    };
    const Row rows[] = {
        {"Flight Simulator X, earlier placeholder", [] { return std::make_unique<FSX>(); }, L"fsx.exe",
         EarlierPlaceholder(), true},
        {"Prepar3D v2, earlier placeholder", [] { return std::make_unique<Prepar3Dv2>(); }, L"Prepar3D.exe",
         EarlierPlaceholder(), true},
        {"Prepar3D v3, the placeholder written now", [] { return std::make_unique<Prepar3Dv3>(); }, L"Prepar3D.exe",
         CurrentPlaceholder(), true},
        {"earlier placeholder where no executable was", [] { return std::make_unique<Prepar3Dv1>(); }, L"Prepar3D.exe",
         EarlierPlaceholder(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::ScratchSimulatorKeys keys;
        ScratchFolder sims;
        const std::unique_ptr<GenericSimulator> simulator = row.simulator();
        simulator->StoreInstallation(sims / L"sim", L"2.5.12943.0");
        const std::wstring executable = sims / (L"sim\\" + row.executable);
        const std::string own = "MZ the simulator's own executable";
        test::WriteBytes(executable, row.placeholder);
        if (row.original) test::WriteBytes(BackupPathFor(executable), own);

        test::LogCapture log;
        const Catalogue none;
        RunContext run(none, nullptr, std::wstring());
        EXPECT_TRUE(simulator->Restore(run));
        EXPECT_TRUE(run.Warnings().empty()) << test::Utf8(run.Warnings().front());
        EXPECT_TRUE(run.StayedBehind().empty()) << test::Utf8(run.StayedBehind().front());
        for (const std::string& line : log.Texts()) {
            EXPECT_EQ(line.find("not the placeholder"), std::string::npos) << line;
        }
        EXPECT_FALSE(test::FileExists(BackupPathFor(executable)));
        if (row.original) {
            EXPECT_TRUE(test::ReadBytes(executable) == own) << "the simulator's own executable is not back";
        } else {
            EXPECT_FALSE(test::FileExists(executable)) << "the placeholder stayed";
        }
    }
}

}  // namespace
}  // namespace corvane
