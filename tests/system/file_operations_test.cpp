#include "system/file_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
    Thing atPath;
    Thing atBackup;
    bool overwrite;
    bool pathInUse;
    bool backupInUse;
    DWORD failMove;  // the operation's first move fails with this code (0: no fault)
    bool siblingInParent;
    bool result;
    std::vector<std::string> log;  // "LEVEL text"; {P}, {B}, {PARENT}, {R} (the reason) filled in; {ANY} ends a prefix
    std::string pathAfter;
    std::string backupAfter;
    bool parentRemoved;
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
class FirstRealMoveFails final : public FileSystem {
public:
    FirstRealMoveFails(FileSystem& inner, DWORD error) : inner_(inner), error_(error) {}
    DWORD Exists(const std::wstring& p, bool* e) override { return inner_.Exists(p, e); }
    DWORD IsFolder(const std::wstring& p, bool* f) override { return inner_.IsFolder(p, f); }
    DWORD IsLink(const std::wstring& p, bool* l) override { return inner_.IsLink(p, l); }
    DWORD Move(const std::wstring& from, const std::wstring& to) override {
        if (error_ != 0 && from != to) return std::exchange(error_, 0);
        return inner_.Move(from, to);
    }
    DWORD Remove(const std::wstring& p) override { return inner_.Remove(p); }
    DWORD RemoveTree(const std::wstring& p) override { return inner_.RemoveTree(p); }
    DWORD CreateFolders(const std::wstring& p) override { return inner_.CreateFolders(p); }
    DWORD IsEmpty(const std::wstring& p, bool* e) override { return inner_.IsEmpty(p, e); }
    DWORD CreateDirectoryLink(const std::wstring& l, const std::wstring& t) override {
        return inner_.CreateDirectoryLink(l, t);
    }
    DWORD CreateFileLink(const std::wstring& l, const std::wstring& t) override {
        return inner_.CreateFileLink(l, t);
    }
    DWORD CopyFile(const std::wstring& f, const std::wstring& t, bool o) override {
        return inner_.CopyFile(f, t, o);
    }
    DWORD FindFiles(const std::wstring& p, std::vector<std::wstring>* n) override {
        return inner_.FindFiles(p, n);
    }

private:
    FileSystem& inner_;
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
        {"nothing at the path", Thing::None, Thing::None, false, false, false, 0, false, true, {first}, "absent",
         "absent", false},
        {"a dangling link counts as nothing", Thing::DanglingLink, Thing::None, false, false, false, 0, false, true,
         {first}, "link>gone", "absent", false},
        {"a file", Thing::File, Thing::None, false, false, false, 0, false, true, {first}, "absent", "file:new",
         false},
        {"a file in use", Thing::File, Thing::None, false, true, false, 0, false, false,
         {first, "WARN File or folder in use {P}", "WARN File is in use, cannot back up {P}"}, "file:new", "absent",
         false},
        {"a link is refused silently", Thing::Link, Thing::None, true, false, false, 0, false, false,
         {firstOverwrite}, "link>target-new", "absent", false},
        {"a backup exists, keep existing", Thing::File, Thing::File, false, false, false, 0, false, false, {first},
         "file:new", "file:old", false},
        {"a backup exists, overwrite", Thing::File, Thing::File, true, false, false, 0, false, true, {firstOverwrite},
         "absent", "file:new", false},
        {"the move fails", Thing::File, Thing::None, false, false, false, kDenied, false, false,
         {first, "WARN Failed to move {P} -> {B}, reason: {R}"}, "file:new", "absent", false},
    };
    RunRows(false, rows, FileBackup);
}

TEST(FileRestore, WalksItsStates) {
    const std::string first = "TRACE FileRestore {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FileRestore {P} (overwrite)";
    const std::vector<Row> rows = {
        {"no backup", Thing::File, Thing::None, true, false, false, 0, false, false,
         {firstOverwrite, "INFO Backup file does not exist and will be skipped {B}"}, "file:new", "absent", false},
        {"the backup is a link", Thing::None, Thing::Link, true, false, false, 0, false, false,
         {firstOverwrite, "WARN Backup file is a symbolic link and will be skipped {B}"}, "absent", "link>target-old",
         false},
        {"the file is in use", Thing::File, Thing::File, true, true, false, 0, false, false,
         {firstOverwrite, "WARN File or folder in use {P}", "WARN File is in use, cannot restore {P}"}, "file:new",
         "file:old", false},
        {"a file is there, keep existing", Thing::File, Thing::File, false, false, false, 0, false, true,
         {first, "TRACE Restored file already exists and overwriting is not allowed, skipping file restore"},
         "file:new", "file:old", false},
        {"a placeholder is there, overwrite", Thing::File, Thing::File, true, false, false, 0, false, true,
         {firstOverwrite, "TRACE Restored file already exists and will be overwritten"}, "file:old", "absent",
         false},
        {"a link is there, overwrite", Thing::Link, Thing::File, true, false, false, 0, false, true,
         {firstOverwrite, "TRACE Restored file already exists and will be overwritten"}, "file:old", "absent",
         false},
        {"nothing is there", Thing::None, Thing::File, false, false, false, 0, false, true, {first}, "file:old",
         "absent", false},
        {"the move fails after the placeholder went", Thing::File, Thing::File, true, false, false, kDenied, false,
         false,
         {firstOverwrite, "TRACE Restored file already exists and will be overwritten",
          "WARN Failed to move {B} -> {P}, reason: {R}"},
         "absent", "file:old", false},
    };
    RunRows(false, rows, FileRestore);
}

TEST(FolderBackup, WalksItsStates) {
    const std::string first = "TRACE FolderBackup {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FolderBackup {P} (overwrite)";
    const std::vector<Row> rows = {
        {"nothing at the path", Thing::None, Thing::None, false, false, false, 0, false, true,
         {first, "TRACE Folder does not exist, skipping {P}"}, "absent", "absent", false},
        {"a link", Thing::Link, Thing::None, false, false, false, 0, false, false,
         {first, "WARN Folder is a symlink, cannot back up {P}"}, "link>target-new", "absent", false},
        {"the folder is in use", Thing::Folder, Thing::None, false, true, false, 0, false, false,
         {first, "WARN File or folder in use {P}", "WARN Folder is in use, cannot back up {P}"}, "folder[new.txt]",
         "absent", false},
        {"the backup is in use", Thing::Folder, Thing::Folder, true, false, true, 0, false, false,
         {firstOverwrite, "WARN File or folder in use {B}", "WARN Folder is in use, cannot back up {P}"},
         "folder[new.txt]", "folder[old.txt]", false},
        {"a backup exists, keep existing", Thing::Folder, Thing::Folder, false, false, false, 0, false, false,
         {first, "WARN Backup already exists, cannot back up {P}"}, "folder[new.txt]", "folder[old.txt]", false},
        {"a backup exists, overwrite", Thing::Folder, Thing::Folder, true, false, false, 0, false, true,
         {firstOverwrite, "TRACE Deleting existing backup folder {B}"}, "absent", "folder[new.txt]", false},
        {"the old backup is a link, overwrite", Thing::Folder, Thing::Link, true, false, false, 0, false, true,
         {firstOverwrite, "TRACE Deleting existing backup folder {B}"}, "absent", "folder[new.txt]", false},
        {"a folder", Thing::Folder, Thing::None, false, false, false, 0, false, true, {first}, "absent",
         "folder[new.txt]", false},
        {"the move fails", Thing::Folder, Thing::None, false, false, false, kDenied, false, false,
         {first, "WARN Failed to move {P} -> {B}, reason: {R}"}, "folder[new.txt]", "absent", false},
        {"the move fails after the old backup went", Thing::Folder, Thing::Folder, true, false, false, kDenied, false,
         false,
         {firstOverwrite, "TRACE Deleting existing backup folder {B}", "WARN Failed to move {P} -> {B}, reason: {R}"},
         "folder[new.txt]", "absent", false},
    };
    RunRows(true, rows, FolderBackup);
}

TEST(FolderRestore, WalksItsStates) {
    const std::string first = "TRACE FolderRestore {P} (keep existing)";
    const std::string firstOverwrite = "TRACE FolderRestore {P} (overwrite)";
    const std::string noBackup = "TRACE Backup folder does not exist";
    const std::vector<Row> rows = {
        {"a link and a backup", Thing::Link, Thing::Folder, false, false, false, 0, false, true,
         {first, "TRACE Removing symbolic link"}, "folder[old.txt]", "absent", false},
        {"a link, no backup, the parent empties", Thing::Link, Thing::None, false, false, false, 0, false, true,
         {first, "TRACE Removing symbolic link", noBackup, "TRACE Removing parent folder {PARENT}"}, "absent",
         "absent", true},
        {"a link, no backup, the parent holds more", Thing::Link, Thing::None, false, false, false, 0, true, true,
         {first, "TRACE Removing symbolic link", noBackup}, "absent", "absent", false},
        {"a dangling link and a backup", Thing::DanglingLink, Thing::Folder, false, false, false, 0, false, true,
         {first, "TRACE Removing symbolic link"}, "folder[old.txt]", "absent", false},
        {"the folder is in use", Thing::Folder, Thing::Folder, true, true, false, 0, false, false,
         {firstOverwrite, "WARN File or folder in use {P}", "WARN Folder is in use, cannot restore {P}"},
         "folder[new.txt]", "folder[old.txt]", false},
        {"the backup is in use", Thing::Link, Thing::Folder, false, false, true, 0, false, false,
         {first, "WARN File or folder in use {B}", "WARN Folder is in use, cannot restore {P}"}, "link>target-new",
         "folder[old.txt]", false},
        {"a folder and a backup, keep existing", Thing::Folder, Thing::Folder, false, false, false, 0, false, false,
         {first, "WARN Failed to move {B} -> {P}, reason: {ANY}"}, "folder[new.txt]", "folder[old.txt]", false},
        {"a folder and a backup, overwrite", Thing::Folder, Thing::Folder, true, false, false, 0, false, true,
         {firstOverwrite, "TRACE Restored folder already exists and will be overwritten"}, "folder[old.txt]",
         "absent", false},
        // Regression guard: with nothing to put in its place, a folder at the path is the only copy.
        {"a folder, no backup, overwrite", Thing::Folder, Thing::None, true, false, false, 0, false, true,
         {firstOverwrite, noBackup}, "folder[new.txt]", "absent", false},
        {"nothing, a backup", Thing::None, Thing::Folder, false, false, false, 0, false, true, {first},
         "folder[old.txt]", "absent", false},
        {"nothing at all", Thing::None, Thing::None, false, false, false, 0, false, true,
         {first, noBackup, "TRACE Removing parent folder {PARENT}"}, "absent", "absent", true},
        {"the move fails after the link went", Thing::Link, Thing::Folder, false, false, false, kDenied, false, false,
         {first, "TRACE Removing symbolic link", "WARN Failed to move {B} -> {P}, reason: {R}"}, "absent",
         "folder[old.txt]", false},
    };
    RunRows(true, rows, FolderRestore);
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
        {L"missing", false},    {L"free.txt", false}, {L"held.txt", true},
        {L"folder", true},      {L"folder\\deep", true}, {L"other", false},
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
        bool linkFirst;     // a link to old.txt is at the link path
        bool fileFirst;     // a real file is at the link path
        bool result;
        std::vector<std::string> middle;  // lines between the first one and the failure
        bool linked;
    };
    const Row rows[] = {
        {"plain", L"link.cfg", L"target.cfg", false, false, true, {}, true},
        {"target missing", L"sub\\link.cfg", L"missing.cfg", false, false, true, {"TRACE Target does not exist"},
         false},
        {"a link is there", L"link.cfg", L"target.cfg", true, false, true,
         {"TRACE A symbolic link already exists, removing"}, true},
        {"parent missing", L"a\\b\\link.cfg", L"target.cfg", false, false, true,
         {"TRACE Creating folder structure for the link"}, true},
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
            case 1: test::WriteBytes(path, "f"); break;
            case 2: test::WriteBytes(path + L"\\inside.txt", "i"); break;
            case 3: fs.CreateFileLink(path, scratch / L"target\\keep.txt"); break;
            case 4: fs.CreateDirectoryLink(path, scratch / L"target"); break;
            case 5: fs.CreateDirectoryLink(path, scratch / L"gone"); break;
            default: break;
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
