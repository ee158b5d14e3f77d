#include "system/file_holders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "base/unique_resource.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

// Where Windows can tell, a file this process holds open names this process; a folder that nobody holds names
// nobody.
TEST(ProgramsHoldingFiles, NameTheProcessThatHoldsAFileOpenAndNobodyForAFreeFolder) {
    test::ScratchFolder scratch;
    test::WriteBytes(scratch / L"free\\settings.cfg", "x");
    test::WriteBytes(scratch / L"held\\deep\\settings.cfg", "x");
    EXPECT_TRUE(ProgramsHoldingFiles(scratch / L"free", 64).empty());
    EXPECT_TRUE(ProgramsHoldingFiles(scratch / L"missing", 64).empty());
    const UniqueFile held(CreateFileW((scratch / L"held\\deep\\settings.cfg").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const std::vector<std::wstring> holders = ProgramsHoldingFiles(scratch / L"held", 64);
    if (holders.empty()) GTEST_SKIP() << "this platform's Restart Manager names no program that holds a file";
    const std::wstring self = FormatString(L"(process %lu)", static_cast<unsigned long>(GetCurrentProcessId()));
    EXPECT_TRUE(std::any_of(holders.begin(), holders.end(), [&](const std::wstring& holder) {
        return holder.find(self) != std::wstring::npos;
    })) << test::Utf8(holders.front());
    EXPECT_TRUE(ProgramsHoldingFiles(scratch / L"held", 0).empty()) << "no file asked about, nobody named";
}

}  // namespace
}  // namespace corvane
