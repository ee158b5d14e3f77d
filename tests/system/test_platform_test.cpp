// The test platform itself: what every long test run relies on, whatever the program does.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/unique_resource.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

// Each removed folder once cost the Wine server a descriptor it never gave back; a long proof then ran out of them
// part-way and every later call of every program failed, which read as files lost. More removals than the server
// has descriptors must leave it able to open files.
TEST(TestPlatform, RemovingFoldersCostsTheServerNothing) {
    const test::ScratchFolder scratch;
    const std::wstring folder = scratch / L"removed";
    constexpr int kRemovals = 21000;
    for (int i = 0; i < kRemovals; ++i) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "creation " << i << ": " << GetLastError();
        ASSERT_TRUE(RemoveDirectoryW(folder.c_str())) << "removal " << i << ": " << GetLastError();
    }
    const std::wstring file = scratch / L"opened after.txt";
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    const DWORD error = GetLastError();
    ASSERT_TRUE(handle.IsValid()) << "the platform can open nothing more: " << error;
}

}  // namespace
}  // namespace corvane
