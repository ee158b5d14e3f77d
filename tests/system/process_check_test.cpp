/*
 * Checks that IsProcessRunning compares just the file name in a path with the running processes,
 * whatever the case or folder. A copy of a small program runs under a simulator's name while the
 * paths are asked, and the name is asked once more after it has ended.
 */
#include "system/process_check.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::ChildProcess;
using test::LogCapture;
using test::ScratchFolder;

TEST(IsProcessRunning, MatchesTheFileNameInAnyCaseFromAnyFolder) {
    ScratchFolder scratch;
    const std::wstring copy = scratch / L"Other\\PREPAR3D.EXE";
    // This creates the folder Other, which CopyFileW does not do; FALSE then lets the copy replace
    // the empty file.
    test::WriteBytes(copy, "");
    ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"sleeper.exe").c_str(), copy.c_str(), FALSE)) << GetLastError();
    LogCapture log;
    {
        ChildProcess running(copy, L"60000");
        ASSERT_TRUE(running.Started());
        struct Row {
            const wchar_t* path;
            // The opposite of the expected answer in each row, so that a failed check cannot pass
            // for a right one.
            bool resultOnError;
            bool running;
        };
        const Row rows[] = {
            {L"D:\\Sims\\P3D\\Prepar3D.exe", false, true},
            {L"prepar3d.exe", false, true},
            {L"C:\\Other\\PREPAR3D.EXE", false, true},
            {L"D:\\Sims\\P3D/Prepar3D.exe", false, true},
            {L"D:\\Sims\\P3D\\Prepar3D", true, false},
            {L"D:\\Sims\\FSX\\fsx.exe", true, false},
            {L"fsx.exe", true, false},
            {L"D:\\Sims\\P3D\\Prepar3D.exe.bak", true, false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(test::Utf8(row.path));
            EXPECT_EQ(IsProcessRunning(row.path, row.resultOnError), row.running);
        }
    }
    // The child has been ended and waited for by now.
    EXPECT_FALSE(IsProcessRunning(L"Prepar3D.exe", true));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{}) << "a successful check logs nothing";
}

TEST(IsProcessRunning, SeesTheRunningTestProgramItself) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_TRUE(IsProcessRunning(self, false));
}

}  // namespace
}  // namespace corvane
