// The behaviour every file-system implementation must show, run against the Win32 one and the tests' own.
#include "system/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "base/text.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ScratchFolder;
using test::TestFileSystem;
using test::Utf8;

// Holds a path as another program holding it open would, for as long as it lives.
class Hold {
  public:
    // The holding ends in the derived destructor, and callers own the object as a Hold pointer, so
    // this has to be virtual for a release to reach it.
    virtual ~Hold() = default;
};

// Stands between the contract tests and one implementation. Besides the file system itself it
// offers what FileSystem has no call for (planting a junction, holding a file open) and says which
// behaviours can be expected here, so that a test can skip or expect a refusal instead of failing.
class Harness {
  public:
    virtual ~Harness() = default;
    // Returns the same file system at each call within a test: what one call leaves behind must be
    // there for the next one.
    virtual FileSystem& Fs() = 0;
    // Asked before a test plants symbolic links. Most tests skip when it is false; the one for
    // CreateDirectoryLinkInChain instead demands that the call fails and leaves nothing at the
    // name.
    virtual bool Links() const = 0;
    // Separate from Links() because a platform may make one kind and not the other; tables holding
    // rows of both kinds leave out just the rows that cannot be planted.
    virtual bool Junctions() const = 0;
    // A folder link of the other kind: a junction where the platform has them.
    virtual DWORD CreateJunction(const std::wstring& link, const std::wstring& target) = 0;
    // Whether a held file refuses to be moved or removed. FolderLocks() asks the same of a folder
    // with a held file somewhere below it, which is a separate question with its own test.
    virtual bool FileLocks() const = 0;
    virtual bool FolderLocks() const = 0;
    // The caller owns the hold, and destroying it releases the file. Tests that go on to check the
    // released file end the hold with an inner block.
    virtual std::unique_ptr<Hold> HoldFile(const std::wstring& path) = 0;
};

// Runs the contract against the real Win32 calls. The harness has no state of its own: its answers
// about the platform come from a probe, since links, junctions and locks may each be unavailable
// where the tests run.
class Win32Harness final : public Harness {
  public:
    FileSystem& Fs() override { return Win32FileSystem(); }
    bool Links() const override { return test::ProbePlatform().symbolicLinks; }
    bool Junctions() const override { return test::ProbePlatform().junctions; }
    DWORD CreateJunction(const std::wstring& link, const std::wstring& target) override {
        return test::CreateJunction(link, target);
    }
    bool FileLocks() const override { return test::ProbePlatform().fileLocks; }
    bool FolderLocks() const override { return test::ProbePlatform().folderLocks; }
    std::unique_ptr<Hold> HoldFile(const std::wstring& path) override {
        // Adapts test::HeldFile to the Hold interface. The member does the holding, so the file is
        // held for as long as this object lives.
        struct Held final : Hold {
            explicit Held(const std::wstring& p) : file(p) {}
            test::HeldFile file;
        };
        return std::make_unique<Held>(path);
    }
};

// Runs the contract against the tests' own file system. All four capabilities are true here, so no
// test and no table row is skipped for it, whatever the platform underneath can do.
class TestHarness final : public Harness {
  public:
    FileSystem& Fs() override { return fs_; }
    bool Links() const override { return true; }
    bool Junctions() const override { return true; }
    DWORD CreateJunction(const std::wstring& link, const std::wstring& target) override {
        return fs_.CreateJunction(link, target);
    }
    bool FileLocks() const override { return true; }
    bool FolderLocks() const override { return true; }
    std::unique_ptr<Hold> HoldFile(const std::wstring& path) override {
        // Nothing is opened: the file system is told to treat the path as in use, and told again
        // when the hold ends. The path is kept as a copy so that the same one is cleared. The
        // reference means that a hold must not outlive its harness, which is true of a hold that
        // is a local of a test body.
        struct Marked final : Hold {
            Marked(TestFileSystem& f, const std::wstring& p) : fs(f), path(p) { fs.MarkInUse(path); }
            ~Marked() override { fs.ClearInUse(path); }
            TestFileSystem& fs;
            std::wstring path;
        };
        return std::make_unique<Marked>(fs_, path);
    }

  private:
    // One per harness, and so one per test, which keeps in-use marks from reaching the next test.
    TestFileSystem fs_;
};

// The parameter of the contract suite. It carries a factory instead of a harness because
// parameters are created once, when the suite is set up, while a new harness is wanted for each
// test.
struct Implementation {
    const char* name;
    std::function<std::unique_ptr<Harness>()> make;
};

// Found by googletest through argument-dependent lookup, so it has to stay in the namespace of
// Implementation. Without it a failure would show the parameter as raw bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

// A skip must run in the test body itself to end it.
#define SKIP_WITHOUT_LINKS() \
    if (!harness_->Links()) GTEST_SKIP() << "this platform's CreateSymbolicLinkW creates no link"
// Uses harness_, so it works only inside tests of the fixture below. It belongs before the first
// junction is planted, as planting one where none can be made is a failed assertion and not a
// skip.
#define SKIP_WITHOUT_JUNCTIONS() \
    if (!harness_->Junctions()) GTEST_SKIP() << "this platform makes no junction"

// Gives the last part of each test's name. googletest accepts letters, digits and underscores
// there and wants the names to differ, so a new implementation needs a name that fits.
std::string ImplementationName(const ::testing::TestParamInfo<Implementation>& info) { return info.param.name; }

// Each test of this fixture runs once per implementation, with a harness and a scratch folder of
// its own. Actions go through fs(), while contents are written and read back with test::WriteBytes
// and test::ReadBytes, which take no file system: an implementation's effects must therefore show
// where those helpers look.
class FileSystemContract : public ::testing::TestWithParam<Implementation> {
  protected:
    // The harness is made here for every test, so nothing remembered by one file system reaches
    // the next test.
    void SetUp() override { harness_ = GetParam().make(); }

    FileSystem& fs() { return harness_->Fs(); }

    // Absence has to be reported as success with false, so an error code fails the test here, for
    // a missing path too. The expectation does not stop the test; the caller goes on with whatever
    // the flag holds, false unless the call changed it.
    bool Exists(const std::wstring& path) {
        bool exists = false;
        EXPECT_EQ(fs().Exists(path, &exists), static_cast<DWORD>(ERROR_SUCCESS)) << Utf8(path);
        return exists;
    }
    // Follows a link at the path: a directory link to a folder answers true and a dangling one
    // false. Link() asks about the entry itself, so tests use the two together to tell a real
    // folder from a link to one.
    bool Folder(const std::wstring& path) {
        bool folder = false;
        EXPECT_EQ(fs().IsFolder(path, &folder), static_cast<DWORD>(ERROR_SUCCESS)) << Utf8(path);
        return folder;
    }
    // Looks at the last name of the path without following it. A missing path and a file reached
    // through a link both answer false, again with a success code.
    bool Link(const std::wstring& path) {
        bool link = false;
        EXPECT_EQ(fs().IsLink(path, &link), static_cast<DWORD>(ERROR_SUCCESS)) << Utf8(path);
        return link;
    }
    // Drops the code that FindFiles returns, so an empty result may mean no match or a failed
    // listing; tests that care about the difference call FindFiles themselves. The names are
    // sorted because the order of a listing is no part of the contract.
    std::vector<std::wstring> Find(const std::wstring& pattern) {
        std::vector<std::wstring> names;
        fs().FindFiles(pattern, &names);
        // "." and ".." may come with a pattern such as "*". Removing them lets a test compare the
        // whole listing with the entries it made, which is also how leftover temporary files are
        // noticed.
        names.erase(
            std::remove_if(names.begin(), names.end(), [](const std::wstring& n) { return n == L"." || n == L".."; }),
            names.end());
        std::sort(names.begin(), names.end());
        return names;
    }

    // What may stand at a level of a folder chain.
    enum class Stands { Folder, DirectoryLink, Junction, File };
    // Puts that at the level (a folder, a link of either kind to the victim folder, or a file), its parent made.
    void PlantLevel(const std::wstring& level, Stands stands) {
        // A failed ASSERT leaves just this helper, not the test that called it, so callers look at
        // HasFatalFailure() afterwards.
        ASSERT_EQ(fs().CreateFolders(ParentPath(level)), static_cast<DWORD>(ERROR_SUCCESS));
        switch (stands) {
            case Stands::Folder:
                ASSERT_EQ(fs().CreateFolders(level), static_cast<DWORD>(ERROR_SUCCESS));
                break;
            case Stands::DirectoryLink:
                // Callers fill the victim folder before planting, so the link leads to a real
                // folder. An implementation that follows it would find somewhere to write, and the
                // victim would show it.
                ASSERT_EQ(fs().CreateDirectoryLink(level, scratch_ / L"victim"), static_cast<DWORD>(ERROR_SUCCESS));
                break;
            case Stands::Junction:
                ASSERT_EQ(harness_->CreateJunction(level, scratch_ / L"victim"), static_cast<DWORD>(ERROR_SUCCESS));
                break;
            case Stands::File:
                // The content is read back by the callers after a refused call, to show that the
                // file in the way was left as it was.
                test::WriteBytes(level, "a file");
                break;
        }
    }

    // Someone else's file and folder, victim.txt and victim (holding keep.txt), and a directory link ("dir-link") and
    // a junction ("junction") to the folder.
    void PlantLinksToAVictim() {
        // No folder is created first: the tests count on WriteBytes making the missing parents of
        // the file it writes, here the folder victim.
        test::WriteBytes(scratch_ / L"victim.txt", "victim");
        test::WriteBytes(scratch_ / L"victim\\keep.txt", "keep");
        // Both links are asserted, so this helper is for places where Links() and Junctions() are
        // known to be true.
        ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"dir-link", scratch_ / L"victim"),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(harness_->CreateJunction(scratch_ / L"junction", scratch_ / L"victim"),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }

    // Empty until SetUp has run, so fs() and the query helpers cannot be used from a constructor.
    std::unique_ptr<Harness> harness_;
    ScratchFolder scratch_;
};

TEST_P(FileSystemContract, ExistenceAndKindOfPlainEntries) {
    test::WriteBytes(scratch_ / L"file.txt", "x");
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"folder"), static_cast<DWORD>(ERROR_SUCCESS));
    struct Row {
        const wchar_t* name;
        bool exists;
        bool folder;
    };
    // The trailing separator must name the same folder. The last two rows have no parent folder to
    // look in, a case that Windows reports with a different code than a missing name; both must
    // come out as a plain "no" and not as an error.
    const Row rows[] = {
        {L"file.txt", true, false},
        {L"folder", true, true},
        {L"folder\\", true, true},
        {L"missing", false, false},
        {L"missing\\below\\deeper", false, false},
        {L"file.txt\\below", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        const std::wstring path = scratch_ / row.name;
        EXPECT_EQ(Exists(path), row.exists);
        EXPECT_EQ(Folder(path), row.folder);
        // Holds for the missing rows as well: asking whether an absent path is a link succeeds
        // with false.
        EXPECT_FALSE(Link(path));
    }
}

// Checks that a move replaces a file but never merges or replaces a folder, and that a refused
// move leaves both sides as they were.
TEST_P(FileSystemContract, MoveRenamesReplacesFilesAndRefusesFolderOntoFolder) {
    test::WriteBytes(scratch_ / L"a.txt", "a");
    test::WriteBytes(scratch_ / L"b.txt", "b");
    test::WriteBytes(scratch_ / L"one\\inside.txt", "1");
    test::WriteBytes(scratch_ / L"two\\other.txt", "2");

    EXPECT_EQ(fs().Move(scratch_ / L"a.txt", scratch_ / L"b.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Exists(scratch_ / L"a.txt"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"b.txt"), "a");

    // The destination folder exists, so the move must fail as a whole. The next three checks rule
    // out a partial result: one\inside.txt is still in its place, two\other.txt is untouched, and
    // inside.txt has not turned up in two.
    EXPECT_NE(fs().Move(scratch_ / L"one", scratch_ / L"two"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"one\\inside.txt"), "1");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"two\\other.txt"), "2");
    EXPECT_FALSE(Exists(scratch_ / L"two\\inside.txt"));

    // The same folder moves without trouble once the destination name is free, so the refusal
    // above came from the destination and not from moving a folder.
    EXPECT_EQ(fs().Move(scratch_ / L"one", scratch_ / L"three"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"three\\inside.txt"), "1");
    EXPECT_FALSE(Exists(scratch_ / L"one"));

    EXPECT_EQ(fs().Move(scratch_ / L"missing", scratch_ / L"elsewhere"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Moving a free path onto itself succeeds: the in-use test rests on it.
    EXPECT_EQ(fs().Move(scratch_ / L"b.txt", scratch_ / L"b.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    // A folder onto itself is not the refused folder-onto-folder case, though the destination
    // exists here too. An implementation that merely tests whether the destination folder exists
    // would fail this line.
    EXPECT_EQ(fs().Move(scratch_ / L"three", scratch_ / L"three"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"b.txt"), "a");
}

// Remove takes a file or an empty folder and refuses a full one; RemoveTree takes a folder with
// all below it. For both, a missing path is a success, so callers need not ask whether the path
// exists before cleaning up.
TEST_P(FileSystemContract, RemoveTakesOneEntryAndRemoveTreeTakesAll) {
    test::WriteBytes(scratch_ / L"file.txt", "x");
    test::WriteBytes(scratch_ / L"full\\a.txt", "a");
    test::WriteBytes(scratch_ / L"tree\\sub\\deep\\b.txt", "b");
    test::WriteBytes(scratch_ / L"tree\\c.txt", "c");
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"empty"), static_cast<DWORD>(ERROR_SUCCESS));

    EXPECT_EQ(fs().Remove(scratch_ / L"file.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs().Remove(scratch_ / L"empty"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs().Remove(scratch_ / L"missing"), static_cast<DWORD>(ERROR_SUCCESS));
    // A refusal must come before anything is deleted, so the file inside is read back next.
    EXPECT_NE(fs().Remove(scratch_ / L"full"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"full\\a.txt"), "a");

    EXPECT_EQ(fs().RemoveTree(scratch_ / L"tree"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs().RemoveTree(scratch_ / L"missing"), static_cast<DWORD>(ERROR_SUCCESS));
    // One listing settles all the removals: file.txt, empty and tree are gone, and the folder that
    // Remove refused is the one entry left.
    EXPECT_EQ(Find(scratch_ / L"*"), std::vector<std::wstring>{L"full"});
}

TEST_P(FileSystemContract, CreateFoldersMakesEveryMissingLevelAndRefusesAFileInTheWay) {
    EXPECT_EQ(fs().CreateFolders(scratch_ / L"a\\b\\c"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Folder(scratch_ / L"a\\b\\c"));
    // Repeating the call must succeed, so callers can ask for a folder without checking for it
    // first.
    EXPECT_EQ(fs().CreateFolders(scratch_ / L"a\\b\\c"), static_cast<DWORD>(ERROR_SUCCESS)) << "already there";
    test::WriteBytes(scratch_ / L"file", "x");
    // The file stands at the last level here and at a parent level in the next line. Success for
    // the first would tell the caller that a folder is there when it is a file.
    EXPECT_NE(fs().CreateFolders(scratch_ / L"file"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(fs().CreateFolders(scratch_ / L"file\\below"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"file"), "x");
}

// Unlike Exists and Remove, IsEmpty treats a missing folder as an error: neither true nor false
// would be a fitting answer.
TEST_P(FileSystemContract, IsEmptyAndItsErrorForAMissingFolder) {
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"empty"), static_cast<DWORD>(ERROR_SUCCESS));
    test::WriteBytes(scratch_ / L"full\\a.txt", "a");
    // The start value is the opposite of the first answer expected, and that answer is the
    // opposite of the second, so a call that returns success without setting the flag is caught
    // both times.
    bool empty = false;
    EXPECT_EQ(fs().IsEmpty(scratch_ / L"empty", &empty), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(empty);
    EXPECT_EQ(fs().IsEmpty(scratch_ / L"full", &empty), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(empty);
    EXPECT_NE(fs().IsEmpty(scratch_ / L"missing", &empty), static_cast<DWORD>(ERROR_SUCCESS));
}

// With false as the last argument an existing destination is kept and the call fails with
// ERROR_FILE_EXISTS; with true it is replaced. Where the destination is free, as with fresh.txt,
// false does not stand in the way.
TEST_P(FileSystemContract, CopyFileKeepsOrReplacesTheDestination) {
    test::WriteBytes(scratch_ / L"from.txt", "new");
    test::WriteBytes(scratch_ / L"to.txt", "old");
    EXPECT_EQ(fs().CopyFile(scratch_ / L"from.txt", scratch_ / L"to.txt", false),
              static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"to.txt"), "old");
    EXPECT_EQ(fs().CopyFile(scratch_ / L"from.txt", scratch_ / L"to.txt", true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"to.txt"), "new");
    EXPECT_EQ(fs().CopyFile(scratch_ / L"from.txt", scratch_ / L"fresh.txt", false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"fresh.txt"), "new");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"from.txt"), "new");
}

TEST_P(FileSystemContract, WriteNewFileReplacesAFileAndRefusesAFolder) {
    // The length 3 is given because building the string from the literal alone would stop at the
    // zero byte and leave just "a". An implementation that treats the content as a C string would
    // write one byte and fail the next line.
    EXPECT_EQ(fs().WriteNewFile(scratch_ / L"new.bin", std::string("a\0b", 3)), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"new.bin"), std::string("a\0b", 3));
    // The old content has 20 bytes and the new one 3, so writing over the start of the file
    // without cutting it off would leave 17 old bytes behind.
    test::WriteBytes(scratch_ / L"old.txt", "a longer old content");
    EXPECT_EQ(fs().WriteNewFile(scratch_ / L"old.txt", "new"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"old.txt"), "new");
    // Empty content still has to make a file. The listing at the end of the test proves that
    // empty.txt stands there, which comparing its bytes with "" might not.
    EXPECT_EQ(fs().WriteNewFile(scratch_ / L"empty.txt", ""), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"empty.txt"), "");
    test::WriteBytes(scratch_ / L"folder\\inside.txt", "i");
    // A folder at the name is refused, not replaced, and what it holds stays.
    EXPECT_NE(fs().WriteNewFile(scratch_ / L"folder", "x"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"folder\\inside.txt"), "i");
    // The parent folder is not made on the way: the final listing has no entry called missing.
    EXPECT_NE(fs().WriteNewFile(scratch_ / L"missing\\new.txt", "x"), static_cast<DWORD>(ERROR_SUCCESS));
    // The new file beside the path goes by its rename or is removed again: nothing else is left.
    EXPECT_EQ(Find(scratch_ / L"*"), (std::vector<std::wstring>{L"empty.txt", L"folder", L"new.bin", L"old.txt"}));
}

// A copy or a write made elevated onto a name where someone planted a link must replace the link, never write
// what it points at; and a copy must never read through a link, which could hand over a file only administrators
// may read.
TEST_P(FileSystemContract, CopiesAndWritesReplaceALinkAtTheNameAndRefuseALinkAsSource) {
    SKIP_WITHOUT_LINKS();
    SKIP_WITHOUT_JUNCTIONS();
    // An ASSERT that fails in the helper ends only the helper, so this wrapper is needed to stop
    // the test too. Going on without the planted links would let the checks pass for the wrong
    // reason.
    ASSERT_NO_FATAL_FAILURE(PlantLinksToAVictim());
    test::WriteBytes(scratch_ / L"source.txt", "source");
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"file-link", scratch_ / L"victim.txt"),
              static_cast<DWORD>(ERROR_SUCCESS));

    // A file link as source has its own error code, so a caller can tell this refusal from other
    // failures. For the two folder links below any error will do, as a folder is no file to copy
    // in any case.
    EXPECT_EQ(fs().CopyFile(scratch_ / L"file-link", scratch_ / L"stolen.txt", false), kLinkSourceError);
    EXPECT_FALSE(Exists(scratch_ / L"stolen.txt"));
    EXPECT_NE(fs().CopyFile(scratch_ / L"dir-link", scratch_ / L"stolen.txt", false),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(fs().CopyFile(scratch_ / L"junction", scratch_ / L"stolen.txt", false),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Exists(scratch_ / L"stolen.txt"));

    // A link at the destination counts as something that holds the name, even though it is not
    // followed, so it is kept when replacing is not asked for.
    EXPECT_EQ(fs().CopyFile(scratch_ / L"source.txt", scratch_ / L"file-link", false),
              static_cast<DWORD>(ERROR_FILE_EXISTS));
    // The name must then hold an ordinary file with the source's bytes. That victim.txt was not
    // written through the link is checked at the end, once for the copy and the write together.
    EXPECT_EQ(fs().CopyFile(scratch_ / L"source.txt", scratch_ / L"file-link", true),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Link(scratch_ / L"file-link"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"file-link"), "source");
    // The first link has just been replaced by a file, so WriteNewFile needs a new link to be
    // tried on.
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"file-link-2", scratch_ / L"victim.txt"),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs().WriteNewFile(scratch_ / L"file-link-2", "written"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Link(scratch_ / L"file-link-2"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"file-link-2"), "written");
    // A folder link holds its name as a folder does: either it is replaced as itself or the write is refused.
    for (const wchar_t* name : {L"dir-link", L"junction"}) {
        SCOPED_TRACE(Utf8(name));
        // The results of this call and the next are left unread because both outcomes are allowed.
        // What counts is that nothing lands behind the link: neither source.txt inside victim
        // here, nor a change found by the checks after the loop.
        fs().CopyFile(scratch_ / L"source.txt", scratch_ / name, true);
        fs().WriteNewFile(scratch_ / name, "written");
        EXPECT_FALSE(Exists(scratch_ / L"victim\\source.txt"));
    }
    // These last checks cover all the calls above: the victim file's bytes, the exact list of
    // entries in the victim folder, and the bytes of the file in it.
    EXPECT_EQ(test::ReadBytes(scratch_ / L"victim.txt"), "victim");
    EXPECT_EQ(Find(scratch_ / L"victim\\*"), std::vector<std::wstring>{L"keep.txt"});
    EXPECT_EQ(test::ReadBytes(scratch_ / L"victim\\keep.txt"), "keep");
}

// What a CopyFiles call reported, in order: "+name" when a name's copy began, "name=code" when it ended.
struct CopyEvents {
    // Begin and end entries share one list, so comparing it also checks their order and not just
    // which ones came.
    std::vector<std::string> events;
    // The callbacks receive an index, which is turned into a name with the list given here, so it
    // must be the same list that goes to CopyFiles. The list is captured by value and may be a
    // temporary, but the object is captured by pointer and must live until the copying is over.
    // For {"a.txt"} a successful copy gives "+a.txt" and then "a.txt=0".
    CopyProgress For(const std::vector<std::wstring>& names) {
        return {
            // Appended rather than added: GCC 12 warns (-Wrestrict) of the char pointer + string form here.
            [this, names](size_t i) { events.push_back(std::string("+").append(Utf8(names[i]))); },
            [this, names](size_t i, DWORD error) { events.push_back(Utf8(names[i]) + "=" + std::to_string(error)); }};
    }
};

// Builds the same text as the end callback in CopyEvents, so the two formats must change together.
// ERROR_FILE_EXISTS is 80, so a refused kept.txt is expected as "kept.txt=80".
std::string Outcome(const wchar_t* name, DWORD error) { return Utf8(name) + "=" + std::to_string(error); }

TEST_P(FileSystemContract, CopyFilesCopiesEachNameBetweenTwoFoldersAndReportsEachInOrder) {
    test::WriteBytes(scratch_ / L"from\\a.txt", "a");
    test::WriteBytes(scratch_ / L"from\\b.txt", "bb");
    test::WriteBytes(scratch_ / L"from\\kept.txt", "new");
    test::WriteBytes(scratch_ / L"from\\sub\\inside.txt", "i");
    test::WriteBytes(scratch_ / L"to\\kept.txt", "old");
    // The names that fail are mixed with those that work, and b.txt comes last, so the batch has
    // to survive all four failures to copy it. The name at index i has its events at 2i and 2i+1:
    // kept.txt at index 2 ends in event 5, and b.txt at index 5 in event 11.
    const std::vector<std::wstring> names = {L"a.txt", L"missing.txt", L"kept.txt", L"sub", L"..", L"b.txt"};
    CopyEvents seen;
    // The call as a whole succeeds although four of the six names fail. Its return value speaks
    // for the two folders, and a caller learns of a failed name through the callback alone.
    EXPECT_EQ(fs().CopyFiles(scratch_ / L"from", FolderChain::Of(scratch_ / L"to"), names, false, seen.For(names)),
              static_cast<DWORD>(ERROR_SUCCESS));
    // An assertion and not an expectation, since the checks below index into the list.
    ASSERT_EQ(seen.events.size(), 2 * names.size());
    EXPECT_EQ(seen.events[0], "+a.txt");
    EXPECT_EQ(seen.events[1], Outcome(L"a.txt", ERROR_SUCCESS));
    EXPECT_EQ(seen.events[2], "+missing.txt");
    EXPECT_NE(seen.events[3], Outcome(L"missing.txt", ERROR_SUCCESS));
    EXPECT_EQ(seen.events[5], Outcome(L"kept.txt", ERROR_FILE_EXISTS));
    EXPECT_NE(seen.events[7], Outcome(L"sub", ERROR_SUCCESS)) << "a folder is no file to copy";
    // ".." would lead out of the source folder, so it must fail like any other name that is no
    // file in it.
    EXPECT_NE(seen.events[9], Outcome(L"..", ERROR_SUCCESS));
    EXPECT_EQ(seen.events[11], Outcome(L"b.txt", ERROR_SUCCESS)) << "a failed name stops nothing";
    EXPECT_EQ(test::ReadBytes(scratch_ / L"to\\a.txt"), "a");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"to\\b.txt"), "bb");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"to\\kept.txt"), "old");
    // Each new file went by its rename or was removed again.
    EXPECT_EQ(Find(scratch_ / L"to\\*"), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"kept.txt"}));

    // The same kept.txt again, now with replacing allowed: the outcome turns from
    // ERROR_FILE_EXISTS to success and the old content gives way.
    CopyEvents replaced;
    EXPECT_EQ(fs().CopyFiles(scratch_ / L"from", FolderChain::Of(scratch_ / L"to"), {L"kept.txt"}, true,
                             replaced.For({L"kept.txt"})),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(replaced.events, (std::vector<std::string>{"+kept.txt", Outcome(L"kept.txt", ERROR_SUCCESS)}));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"to\\kept.txt"), "new");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"from\\kept.txt"), "new");
}

// The copies are made elevated into folders users can write: a folder that is a link (planted, or swapped in after
// the caller's checks) must hold no new file of ours behind it, and a source folder that is one is read through
// never; a link among the names is refused and the rest go on.
TEST_P(FileSystemContract, CopyFilesRefusesAFolderThatIsALinkOrNoFolderAndEveryNameHearsWhy) {
    SKIP_WITHOUT_LINKS();
    SKIP_WITHOUT_JUNCTIONS();
    ASSERT_NO_FATAL_FAILURE(PlantLinksToAVictim());
    // The file secret.txt exists both here and in from, with different bytes. If a batch went
    // through a destination link and wrote over it, the victim's content would change, and the
    // loop reads that content after every row.
    test::WriteBytes(scratch_ / L"victim\\secret.txt", "someone else's");
    test::WriteBytes(scratch_ / L"from\\a.txt", "a");
    test::WriteBytes(scratch_ / L"from\\secret.txt", "ours");
    test::WriteBytes(scratch_ / L"a file", "not a folder");
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"to"), static_cast<DWORD>(ERROR_SUCCESS));
    struct Row {
        const char* what;
        const wchar_t* from;
        const wchar_t* to;
        // The value 0 is free for this use because ERROR_SUCCESS is 0 and no row expects success.
        DWORD error;  // 0: any error but success
    };
    // A link or a file in a folder's place must give the one code kNotPlainFolderError, on either
    // side of the copy. A missing folder may give any error.
    const Row rows[] = {
        {"destination a directory link", L"from", L"dir-link", kNotPlainFolderError},
        {"destination a junction", L"from", L"junction", kNotPlainFolderError},
        {"destination a file", L"from", L"a file", kNotPlainFolderError},
        {"destination missing", L"from", L"missing", 0},
        {"source a directory link", L"dir-link", L"to", kNotPlainFolderError},
        {"source a junction", L"junction", L"to", kNotPlainFolderError},
        {"source missing", L"missing", L"to", 0},
    };
    // The names are chosen so that a followed link would show: a.txt is not in the victim, so it
    // would appear there through a destination link, while keep.txt is in the victim but not in
    // from, so it would appear in to through a source link.
    const std::vector<std::wstring> names = {L"a.txt", L"secret.txt", L"keep.txt"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CopyEvents seen;
        const DWORD error =
            fs().CopyFiles(scratch_ / row.from, FolderChain::Of(scratch_ / row.to), names, false, seen.For(names));
        if (row.error != 0) {
            EXPECT_EQ(error, row.error);
        } else {
            EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
        }
        // When a folder is refused no copy is tried, yet each name still gets its begin and its
        // end, the end with the code the call returned. A caller that counts or shows names thus
        // never waits for one that was not reported.
        ASSERT_EQ(seen.events.size(), 2 * names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(seen.events[2 * i], std::string("+").append(Utf8(names[i])));
            EXPECT_EQ(seen.events[2 * i + 1], Outcome(names[i].c_str(), error));
        }
        // Checked after each row and not once at the end, so a stray file is blamed on the row
        // that made it, and the next row starts with an empty destination.
        EXPECT_EQ(Find(scratch_ / L"to\\*"), std::vector<std::wstring>{});
        EXPECT_EQ(Find(scratch_ / L"victim\\*"), (std::vector<std::wstring>{L"keep.txt", L"secret.txt"}));
        EXPECT_EQ(test::ReadBytes(scratch_ / L"victim\\secret.txt"), "someone else's");
    }
    EXPECT_EQ(test::ReadBytes(scratch_ / L"a file"), "not a folder");

    // Here the folders are plain and the link is one of the names. It fails by itself with
    // kLinkSourceError, the name after it is copied, and the call succeeds.
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"from\\planted.txt", scratch_ / L"victim.txt"),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<std::wstring> withLink = {L"planted.txt", L"a.txt"};
    CopyEvents seen;
    EXPECT_EQ(
        fs().CopyFiles(scratch_ / L"from", FolderChain::Of(scratch_ / L"to"), withLink, false, seen.For(withLink)),
        static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"+planted.txt", Outcome(L"planted.txt", kLinkSourceError),
                                                     "+a.txt", Outcome(L"a.txt", ERROR_SUCCESS)}));
    EXPECT_EQ(Find(scratch_ / L"to\\*"), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(test::ReadBytes(scratch_ / L"victim.txt"), "victim");
}

// The safety copies' folders lie below a root that users may write, and only the root is theirs: each level below it
// is made and opened as itself, so a level that is a link (or no folder) holds no folder or file of ours, and nothing
// is made below it. A link there leads to a victim that holds the levels below it, which a followed link would use.
TEST_P(FileSystemContract, AFolderChainIsMadeAndOpenedLevelByLevelEachAsItself) {
    struct Row {
        const char* what;
        const wchar_t* level;  // below the root, what stands there before the calls; empty: nothing, the root neither
        Stands stands;
        DWORD error;
    };
    // The success rows differ in how much of the chain is there already: nothing, the first level,
    // or all of it. The refused rows put each kind of link at each depth, so an implementation
    // that checks just the first or the last level is found out.
    const Row rows[] = {
        {"every level missing, the root too", L"", Stands::Folder, ERROR_SUCCESS},
        {"the first level there", L"top", Stands::Folder, ERROR_SUCCESS},
        {"every level there", L"top\\mid\\low", Stands::Folder, ERROR_SUCCESS},
        {"the first level a directory link", L"top", Stands::DirectoryLink, kNotPlainFolderError},
        {"the first level a junction", L"top", Stands::Junction, kNotPlainFolderError},
        {"the middle level a directory link", L"top\\mid", Stands::DirectoryLink, kNotPlainFolderError},
        {"the middle level a junction", L"top\\mid", Stands::Junction, kNotPlainFolderError},
        {"the last level a directory link", L"top\\mid\\low", Stands::DirectoryLink, kNotPlainFolderError},
        {"the last level a junction", L"top\\mid\\low", Stands::Junction, kNotPlainFolderError},
        {"the middle level a file", L"top\\mid", Stands::File, kNotPlainFolderError},
    };
    test::WriteBytes(scratch_ / L"from\\a.txt", "a");
    // The base is root and the levels are top, mid and low, so the full path is root\top\mid\low.
    // The rows name levels of this same chain, so the two must be changed together.
    const FolderChain chain(scratch_ / L"root", {L"top", L"mid", L"low"});
    const std::vector<std::wstring> names = {L"a.txt"};
    bool skipped = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool link = row.stands == Stands::DirectoryLink || row.stands == Stands::Junction;
        // Leaves out the one row that cannot be planted and notes it, while the other rows still
        // run.
        if ((row.stands == Stands::DirectoryLink && !harness_->Links()) ||
            (row.stands == Stands::Junction && !harness_->Junctions())) {
            skipped = true;
            continue;
        }
        // Clears the last row's chain and victim. This leans on two other parts of the contract:
        // RemoveTree succeeds on a missing path, as in the first round, and it removes a planted
        // link without going behind it.
        ASSERT_EQ(fs().RemoveTree(scratch_ / L"root"), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(fs().RemoveTree(scratch_ / L"victim"), static_cast<DWORD>(ERROR_SUCCESS));
        // A row with an empty level stands for the base itself, which is left missing for that
        // row.
        const std::wstring level = *row.level != L'\0' ? JoinPath(scratch_ / L"root", row.level) : scratch_ / L"root";
        // What lies below the planted level stands in the victim already.
        std::wstring below;
        // Walks up from the end of the chain to the planted level, gathering the names between.
        // For the level root\top it takes low, then mid, giving mid\low, and stops at root\top,
        // whose length is no longer greater. For the last level nothing is gathered.
        for (std::wstring rest = chain.Path(); rest.size() > level.size(); rest = ParentPath(rest)) {
            below = below.empty() ? FileName(rest) : FileName(rest) + L"\\" + below;
        }
        // Writing keep.txt also makes the folders above it, so for a link at top the victim holds
        // mid\low\keep.txt. A followed link would then find all its levels present and the copy
        // would succeed, which makes the mistake visible.
        test::WriteBytes(JoinPath(scratch_ / L"victim", below.empty() ? L"keep.txt" : below + L"\\keep.txt"), "keep");
        if (*row.level != L'\0') {
            PlantLevel(level, row.stands);
            if (HasFatalFailure()) return;
        }
        // Taken after planting and before the calls, so that any difference afterwards comes from
        // the calls under test.
        std::map<std::wstring, std::string> victim;
        test::SnapshotFiles(scratch_ / L"victim", &victim);

        // The chain is made first and copied into second. In the refused rows the copy has to find
        // the bad level by itself and may not rely on an earlier check, and both calls must give
        // the same code.
        EXPECT_EQ(fs().CreateFolderChain(chain), row.error);
        CopyEvents seen;
        EXPECT_EQ(fs().CopyFiles(scratch_ / L"from", chain, names, false, seen.For(names)), row.error);
        // With a single name, the chain's refusal and the copy's success look alike in form: one
        // begin, and one end with the row's code.
        EXPECT_EQ(seen.events, (std::vector<std::string>{"+a.txt", Outcome(L"a.txt", row.error)}));

        std::map<std::wstring, std::string> after;
        test::SnapshotFiles(scratch_ / L"victim", &after);
        EXPECT_EQ(after, victim) << "something was made or written behind a link";
        if (row.error == ERROR_SUCCESS) {
            // Goes from low up to top and stops at the base, which is not itself a level. Folder()
            // follows links, so Link() is asked as well to make sure that a real folder was made.
            for (std::wstring made = chain.Path(); made.size() > chain.base.size(); made = ParentPath(made)) {
                EXPECT_TRUE(Folder(made)) << Utf8(made);
                EXPECT_FALSE(Link(made)) << Utf8(made);
            }
            EXPECT_EQ(test::ReadBytes(JoinPath(chain.Path(), L"a.txt")), "a");
        } else {
            // A refused call must leave the entry in its way as it found it: a planted link is
            // still a link, and a planted file is still none.
            EXPECT_EQ(link, Link(level));
            if (row.stands == Stands::File) {
                EXPECT_EQ(test::ReadBytes(level), "a file");
            }
        }
    }
    ASSERT_EQ(fs().RemoveTree(scratch_ / L"root"), static_cast<DWORD>(ERROR_SUCCESS));
    // The skip comes last so that the rows without links have been checked by then; it merely
    // records that the run was not complete.
    if (skipped) GTEST_SKIP() << "the rows with links or junctions: this platform makes none";
}

// A level is opened as one name relative to the folder above: one holding a separator would be opened as a path,
// following a link on the way, and "." or ".." would leave the chain. Such a chain is refused before anything is made.
TEST_P(FileSystemContract, AFolderChainWithALevelThatIsNoSingleNameIsRefusedAndMakesNothing) {
    // The first level is a good name in each row and the second is the bad one. An implementation
    // that checks names as it goes down would have made root and top before noticing, which the
    // checks below do not allow.
    const struct {
        const char* what;
        std::vector<std::wstring> levels;
    } rows[] = {
        {"an empty level", {L"top", L""}},
        {"the folder itself", {L"top", L"."}},
        {"the folder above", {L"top", L".."}},
        {"two levels in one", {L"top", L"mid\\low"}},
        {"two levels in one, with a forward slash", {L"top", L"mid/low"}},
    };
    test::WriteBytes(scratch_ / L"from\\a.txt", "a");
    const std::vector<std::wstring> names = {L"a.txt"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::map<std::wstring, std::string> before;
        // Covers the whole scratch folder and not just root, as a level like ".." could put
        // something beside the chain.
        test::SnapshotFiles(scratch_.Path(), &before);
        const FolderChain chain(scratch_ / L"root", row.levels);
        EXPECT_EQ(fs().CreateFolderChain(chain), static_cast<DWORD>(ERROR_INVALID_NAME));
        // The copy is refused with the same code as the making of the chain, so a bad level cannot
        // get in by skipping CreateFolderChain.
        CopyEvents seen;
        EXPECT_EQ(fs().CopyFiles(scratch_ / L"from", chain, names, false, seen.For(names)),
                  static_cast<DWORD>(ERROR_INVALID_NAME));
        EXPECT_FALSE(Exists(scratch_ / L"root")) << "the base was made";
        std::map<std::wstring, std::string> after;
        test::SnapshotFiles(scratch_.Path(), &after);
        EXPECT_EQ(after, before);
    }
}

TEST_P(FileSystemContract, MoveInChainRenamesAnEntryWithinTheChainsLastFolder) {
    test::WriteBytes(scratch_ / L"root\\top\\data\\inside.txt", "i");
    test::WriteBytes(scratch_ / L"root\\top\\a.txt", "a");
    test::WriteBytes(scratch_ / L"root\\top\\b.txt", "b");
    // The base is root, and top is the last folder of the chain. Both names given to MoveInChain
    // are names inside that folder, not paths.
    const FolderChain top(scratch_ / L"root", {L"top"});
    EXPECT_EQ(fs().MoveInChain(top, L"data", L"aside"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"root\\top\\aside\\inside.txt"), "i");
    EXPECT_FALSE(Exists(scratch_ / L"root\\top\\data"));
    EXPECT_EQ(fs().MoveInChain(top, L"a.txt", L"b.txt"), static_cast<DWORD>(ERROR_SUCCESS)) << "a file is replaced";
    EXPECT_EQ(test::ReadBytes(scratch_ / L"root\\top\\b.txt"), "a");
    // Onto itself, as the in-use test moves a free entry.
    EXPECT_EQ(fs().MoveInChain(top, L"aside", L"aside"), static_cast<DWORD>(ERROR_SUCCESS));
    // A missing entry and, in the next call, a missing level give the same code. The level is not
    // made on the way: the last listing of root shows top and nothing else.
    EXPECT_EQ(fs().MoveInChain(top, L"missing", L"elsewhere"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(fs().MoveInChain(FolderChain(scratch_ / L"root", {L"missing"}), L"aside", L"x"),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Each pair has one bad name, some as the source and some as the new name, since both sides
    // need the check.
    for (const auto& [name, newName] : {std::pair<const wchar_t*, const wchar_t*>{L"aside", L"..\\out"},
                                        {L"aside", L"."},
                                        {L"..", L"out"},
                                        {L"top\\aside", L"out"},
                                        {L"aside", L""}}) {
        SCOPED_TRACE(Utf8(name) + " -> " + Utf8(newName));
        // The chain has no levels here, so names are taken in root itself. Read as a path,
        // top\aside would name a folder that exists and ..\out a free place beside root, so these
        // moves could really succeed if the names were not refused first.
        EXPECT_EQ(fs().MoveInChain(FolderChain(scratch_ / L"root", {}), name, newName),
                  static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    // The refused moves left nothing behind: aside and b.txt are the two results of the earlier
    // renames.
    EXPECT_EQ(Find(scratch_ / L"root\\top\\*"), (std::vector<std::wstring>{L"aside", L"b.txt"}));
    EXPECT_EQ(Find(scratch_ / L"root\\*"), std::vector<std::wstring>{L"top"});
}

TEST_P(FileSystemContract, CreateDirectoryLinkInChainMakesALinkOnlyWhereNothingStands) {
    test::WriteBytes(scratch_ / L"target\\keep.txt", "k");
    test::WriteBytes(scratch_ / L"root\\top\\taken\\mine.txt", "m");
    test::WriteBytes(scratch_ / L"root\\top\\file", "f");
    const FolderChain top(scratch_ / L"root", {L"top"});
    struct Row {
        const char* what;
        const wchar_t* name;
        std::wstring target;
        DWORD error;
    };
    // The first two rows want ERROR_ALREADY_EXISTS for a folder and for a file alike. The others
    // have a free name but a fault in the name, the target or the chain, each with its own code.
    const Row rows[] = {
        {"a folder holds the name", L"taken", scratch_ / L"target", ERROR_ALREADY_EXISTS},
        {"a file holds the name", L"file", scratch_ / L"target", ERROR_ALREADY_EXISTS},
        {"the name leaves the folder", L"..", scratch_ / L"target", ERROR_INVALID_NAME},
        {"two names in one", L"taken\\link", scratch_ / L"target", ERROR_INVALID_NAME},
        {"a relative target", L"link", L"target", ERROR_BAD_PATHNAME},
        {"a target below the working folder's drive", L"link", L"\\target", ERROR_BAD_PATHNAME},
        {"the chain missing", L"link", scratch_ / L"target", ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The row about the missing chain is picked out by its expected error, so another row that
        // expects ERROR_FILE_NOT_FOUND would run against the missing chain as well.
        const FolderChain chain =
            row.error == ERROR_FILE_NOT_FOUND ? FolderChain(scratch_ / L"root", {L"missing"}) : top;
        EXPECT_EQ(fs().CreateDirectoryLinkInChain(chain, row.name, row.target), row.error);
    }
    EXPECT_EQ(test::ReadBytes(scratch_ / L"root\\top\\taken\\mine.txt"), "m");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"root\\top\\file"), "f");
    EXPECT_FALSE(Link(scratch_ / L"root\\top\\taken"));
    // No entry called link: the refused calls with that name made nothing, or took away again what
    // they had made. The entries that held the other names still have their contents.
    EXPECT_EQ(Find(scratch_ / L"root\\top\\*"), (std::vector<std::wstring>{L"file", L"taken"}));
    EXPECT_EQ(Find(scratch_ / L"root\\*"), std::vector<std::wstring>{L"top"});

    // The result is kept and not asserted at once, because what it should be depends on whether
    // the platform makes symbolic links.
    const DWORD made = fs().CreateDirectoryLinkInChain(top, L"link", scratch_ / L"target");
    if (!harness_->Links()) {
        // The platform makes no link: the folder made for it goes again, and nothing stands at the name.
        EXPECT_NE(made, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(Find(scratch_ / L"root\\top\\*"), (std::vector<std::wstring>{L"file", L"taken"}));
        GTEST_SKIP() << "the made link: this platform makes no symbolic link (the call gave " << made << ")";
    }
    ASSERT_EQ(made, static_cast<DWORD>(ERROR_SUCCESS));
    const std::wstring link = scratch_ / L"root\\top\\link";
    EXPECT_TRUE(Link(link));
    EXPECT_TRUE(Folder(link));
    std::wstring target;
    EXPECT_EQ(fs().ReadLink(link, &target), static_cast<DWORD>(ERROR_SUCCESS));
    // The target must read back exactly as it was given, since comparing it is how a link is
    // recognised later on.
    EXPECT_EQ(target, scratch_ / L"target");
    EXPECT_EQ(Find(link + L"\\*"), std::vector<std::wstring>{L"keep.txt"});
    // Even a link with the very same target is not taken as done: the name is held, so the call
    // fails.
    EXPECT_EQ(fs().CreateDirectoryLinkInChain(top, L"link", scratch_ / L"target"),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS))
        << "a link already holds the name";
    // Remove takes away the link alone, and the file in the target is still there afterwards.
    EXPECT_EQ(fs().Remove(link), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target\\keep.txt"), "k");
}

// A simulator's folder lies below a known folder through levels that are the program's own names: a missing
// one anyone may make, as a junction to a folder of someone else's that holds the names below it. Moving an entry
// aside and making a link down such a chain open each level as itself: a level that is a link or no folder is
// refused, and nothing behind it is moved, renamed or made.
TEST_P(FileSystemContract, MoveInChainAndCreateDirectoryLinkInChainRefuseALevelThatIsALink) {
    struct Row {
        const char* what;
        const wchar_t* level;  // below the root, what stands there before the calls
        Stands stands;
        DWORD error;
    };
    // The first row is the control: the same two calls work when each level is a plain folder, so
    // the refusals in the rows after it come from the planted level.
    const Row rows[] = {
        {"every level a folder", L"top\\low", Stands::Folder, ERROR_SUCCESS},
        {"the first level a junction", L"top", Stands::Junction, kNotPlainFolderError},
        {"the last level a junction", L"top\\low", Stands::Junction, kNotPlainFolderError},
        {"the first level a directory link", L"top", Stands::DirectoryLink, kNotPlainFolderError},
        {"the last level a directory link", L"top\\low", Stands::DirectoryLink, kNotPlainFolderError},
        {"the last level a file", L"top\\low", Stands::File, kNotPlainFolderError},
    };
    const FolderChain chain(scratch_ / L"root", {L"top", L"low"});
    bool skipped = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if ((row.stands == Stands::DirectoryLink && !harness_->Links()) ||
            (row.stands == Stands::Junction && !harness_->Junctions())) {
            skipped = true;
            continue;
        }
        // Gives each row a fresh chain and victim; removing root takes the last row's planted link
        // without touching what it led to.
        ASSERT_EQ(fs().RemoveTree(scratch_ / L"root"), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(fs().RemoveTree(scratch_ / L"victim"), static_cast<DWORD>(ERROR_SUCCESS));
        const std::wstring level = JoinPath(scratch_ / L"root", row.level);
        // The victim holds what the chain names below the planted level, "data" among it.
        const std::wstring below =
            row.stands == Stands::Folder || std::wstring(row.level) == L"top\\low" ? L"" : L"low\\";
        // Puts a folder data where a followed link would find it. With the link at top, the
        // chain's low leads to victim\low, so the file goes to victim\low\data; with the link at
        // top\low it goes straight to victim\data.
        test::WriteBytes(JoinPath(scratch_ / L"victim", below + L"data\\precious.cfg"), "someone else's");
        PlantLevel(level, row.stands);
        if (HasFatalFailure()) return;
        // The control row alone needs something real to move. In the other rows the victim's data
        // is the only one, so a move that succeeds must have gone through the link.
        if (row.stands == Stands::Folder) test::WriteBytes(JoinPath(level, L"data\\ours.cfg"), "ours");
        std::map<std::wstring, std::string> victim;
        test::SnapshotFiles(scratch_ / L"victim", &victim);

        // The order matters: moving data aside frees its name, and the next call puts a link
        // there. The other way round, the link would meet the old folder and be refused.
        EXPECT_EQ(fs().MoveInChain(chain, L"data", L"aside"), row.error);
        const DWORD linked = fs().CreateDirectoryLinkInChain(chain, L"data", scratch_ / L"target");
        if (row.error == ERROR_SUCCESS) {
            EXPECT_EQ(test::ReadBytes(JoinPath(level, L"aside\\ours.cfg")), "ours");
            // With plain levels the link is made exactly where the platform can make one.
            // Otherwise the call fails, and nothing that is a link stands at the name, which the
            // next line checks with the same flag.
            EXPECT_EQ(linked == ERROR_SUCCESS, harness_->Links()) << linked;
            EXPECT_EQ(Link(JoinPath(level, L"data")), harness_->Links());
        } else {
            // Nothing was moved in these rows, and still the code must be the one for the bad
            // level: the chain is judged before the name or the target comes into it.
            EXPECT_EQ(linked, row.error);
            EXPECT_EQ(row.stands != Stands::File, Link(level)) << "the planted link stays as itself";
        }
        std::map<std::wstring, std::string> after;
        test::SnapshotFiles(scratch_ / L"victim", &after);
        // Equal snapshots mean that data is still in the victim under its own name, with
        // precious.cfg unchanged.
        EXPECT_EQ(after, victim) << "something behind a link was moved or made";
        if (row.stands == Stands::File) {
            EXPECT_EQ(test::ReadBytes(level), "a file");
        }
    }
    ASSERT_EQ(fs().RemoveTree(scratch_ / L"root"), static_cast<DWORD>(ERROR_SUCCESS));
    if (skipped) GTEST_SKIP() << "the rows with links or junctions: this platform makes none";
}

TEST_P(FileSystemContract, FindFilesMatchesWildcardsAndReportsNothingFound) {
    for (const wchar_t* name : {L"a.cfg", L"b.cfg", L"c.txt"}) test::WriteBytes(scratch_ / name, "x");
    std::vector<std::wstring> names;
    EXPECT_EQ(Find(scratch_ / L"*.cfg"), (std::vector<std::wstring>{L"a.cfg", L"b.cfg"}));
    // Calls FindFiles directly because Find() drops the code, and here the code is the point: no
    // match is reported as ERROR_FILE_NOT_FOUND and not as success with an empty list.
    EXPECT_EQ(fs().FindFiles(scratch_ / L"*.none", &names), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(names.empty());
    // A missing folder may give either code, so a caller that wants to treat it as nothing found
    // has to accept both.
    const DWORD missing = fs().FindFiles(scratch_ / L"missing\\*", &names);
    EXPECT_TRUE(missing == ERROR_PATH_NOT_FOUND || missing == ERROR_FILE_NOT_FOUND) << missing;
}

// What a listing says of each entry must be what asking of it says: a preview takes the listing's word for it.
TEST_P(FileSystemContract, FindEntriesSaysOfEachEntryWhatIsLinkAndIsFolderSay) {
    test::WriteBytes(scratch_ / L"file.cfg", "x");
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"folder.cfg"), static_cast<DWORD>(ERROR_SUCCESS));
    // Starts with what can be made anywhere and grows by the link entries where both kinds are
    // available. The plain entries are thus checked on a platform without links too, with no skip.
    std::vector<std::wstring> expected = {L"file.cfg", L"folder.cfg"};
    if (harness_->Links() && harness_->Junctions()) {
        PlantLinksToAVictim();
        ASSERT_EQ(fs().CreateFileLink(scratch_ / L"file-link", scratch_ / L"victim.txt"),
                  static_cast<DWORD>(ERROR_SUCCESS));
        // A link that leads nowhere is still an entry of its folder and has to be listed as a
        // link.
        ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"dangling", scratch_ / L"gone"),
                  static_cast<DWORD>(ERROR_SUCCESS));
        expected.insert(expected.end(),
                        {L"dangling", L"dir-link", L"file-link", L"junction", L"victim", L"victim.txt"});
    }
    std::vector<FoundEntry> entries;
    ASSERT_EQ(fs().FindEntries(scratch_ / L"*", &entries), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::wstring> names;
    for (const FoundEntry& entry : entries) {
        // The same two names that Find() drops; they stand for folders the test did not make.
        if (entry.name == L"." || entry.name == L"..") continue;
        SCOPED_TRACE(Utf8(entry.name));
        names.push_back(entry.name);
        EXPECT_EQ(entry.link, Link(scratch_ / entry.name));
        // For a link the folder flag is not compared: Folder() follows the link, so it says false
        // for the dangling directory link whatever the listing says of the entry itself.
        if (!entry.link) {
            EXPECT_EQ(entry.folder, Folder(scratch_ / entry.name));
        }
    }
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // The list still holds the entries of the first call, so this also shows that a listing
    // without a match empties what it is given.
    EXPECT_EQ(fs().FindEntries(scratch_ / L"*.none", &entries), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(entries.empty());
}

TEST_P(FileSystemContract, DirectoryLinkIsFollowedByQueriesButIsItselfALink) {
    SKIP_WITHOUT_LINKS();
    test::WriteBytes(scratch_ / L"target\\inside.txt", "t");
    const std::wstring link = scratch_ / L"link";
    ASSERT_EQ(fs().CreateDirectoryLink(link, scratch_ / L"target"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Link(link));
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Folder(link));
    EXPECT_TRUE(Exists(link + L"\\inside.txt"));
    // Only the last name of a path decides: a file reached through a link is no link itself.
    EXPECT_FALSE(Link(link + L"\\inside.txt"));
    EXPECT_EQ(Find(link + L"\\*"), std::vector<std::wstring>{L"inside.txt"});
    EXPECT_EQ(Find(scratch_ / L"*"), (std::vector<std::wstring>{L"link", L"target"})) << "a link is an entry";
    // Starts as true so that a call that never sets it would fail the check. The answer is about
    // the target, which holds inside.txt.
    bool empty = true;
    EXPECT_EQ(fs().IsEmpty(link, &empty), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(empty);

    // What is written beneath the link lands in the target.
    EXPECT_EQ(fs().CopyFile(link + L"\\inside.txt", link + L"\\copy.txt", false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target\\copy.txt"), "t");
    // CreateFolders goes through a link on the way, in contrast to CreateFolderChain, which
    // refuses one. Code that must not be led elsewhere has to use the chain form.
    EXPECT_EQ(fs().CreateFolders(link + L"\\made"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Folder(scratch_ / L"target\\made"));
    // A path beneath the link moves within the target.
    EXPECT_EQ(fs().Move(link + L"\\copy.txt", link + L"\\moved.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target\\moved.txt"), "t");

    // Making a link never replaces what holds the name, neither a link as here nor a folder as in
    // the call after it.
    EXPECT_NE(fs().CreateDirectoryLink(link, scratch_ / L"target"), static_cast<DWORD>(ERROR_SUCCESS))
        << "a link already holds the name";
    EXPECT_NE(fs().CreateDirectoryLink(scratch_ / L"target", scratch_ / L"elsewhere"),
              static_cast<DWORD>(ERROR_SUCCESS))
        << "a folder holds the name";
}

TEST_P(FileSystemContract, DanglingLinkDoesNotExistButIsStillALink) {
    SKIP_WITHOUT_LINKS();
    ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"dir-link", scratch_ / L"gone"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"file-link", scratch_ / L"gone.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    // Exists() follows the link and finds nothing, so its "no" does not mean that the name is
    // free. Code that is about to use a name has to ask for a link as well.
    for (const wchar_t* name : {L"dir-link", L"file-link"}) {
        SCOPED_TRACE(Utf8(name));
        EXPECT_FALSE(Exists(scratch_ / name));
        EXPECT_FALSE(Folder(scratch_ / name));
        EXPECT_TRUE(Link(scratch_ / name));
        // The name is taken by the link, so no folder can be made there, and reporting success
        // would promise a folder that is not there.
        EXPECT_NE(fs().CreateFolders(scratch_ / name), static_cast<DWORD>(ERROR_SUCCESS));
    }
}

TEST_P(FileSystemContract, FileLinkFollowsToItsTargetAndMovesAsItself) {
    SKIP_WITHOUT_LINKS();
    test::WriteBytes(scratch_ / L"target.txt", "t");
    test::WriteBytes(scratch_ / L"real.txt", "r");
    const std::wstring link = scratch_ / L"link.txt";
    ASSERT_EQ(fs().CreateFileLink(link, scratch_ / L"target.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Link(link));
    EXPECT_TRUE(Exists(link));
    EXPECT_FALSE(Folder(link));
    // The existing file keeps its name and, as the next line shows, its content.
    EXPECT_NE(fs().CreateFileLink(scratch_ / L"real.txt", scratch_ / L"target.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"real.txt"), "r");

    // The link itself gets the new name: the old name holds no link, the new one does, and the
    // target file stays where it was.
    EXPECT_EQ(fs().Move(link, scratch_ / L"moved.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Link(link));
    EXPECT_TRUE(Link(scratch_ / L"moved.txt"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target.txt"), "t");

    // A file moved onto the link replaces the link, never the target's content.
    EXPECT_EQ(fs().Move(scratch_ / L"real.txt", scratch_ / L"moved.txt"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Link(scratch_ / L"moved.txt"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target.txt"), "t");
}

// Regression guard: a remove tree that follows a link deletes the files of whatever the link points at.
TEST_P(FileSystemContract, RemovingLinksNeverTouchesWhatLiesBehindThem) {
    SKIP_WITHOUT_LINKS();
    test::WriteBytes(scratch_ / L"target\\keep.txt", "k");
    test::WriteBytes(scratch_ / L"target.txt", "t");
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"tree\\sub"), static_cast<DWORD>(ERROR_SUCCESS));
    // Links stand in all the places where a removal could go wrong: a folder link deep in a tree,
    // a file link directly in it, and below these the same two kinds as the very path that is
    // removed.
    ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"tree\\sub\\dir", scratch_ / L"target"),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"tree\\file.txt", scratch_ / L"target.txt"),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"top", scratch_ / L"target"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"top.txt", scratch_ / L"target.txt"), static_cast<DWORD>(ERROR_SUCCESS));

    EXPECT_EQ(fs().RemoveTree(scratch_ / L"tree"), static_cast<DWORD>(ERROR_SUCCESS));
    // The path given is itself a folder link. Listing it first and deleting what the listing shows
    // would empty the target.
    EXPECT_EQ(fs().RemoveTree(scratch_ / L"top"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs().Remove(scratch_ / L"top.txt"), static_cast<DWORD>(ERROR_SUCCESS));

    EXPECT_FALSE(Exists(scratch_ / L"tree"));
    // Asked with Link() because it looks at the entry itself, whether or not the link would lead
    // anywhere.
    EXPECT_FALSE(Link(scratch_ / L"top"));
    EXPECT_FALSE(Link(scratch_ / L"top.txt"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target\\keep.txt"), "k");
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target.txt"), "t");
}

// Deactivation tells its own links from anyone else's by where they lead.
TEST_P(FileSystemContract, ReadLinkNamesWhereEachKindOfLinkLeads) {
    SKIP_WITHOUT_LINKS();
    SKIP_WITHOUT_JUNCTIONS();
    test::WriteBytes(scratch_ / L"target\\inside.txt", "t");
    ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"dir", scratch_ / L"target"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateFileLink(scratch_ / L"file", scratch_ / L"target\\inside.txt"),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(harness_->CreateJunction(scratch_ / L"junction", scratch_ / L"target"),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"dangling", scratch_ / L"gone"), static_cast<DWORD>(ERROR_SUCCESS));
    fs().Remove(scratch_ / L"gone");
    struct Row {
        const wchar_t* name;
        std::wstring target;  // empty: no link
    };
    // The last three rows are no links: a folder, a file, and a file reached through a link.
    // ReadLink has to fail for the third as well, since the link is on the way and not at the end.
    const Row rows[] = {
        {L"dir", scratch_ / L"target"},
        {L"file", scratch_ / L"target\\inside.txt"},
        {L"junction", scratch_ / L"target"},
        {L"dangling", scratch_ / L"gone"},
        {L"target", L""},
        {L"target\\inside.txt", L""},
        {L"dir\\inside.txt", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        // A value that no row expects. For the rows without a link it must become empty, so a
        // caller that overlooks the error cannot go on with an old target.
        std::wstring target = L"unchanged";
        const DWORD error = fs().ReadLink(scratch_ / row.name, &target);
        if (row.target.empty()) {
            EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
            EXPECT_EQ(target, L"");
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
            EXPECT_EQ(target, row.target);
        }
    }
}

// Someone else's junction counts as a link everywhere the program guards against links.
TEST_P(FileSystemContract, JunctionIsALinkThatIsFollowedRemovedAndMovedAsItself) {
    SKIP_WITHOUT_JUNCTIONS();
    test::WriteBytes(scratch_ / L"target\\keep.txt", "k");
    const std::wstring junction = scratch_ / L"tree\\junction";
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"tree"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(harness_->CreateJunction(junction, scratch_ / L"target"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Link(junction));
    EXPECT_TRUE(Folder(junction));
    EXPECT_EQ(Find(junction + L"\\*"), std::vector<std::wstring>{L"keep.txt"});

    // Moved out of the tree and back again: the entry stays a link and still leads to the target.
    // It has to be back inside tree for the RemoveTree check that follows.
    EXPECT_EQ(fs().Move(junction, scratch_ / L"moved"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Link(scratch_ / L"moved"));
    EXPECT_TRUE(Exists(scratch_ / L"moved\\keep.txt"));
    EXPECT_EQ(fs().Move(scratch_ / L"moved", junction), static_cast<DWORD>(ERROR_SUCCESS));

    EXPECT_EQ(fs().RemoveTree(scratch_ / L"tree"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Exists(scratch_ / L"tree"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target\\keep.txt"), "k");
    // The junction is the argument itself this time and not an entry below it, which a removal may
    // handle on another path.
    ASSERT_EQ(harness_->CreateJunction(scratch_ / L"top", scratch_ / L"target"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs().RemoveTree(scratch_ / L"top"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Link(scratch_ / L"top"));
    EXPECT_EQ(test::ReadBytes(scratch_ / L"target\\keep.txt"), "k");
}

TEST_P(FileSystemContract, FolderMovedWithALinkInsideKeepsTheLink) {
    SKIP_WITHOUT_LINKS();
    test::WriteBytes(scratch_ / L"target\\keep.txt", "k");
    ASSERT_EQ(fs().CreateFolders(scratch_ / L"holder"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs().CreateDirectoryLink(scratch_ / L"holder\\link", scratch_ / L"target"),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The link's target lies outside the folder that is moved, so the link must arrive as a link
    // and still lead there. Turning it into a copy of the target's files would fail the first
    // check below.
    ASSERT_EQ(fs().Move(scratch_ / L"holder", scratch_ / L"moved"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Link(scratch_ / L"moved\\link"));
    EXPECT_TRUE(Exists(scratch_ / L"moved\\link\\keep.txt"));
    EXPECT_FALSE(Exists(scratch_ / L"holder"));
}

TEST_P(FileSystemContract, AHeldFileCannotBeMovedOrRemoved) {
    if (!harness_->FileLocks()) GTEST_SKIP() << "this platform lets a held file be moved";
    test::WriteBytes(scratch_ / L"held.txt", "h");
    {
        // The block sets how long the file is held; after its closing brace the same move has to
        // succeed.
        std::unique_ptr<Hold> hold = harness_->HoldFile(scratch_ / L"held.txt");
        // Moving a path onto itself changes nothing when it is free and fails when it is held,
        // which makes it a way to ask whether a path is in use. The move to another name and the
        // removal must fail as well.
        EXPECT_NE(fs().Move(scratch_ / L"held.txt", scratch_ / L"held.txt"), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_NE(fs().Move(scratch_ / L"held.txt", scratch_ / L"other.txt"), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_NE(fs().Remove(scratch_ / L"held.txt"), static_cast<DWORD>(ERROR_SUCCESS));
        // Reading still works during the hold, and the content shows that none of the refused
        // calls did any harm.
        EXPECT_EQ(test::ReadBytes(scratch_ / L"held.txt"), "h");
    }
    EXPECT_EQ(fs().Move(scratch_ / L"held.txt", scratch_ / L"held.txt"), static_cast<DWORD>(ERROR_SUCCESS))
        << "free once released";
}

TEST_P(FileSystemContract, AFolderHoldingAHeldFileCannotBeMoved) {
    if (!harness_->FolderLocks()) GTEST_SKIP() << "this platform never reports a folder as in use";
    test::WriteBytes(scratch_ / L"folder\\sub\\held.txt", "h");
    // The held file is two levels below the folder that is moved, so looking at the folder's
    // direct entries is not enough. The hold is a local and ends before the fixture's scratch
    // folder is cleaned up.
    std::unique_ptr<Hold> hold = harness_->HoldFile(scratch_ / L"folder\\sub\\held.txt");
    // The same in-use question as for a file, asked of the folder: a move onto itself must fail
    // while anything below it is held.
    EXPECT_NE(fs().Move(scratch_ / L"folder", scratch_ / L"folder"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(fs().Move(scratch_ / L"folder", scratch_ / L"elsewhere"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Exists(scratch_ / L"folder\\sub\\held.txt"));
}

// Runs all the tests above for both implementations. The lambdas are called in SetUp, once per
// test, so a further implementation needs a harness, a name and one more entry here.
INSTANTIATE_TEST_SUITE_P(Implementations, FileSystemContract,
                         ::testing::Values(Implementation{"Win32", [] { return std::make_unique<Win32Harness>(); }},
                                           Implementation{"TestFileSystem",
                                                          [] { return std::make_unique<TestHarness>(); }}),
                         ImplementationName);

// Regression: every reparse point counted as a link, so a cloud file's placeholder folder (Documents in a synced
// folder) was refused by the backup and removed as a link by the restore.
TEST(LinkReparseTags, OnlySymbolicLinksAndJunctionsAreLinks) {
    struct Row {
        const char* name;
        DWORD tag;
        bool link;
    };
    // Two tags count as links and the rest do not, even where the label says link. The Unix
    // symbolic link row has the name-surrogate bit 0x20000000 that both link tags have too, so
    // testing that bit in place of the exact tags would fail here. The row with 0 is an entry
    // without a reparse point.
    const Row rows[] = {
        {"symbolic link", IO_REPARSE_TAG_SYMLINK, true},
        {"junction", IO_REPARSE_TAG_MOUNT_POINT, true},
        {"cloud placeholder", 0x9000601AUL, false},
        {"cloud placeholder (any)", 0x9000001AUL, false},
        {"synced folder", 0x80000021UL, false},
        {"deduplicated file", 0x80000013UL, false},
        {"app execution alias", 0x8000001BUL, false},
        {"Unix symbolic link", 0xA000001DUL, false},
        {"none", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsLinkReparseTag(row.tag), row.link);
    }
}

TEST(ThrowingHelpers, RaiseFileSystemErrorWithTheCodeForFailuresOtherThanAbsence) {
    ScratchFolder scratch;
    TestFileSystem fs;
    // The helpers called in the table take no file system, so the one with the faults has to be
    // installed for them. The guard is declared after fs and is therefore destroyed before it.
    test::ScopedFileSystem installed(fs);
    struct Row {
        const char* what;
        TestFileSystem::Primitive primitive;
        std::function<void()> call;
        std::string text;  // how the error begins: it reaches the user in the unexpected-error box
    };
    const std::wstring path = scratch / L"x";
    const std::string shown = test::Utf8(path);
    // Each row pairs a helper with the primitive it rests on and with the text its error starts
    // with. The text includes the path, so the message says what could not be done and to what.
    const Row rows[] = {
        {"exists", TestFileSystem::Primitive::Exists, [&] { PathExists(path); }, "Cannot check for " + shown + ": "},
        {"link test", TestFileSystem::Primitive::IsLink, [&] { IsSymbolicLink(path); },
         "Cannot check for a link at " + shown + ": "},
        {"move", TestFileSystem::Primitive::Move, [&] { MovePath(path, path); }, "Cannot move " + shown + ": "},
        {"remove", TestFileSystem::Primitive::Remove, [&] { RemovePath(path); }, "Cannot remove " + shown + ": "},
        {"remove tree", TestFileSystem::Primitive::RemoveTree, [&] { RemoveTree(path); },
         "Cannot remove the folder tree " + shown + ": "},
        {"create folders", TestFileSystem::Primitive::CreateFolders, [&] { CreateFolders(path); },
         "Cannot create the folder " + shown + ": "},
        {"is empty", TestFileSystem::Primitive::IsEmpty, [&] { IsFolderEmpty(scratch.Path()); },
         "Cannot list " + test::Utf8(scratch.Path()) + ": "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Armed anew for each row and limited to one primitive, so the fault meets the call the
        // row is about.
        fs.FailCall(1, ERROR_ACCESS_DENIED, row.primitive);
        try {
            row.call();
            // Reached only if the helper returned normally, which would mean that it swallowed the
            // error.
            ADD_FAILURE() << "no exception";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            // Just the beginning is compared: what follows the colon is left open, so the test
            // does not depend on how the system words the error.
            EXPECT_EQ(std::string(error.what()).substr(0, row.text.size()), row.text);
        }
    }
    // The faults are used up by now and x was never made, so these two calls meet a path that is
    // really absent: one answers false, the other has nothing to remove, and neither throws.
    EXPECT_FALSE(PathExists(path)) << "absence is an answer, not an error";
    EXPECT_NO_THROW(RemovePath(path));
}

TEST(TestFileSystemFaults, TheChosenCallFailsOnceAndCallsAreCounted) {
    ScratchFolder scratch;
    TestFileSystem fs;
    bool exists = false;
    fs.ResetCallCount();
    // Counts calls of any primitive: Exists is the first and passes, CreateFolders is the second
    // and fails. The same CreateFolders again succeeds, because a fault is spent after one use.
    fs.FailCall(2, ERROR_DISK_FULL);
    EXPECT_EQ(fs.Exists(scratch.Path(), &exists), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs.CreateFolders(scratch / L"a"), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_FALSE(test::FileExists(scratch / L"a")) << "a failed call does nothing";
    EXPECT_EQ(fs.CreateFolders(scratch / L"a"), static_cast<DWORD>(ERROR_SUCCESS));
    // The failed call is counted like the others: one Exists and two CreateFolders.
    EXPECT_EQ(fs.CallCount(), 3u);

    // Limited to Remove, and counted from here and not from the three calls before. The first
    // Remove passes, the Exists between does not count, and the second Remove is the one that
    // fails.
    fs.FailCall(2, ERROR_WRITE_PROTECT, TestFileSystem::Primitive::Remove);
    EXPECT_EQ(fs.Remove(scratch / L"missing"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(fs.Exists(scratch.Path(), &exists), static_cast<DWORD>(ERROR_SUCCESS)) << "other primitives pass";
    EXPECT_EQ(fs.Remove(scratch / L"a"), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_TRUE(test::FileExists(scratch / L"a"));
}

// The partial form fails the way Windows fails part-way, so that the proofs meet half-done work, not only refusals.
TEST(TestFileSystemFaults, APartialFaultDoesPartOfTheWorkThenFails) {
    ScratchFolder scratch;
    TestFileSystem fs;
    // Arms the next call of one primitive to stop part-way. The fault is spent by that call, so it
    // is armed again before each case.
    const auto partial = [&](TestFileSystem::Primitive primitive) {
        fs.FailCall(1, ERROR_DISK_FULL, primitive, TestFileSystem::FaultForm::Partial);
    };
    test::WriteBytes(scratch / L"tree\\a.txt", "a");
    test::WriteBytes(scratch / L"tree\\b.txt", "b");
    partial(TestFileSystem::Primitive::RemoveTree);
    EXPECT_EQ(fs.RemoveTree(scratch / L"tree"), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_TRUE(test::FileExists(scratch / L"tree"));
    // Adds two bools, so 1 means that exactly one file is left. Which of the two went is not
    // fixed.
    EXPECT_EQ(test::FileExists(scratch / L"tree\\a.txt") + test::FileExists(scratch / L"tree\\b.txt"), 1)
        << "one entry went before the failure";

    test::WriteBytes(scratch / L"source.bin", "0123456789");
    partial(TestFileSystem::Primitive::CopyFile);
    // Half of the ten bytes arrive, and the cut-off file stays at the destination: code that meets
    // such a failure finds "01234" there and not an empty place.
    EXPECT_EQ(fs.CopyFile(scratch / L"source.bin", scratch / L"copy.bin", false), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(test::ReadBytes(scratch / L"copy.bin"), "01234");

    std::vector<std::wstring> names;
    partial(TestFileSystem::Primitive::FindFiles);
    EXPECT_EQ(fs.FindFiles(scratch / L"*", &names), static_cast<DWORD>(ERROR_DISK_FULL));
    std::vector<std::wstring> all;
    // The fault is spent, so this second listing is complete and serves as the measure for the
    // first. The half is a whole-number division: of five names, two are given.
    ASSERT_EQ(fs.FindFiles(scratch / L"*", &all), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(names.size(), all.size() / 2);

    // A batch of copies counts one call for its folders and one for each name; any of them can be the one.
    test::WriteBytes(scratch / L"from\\a.bin", "0123456789");
    test::WriteBytes(scratch / L"from\\b.bin", "b");
    // With two names a batch makes up to three calls: call 1 for the folders, call 2 for a.bin and
    // call 3 for b.bin.
    const std::vector<std::wstring> two = {L"a.bin", L"b.bin"};
    struct Row {
        const char* what;
        uint64_t call;  // which of the batch's three calls fails
        TestFileSystem::FaultForm form;
        std::vector<DWORD> outcomes;
        std::string a;  // what stands at the destination afterwards ("-" for nothing)
        std::string b;
    };
    // A clean failure at the folders gives both names the error. A part-way one copies the first
    // half of the names, here one of two, and gives the rest the error. A failure at a name stays
    // with that name: part-way at a.bin leaves its first five bytes, and b.bin is still copied.
    const Row rows[] = {
        {"the folders, cleanly", 1, TestFileSystem::FaultForm::Clean, {ERROR_DISK_FULL, ERROR_DISK_FULL}, "-", "-"},
        {"the folders, part-way",
         1,
         TestFileSystem::FaultForm::Partial,
         {ERROR_SUCCESS, ERROR_DISK_FULL},
         "0123456789",
         "-"},
        {"the first name, cleanly", 2, TestFileSystem::FaultForm::Clean, {ERROR_DISK_FULL, ERROR_SUCCESS}, "-", "b"},
        {"the first name, part-way",
         2,
         TestFileSystem::FaultForm::Partial,
         {ERROR_DISK_FULL, ERROR_SUCCESS},
         "01234",
         "b"},
        {"the second name, cleanly",
         3,
         TestFileSystem::FaultForm::Clean,
         {ERROR_SUCCESS, ERROR_DISK_FULL},
         "0123456789",
         "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts each row with an empty destination. It is done before the count is reset, as
        // these two calls would otherwise be part of the count checked below.
        fs.RemoveTree(scratch / L"to");
        ASSERT_EQ(fs.CreateFolders(scratch / L"to"), static_cast<DWORD>(ERROR_SUCCESS));
        fs.ResetCallCount();
        fs.FailCall(row.call, ERROR_DISK_FULL, TestFileSystem::Primitive::CopyFiles, row.form);
        std::vector<DWORD> outcomes;
        // The begin callback is null, so CopyFiles has to do without one; just the end of each
        // name is gathered.
        const DWORD error = fs.CopyFiles(scratch / L"from", FolderChain::Of(scratch / L"to"), two, false,
                                         {nullptr, [&](size_t, DWORD outcome) { outcomes.push_back(outcome); }});
        // The call returns an error only when the folders fail, even if part of the names were
        // copied first. A failure at a name is seen in the outcomes while the call itself
        // succeeds.
        EXPECT_EQ(error, row.call == 1 ? static_cast<DWORD>(ERROR_DISK_FULL) : static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(outcomes, row.outcomes);
        EXPECT_EQ(fs.CallCount(), row.call == 1 ? 1u : 3u) << "a batch that fails at its folders is one call";
        for (const auto& [name, bytes] : {std::pair{L"a.bin", row.a}, std::pair{L"b.bin", row.b}}) {
            const std::wstring copy = JoinPath(scratch / L"to", name);
            // A missing file is shown as "-", which no source file holds, so it cannot be mistaken
            // for a copy.
            EXPECT_EQ(test::FileExists(copy) ? test::ReadBytes(copy) : "-", bytes) << Utf8(name);
        }
    }

    partial(TestFileSystem::Primitive::CreateFolders);
    // Asking for a part-way failure is allowed for any primitive used here, but where half of the
    // work has no meaning the call simply fails and makes nothing.
    EXPECT_EQ(fs.CreateFolders(scratch / L"made"), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_FALSE(test::FileExists(scratch / L"made")) << "a primitive without a partial form fails cleanly";
}

}  // namespace
}  // namespace corvane
