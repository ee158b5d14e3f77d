// The file-system overlay a preview runs on: it answers as the machine would after the changes, and changes nothing.
#include "system/preview_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ScratchFolder;
using test::TestFileSystem;
using test::Utf8;

std::wstring Lowered(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Hands the machine's reading primitives on and fails the test at anything else, but for a move of a path onto
// itself (the in-use test), which changes nothing.
class ReadOnlyMachine final : public test::ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;

    DWORD Move(const std::wstring& from, const std::wstring& to) override {
        ++selfMoves;
        if (Lowered(from) != Lowered(to)) return Refuse("Move " + Utf8(from) + " -> " + Utf8(to));
        return inner_.Move(from, to);
    }
    DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
        ++listings;
        return inner_.FindFiles(pattern, names);
    }
    DWORD Remove(const std::wstring& p) override { return Refuse("Remove " + Utf8(p)); }
    DWORD RemoveEmptyFolder(const std::wstring& p) override { return Refuse("RemoveEmptyFolder " + Utf8(p)); }
    DWORD RemoveTree(const std::wstring& p) override { return Refuse("RemoveTree " + Utf8(p)); }
    DWORD CreateFolders(const std::wstring& p) override { return Refuse("CreateFolders " + Utf8(p)); }
    DWORD CreateFolderChain(const FolderChain& c) override { return Refuse("CreateFolderChain " + Utf8(c.Path())); }
    DWORD CreateDirectoryLink(const std::wstring& l, const std::wstring&) override {
        return Refuse("CreateDirectoryLink " + Utf8(l));
    }
    DWORD CreateFileLink(const std::wstring& l, const std::wstring&) override {
        return Refuse("CreateFileLink " + Utf8(l));
    }
    DWORD MoveInChain(const FolderChain& c, const std::wstring& name, const std::wstring&) override {
        return Refuse("MoveInChain " + Utf8(JoinPath(c.Path(), name)));
    }
    DWORD CreateDirectoryLinkInChain(const FolderChain& c, const std::wstring& name, const std::wstring&) override {
        return Refuse("CreateDirectoryLinkInChain " + Utf8(JoinPath(c.Path(), name)));
    }
    DWORD CopyFile(const std::wstring& from, const std::wstring&, bool) override {
        return Refuse("CopyFile " + Utf8(from));
    }
    DWORD CopyFiles(const std::wstring& from, const FolderChain&, const std::vector<std::wstring>&, bool,
                    const CopyProgress&) override {
        return Refuse("CopyFiles " + Utf8(from));
    }
    DWORD WriteNewFile(const std::wstring& p, const std::string&) override { return Refuse("WriteNewFile " + Utf8(p)); }

    int selfMoves = 0;
    int listings = 0;

  private:
    static DWORD Refuse(const std::string& call) {
        ADD_FAILURE() << "the preview asked the machine to change something: " << call;
        return ERROR_ACCESS_DENIED;
    }
};

std::wstring At(const std::wstring& root, const std::wstring& relative) {
    return relative.empty() ? root : root + L"\\" + relative;
}

// A link's target: "@name" is below the root, anything else is taken as written.
std::wstring TargetAt(const std::wstring& root, const std::wstring& target) {
    return !target.empty() && target[0] == L'@' ? At(root, target.substr(1)) : target;
}

std::string Code(DWORD error) { return std::to_string(error); }

// One call on a file system whose entries lie below root; what it answered.
struct Step {
    std::string what;
    std::function<std::string(FileSystem& fs, const std::wstring& root)> act;
};

Step MoveStep(std::wstring from, std::wstring to) {
    return {"move " + Utf8(from) + " -> " + Utf8(to),
            [=](FileSystem& fs, const std::wstring& r) { return Code(fs.Move(At(r, from), At(r, to))); }};
}
Step RemoveStep(std::wstring path) {
    return {"remove " + Utf8(path),
            [=](FileSystem& fs, const std::wstring& r) { return Code(fs.Remove(At(r, path))); }};
}
Step RemoveEmptyStep(std::wstring path) {
    return {"remove empty folder " + Utf8(path),
            [=](FileSystem& fs, const std::wstring& r) { return Code(fs.RemoveEmptyFolder(At(r, path))); }};
}
Step RemoveTreeStep(std::wstring path) {
    return {"remove tree " + Utf8(path),
            [=](FileSystem& fs, const std::wstring& r) { return Code(fs.RemoveTree(At(r, path))); }};
}
Step FoldersStep(std::wstring path) {
    return {"create folders " + Utf8(path),
            [=](FileSystem& fs, const std::wstring& r) { return Code(fs.CreateFolders(At(r, path))); }};
}
Step ChainStep(std::wstring base, std::vector<std::wstring> levels) {
    return {"create chain " + Utf8(base) + " +" + std::to_string(levels.size()),
            [=](FileSystem& fs, const std::wstring& r) {
                return Code(fs.CreateFolderChain(FolderChain(At(r, base), levels)));
            }};
}
Step CopyStep(std::wstring from, std::wstring to, bool overwrite) {
    return {
        "copy " + Utf8(from) + " -> " + Utf8(to) + (overwrite ? " (overwrite)" : ""),
        [=](FileSystem& fs, const std::wstring& r) { return Code(fs.CopyFile(At(r, from), At(r, to), overwrite)); }};
}
// Answers the return code and every progress report, in order.
Step CopyFilesStep(std::wstring from, std::wstring base, std::vector<std::wstring> levels,
                   std::vector<std::wstring> names, bool overwrite) {
    return {"copy files " + Utf8(from) + " -> " + Utf8(base) + " +" + std::to_string(levels.size()),
            [=](FileSystem& fs, const std::wstring& r) {
                std::string events;
                const CopyProgress progress{
                    [&](size_t i) { events += " +" + Utf8(names[i]); },
                    [&](size_t i, DWORD error) { events += " " + Utf8(names[i]) + "=" + Code(error); }};
                const DWORD error =
                    fs.CopyFiles(At(r, from), FolderChain(At(r, base), levels), names, overwrite, progress);
                return Code(error) + events;
            }};
}
Step WriteStep(std::wstring path, std::string bytes) {
    return {"write " + Utf8(path),
            [=](FileSystem& fs, const std::wstring& r) { return Code(fs.WriteNewFile(At(r, path), bytes)); }};
}
Step DirectoryLinkStep(std::wstring link, std::wstring target) {
    return {"directory link " + Utf8(link) + " -> " + Utf8(target), [=](FileSystem& fs, const std::wstring& r) {
                return Code(fs.CreateDirectoryLink(At(r, link), TargetAt(r, target)));
            }};
}
Step FileLinkStep(std::wstring link, std::wstring target) {
    return {"file link " + Utf8(link) + " -> " + Utf8(target), [=](FileSystem& fs, const std::wstring& r) {
                return Code(fs.CreateFileLink(At(r, link), TargetAt(r, target)));
            }};
}
Step MoveInChainStep(std::wstring base, std::vector<std::wstring> levels, std::wstring name, std::wstring newName) {
    return {"move in chain " + Utf8(base) + " +" + std::to_string(levels.size()) + ": " + Utf8(name) + " -> " +
                Utf8(newName),
            [=](FileSystem& fs, const std::wstring& r) {
                return Code(fs.MoveInChain(FolderChain(At(r, base), levels), name, newName));
            }};
}
Step LinkInChainStep(std::wstring base, std::vector<std::wstring> levels, std::wstring name, std::wstring target) {
    return {"link in chain " + Utf8(base) + " +" + std::to_string(levels.size()) + ": " + Utf8(name) + " -> " +
                Utf8(target),
            [=](FileSystem& fs, const std::wstring& r) {
                return Code(fs.CreateDirectoryLinkInChain(FolderChain(At(r, base), levels), name, TargetAt(r, target)));
            }};
}

// Every answer the reading primitives give for a path, with the root's own path taken out so that two roots compare.
std::string Describe(FileSystem& fs, const std::wstring& root, const std::wstring& relative) {
    const std::wstring path = At(root, relative);
    const auto rooted = [&](std::wstring text) {
        if (Lowered(text.substr(0, root.size())) == Lowered(root)) text = L"<root>" + text.substr(root.size());
        return Utf8(text);
    };
    const auto listing = [&](const std::wstring& pattern) {
        std::vector<std::wstring> names;
        const DWORD error = fs.FindFiles(At(path, pattern), &names);
        std::sort(names.begin(), names.end());
        std::string text = Code(error) + " [";
        for (const std::wstring& name : names) text += Utf8(name) + " ";
        return text + "]";
    };
    bool exists = false;
    bool folder = false;
    bool link = false;
    bool empty = false;
    std::wstring target;
    std::string text = "exists " + Code(fs.Exists(path, &exists));
    text += ":" + std::to_string(exists) + ", folder " + Code(fs.IsFolder(path, &folder));
    text += ":" + std::to_string(folder) + ", link " + Code(fs.IsLink(path, &link));
    text += ":" + std::to_string(link) + ", target " + Code(fs.ReadLink(path, &target));
    text += ":" + rooted(target) + ", empty " + Code(fs.IsEmpty(path, &empty));
    text += ":" + std::to_string(empty);
    return text + ", all " + listing(L"*") + ", cfg " + listing(L"*.cfg") + ", d? " + listing(L"D?TA");
}

// The machine the sequences start from: settings files, a folder with folders in it, an empty folder, a full one.
void Plant(FileSystem& fs, const std::wstring& root, bool links) {
    test::WriteBytes(At(root, L"a.cfg"), "a");
    test::WriteBytes(At(root, L"b.cfg"), "bb");
    test::WriteBytes(At(root, L"c.txt"), "c");
    test::WriteBytes(At(root, L"nothing.cfg"), "");
    test::WriteBytes(At(root, L"data\\x.cfg"), "x");
    test::WriteBytes(At(root, L"data\\sub\\deep.txt"), "d");
    test::WriteBytes(At(root, L"data\\sub\\more\\m.cfg"), "m");
    test::WriteBytes(At(root, L"full\\f.txt"), "f");
    test::WriteBytes(At(root, L"other\\o.txt"), "o");
    ASSERT_EQ(fs.CreateFolders(At(root, L"empty")), static_cast<DWORD>(ERROR_SUCCESS));
    if (!links) return;
    test::WriteBytes(At(root, L"target\\keep.cfg"), "k");
    ASSERT_EQ(fs.CreateDirectoryLink(At(root, L"dir-link"), At(root, L"target")), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs.CreateFileLink(At(root, L"file-link.cfg"), At(root, L"b.cfg")), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs.CreateFolders(At(root, L"holder")), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(fs.CreateDirectoryLink(At(root, L"holder\\inner-link"), At(root, L"data")),
              static_cast<DWORD>(ERROR_SUCCESS));
}

struct Sequence {
    const char* what;
    std::vector<Step> steps;
};

// Runs each sequence twice from the same planted machine: really, on one folder, and on the overlay of a second
// folder planted alike. Each call must answer alike, then every path either side knows must read alike, and the
// second folder must be as it was.
class PreviewMatchesTheRealThing : public ::testing::Test {
  protected:
    // Makes the two file systems of a run, with links of their own where they are wanted.
    virtual FileSystem& RealFs() = 0;
    virtual FileSystem& MachineFs() = 0;
    virtual void Reset() {}
    virtual bool Links() const = 0;

    void Run(const Sequence& sequence) {
        SCOPED_TRACE(sequence.what);
        Reset();
        ASSERT_TRUE(test::RemoveEverything(real_.Path()));
        ASSERT_TRUE(test::RemoveEverything(machine_.Path()));
        ASSERT_NO_FATAL_FAILURE(Plant(RealFs(), real_.Path(), Links()));
        ASSERT_NO_FATAL_FAILURE(Plant(MachineFs(), machine_.Path(), Links()));
        std::map<std::wstring, std::string> before;
        test::SnapshotFiles(machine_.Path(), &before);
        std::set<std::wstring> paths = {L"", L"missing", L"missing\\below", L"a.cfg\\below"};
        Collect(machine_.Path(), &paths);
        const std::set<std::wstring> planted = paths;
        const std::map<std::wstring, std::string> machineBefore = Describes(MachineFs(), machine_.Path(), planted);

        ReadOnlyMachine guarded(MachineFs());
        PreviewFileSystem preview(guarded);
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE(step.what);
            const std::string real = step.act(RealFs(), real_.Path());
            EXPECT_EQ(step.act(preview, machine_.Path()), real);
        }
        Collect(real_.Path(), &paths);
        for (const std::wstring& path : paths) {
            EXPECT_EQ(Describe(preview, machine_.Path(), path), Describe(RealFs(), real_.Path(), path)) << Utf8(path);
        }

        std::map<std::wstring, std::string> after;
        test::SnapshotFiles(machine_.Path(), &after);
        EXPECT_EQ(after, before) << "the preview changed the machine's files";
        EXPECT_EQ(Describes(MachineFs(), machine_.Path(), planted), machineBefore) << "the machine reads otherwise";
    }

  private:
    static void Collect(const std::wstring& root, std::set<std::wstring>* paths) {
        test::WalkTree(root, [&](const std::wstring& path) {
            paths->insert(Lowered(path.substr(root.size() + 1)));
            return true;
        });
    }
    static std::map<std::wstring, std::string> Describes(FileSystem& fs, const std::wstring& root,
                                                         const std::set<std::wstring>& paths) {
        std::map<std::wstring, std::string> described;
        for (const std::wstring& path : paths) described[path] = Describe(fs, root, path);
        return described;
    }

    ScratchFolder real_{test::TestRoot() + L"\\preview-real"};
    ScratchFolder machine_{test::TestRoot() + L"\\preview-machine"};
};

class PreviewOverWin32 : public PreviewMatchesTheRealThing {
  protected:
    FileSystem& RealFs() override { return Win32FileSystem(); }
    FileSystem& MachineFs() override { return Win32FileSystem(); }
    bool Links() const override { return false; }
};

class PreviewOverTestFileSystem : public PreviewMatchesTheRealThing {
  protected:
    FileSystem& RealFs() override { return *real_; }
    FileSystem& MachineFs() override { return *machine_; }
    void Reset() override {
        real_ = std::make_unique<TestFileSystem>();
        machine_ = std::make_unique<TestFileSystem>();
    }
    bool Links() const override { return true; }

  private:
    std::unique_ptr<TestFileSystem> real_;
    std::unique_ptr<TestFileSystem> machine_;
};

const wchar_t kBackup[] = L"Corvane backup (ZGF0YQ==)";

TEST_F(PreviewOverWin32, MovesRemovalsAndNewEntriesReadAsOnTheMachineAfterDoingThem) {
    const Sequence sequences[] = {
        {"a folder moved aside and a new one made in its place, written into",
         {MoveStep(L"data", kBackup), FoldersStep(L"data"), WriteStep(L"data\\new.cfg", "n"),
          WriteStep(L"data\\blank.cfg", "")}},
        {"a folder moved away, written into and moved back",
         {MoveStep(L"data", L"aside"), WriteStep(L"aside\\sub\\w.cfg", "w"), RemoveStep(L"aside\\x.cfg"),
          MoveStep(L"aside", L"data")}},
        {"a folder moved twice, then something below it moved out",
         {MoveStep(L"data", L"one"), MoveStep(L"one", L"other\\two"), MoveStep(L"other\\two\\sub", L"sub"),
          MoveStep(L"sub\\more\\m.cfg", L"m.cfg")}},
        {"a tree removed and made again, deeper",
         {RemoveTreeStep(L"data"), FoldersStep(L"data\\sub\\new"), RemoveTreeStep(L"missing"),
          RemoveTreeStep(L"c.txt")}},
        {"files and empty folders removed, full ones refused",
         {RemoveStep(L"a.cfg"), RemoveStep(L"empty"), RemoveStep(L"full"), RemoveEmptyStep(L"full"),
          RemoveStep(L"full\\f.txt"), RemoveEmptyStep(L"full"), RemoveEmptyStep(L"c.txt"), RemoveStep(L"missing"),
          RemoveStep(L"missing\\below"), RemoveEmptyStep(L"missing"), RemoveStep(L"data\\sub\\more\\m.cfg"),
          RemoveEmptyStep(L"data\\sub\\more"), RemoveStep(L"data\\sub")}},
        {"everything taken out of a folder the machine holds",
         {RemoveStep(L"data\\x.cfg"), RemoveTreeStep(L"data\\sub"), RemoveEmptyStep(L"data")}},
        {"moves the system refuses, and a folder moved over a file",
         {MoveStep(L"missing", L"elsewhere"), MoveStep(L"data", L"other"), MoveStep(L"a.cfg", L"other"),
          MoveStep(L"a.cfg", L"missing\\a.cfg"), MoveStep(L"missing\\a.cfg", L"a2.cfg"),
          MoveStep(L"data", L"data\\sub\\inside"), MoveStep(L"a.cfg", L"c.txt\\a.cfg"), MoveStep(L"data\\.", L"x"),
          MoveStep(L"data", L".."), MoveStep(L"data", L"c.txt")}},
        {"files replaced by moves, copies and writes",
         {MoveStep(L"a.cfg", L"b.cfg"), CopyStep(L"b.cfg", L"c.txt", false), CopyStep(L"b.cfg", L"c.txt", true),
          CopyStep(L"nothing.cfg", L"data\\sub\\copy.cfg", false),
          CopyStep(L"data\\sub\\copy.cfg", L"copy2.cfg", false), WriteStep(L"x2.cfg", "x2"),
          CopyStep(L"x2.cfg", L"x3.cfg", false), MoveStep(L"x3.cfg", L"data\\x.cfg")}},
        {"copies and writes the system refuses",
         {CopyStep(L"data", L"copied", false), CopyStep(L"missing", L"copied", false),
          CopyStep(L"b.cfg", L"other", true), CopyStep(L"b.cfg", L"other", false),
          CopyStep(L"b.cfg", L"missing\\b.cfg", false), CopyStep(L"missing\\b.cfg", L"b2.cfg", false),
          WriteStep(L"other", "x"), WriteStep(L"missing\\new.cfg", "x"), WriteStep(L"c.txt\\new.cfg", "x")}},
        {"folders made, and refused by a file in the way",
         {FoldersStep(L"made\\deeper\\deepest"), FoldersStep(L"made"), FoldersStep(L"c.txt"),
          FoldersStep(L"c.txt\\below"), FoldersStep(L"empty")}},
        {"chains made, copied into and moved in",
         {ChainStep(L"chain", {L"top", L"mid"}), ChainStep(L"data", {L"sub", L"more", L"new"}),
          CopyFilesStep(L"data", L"chain", {L"top", L"mid"}, {L"x.cfg", L"missing", L"sub", L"..", L"a\\b", L"x.cfg"},
                        false),
          CopyFilesStep(L"data", L"chain", {L"top", L"mid"}, {L"x.cfg"}, true),
          CopyFilesStep(L"", L"chain", {L"top"}, {L"a.cfg"}, false),
          MoveInChainStep(L"data", {L"sub"}, L"more", L"aside"), MoveInChainStep(L"data", {L"sub"}, L"more", L"x"),
          MoveInChainStep(L"", {L"data"}, L"x.cfg", L"y.cfg"), MoveInChainStep(L"", {L"data"}, L"..", L"y.cfg")}},
        {"chains refused",
         {ChainStep(L"", {L"c.txt", L"below"}), ChainStep(L"", {L"data", L".."}),
          CopyFilesStep(L"data", L"", {L"missing"}, {L"x.cfg"}, false),
          CopyFilesStep(L"c.txt", L"", {L"other"}, {L"x.cfg"}, false),
          CopyFilesStep(L"missing", L"", {L"other"}, {L"x.cfg"}, false),
          CopyFilesStep(L"data", L"", {L"c.txt"}, {L"x.cfg"}, false),
          MoveInChainStep(L"", {L"missing"}, L"x.cfg", L"y.cfg"), MoveInChainStep(L"", {L"c.txt"}, L"x", L"y"),
          MoveInChainStep(L"", {L"data"}, L"missing", L"y.cfg")}},
        {"paths spelled in another case, with other separators",
         {MoveStep(L"DATA\\", L"Moved"), RemoveStep(L"moved/X.CFG"), FoldersStep(L"MOVED\\New\\"),
          WriteStep(L"moved\\new\\..\\Written.CFG", "w"), CopyStep(L"B.CFG", L"moved\\sub\\B.cfg", false)}},
        {"in-use tests before and after moves",
         {MoveStep(L"a.cfg", L"a.cfg"), MoveStep(L"data", L"data"), MoveStep(L"a.cfg", L"z.cfg"),
          MoveStep(L"a.cfg", L"a.cfg"), MoveStep(L"z.cfg", L"z.cfg"), MoveStep(L"data\\sub", L"data\\sub"),
          MoveStep(L"missing", L"missing")}},
    };
    for (const Sequence& sequence : sequences) Run(sequence);
}

TEST_F(PreviewOverTestFileSystem, LinksMadeAndLinksOnTheMachineReadAsOnTheMachineAfterDoingThem) {
    const Sequence sequences[] = {
        {"a folder moved aside and a link put in its place, used through the link",
         {MoveStep(L"data", kBackup), DirectoryLinkStep(L"data", L"@target"), WriteStep(L"data\\via.cfg", "v"),
          FoldersStep(L"data\\made"), CopyStep(L"a.cfg", L"data\\made\\a.cfg", false),
          MoveStep(L"data\\keep.cfg", L"data\\kept.cfg")}},
        {"a link made down a chain, and the chain refused below it",
         {LinkInChainStep(L"", {L"other"}, L"lnk", L"@target"), LinkInChainStep(L"", {L"other"}, L"o.txt", L"@target"),
          LinkInChainStep(L"", {L"other"}, L"lnk", L"@target"), LinkInChainStep(L"", {L"other"}, L"rel", L"target"),
          LinkInChainStep(L"", {L"other"}, L"a\\b", L"@target"), LinkInChainStep(L"", {L"missing"}, L"x", L"@target"),
          CopyFilesStep(L"data", L"other", {L"lnk"}, {L"x.cfg"}, false),
          CopyFilesStep(L"other\\lnk", L"", {L"empty"}, {L"keep.cfg"}, false),
          MoveInChainStep(L"other", {L"lnk"}, L"keep.cfg", L"moved.cfg"), ChainStep(L"other", {L"lnk", L"x"}),
          MoveInChainStep(L"", {L"other"}, L"lnk", L"lnk2")}},
        {"file links made, refused as copy sources and replaced by writes",
         {FileLinkStep(L"flink.cfg", L"@b.cfg"), CopyStep(L"flink.cfg", L"copied.cfg", false),
          FileLinkStep(L"c.txt", L"@b.cfg"), FileLinkStep(L"missing\\l.cfg", L"@b.cfg"),
          CopyStep(L"a.cfg", L"flink.cfg", false), WriteStep(L"flink.cfg", "w"), FileLinkStep(L"flink2.cfg", L"@a.cfg"),
          MoveStep(L"flink2.cfg", L"moved-link.cfg"), CopyStep(L"c.txt", L"moved-link.cfg", true)}},
        {"links on the machine removed, moved and refused",
         {RemoveStep(L"dir-link"), RemoveTreeStep(L"holder"), MoveStep(L"file-link.cfg", L"moved.cfg"),
          CopyStep(L"moved.cfg", L"copied.cfg", false), CopyFilesStep(L"holder", L"", {L"empty"}, {L"x"}, false)}},
        {"links on the machine moved with their folder and used through",
         {MoveStep(L"holder", L"held"), WriteStep(L"held\\inner-link\\via.cfg", "v"),
          CopyFilesStep(L"dir-link", L"", {L"empty"}, {L"keep.cfg"}, false),
          CopyFilesStep(L"target", L"", {L"dir-link"}, {L"keep.cfg"}, false),
          MoveStep(L"dir-link\\keep.cfg", L"dir-link\\kept.cfg"), RemoveEmptyStep(L"dir-link"),
          MoveInChainStep(L"", {L"dir-link"}, L"kept.cfg", L"k.cfg")}},
        {"the target of a link on the machine moved away and another put there",
         {MoveStep(L"target", L"target-aside"), FoldersStep(L"dir-link\\made"), FoldersStep(L"target"),
          WriteStep(L"dir-link\\new.cfg", "n"), RemoveStep(L"data\\x.cfg")}},
        {"a link that leads nowhere holds its name",
         {DirectoryLinkStep(L"dangling", L"@gone"), FoldersStep(L"dangling"), FoldersStep(L"dangling\\below"),
          DirectoryLinkStep(L"dangling", L"@target"), WriteStep(L"dangling", "x"), FoldersStep(L"gone\\inside"),
          RemoveStep(L"gone\\inside"), MoveStep(L"dangling", L"renamed"), RemoveStep(L"renamed")}},
        {"a folder linked, then the folder moved and the link moved",
         {DirectoryLinkStep(L"lnk", L"@data"), MoveStep(L"data", L"data2"), MoveStep(L"lnk", L"other\\lnk"),
          DirectoryLinkStep(L"data2\\back", L"@other"), MoveStep(L"a.cfg", L"data2\\back\\a.cfg")}},
        {"links that lead to each other",
         {DirectoryLinkStep(L"loop1", L"@loop2"), DirectoryLinkStep(L"loop2", L"@loop1"), FoldersStep(L"loop1\\inside"),
          WriteStep(L"loop2\\x.cfg", "x")}},
    };
    for (const Sequence& sequence : sequences) Run(sequence);
}

// The record is what the preview shows: each change once, as the caller spelled it, in the order asked, and
// nothing for a call that failed.
TEST(PreviewChanges, AreRecordedInOrderAsSpelledAndOnlyWhenTheCallSucceeds) {
    ScratchFolder scratch;
    ASSERT_NO_FATAL_FAILURE(Plant(Win32FileSystem(), scratch.Path(), false));
    ReadOnlyMachine guarded(Win32FileSystem());
    PreviewFileSystem preview(guarded);
    const std::wstring r = scratch.Path();
    using Kind = FileChange::Kind;
    struct Row {
        const char* what;
        std::function<DWORD()> call;
        DWORD error;
        std::vector<FileChange> recorded;
    };
    const std::vector<std::wstring> names = {L"x.cfg", L"missing.cfg", L"sub", L"x.cfg"};
    const Row rows[] = {
        {"a move",
         [&] { return preview.Move(r + L"\\DATA", r + L"\\Aside"); },
         ERROR_SUCCESS,
         {{Kind::Moved, r + L"\\Aside", r + L"\\DATA"}}},
        {"a move of what is gone",
         [&] { return preview.Move(r + L"\\data", r + L"\\again"); },
         ERROR_FILE_NOT_FOUND,
         {}},
        {"the in-use test", [&] { return preview.Move(r + L"\\aside", r + L"\\aside"); }, ERROR_SUCCESS, {}},
        {"folders made, the outermost first",
         [&] { return preview.CreateFolders(r + L"\\New\\Deeper\\"); },
         ERROR_SUCCESS,
         {{Kind::FolderCreated, r + L"\\New", L""}, {Kind::FolderCreated, r + L"\\New\\Deeper\\", L""}}},
        {"folders that stand", [&] { return preview.CreateFolders(r + L"\\new\\deeper"); }, ERROR_SUCCESS, {}},
        {"a chain",
         [&] {
             return preview.CreateFolderChain(FolderChain(r + L"\\new", {L"deeper", L"a", L"b"}));
         },
         ERROR_SUCCESS,
         {{Kind::FolderCreated, r + L"\\new\\deeper\\a", L""}, {Kind::FolderCreated, r + L"\\new\\deeper\\a\\b", L""}}},
        {"a batch of copies, one for each name copied",
         [&] { return preview.CopyFiles(r + L"\\aside", FolderChain(r + L"\\new", {L"deeper"}), names, true, {}); },
         ERROR_SUCCESS,
         {{Kind::Copied, r + L"\\new\\deeper\\x.cfg", r + L"\\aside\\x.cfg"},
          {Kind::Copied, r + L"\\new\\deeper\\x.cfg", r + L"\\aside\\x.cfg"}}},
        {"a copy refused",
         [&] { return preview.CopyFile(r + L"\\a.cfg", r + L"\\b.cfg", false); },
         ERROR_FILE_EXISTS,
         {}},
        {"a copy",
         [&] { return preview.CopyFile(r + L"\\a.cfg", r + L"\\b.cfg", true); },
         ERROR_SUCCESS,
         {{Kind::Copied, r + L"\\b.cfg", r + L"\\a.cfg"}}},
        {"a write",
         [&] { return preview.WriteNewFile(r + L"\\w.cfg", "w"); },
         ERROR_SUCCESS,
         {{Kind::Written, r + L"\\w.cfg", L""}}},
        {"a removal refused", [&] { return preview.Remove(r + L"\\full"); }, ERROR_DIR_NOT_EMPTY, {}},
        {"a removal of nothing", [&] { return preview.Remove(r + L"\\missing"); }, ERROR_SUCCESS, {}},
        {"a removal",
         [&] { return preview.Remove(r + L"\\full\\f.txt"); },
         ERROR_SUCCESS,
         {{Kind::Removed, r + L"\\full\\f.txt", L""}}},
        {"an empty folder removed",
         [&] { return preview.RemoveEmptyFolder(r + L"\\full"); },
         ERROR_SUCCESS,
         {{Kind::Removed, r + L"\\full", L""}}},
        {"a tree, once",
         [&] { return preview.RemoveTree(r + L"\\aside"); },
         ERROR_SUCCESS,
         {{Kind::RemovedTree, r + L"\\aside", L""}}},
        {"a directory link",
         [&] { return preview.CreateDirectoryLink(r + L"\\lnk", r + L"\\other"); },
         ERROR_SUCCESS,
         {{Kind::DirectoryLinked, r + L"\\lnk", r + L"\\other"}}},
        {"a file link",
         [&] { return preview.CreateFileLink(r + L"\\flnk", r + L"\\c.txt"); },
         ERROR_SUCCESS,
         {{Kind::FileLinked, r + L"\\flnk", r + L"\\c.txt"}}},
        {"a link down a chain",
         [&] { return preview.CreateDirectoryLinkInChain(FolderChain(r, {L"new"}), L"l", r); },
         ERROR_SUCCESS,
         {{Kind::DirectoryLinked, r + L"\\new\\l", r}}},
        {"a link down a chain refused",
         [&] { return preview.CreateDirectoryLinkInChain(FolderChain(r, {L"lnk"}), L"l", r); },
         kNotPlainFolderError,
         {}},
        {"a move down a chain",
         [&] { return preview.MoveInChain(FolderChain(r, {L"new"}), L"deeper", L"Aside"); },
         ERROR_SUCCESS,
         {{Kind::Moved, r + L"\\new\\Aside", r + L"\\new\\deeper"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = preview.Changes().size();
        EXPECT_EQ(row.call(), row.error);
        const std::vector<FileChange> recorded(preview.Changes().begin() + before, preview.Changes().end());
        ASSERT_EQ(recorded.size(), row.recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            EXPECT_EQ(recorded[i].kind, row.recorded[i].kind) << i;
            EXPECT_EQ(Utf8(recorded[i].path), Utf8(row.recorded[i].path)) << i;
            EXPECT_EQ(Utf8(recorded[i].other), Utf8(row.recorded[i].other)) << i;
        }
    }
}

// Only the machine knows whether its own entry is in use, so its in-use test is asked there; for an entry the record
// moved, made or removed the machine's answer would be about something else.
TEST(PreviewInUseTest, AsksTheMachineOnlyWhereNothingIsRecordedAtOrAbove) {
    ScratchFolder scratch;
    ASSERT_NO_FATAL_FAILURE(Plant(Win32FileSystem(), scratch.Path(), false));
    TestFileSystem machine;
    ReadOnlyMachine guarded(machine);
    PreviewFileSystem preview(guarded);
    const std::wstring r = scratch.Path();
    machine.MarkInUse(r + L"\\data\\x.cfg");
    ASSERT_EQ(preview.WriteNewFile(r + L"\\data\\sub\\new.cfg", "n"), static_cast<DWORD>(ERROR_SUCCESS));
    struct Row {
        const char* what;
        const wchar_t* path;
        DWORD error;
        bool asked;
    };
    const Row rows[] = {
        {"a folder holding a file in use, something recorded below", L"data", ERROR_SHARING_VIOLATION, true},
        {"a free file", L"a.cfg", ERROR_SUCCESS, true},
        {"a file the record wrote", L"data\\sub\\new.cfg", ERROR_SUCCESS, false},
        {"a folder that holds it", L"data\\sub", ERROR_SUCCESS, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int before = guarded.selfMoves;
        EXPECT_EQ(preview.Move(At(r, row.path), At(r, row.path)), row.error);
        EXPECT_EQ(guarded.selfMoves - before, row.asked ? 1 : 0);
    }
    machine.ClearInUse(r + L"\\data\\x.cfg");
    ASSERT_EQ(preview.Move(r + L"\\data", r + L"\\aside"), static_cast<DWORD>(ERROR_SUCCESS));
    machine.MarkInUse(r + L"\\data\\x.cfg");
    const int before = guarded.selfMoves;
    EXPECT_EQ(preview.Move(r + L"\\data", r + L"\\data"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
        << "moved away: the machine's folder there is no longer the one at that path";
    EXPECT_EQ(preview.Move(r + L"\\aside\\x.cfg", r + L"\\aside\\x.cfg"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(guarded.selfMoves, before);
}

// A preview of thousands of folders moved must not read each folder's entries to move it.
TEST(PreviewCost, AMovedFolderIsNotListedToBeMovedNorItsEntriesCopied) {
    ScratchFolder scratch;
    const std::wstring r = scratch.Path();
    for (int i = 0; i < 50; ++i) test::WriteBytes(r + L"\\big\\" + std::to_wstring(i) + L".cfg", "x");
    ReadOnlyMachine guarded(Win32FileSystem());
    PreviewFileSystem preview(guarded);
    ASSERT_EQ(preview.Move(r + L"\\big", r + L"\\aside"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(preview.Move(r + L"\\aside", r + L"\\again"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(guarded.listings, 0);
    std::vector<std::wstring> names;
    ASSERT_EQ(preview.FindFiles(r + L"\\again\\*.cfg", &names), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(guarded.listings, 1) << "a listing is read from the machine when it is asked for";
}

// Counts what is asked of each path after a listing.
class AskCounter final : public test::ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;
    DWORD Exists(const std::wstring& path, bool* exists) override {
        ++asked[Lowered(path)];
        return inner_.Exists(path, exists);
    }
    DWORD IsFolder(const std::wstring& path, bool* folder) override {
        ++asked[Lowered(path)];
        return inner_.IsFolder(path, folder);
    }
    DWORD IsLink(const std::wstring& path, bool* link) override {
        ++asked[Lowered(path)];
        return inner_.IsLink(path, link);
    }
    std::map<std::wstring, int> asked;
};

// A preview asks of thousands of names in folders it has just listed: the listing answers for the names it found
// and, when it was whole, for the names it did not find; the answers stay those the machine would give.
TEST(PreviewCost, AListingAnswersForItsNamesAndAWholeOneForTheNamesNotThere) {
    ScratchFolder scratch;
    const std::wstring r = scratch.Path();
    test::WriteBytes(r + L"\\whole\\a.cfg", "x");
    test::WriteBytes(r + L"\\whole\\sub\\b.cfg", "x");
    test::WriteBytes(r + L"\\part\\c.cfg", "x");
    AskCounter counter(Win32FileSystem());
    PreviewFileSystem preview(counter);
    std::vector<std::wstring> names;
    ASSERT_EQ(preview.FindFiles(r + L"\\whole\\*", &names), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(preview.FindFiles(r + L"\\part\\*.cfg", &names), static_cast<DWORD>(ERROR_SUCCESS));
    counter.asked.clear();
    struct Row {
        const wchar_t* path;
        bool askedOfMachine;
    };
    const Row rows[] = {
        {L"whole\\a.cfg", false},         // listed
        {L"whole\\sub", false},           // listed
        {L"whole\\missing.cfg", false},   // not in a whole listing
        {L"whole\\m\u00EFss.cfg", true},  // beyond ASCII: the file system's own case rules
        {L"whole\\MISSIN~1.CFG", true},   // may be a short name
        {L"part\\c.cfg", false},          // listed
        {L"part\\missing.txt", true},     // the listing was of a pattern, not whole
    };
    for (const Row& row : rows) {
        const std::wstring path = r + L"\\" + row.path;
        SCOPED_TRACE(Utf8(path));
        bool exists = false, folder = false, link = true;
        bool machineExists = false, machineFolder = false, machineLink = true;
        ASSERT_EQ(preview.Exists(path, &exists), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(preview.IsFolder(path, &folder), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(preview.IsLink(path, &link), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(Win32FileSystem().Exists(path, &machineExists), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(Win32FileSystem().IsFolder(path, &machineFolder), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(Win32FileSystem().IsLink(path, &machineLink), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(exists, machineExists);
        EXPECT_EQ(folder, machineFolder);
        EXPECT_EQ(link, machineLink);
        EXPECT_EQ(counter.asked.count(Lowered(path)) != 0, row.askedOfMachine);
    }
}

}  // namespace
}  // namespace corvane
