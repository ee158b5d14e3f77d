#include "system/file_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "base/text.h"
#include "system/file_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::LogCapture;
using test::ScratchFolder;
using test::TestFileSystem;
using test::Utf8;
using Primitive = TestFileSystem::Primitive;

// What a row puts at the path or at its backup before the operation runs.
enum class Thing { None, File, Folder, Link, DanglingLink };

struct Row {
    const char* what;
    Thing atPath = Thing::None;
    Thing atBackup = Thing::None;
    bool overwrite = false;
    bool pathInUse = false;
    bool backupInUse = false;
    DWORD failMove = 0;  // the operation's first move fails with this code
    bool siblingInParent = false;
    bool result = true;
    std::vector<std::string> log;  // "LEVEL text"; {P}, {B}, {PARENT}, {R} (the reason) filled in; {ANY} ends a prefix
    std::string pathAfter = "absent";
    std::string backupAfter = "absent";
    bool parentRemoved = false;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One fresh machine state per row: a scratch folder, a test file system and a log capture.
class Bench {
  public:
    Bench(bool folders, int number)
        : folders_(folders),
          scratch_(JoinPath(test::TestRoot(), FormatString(L"file-operations-%i", number))),
          installed_(fs_),
          path_(scratch_ / L"parent\\item.dat"),
          backup_(BackupPathFor(path_)) {
        Win32FileSystem().CreateFolders(scratch_ / L"parent");
    }

    const std::wstring& Path() const { return path_; }
    const std::wstring& Backup() const { return backup_; }
    TestFileSystem& Fs() { return fs_; }
    LogCapture& Log() { return *log_; }
    void StartLog() { log_ = std::make_unique<LogCapture>(L"TRACE"); }

    void Make(const std::wstring& where, Thing thing, const std::string& label) {
        const std::wstring target = scratch_ / (L"target-" + ToWide(label));
        switch (thing) {
            case Thing::None:
                break;
            case Thing::File:
                test::WriteBytes(where, label);
                break;
            case Thing::Folder:
                test::WriteBytes(JoinPath(where, ToWide(label) + L".txt"), label);
                break;
            case Thing::Link:
                if (folders_) {
                    test::WriteBytes(JoinPath(target, ToWide(label) + L".txt"), label);
                    ASSERT_EQ(fs_.CreateDirectoryLink(where, target), static_cast<DWORD>(ERROR_SUCCESS));
                } else {
                    test::WriteBytes(target, label);
                    ASSERT_EQ(fs_.CreateFileLink(where, target), static_cast<DWORD>(ERROR_SUCCESS));
                }
                targets_.push_back(label);
                break;
            case Thing::DanglingLink:
                ASSERT_EQ(folders_ ? fs_.CreateDirectoryLink(where, scratch_ / L"gone")
                                   : fs_.CreateFileLink(where, scratch_ / L"gone"),
                          static_cast<DWORD>(ERROR_SUCCESS));
                break;
        }
    }

    void MarkInUse(const std::wstring& where, const std::string& label) {
        fs_.MarkInUse(folders_ ? JoinPath(where, ToWide(label) + L".txt") : where);
    }

    void AddSibling() { test::WriteBytes(scratch_ / L"parent\\sibling.txt", "s"); }

    // "absent", "file:<bytes>", "folder[<names>]" or "link><target's name>".
    std::string Describe(const std::wstring& path) {
        if (IsSymbolicLink(path)) return "link>" + Utf8(FileName(fs_.LinkTarget(path)));
        if (!PathExists(path)) return "absent";
        if (!IsFolder(path)) return "file:" + test::ReadBytes(path);
        std::vector<std::wstring> names;
        fs_.FindFiles(JoinPath(path, L"*"), &names);
        std::sort(names.begin(), names.end());
        std::string text = "folder[";
        for (const std::wstring& name : names) {
            if (name == L"." || name == L"..") continue;
            if (text.back() != '[') text += ",";
            text += Utf8(name);
        }
        return text + "]";
    }

    bool ParentExists() { return test::FileExists(scratch_ / L"parent"); }

    // Whatever a link pointed at must survive every operation on the link.
    void ExpectTargetsIntact() {
        for (const std::string& label : targets_) {
            const std::wstring target = scratch_ / (L"target-" + ToWide(label));
            EXPECT_EQ(test::ReadBytes(folders_ ? JoinPath(target, ToWide(label) + L".txt") : target), label)
                << "target of link " << label;
        }
    }

    std::string Fill(const std::string& line, DWORD reason) const {
        std::string text = Replace(line, "{P}", Utf8(path_));
        text = Replace(text, "{B}", Utf8(backup_));
        text = Replace(text, "{PARENT}", Utf8(ParentPath(path_)));
        return Replace(text, "{R}", Utf8(ErrorText(reason)));
    }

  private:
    bool folders_;
    ScratchFolder scratch_;
    TestFileSystem fs_;
    test::ScopedFileSystem installed_;
    std::wstring path_;
    std::wstring backup_;
    std::vector<std::string> targets_;
    std::unique_ptr<LogCapture> log_;
};

// Fails the first move that is not a self-move (the in-use test's moves pass) with the given error.
class FirstRealMoveFails final : public test::ForwardingFileSystem {
  public:
    FirstRealMoveFails(FileSystem& inner, DWORD error) : ForwardingFileSystem(inner), error_(error) {}
    DWORD Move(const std::wstring& from, const std::wstring& to) override {
        if (error_ != 0 && from != to) return std::exchange(error_, 0);
        return inner_.Move(from, to);
    }

  private:
    DWORD error_;
};

void RunRows(bool folders, const std::vector<Row>& rows, const std::function<bool(const std::wstring&, bool)>& op) {
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(folders, ++number);
        bench.Make(bench.Path(), row.atPath, "new");
        bench.Make(bench.Backup(), row.atBackup, "old");
        if (row.pathInUse) bench.MarkInUse(bench.Path(), "new");
        if (row.backupInUse) bench.MarkInUse(bench.Backup(), "old");
        if (row.siblingInParent) bench.AddSibling();
        bench.StartLog();
        bool result = false;
        if (row.failMove != 0) {
            FirstRealMoveFails faulty(bench.Fs(), row.failMove);
            test::ScopedFileSystem installed(faulty);
            result = op(bench.Path(), row.overwrite);
        } else {
            result = op(bench.Path(), row.overwrite);
        }
        EXPECT_EQ(result, row.result);

        const std::vector<std::string> entries = bench.Log().Entries();
        EXPECT_EQ(entries.size(), row.log.size()) << ::testing::PrintToString(entries);
        for (size_t i = 0; i < std::min(entries.size(), row.log.size()); ++i) {
            const std::string expected = bench.Fill(row.log[i], row.failMove);
            const size_t any = expected.find("{ANY}");
            if (any == std::string::npos) {
                EXPECT_EQ(entries[i], expected);
            } else {
                EXPECT_EQ(entries[i].substr(0, any), expected.substr(0, any));
                EXPECT_GT(entries[i].size(), any) << "a reason follows";
            }
        }
        EXPECT_EQ(bench.Describe(bench.Path()), row.pathAfter);
        EXPECT_EQ(bench.Describe(bench.Backup()), row.backupAfter);
        EXPECT_EQ(bench.ParentExists(), !row.parentRemoved);
        bench.ExpectTargetsIntact();
    }
}

constexpr DWORD kDenied = ERROR_ACCESS_DENIED;

TEST(FileBackup, WalksItsStates) {
    const std::string first = "TRACE FileBackup {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FileBackup {P} (overwrite)";
    const std::vector<Row> rows = {
        {.what = "nothing at the path", .log = {first}},
        {.what = "a dangling link counts as nothing",
         .atPath = Thing::DanglingLink,
         .log = {first},
         .pathAfter = "link>gone"},
        {.what = "a file",
         .atPath = Thing::File,
         .log = {first, "INFO Moved {P} aside to {B}"},
         .backupAfter = "file:new"},
        {.what = "a file in use",
         .atPath = Thing::File,
         .pathInUse = true,
         .result = false,
         .log = {first, "WARN File or folder in use {P}", "WARN File is in use, cannot back up {P}"},
         .pathAfter = "file:new"},
        {.what = "a link is refused silently",
         .atPath = Thing::Link,
         .overwrite = true,
         .result = false,
         .log = {firstOverwrite},
         .pathAfter = "link>target-new"},
        {.what = "a backup exists, keep existing",
         .atPath = Thing::File,
         .atBackup = Thing::File,
         .result = false,
         .log = {first},
         .pathAfter = "file:new",
         .backupAfter = "file:old"},
        {.what = "a backup exists, overwrite",
         .atPath = Thing::File,
         .atBackup = Thing::File,
         .overwrite = true,
         .log = {firstOverwrite, "INFO Moved {P} aside to {B}"},
         .backupAfter = "file:new"},
        {.what = "the move fails",
         .atPath = Thing::File,
         .failMove = kDenied,
         .result = false,
         .log = {first, "WARN Failed to move {P} -> {B}, reason: {R}"},
         .pathAfter = "file:new"},
    };
    RunRows(false, rows, [](const std::wstring& path, bool overwrite) { return FileBackup(path, overwrite); });
}

TEST(FileRestore, WalksItsStates) {
    const std::string first = "TRACE FileRestore {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FileRestore {P} (overwrite)";
    const std::vector<Row> rows = {
        {.what = "no backup",
         .atPath = Thing::File,
         .overwrite = true,
         .result = false,
         .log = {firstOverwrite, "INFO Backup file does not exist and will be skipped {B}"},
         .pathAfter = "file:new"},
        {.what = "the backup is a link",
         .atBackup = Thing::Link,
         .overwrite = true,
         .result = false,
         .log = {firstOverwrite, "WARN Backup file is a symbolic link and will be skipped {B}"},
         .backupAfter = "link>target-old"},
        {.what = "the file is in use",
         .atPath = Thing::File,
         .atBackup = Thing::File,
         .overwrite = true,
         .pathInUse = true,
         .result = false,
         .log = {firstOverwrite, "WARN File or folder in use {P}", "WARN File is in use, cannot restore {P}"},
         .pathAfter = "file:new",
         .backupAfter = "file:old"},
        {.what = "a file is there, keep existing",
         .atPath = Thing::File,
         .atBackup = Thing::File,
         .log = {first, "TRACE Restored file already exists and overwriting is not allowed, skipping file restore"},
         .pathAfter = "file:new",
         .backupAfter = "file:old"},
        {.what = "a placeholder is there, overwrite",
         .atPath = Thing::File,
         .atBackup = Thing::File,
         .overwrite = true,
         .log = {firstOverwrite, "TRACE Restored file already exists and will be overwritten", "INFO Gave back {P}"},
         .pathAfter = "file:old"},
        {.what = "a link is there, overwrite",
         .atPath = Thing::Link,
         .atBackup = Thing::File,
         .overwrite = true,
         .log = {firstOverwrite, "TRACE Restored file already exists and will be overwritten", "INFO Gave back {P}"},
         .pathAfter = "file:old"},
        {.what = "nothing is there",
         .atBackup = Thing::File,
         .log = {first, "INFO Gave back {P}"},
         .pathAfter = "file:old"},
        {.what = "the move fails after the placeholder went",
         .atPath = Thing::File,
         .atBackup = Thing::File,
         .overwrite = true,
         .failMove = kDenied,
         .result = false,
         .log = {firstOverwrite, "TRACE Restored file already exists and will be overwritten",
                 "WARN Failed to move {B} -> {P}, reason: {R}"},
         .backupAfter = "file:old"},
    };
    RunRows(false, rows, FileRestore);
}

TEST(FolderBackup, WalksItsStates) {
    const std::string first = "TRACE FolderBackup {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FolderBackup {P} (overwrite)";
    const std::vector<Row> rows = {
        {.what = "nothing at the path", .log = {first, "TRACE Folder does not exist, skipping {P}"}},
        {.what = "a link",
         .atPath = Thing::Link,
         .result = false,
         .log = {first, "WARN Folder is a symlink, cannot back up {P}"},
         .pathAfter = "link>target-new"},
        {.what = "the folder is in use",
         .atPath = Thing::Folder,
         .pathInUse = true,
         .result = false,
         .log = {first, "WARN File or folder in use {P}", "WARN Folder is in use, cannot back up {P}"},
         .pathAfter = "folder[new.txt]"},
        {.what = "the backup is in use",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .overwrite = true,
         .backupInUse = true,
         .result = false,
         .log = {firstOverwrite, "WARN File or folder in use {B}", "WARN Folder is in use, cannot back up {P}"},
         .pathAfter = "folder[new.txt]",
         .backupAfter = "folder[old.txt]"},
        {.what = "a backup exists, keep existing",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .result = false,
         .log = {first, "WARN Backup already exists, cannot back up {P}"},
         .pathAfter = "folder[new.txt]",
         .backupAfter = "folder[old.txt]"},
        {.what = "a backup exists, overwrite",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .overwrite = true,
         .log = {firstOverwrite, "TRACE Deleting existing backup folder {B}", "INFO Moved {P} aside to {B}"},
         .backupAfter = "folder[new.txt]"},
        {.what = "the old backup is a link, overwrite",
         .atPath = Thing::Folder,
         .atBackup = Thing::Link,
         .overwrite = true,
         .log = {firstOverwrite, "TRACE Deleting existing backup folder {B}", "INFO Moved {P} aside to {B}"},
         .backupAfter = "folder[new.txt]"},
        {.what = "a folder",
         .atPath = Thing::Folder,
         .log = {first, "INFO Moved {P} aside to {B}"},
         .backupAfter = "folder[new.txt]"},
        {.what = "the move fails",
         .atPath = Thing::Folder,
         .failMove = kDenied,
         .result = false,
         .log = {first, "WARN Failed to move {P} -> {B}, reason: {R}"},
         .pathAfter = "folder[new.txt]"},
        {.what = "the move fails after the old backup went",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .overwrite = true,
         .failMove = kDenied,
         .result = false,
         .log = {firstOverwrite, "TRACE Deleting existing backup folder {B}",
                 "WARN Failed to move {P} -> {B}, reason: {R}"},
         .pathAfter = "folder[new.txt]"},
    };
    RunRows(true, rows, [](const std::wstring& path, bool overwrite) { return FolderBackup(path, overwrite); });
}

TEST(FolderRestore, WalksItsStates) {
    const std::string first = "TRACE FolderRestore {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FolderRestore {P} (overwrite)";
    const std::string noBackup = "TRACE Backup folder does not exist";
    const std::vector<Row> rows = {
        {.what = "a link and a backup",
         .atPath = Thing::Link,
         .atBackup = Thing::Folder,
         .log = {first, "INFO Removed the link {P}", "INFO Gave back {P}"},
         .pathAfter = "folder[old.txt]"},
        {.what = "a link, no backup, the parent empties",
         .atPath = Thing::Link,
         .log = {first, "INFO Removed the link {P}", noBackup, "TRACE Removing parent folder {PARENT}"},
         .parentRemoved = true},
        {.what = "a link, no backup, the parent holds more",
         .atPath = Thing::Link,
         .siblingInParent = true,
         .log = {first, "INFO Removed the link {P}", noBackup}},
        {.what = "a dangling link and a backup",
         .atPath = Thing::DanglingLink,
         .atBackup = Thing::Folder,
         .log = {first, "INFO Removed the link {P}", "INFO Gave back {P}"},
         .pathAfter = "folder[old.txt]"},
        {.what = "the folder is in use",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .overwrite = true,
         .pathInUse = true,
         .result = false,
         .log = {firstOverwrite, "WARN File or folder in use {P}", "WARN Folder is in use, cannot restore {P}"},
         .pathAfter = "folder[new.txt]",
         .backupAfter = "folder[old.txt]"},
        {.what = "the backup is in use",
         .atPath = Thing::Link,
         .atBackup = Thing::Folder,
         .backupInUse = true,
         .result = false,
         .log = {first, "WARN File or folder in use {B}", "WARN Folder is in use, cannot restore {P}"},
         .pathAfter = "link>target-new",
         .backupAfter = "folder[old.txt]"},
        {.what = "a folder and a backup, keep existing",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .result = false,
         .log = {first, "WARN Failed to move {B} -> {P}, reason: {ANY}"},
         .pathAfter = "folder[new.txt]",
         .backupAfter = "folder[old.txt]"},
        {.what = "a folder and a backup, overwrite",
         .atPath = Thing::Folder,
         .atBackup = Thing::Folder,
         .overwrite = true,
         .log = {firstOverwrite, "TRACE Restored folder already exists and will be overwritten", "INFO Gave back {P}"},
         .pathAfter = "folder[old.txt]"},
        // Regression guard: with nothing to put in its place, a folder at the path is the only copy.
        {.what = "a folder, no backup, overwrite",
         .atPath = Thing::Folder,
         .overwrite = true,
         .log = {firstOverwrite, noBackup},
         .pathAfter = "folder[new.txt]"},
        {.what = "nothing, a backup",
         .atBackup = Thing::Folder,
         .log = {first, "INFO Gave back {P}"},
         .pathAfter = "folder[old.txt]"},
        {.what = "nothing at all",
         .log = {first, noBackup, "TRACE Removing parent folder {PARENT}"},
         .parentRemoved = true},
        {.what = "the move fails after the link went",
         .atPath = Thing::Link,
         .atBackup = Thing::Folder,
         .failMove = kDenied,
         .result = false,
         .log = {first, "INFO Removed the link {P}", "WARN Failed to move {B} -> {P}, reason: {R}"},
         .backupAfter = "folder[old.txt]"},
    };
    RunRows(true, rows, [](const std::wstring& path, bool overwrite) { return FolderRestore(path, overwrite); });
}

// Guards the empty-parent step against removing what activation never made: a junction of the user's (removed as
// itself, since it read as an empty folder through its target) or an empty folder that the record does not name.
TEST(FolderRestore, RemovesOnlyAPlainEmptyParentThatActivationMade) {
    enum class Record { None, NamesParent, NamesOther };
    struct Row {
        const char* what;
        bool parentIsJunction;
        Record record;
        bool parentRemoved;
        std::string lastLog;
    };
    const std::string removing = "TRACE Removing parent folder {PARENT}";
    const std::string notMade = "INFO Keeping {PARENT}, which activation did not make";
    const std::string aLink = "INFO Keeping {PARENT}, which is a link or no folder";
    const Row rows[] = {
        {"a plain parent, no record (an earlier version's activation)", false, Record::None, true, removing},
        {"a plain parent the record names", false, Record::NamesParent, true, removing},
        {"a plain parent the record does not name", false, Record::NamesOther, false, notMade},
        {"a junction at the parent, no record", true, Record::None, false, removing + "\n" + aLink},
        {"a junction at the parent, named in the record", true, Record::NamesParent, false, removing + "\n" + aLink},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder scratch;
        TestFileSystem fs;
        test::ScopedFileSystem installed(fs);
        const std::wstring parent = scratch / L"parent";
        const std::wstring elsewhere = scratch / L"elsewhere";
        ASSERT_EQ(Win32FileSystem().CreateFolders(elsewhere), static_cast<DWORD>(ERROR_SUCCESS));
        if (row.parentIsJunction) {
            ASSERT_EQ(fs.CreateJunction(parent, elsewhere), static_cast<DWORD>(ERROR_SUCCESS));
        } else {
            ASSERT_EQ(fs.CreateFolders(parent), static_cast<DWORD>(ERROR_SUCCESS));
        }
        const std::wstring path = JoinPath(parent, L"item");
        ASSERT_EQ(fs.CreateDirectoryLink(path, scratch / L"target"), static_cast<DWORD>(ERROR_SUCCESS));
        MadeFolderTest made;
        if (row.record == Record::NamesParent) {
            made = [&](const std::wstring& folder) { return EqualsIgnoringAsciiCase(folder, parent); };
        } else if (row.record == Record::NamesOther) {
            made = [&](const std::wstring& folder) { return EqualsIgnoringAsciiCase(folder, scratch / L"other"); };
        }
        LogCapture log(L"TRACE");
        EXPECT_TRUE(FolderRestore(path, false, made));
        std::string tail;
        for (const std::string& entry : log.Entries()) {
            if (entry.rfind("TRACE Removing parent", 0) == 0 || entry.rfind("INFO Keeping", 0) == 0) {
                tail += (tail.empty() ? "" : "\n") + entry;
            }
        }
        EXPECT_EQ(tail, Replace(row.lastLog, "{PARENT}", Utf8(parent)));
        EXPECT_FALSE(IsSymbolicLink(path) || PathExists(path)) << "the link itself always goes";
        EXPECT_EQ(!test::FileExists(parent), row.parentRemoved);
        if (row.parentIsJunction) {
            EXPECT_EQ(fs.LinkTarget(parent), elsewhere) << "the junction stays as it was";
        }
        EXPECT_TRUE(test::FileExists(elsewhere)) << "what a junction leads to stays";
    }
}

// Guards the removal itself: the parent is examined on the handle that removes it, so a file put into it, or a
// junction swapped in for it, after the emptiness test and before the removal stays.
TEST(FolderRestore, KeepsAParentThatChangesJustBeforeItsRemoval) {
    enum class Change { FileArrives, BecomesJunction };
    struct Row {
        const char* what;
        Change change;
        std::string log;
    };
    const Row rows[] = {
        {"a file arrives", Change::FileArrives, "INFO Keeping {PARENT}, which is no longer empty"},
        {"a junction takes its place", Change::BecomesJunction, "INFO Keeping {PARENT}, which is a link or no folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.change == Change::BecomesJunction && !test::ProbePlatform().junctions) {
            // Still runs on Windows; the test file system's row above shows the same refusal.
            std::cout << "[  SKIPPED ] " << row.what << ": this platform makes no junctions\n";
            continue;
        }
        ScratchFolder scratch;
        const std::wstring parent = scratch / L"parent";
        const std::wstring elsewhere = scratch / L"elsewhere";
        ASSERT_EQ(Win32FileSystem().CreateFolders(parent), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(Win32FileSystem().CreateFolders(elsewhere), static_cast<DWORD>(ERROR_SUCCESS));
        SetSwapHook([&, done = false](const std::wstring& folder, const std::wstring& name) mutable {
            if (done || !EqualsIgnoringAsciiCase(JoinPath(folder, name), parent)) return;
            done = true;
            if (row.change == Change::FileArrives) {
                test::WriteBytes(JoinPath(parent, L"arrived.txt"), "a");
            } else {
                ASSERT_EQ(Win32FileSystem().Move(parent, scratch / L"moved"), static_cast<DWORD>(ERROR_SUCCESS));
                ASSERT_EQ(test::CreateJunction(parent, elsewhere), static_cast<DWORD>(ERROR_SUCCESS));
            }
        });
        LogCapture log(L"TRACE");
        EXPECT_TRUE(FolderRestore(JoinPath(parent, L"item"), false));
        SetSwapHook({});
        EXPECT_EQ(log.Entries().back(), Replace(row.log, "{PARENT}", Utf8(parent)));
        EXPECT_TRUE(test::FileExists(parent));
        EXPECT_TRUE(test::FileExists(elsewhere));
        if (row.change == Change::FileArrives) {
            EXPECT_EQ(test::ReadBytes(JoinPath(parent, L"arrived.txt")), "a");
        }
        if (row.change == Change::BecomesJunction) {
            EXPECT_EQ(test::LinkTargetOf(parent), elsewhere);
        }
    }
}

TEST(FolderRestore, KeepsAParentThatIsInUse) {
    Bench bench(true, 0);
    bench.Make(bench.Path(), Thing::Link, "new");
    bench.Fs().MarkInUse(ParentPath(bench.Path()));
    bench.StartLog();
    EXPECT_TRUE(FolderRestore(bench.Path(), false));
    EXPECT_TRUE(bench.ParentExists());
    EXPECT_EQ(bench.Log().Entries().back(), bench.Fill("WARN File or folder in use {PARENT}", 0));
}

// Regression guard: replacing a folder or an old backup must delete the links inside it, not what they point at.
TEST(FileOperations, ReplacingAFolderNeverDeletesWhatItsLinksPointAt) {
    struct Row {
        const char* what;
        bool restore;
    };
    const Row rows[] = {{"FolderRestore over a folder", true}, {"FolderBackup over an old backup", false}};
    int number = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench(true, ++number);
        const std::wstring theirs = ParentPath(ParentPath(bench.Path())) + L"\\theirs";
        test::WriteBytes(theirs + L"\\keep.cfg", "keep");
        const std::wstring replaced = row.restore ? bench.Path() : bench.Backup();
        const std::wstring kept = row.restore ? bench.Backup() : bench.Path();
        test::WriteBytes(kept + L"\\mine.cfg", "mine");
        test::WriteBytes(replaced + L"\\old.cfg", "old");
        ASSERT_EQ(bench.Fs().CreateDirectoryLink(replaced + L"\\link", theirs), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(row.restore ? FolderRestore(bench.Path(), true) : FolderBackup(bench.Path(), true));
        EXPECT_EQ(test::ReadBytes(replaced + L"\\mine.cfg"), "mine");
        EXPECT_FALSE(PathExists(replaced + L"\\link"));
        EXPECT_EQ(test::ReadBytes(theirs + L"\\keep.cfg"), "keep");
    }
}

TEST(FileOperations, BackupAndRestoreWalkTheStateTableAndGiveBackTheSameBytes) {
    Bench bench(true, 0);
    const std::wstring folder = bench.Path();
    const std::wstring exe = ParentPath(folder) + L"\\sim.exe";
    const std::wstring target = ParentPath(folder) + L"\\target";
    test::WriteBytes(folder + L"\\sub\\settings.cfg", "settings");
    test::WriteBytes(exe, "original");
    test::WriteBytes(target + L"\\theirs.cfg", "theirs");

    ASSERT_TRUE(FolderBackup(folder, false));
    ASSERT_TRUE(CreateDirectoryLink(folder, target));
    ASSERT_TRUE(FileBackup(exe, false));
    test::WriteBytes(exe, "placeholder");
    EXPECT_TRUE(IsSymbolicLink(folder));
    EXPECT_TRUE(PathExists(folder + L"\\theirs.cfg"));

    ASSERT_TRUE(FolderRestore(folder, false));
    ASSERT_TRUE(FileRestore(exe, true));
    EXPECT_FALSE(IsSymbolicLink(folder));
    EXPECT_EQ(test::ReadBytes(folder + L"\\sub\\settings.cfg"), "settings");
    EXPECT_EQ(test::ReadBytes(exe), "original");
    EXPECT_EQ(test::ReadBytes(target + L"\\theirs.cfg"), "theirs");
    EXPECT_FALSE(PathExists(BackupPathFor(folder)));
    EXPECT_FALSE(PathExists(BackupPathFor(exe)));
    EXPECT_EQ(bench.Fs().LinkCount(), 0u);
}

TEST(FileOperations, NamesInAnyScriptGoAsideAndComeBackEachToItsOwnBackup) {
    ScratchFolder scratch;
    TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    const std::wstring names[] = {L"\u041f\u0440\u0438\u0432\u0435\u0442", L"\u98db\u884c\u6a21\u64ec",
                                  L"\U0001F6E9 plane", L"caf\u00e9", L"cafe"};
    std::vector<std::wstring> backups;
    for (const std::wstring& name : names) {
        test::WriteBytes(scratch / name + L"\\data.txt", Utf8(name));
        test::WriteBytes(scratch / (name + L".exe"), Utf8(name));
        ASSERT_TRUE(FolderBackup(scratch / name, false)) << Utf8(name);
        ASSERT_TRUE(FileBackup(scratch / (name + L".exe"), false)) << Utf8(name);
        backups.push_back(BackupPathFor(scratch / name));
        backups.push_back(BackupPathFor(scratch / (name + L".exe")));
    }
    std::vector<std::wstring> distinct = backups;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "every name has a backup of its own";
    for (const std::wstring& name : names) {
        SCOPED_TRACE(Utf8(name));
        EXPECT_FALSE(PathExists(scratch / name));
        ASSERT_TRUE(FolderRestore(scratch / name, false));
        ASSERT_TRUE(FileRestore(scratch / (name + L".exe"), false));
        EXPECT_EQ(test::ReadBytes(scratch / name + L"\\data.txt"), Utf8(name));
        EXPECT_EQ(test::ReadBytes(scratch / (name + L".exe")), Utf8(name));
    }
}

TEST(FileOperations, LogPathsExactlyAsPassed) {
    ScratchFolder scratch;
    TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    test::WriteBytes(scratch / L"Folder\\data.txt", "d");
    // Forward slashes and a final backslash stay in the lines; the backup path is the one built for it.
    const std::wstring passed = scratch.Path() + L"/Folder\\";
    LogCapture log;
    ASSERT_TRUE(FolderBackup(passed, false));
    ASSERT_TRUE(FolderRestore(passed, true));
    const std::string backup = Utf8(BackupPathFor(passed));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"TRACE FolderBackup " + Utf8(passed) + " (keep existing)",
                                                       "INFO Moved " + Utf8(passed) + " aside to " + backup,
                                                       "TRACE FolderRestore " + Utf8(passed) + " (overwrite)",
                                                       "INFO Gave back " + Utf8(passed)}));
    EXPECT_EQ(test::ReadBytes(scratch / L"Folder\\data.txt"), "d");
    EXPECT_EQ(Utf8(BackupPathFor(passed)), Utf8(scratch.Path() + L"\\Corvane backup (Rm9sZGVy)"));
}

TEST(BackupPathFor, EncodesTheNameInBase64BesideIt) {
    struct Row {
        const wchar_t* path;
        const wchar_t* expected;
        bool needsWesternCodePage;
    };
    const Row rows[] = {
        {L"C:\\Users\\User\\Documents\\Prepar3D v4 Files",
         L"C:\\Users\\User\\Documents\\Corvane backup (UHJlcGFyM0QgdjQgRmlsZXM=)", false},
        {L"C:\\Users\\User\\Documents\\Prepar3D v4 Files\\",
         L"C:\\Users\\User\\Documents\\Corvane backup (UHJlcGFyM0QgdjQgRmlsZXM=)", false},
        {L"D:\\Sims\\FSX\\fsx.exe", L"D:\\Sims\\FSX\\Corvane backup (ZnN4LmV4ZQ==)", false},
        {L"D:\\x\\abc", L"D:\\x\\Corvane backup (YWJj)", false},
        {L"D:\\x\\ab", L"D:\\x\\Corvane backup (YWI=)", false},
        {L"D:\\abc", L"D:\\Corvane backup (YWJj)", false},
        {L"D:\\x/abc", L"D:\\x\\Corvane backup (YWJj)", false},
        {L"D:\\x\\caf\u00e9", L"D:\\x\\Corvane backup (Y2Fm6Q==)", true},
        // Names the code page cannot hold are encoded from their UTF-8 bytes.
        {L"D:\\x\\\U0001F600", L"D:\\x\\Corvane backup (8J+YgA==)", false},
        {L"D:\\x\\\u4e2d", L"D:\\x\\Corvane backup (5Lit)", true},
        {L"D:\\x\\\u0424", L"D:\\x\\Corvane backup (0KQ=)", true},
        // Regression guard: the alphabet's "/" would put the backup into a sub-folder that does not exist.
        {L"D:\\x\\\u041f\u0440\u0438\u0432\u0435\u0442.exe", L"D:\\x\\Corvane backup (0J_RgNC40LLQtdGCLmV4ZQ==)", true},
        {L"D:\\x\\~~~", L"D:\\x\\Corvane backup (fn5+)", false},
        // No best-fit mapping: a letter with a macron must not share the plain letter's backup.
        {L"D:\\x\\\u0101", L"D:\\x\\Corvane backup (xIE=)", true},
    };
    const bool western = GetACP() == 1252 && AreFileApisANSI();
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.path));
        if (row.needsWesternCodePage && !western) continue;
        std::wstring backup;
        ASSERT_NO_THROW(backup = BackupPathFor(row.path));
        EXPECT_EQ(Utf8(backup), Utf8(row.expected));
    }
}

TEST(IsPathInUse, TrueOnlyForAnExistingPathThatCannotMove) {
    ScratchFolder scratch;
    TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    test::WriteBytes(scratch / L"free.txt", "f");
    test::WriteBytes(scratch / L"held.txt", "h");
    test::WriteBytes(scratch / L"folder\\deep\\held.txt", "h");
    test::WriteBytes(scratch / L"other\\free.txt", "f");
    fs.MarkInUse(scratch / L"held.txt");
    fs.MarkInUse(scratch / L"folder\\deep\\held.txt");
    struct Row {
        const wchar_t* name;
        bool inUse;
    };
    const Row rows[] = {
        {L"missing", false}, {L"free.txt", false},    {L"held.txt", true},
        {L"folder", true},   {L"folder\\deep", true}, {L"other", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        LogCapture log;
        EXPECT_EQ(IsPathInUse(scratch / row.name), row.inUse);
        const std::vector<std::string> expected =
            row.inUse ? std::vector<std::string>{"WARN File or folder in use " + Utf8(scratch / row.name)}
                      : std::vector<std::string>{};
        EXPECT_EQ(log.Entries(), expected);
    }
    EXPECT_EQ(test::ReadBytes(scratch / L"held.txt"), "h");
}

TEST(IsPathInUse, SeesAFileHeldOpenByTheSystem) {
    if (!test::ProbePlatform().fileLocks) GTEST_SKIP() << "this platform lets a held file be moved";
    ScratchFolder scratch;
    test::WriteBytes(scratch / L"held.txt", "h");
    test::HeldFile held(scratch / L"held.txt");
    ASSERT_TRUE(held.IsHeld());
    LogCapture log;
    EXPECT_TRUE(IsPathInUse(scratch / L"held.txt"));
    held.Release();
    EXPECT_FALSE(IsPathInUse(scratch / L"held.txt"));
}

TEST(CreateDirectoryLink, CreatesWhatItNeedsAndRefusesAnOccupiedName) {
    struct Row {
        const char* what;
        const wchar_t* link;
        const wchar_t* target;
        const wchar_t* occupant;  // a folder already at the link
        bool result;
        DWORD reason;
    };
    const Row rows[] = {
        {"target and parent exist", L"link", L"target", nullptr, true, 0},
        {"target missing", L"link", L"new\\target", nullptr, true, 0},
        {"parent missing", L"a\\b\\link", L"target", nullptr, true, 0},
        {"a folder holds the name", L"link", L"new\\target", L"link", false, ERROR_ALREADY_EXISTS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder scratch;
        TestFileSystem fs;
        test::ScopedFileSystem installed(fs);
        test::WriteBytes(scratch / L"target\\keep.txt", "k");
        if (row.occupant != nullptr) test::WriteBytes(scratch / row.occupant + L"\\mine.txt", "m");
        const std::wstring link = scratch / row.link;
        const std::wstring target = scratch / row.target;
        LogCapture log;
        EXPECT_EQ(CreateDirectoryLink(link, target), row.result);
        std::vector<std::string> expected = {"TRACE CreateDirectoryLink " + Utf8(link) + " -> " + Utf8(target)};
        if (!row.result) {
            expected.push_back("WARN Failed to create directory link " + Utf8(link) + " -> " + Utf8(target) +
                               ", reason: " + Utf8(ErrorText(row.reason)));
        } else {
            expected.push_back("INFO Linked " + Utf8(link) + " -> " + Utf8(target));
        }
        EXPECT_EQ(log.Entries(), expected);
        EXPECT_TRUE(IsFolder(target)) << "the target exists afterwards in every case";
        EXPECT_EQ(IsSymbolicLink(link), row.result);
        if (row.result) {
            EXPECT_EQ(Utf8(fs.LinkTarget(link)), Utf8(target));
        }
        if (row.occupant != nullptr) {
            EXPECT_EQ(test::ReadBytes(link + L"\\mine.txt"), "m");
        }
    }
}

TEST(CreateFileLink, ReplacesALinkButNeverAFileAndNeedsATarget) {
    struct Row {
        const char* what;
        const wchar_t* link;
        const wchar_t* target;
        bool linkFirst;  // a link to old.txt is at the link path
        bool fileFirst;  // a real file is at the link path
        bool result;
        std::vector<std::string> middle;  // lines between the first one and the failure
        bool linked;
    };
    const Row rows[] = {
        {"plain", L"link.cfg", L"target.cfg", false, false, true, {}, true},
        {"target missing",
         L"sub\\link.cfg",
         L"missing.cfg",
         false,
         false,
         true,
         {"TRACE Target does not exist"},
         false},
        {"a link is there",
         L"link.cfg",
         L"target.cfg",
         true,
         false,
         true,
         {"TRACE A symbolic link already exists, removing"},
         true},
        {"parent missing",
         L"a\\b\\link.cfg",
         L"target.cfg",
         false,
         false,
         true,
         {"TRACE Creating folder structure for the link"},
         true},
        {"a real file is there", L"link.cfg", L"target.cfg", false, true, false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder scratch;
        TestFileSystem fs;
        test::ScopedFileSystem installed(fs);
        test::WriteBytes(scratch / L"target.cfg", "t");
        test::WriteBytes(scratch / L"old.cfg", "o");
        const std::wstring link = scratch / row.link;
        const std::wstring target = scratch / row.target;
        if (row.linkFirst) {
            ASSERT_EQ(fs.CreateFileLink(link, scratch / L"old.cfg"), static_cast<DWORD>(ERROR_SUCCESS));
        }
        if (row.fileFirst) test::WriteBytes(link, "mine");
        LogCapture log;
        EXPECT_EQ(CreateFileLink(link, target), row.result);
        std::vector<std::string> expected = {"TRACE CreateFileLink " + Utf8(link) + " -> " + Utf8(target)};
        expected.insert(expected.end(), row.middle.begin(), row.middle.end());
        if (!row.result) {
            expected.push_back("WARN Failed to create symbolic link " + Utf8(link) + " -> " + Utf8(target) +
                               ", reason: " + Utf8(ErrorText(ERROR_ALREADY_EXISTS)));
        } else if (row.linked) {
            expected.push_back("INFO Linked " + Utf8(link) + " -> " + Utf8(target));
        }
        EXPECT_EQ(log.Entries(), expected);
        EXPECT_EQ(Utf8(fs.LinkTarget(link)), row.linked ? Utf8(target) : "");
        if (!row.linked) {
            EXPECT_FALSE(IsSymbolicLink(link));
        }
        if (row.fileFirst) {
            EXPECT_EQ(test::ReadBytes(link), "mine");
        }
        if (std::wstring(row.target) == L"missing.cfg") {
            EXPECT_FALSE(test::FileExists(ParentPath(link))) << "nothing is created, not even the parent";
        }
        EXPECT_EQ(test::ReadBytes(scratch / L"old.cfg"), "o");
        EXPECT_EQ(test::ReadBytes(scratch / L"target.cfg"), "t");
    }
}

TEST(RemoveLink, RemovesOnlyLinksAndLeavesADanglingOne) {
    struct Row {
        const char* what;
        int kind;  // 0 nothing, 1 file, 2 folder, 3 file link, 4 folder link, 5 dangling link
        DWORD failRemove;
        bool result;
        bool warns;
        bool gone;
    };
    const Row rows[] = {
        {"nothing", 0, 0, true, false, true},
        {"a real file", 1, 0, false, false, false},
        {"a real folder", 2, 0, false, false, false},
        {"a file link", 3, 0, true, false, true},
        {"a folder link", 4, 0, true, false, true},
        {"a dangling link", 5, 0, true, false, false},
        {"the removal fails", 4, kDenied, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder scratch;
        TestFileSystem fs;
        test::ScopedFileSystem installed(fs);
        test::WriteBytes(scratch / L"target\\keep.txt", "k");
        const std::wstring path = scratch / L"item";
        switch (row.kind) {
            case 1:
                test::WriteBytes(path, "f");
                break;
            case 2:
                test::WriteBytes(path + L"\\inside.txt", "i");
                break;
            case 3:
                fs.CreateFileLink(path, scratch / L"target\\keep.txt");
                break;
            case 4:
                fs.CreateDirectoryLink(path, scratch / L"target");
                break;
            case 5:
                fs.CreateDirectoryLink(path, scratch / L"gone");
                break;
            default:
                break;
        }
        if (row.failRemove != 0) fs.FailCall(1, row.failRemove, Primitive::Remove);
        LogCapture log;
        EXPECT_EQ(RemoveLink(path), row.result);
        std::vector<std::string> expected = {"TRACE RemoveLink " + Utf8(path)};
        if (row.warns) {
            expected.push_back("WARN Failed to remove link " + Utf8(path) + ", reason: " + Utf8(ErrorText(kDenied)));
        }
        EXPECT_EQ(log.Entries(), expected);
        EXPECT_EQ(!test::FileExists(path), row.gone);
        EXPECT_EQ(test::ReadBytes(scratch / L"target\\keep.txt"), "k");
    }
}

TEST(FileOperations, LetFileSystemErrorsThrough) {
    struct Row {
        const char* what;
        std::function<bool(const std::wstring&)> op;
    };
    const Row rows[] = {
        {"FileBackup", [](const std::wstring& p) { return FileBackup(p, false); }},
        {"FileRestore", [](const std::wstring& p) { return FileRestore(p, true); }},
        {"FolderBackup", [](const std::wstring& p) { return FolderBackup(p, true); }},
        {"FolderRestore", [](const std::wstring& p) { return FolderRestore(p, true); }},
        {"CreateDirectoryLink", [](const std::wstring& p) { return CreateDirectoryLink(p, p + L"-target"); }},
        {"CreateFileLink", [](const std::wstring& p) { return CreateFileLink(p, p + L"-target"); }},
        {"RemoveLink", [](const std::wstring& p) { return RemoveLink(p); }},
        {"IsPathInUse", [](const std::wstring& p) { return IsPathInUse(p); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder scratch;
        TestFileSystem fs;
        test::ScopedFileSystem installed(fs);
        test::WriteBytes(scratch / L"item", "i");
        fs.FailCall(1, ERROR_ACCESS_DENIED, Primitive::Exists);
        EXPECT_THROW(row.op(scratch / L"item"), FileSystemError);
        EXPECT_EQ(test::ReadBytes(scratch / L"item"), "i");
    }
}

}  // namespace
}  // namespace corvane
