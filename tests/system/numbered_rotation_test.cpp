/*
 * Runs RotateNumberedFiles on real scratch folders and compares everything in the folder before
 * and after. In a set such as log.txt, log1.txt, log2.txt the number is the age: a rotation moves
 * each generation below the limit up by one, except that the one numbered limit - 1 is deleted.
 * The work goes from the highest number down, so that each move finds its new name free, and it
 * stops at the first move that fails.
 */
#include "system/numbered_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/text.h"
#include "system/file_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::ScratchFolder;

// Every entry directly in the folder, with its content ("<dir>" plus the names inside for a folder).
std::map<std::string, std::string> Contents(const std::wstring& folder) {
    std::map<std::string, std::string> contents;
    std::vector<std::wstring> names;
    Win32FileSystem().FindFiles(JoinPath(folder, L"*"), &names);
    for (const std::wstring& name : names) {
        // A Windows search for * also yields the folder itself and its parent, and recursing into
        // those would not end.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = JoinPath(folder, name);
        bool isFolder = false;
        Win32FileSystem().IsFolder(path, &isFolder);
        if (isFolder) {
            std::string inside = "<dir>";
            // The map is sorted by name, so the text does not depend on the order in which the
            // search finds the entries. A folder that holds FSX.cfg with the content older becomes
            // "<dir> FSX.cfg=older".
            for (const auto& [child, bytes] : Contents(path)) inside += " " + child + "=" + bytes;
            contents[test::Utf8(name)] = inside;
        } else {
            contents[test::Utf8(name)] = test::ReadBytes(path);
        }
    }
    return contents;
}

TEST(RotateNumberedFiles, ShiftsFileGenerationsAndDeletesTheOldest) {
    struct Row {
        const char* what;
        // Counts the file without a number as well: 3 covers log.txt, log1.txt and log2.txt.
        int limit;
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> after;
    };
    // With limit 2 and the files log, log2 and log7, only log.txt is in the set and becomes
    // log1.txt; the other two keep their names. The largest limit is the highest int, where adding
    // one to it would overflow.
    const Row rows[] = {
        {"limit 0 touches nothing", 0, {{"log.txt", "a"}, {"log1.txt", "b"}}, {{"log.txt", "a"}, {"log1.txt", "b"}}},
        {"negative limit touches nothing", -5, {{"log.txt", "a"}}, {{"log.txt", "a"}}},
        {"limit 1 deletes the current", 1, {{"log.txt", "a"}, {"log1.txt", "b"}}, {{"log1.txt", "b"}}},
        {"limit 2 deletes log1 then moves", 2, {{"log.txt", "a"}, {"log1.txt", "b"}}, {{"log1.txt", "a"}}},
        {"gaps stay gaps", 10, {{"log.txt", "a"}, {"log3.txt", "c"}}, {{"log1.txt", "a"}, {"log4.txt", "c"}}},
        {"full set loses its oldest",
         3,
         {{"log.txt", "0"}, {"log1.txt", "1"}, {"log2.txt", "2"}},
         {{"log1.txt", "0"}, {"log2.txt", "1"}}},
        {"generations at or above the limit stay",
         2,
         {{"log.txt", "0"}, {"log2.txt", "2"}, {"log7.txt", "7"}},
         {{"log1.txt", "0"}, {"log2.txt", "2"}, {"log7.txt", "7"}}},
        {"nothing there", 10, {}, {}},
        {"largest limit moves only what exists",
         2147483647,
         {{"log.txt", "0"}, {"log1.txt", "1"}, {"log5.txt", "5"}},
         {{"log1.txt", "0"}, {"log2.txt", "1"}, {"log6.txt", "5"}}},
        {"names in other letter case are generations too",
         4,
         {{"LOG.TXT", "0"}, {"Log2.txt", "2"}},
         {{"log1.txt", "0"}, {"log3.txt", "2"}}},
        {"look-alike names are not generations",
         10,
         {{"log01.txt", "x"}, {"logx.txt", "y"}},
         {{"log01.txt", "x"}, {"logx.txt", "y"}}},
        {"other files are left alone",
         3,
         {{"log.txt", "0"}, {"log.txt.bak", "x"}},
         {{"log1.txt", "0"}, {"log.txt.bak", "x"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        for (const auto& [name, bytes] : row.before) test::WriteBytes(folder / ToWide(name), bytes);
        EXPECT_TRUE(RotateNumberedFiles(folder.Path(), L"log", L".txt", row.limit));
        EXPECT_EQ(Contents(folder.Path()), row.after);
    }
}

TEST(RotateNumberedFiles, RotatesFoldersAndDeletesTheOldestWithItsContents) {
    ScratchFolder folder;
    test::WriteBytes(folder / L"backup\\Prepar3D v4\\Root\\scenery.cfg", "new");
    test::WriteBytes(folder / L"backup1\\FSX.cfg", "older");
    test::WriteBytes(folder / L"backup2\\deep\\deeper\\x.xml", "oldest");
    // The extension is empty here, so the names are backup, backup1 and backup2. With limit 3,
    // backup2 is the oldest and goes with its nested folders.
    EXPECT_TRUE(RotateNumberedFiles(folder.Path(), L"backup", L"", 3));
    EXPECT_EQ(Contents(folder.Path()), (std::map<std::string, std::string>{
                                           {"backup1", "<dir> Prepar3D v4=<dir> Root=<dir> scenery.cfg=new"},
                                           {"backup2", "<dir> FSX.cfg=older"},
                                       }));
}

TEST(RotateNumberedFiles, StopsAtAGenerationThatCannotBeMoved) {
    ScratchFolder folder;
    test::WriteBytes(folder / L"log.txt", "current");
    test::WriteBytes(folder / L"log1.txt", "one");
    test::WriteBytes(folder / L"log2.txt", "two");
    // Held open without delete sharing, as a running program holds its log.
    HANDLE lock =
        CreateFileW((folder / L"log.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    test::LogCapture capture;
    // Two moves succeed first, log2 to log3 and log1 to log2. Then the locked log.txt fails, so
    // the name log1.txt stays free.
    const bool rotated = RotateNumberedFiles(folder.Path(), L"log", L".txt", 10);
    // A file held without delete sharing cannot be removed, so the handle is closed before an
    // ASSERT below can leave the test.
    CloseHandle(lock);
    EXPECT_FALSE(rotated);
    // The older generations above it have already moved up by one.
    EXPECT_EQ(Contents(folder.Path()),
              (std::map<std::string, std::string>{{"log.txt", "current"}, {"log2.txt", "one"}, {"log3.txt", "two"}}));
    const std::vector<std::string> entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // A match at position 0 means that the entry starts with this text. The reason after it comes
    // from the system and is left open.
    EXPECT_EQ(entries[0].rfind("ERROR Failed to move " + test::Utf8(folder / L"log.txt") + " -> " +
                                   test::Utf8(folder / L"log1.txt") + ", reason: ",
                               0),
              0u)
        << entries[0];
}

}  // namespace
}  // namespace corvane
