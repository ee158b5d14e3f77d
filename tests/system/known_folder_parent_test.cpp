/*
 * Checks which folders FolderRestore removes along with a directory link when there is no backup
 * to put back: an empty parent goes too, unless it is one of the user's known folders. Each test
 * puts a test file system in place for its scope, links to an empty scratch folder and then
 * restores that link.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include "base/known_folder.h"
#include "base/text.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

// Regression: restoring a simulator's folder that had no backup removed its parent when empty, and that parent
// was the user's Documents or Pictures folder itself.
TEST(FolderRestore, NeverRemovesAnEmptyKnownFolderAboveTheLink) {
    struct Row {
        const char* what;
        const KNOWNFOLDERID* parent;
    };
    const Row rows[] = {{"Documents", &FOLDERID_Documents}, {"Pictures", &FOLDERID_Pictures}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring parent = KnownFolderPath(*row.parent);
        ASSERT_FALSE(parent.empty());
        ASSERT_EQ(Win32FileSystem().CreateFolders(parent), static_cast<DWORD>(ERROR_SUCCESS));
        bool empty = false;
        ASSERT_EQ(Win32FileSystem().IsEmpty(parent, &empty), static_cast<DWORD>(ERROR_SUCCESS));
        // Only a parent that is empty once the link is gone can show the difference. The skip
        // returns from the whole test, so Pictures is not tried when Documents has content.
        if (!empty) GTEST_SKIP() << "the test machine's " << row.what << " folder is not empty";
        test::ScratchFolder target;
        test::TestFileSystem fs;
        test::ScopedFileSystem installed(fs);
        const std::wstring link = JoinPath(parent, L"Prepar3D v2 Files");
        ASSERT_TRUE(CreateDirectoryLink(link, target.Path()));
        EXPECT_TRUE(FolderRestore(link, false));
        EXPECT_FALSE(PathExists(link));
        EXPECT_TRUE(test::FileExists(parent)) << "the known folder itself was removed";
    }
}

TEST(FolderRestore, StillRemovesAnEmptyParentMadeForTheLink) {
    test::ScratchFolder target;
    test::ScratchFolder root;
    test::TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    // LockheedMartin holds nothing but the link, so it is empty as soon as the link goes.
    const std::wstring link = root / L"LockheedMartin\\Prepar3D";
    ASSERT_TRUE(CreateDirectoryLink(link, target.Path()));
    EXPECT_TRUE(FolderRestore(link, false));
    EXPECT_FALSE(test::FileExists(root / L"LockheedMartin"));
}

}  // namespace
}  // namespace corvane
