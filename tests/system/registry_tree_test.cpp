/*
 * Tests Rename, which moves a registry key and all below it by copying the tree and then deleting
 * the source, also between the two views. Text dumps taken before and after are compared, and
 * replaced copy or delete calls stop a move at a chosen step. A failed copy leaves just the
 * source. A failed deletion leaves a whole copy marked with its source; repeating that move
 * finishes it, while a move to another place is refused. The last tests cover RegistryKey::Rename,
 * where the object follows the key or stays at its old place.
 */
#include "system/registry_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "system/registry_key.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_dump.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::DumpRegistryTree;
using test::LogCapture;
using test::ScratchRegistryKey;
using test::Utf8;

constexpr wchar_t kScratch[] = L"Software\\Tarnwick\\CorvaneTests\\RegistryTree";

// Both views' scratch trees, removed before and after.
struct Scratch {
    // A move can write into either view, and a tree left over from another test would count as an
    // existing destination. That is why the tests hold both.
    ScratchRegistryKey view64{HKEY_LOCAL_MACHINE, kScratch, false};
    ScratchRegistryKey view32{HKEY_LOCAL_MACHINE, kScratch, true};
};

// Builds a path below the scratch key, so that what a test creates there goes away with the
// scratch trees.
std::wstring At(const wchar_t* name) { return std::wstring(kScratch) + L"\\" + name; }

// A small tree with values of several types and nested sub-keys.
void BuildTree(const std::wstring& path, bool use32BitView, const std::wstring& tag) {
    // The tag goes into the text values, so that trees built with different tags have different
    // dumps and a dump shows which tree lies at a place. The key objects are closed on return, so
    // no handle from here stays open while a test moves or deletes the tree.
    RegistryKey top(HKEY_LOCAL_MACHINE, path, use32BitView);
    top.WriteString(L"DisplayName", L"Add-on " + tag);
    top.WriteDword(L"Size", 42);
    top.WriteString(L"", L"default " + tag);
    RegistryKey child(HKEY_LOCAL_MACHINE, path + L"\\Child", use32BitView);
    child.WriteString(L"Inner", L"inner " + tag);
    RegistryKey deeper(HKEY_LOCAL_MACHINE, path + L"\\Child\\Deeper", use32BitView);
    deeper.WriteDword(L"Level", 3);
    // A key without values or sub-keys of its own, which a copy must carry over too.
    RegistryKey empty(HKEY_LOCAL_MACHINE, path + L"\\Empty", use32BitView);
}

TEST(Rename, RefusesWithoutChangingAnything) {
    Scratch scratch;
    BuildTree(At(L"source"), false, L"s");
    BuildTree(At(L"taken"), false, L"t");
    struct Row {
        const char* what;
        std::wstring source;
        std::wstring destination;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {"empty source", L"", At(L"new"), {"TRACE Rename", "WARN Source path is empty"}},
        {"empty destination", At(L"source"), L"", {"TRACE Rename", "WARN Destination path is empty"}},
        {"missing source", At(L"missing"), At(L"new"), {"TRACE Rename", "WARN Source key does not exist"}},
        {"destination exists",
         At(L"source"),
         At(L"taken"),
         {"TRACE Rename", "DEBUG Destination key exists, but overwriting is not allowed"}},
    };
    // Taken once, before the first row, so that each refusal is measured against the same
    // untouched trees.
    const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
    const std::string taken = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"taken"), false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture log;
        // The flag after each path chooses the 32-bit view, and the last argument allows
        // overwriting. It is false here, so the tree at taken must stop the move.
        EXPECT_FALSE(Rename(HKEY_LOCAL_MACHINE, row.source, false, HKEY_LOCAL_MACHINE, row.destination, false, false));
        EXPECT_EQ(log.Entries(), row.log);
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false), source);
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"taken"), false), taken);
        // Opening a RegistryKey creates it, so a refusal that came after opening either key would
        // leave an empty one behind. These two checks would find it.
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"new"), false));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"missing"), false));
    }
}

TEST(Rename, MovesAWholeTreeBetweenViewsAndBack) {
    Scratch scratch;
    BuildTree(At(L"entry"), false, L"e");
    const std::string original = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"entry"), false);
    // Makes sure that the dump reaches the nested keys. Two dumps that both missed them would be
    // equal and prove nothing.
    ASSERT_NE(original.find("Deeper"), std::string::npos);
    {
        LogCapture log;
        EXPECT_TRUE(Rename(HKEY_LOCAL_MACHINE, At(L"entry"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true, false));
        EXPECT_EQ(log.Entries(), (std::vector<std::string>{"TRACE Rename", "TRACE Rename OK"}));
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"entry"), false));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"moved"), false)) << "the other view holds it";
    // The two trees lie at different paths and in different views, so this comparison works only
    // as long as a dump leaves out the path and view of its top key.
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"moved"), true), original);

    EXPECT_TRUE(Rename(HKEY_LOCAL_MACHINE, At(L"moved"), true, HKEY_LOCAL_MACHINE, At(L"entry"), false, false));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"moved"), true));
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"entry"), false), original);
    // The parent stays: only the key itself goes.
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kScratch, true));
}

TEST(Rename, OverwriteLeavesExactlyTheSourceTreeAtTheDestination) {
    Scratch scratch;
    BuildTree(At(L"source"), false, L"s");
    BuildTree(At(L"old"), true, L"o");
    // Gives the old tree a value and a sub-key that the source lacks. If the copy were merged into
    // the old tree, both would survive and the dumps would differ, so the destination has to be
    // deleted before the copy.
    RegistryKey(HKEY_LOCAL_MACHINE, At(L"old"), true).WriteString(L"OnlyInOld", L"x");
    RegistryKey(HKEY_LOCAL_MACHINE, At(L"old\\OnlyInOld"), true).WriteDword(L"v", 1);
    const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
    LogCapture log;
    EXPECT_TRUE(Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"old"), true, true));
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{"TRACE Rename", "DEBUG Deleting destination tree", "TRACE Rename OK"}));
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"old"), true), source);
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"source"), false));
}

TEST(Rename, OverwriteOntoNothingStillMoves) {
    Scratch scratch;
    BuildTree(At(L"source"), false, L"s");
    const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
    // Overwriting is allowed, but there is nothing to overwrite. The parents a and b are missing
    // as well and have to be created on the way.
    EXPECT_TRUE(Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"a\\b\\new"), false, true));
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"a\\b\\new"), false), source);
}

TEST(Rename, AFailedCopyLeavesTheSourceAndLogsThreeLines) {
    Scratch scratch;
    BuildTree(At(L"source"), false, L"s");
    const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
    // A root that is no key: the destination cannot be opened.
    const HKEY noKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7654));
    LogCapture log;
    EXPECT_FALSE(Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, noKey, L"Somewhere\\Else", false, false));
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{"TRACE Rename", "WARN Failed to copy registry tree",
                                        "WARN Source: " + Utf8(At(L"source")), "WARN Destination: Somewhere\\Else"}));
    // The source may be deleted only after a whole copy, so a copy that never started must leave
    // it as it was.
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false), source);
}

// Regression: a copy that failed part-way stayed at the destination, where a later run took it for a whole entry.
TEST(Rename, ACopyThatFailsPartWayLeavesNothingAtTheDestination) {
    struct Row {
        const char* what;
        bool destinationExists;
        bool overwrite;
    };
    // In the second row, overwriting deletes the older tree before the copy starts. When that copy
    // fails its remains are removed too, so the destination ends up with neither tree.
    const Row rows[] = {{"new destination", false, false}, {"replacing an older tree", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        BuildTree(At(L"source"), false, L"s");
        if (row.destinationExists) BuildTree(At(L"destination"), true, L"d");
        const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
        // The first entry replaces the copy call and the second the delete call. A null leaves the
        // real call in use, so here the part copy can still be removed.
        test::ScopedRegistryTreeCalls failing({&test::CopyValuesThenFail, nullptr});
        LogCapture log;
        EXPECT_FALSE(Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"destination"), true,
                            row.overwrite));
        EXPECT_TRUE(log.HasText("Failed to copy registry tree"));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"destination"), true));
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false), source);
    }
}

// Regression: a source that could not be deleted after a whole copy left two trees, and nothing told which was whole.
TEST(Rename, AFailedDeletionLeavesAMarkedWholeCopyThatTheNextMoveFinishes) {
    struct Row {
        const char* what;
        LSTATUS (*deleteTree)(HKEY, const wchar_t*);
        bool overwrite;  // of the move that comes next
    };
    // After a part-way deletion the source is only a part of the tree. Copying it again would
    // replace the whole copy with that part, so the next move must keep the copy and only delete
    // the rest of the source. The last row shows that a copy marked for this source does not count
    // as an existing destination, even when overwriting is not allowed.
    const Row rows[] = {
        {"nothing deleted", &test::DeleteNothing, true},
        {"deleted part-way", &test::DeleteFirstChildThenFail, true},
        {"next move without overwrite", &test::DeleteFirstChildThenFail, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        BuildTree(At(L"source"), false, L"s");
        const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
        {
            // The failing deletion lasts for this block only, so the move further down runs with
            // the real calls.
            test::ScopedRegistryTreeCalls failing({nullptr, row.deleteTree});
            LogCapture log;
            EXPECT_FALSE(
                Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true, true));
            EXPECT_TRUE(log.HasText("Failed to delete registry tree " + Utf8(At(L"source"))));
        }
        // The last argument names a value to leave out of the dump. Without it the mark, which the
        // source never had, would make the texts differ.
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"moved"), true, kUnfinishedMoveValue), source);
        // Both ends are asked with their views, because the same path in the other view is another
        // key.
        EXPECT_TRUE(IsUnfinishedMove(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true));
        // The mark names its own source only.
        EXPECT_FALSE(IsUnfinishedMove(HKEY_LOCAL_MACHINE, At(L"source"), true, HKEY_LOCAL_MACHINE, At(L"moved"), true));
        EXPECT_FALSE(IsUnfinishedMove(HKEY_LOCAL_MACHINE, At(L"other"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true));

        EXPECT_TRUE(
            Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true, row.overwrite));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"source"), false));
        // This time no value is left out, so a mark that was still there would show up as a
        // difference.
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"moved"), true), source) << "whole, and no mark left";
    }
}

// Regression: what a move left at its source when it could not delete it was taken by the next move to another place
// (an uninstall entry that matches two simulators' folders), so the program kept two copies, one of them perhaps a
// part, and the stale one stayed in its store for good.
TEST(Rename, WhatAnUnfinishedMoveLeftIsNeverMovedElsewhere) {
    struct Row {
        const char* what;
        LSTATUS (*deleteTree)(HKEY, const wchar_t*);
    };
    const Row rows[] = {{"nothing deleted", &test::DeleteNothing},
                        {"deleted part-way", &test::DeleteFirstChildThenFail}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        BuildTree(At(L"source"), false, L"s");
        const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
        {
            test::ScopedRegistryTreeCalls failing({nullptr, row.deleteTree});
            LogCapture quiet(L"FATAL");
            // An ASSERT, because the rest of the round needs the unfinished move that this failure
            // leaves behind.
            ASSERT_FALSE(
                Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true, true));
        }
        {
            LogCapture log(L"WARN");
            // Overwriting is allowed and nothing lies at other, so what the first move left at the
            // source is the only reason to refuse.
            EXPECT_FALSE(
                Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"other"), false, true));
            EXPECT_TRUE(log.HasText("Not moving " + Utf8(At(L"source")) +
                                    ": it is what is left of an unfinished move to " + Utf8(At(L"moved"))));
        }
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"other"), false));
        // The refusal must keep the record of the first move, or the move below could not tell
        // that the copy is already whole.
        EXPECT_TRUE(IsUnfinishedMove(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true));
        // The move between the two places still finishes the first one.
        EXPECT_TRUE(Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), true, true));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"source"), false));
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"moved"), true), source) << "whole, and no mark left";
    }
}

// A mark that names no marked whole copy is no reason to keep a tree where it is.
TEST(Rename, AMarkWithoutItsCopyDoesNotStopAMove) {
    Scratch scratch;
    BuildTree(At(L"source"), false, L"s");
    // Writes the mark by hand as root name, path and view, for a copy at gone that was never made.
    // The text must keep the form in which Rename reads the mark, or the test would pass merely
    // because the mark was not understood.
    RegistryKey(HKEY_LOCAL_MACHINE, At(L"source"), false)
        .WriteString(kLeftoverValue, L"HKEY_LOCAL_MACHINE\\" + At(L"gone") + L" (64 bit)");
    // Taken after the mark was written, so the dump contains it. The moved tree must equal this
    // dump, which means that a mark pointing to nothing travels along like any other value.
    const std::string source = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"source"), false);
    EXPECT_TRUE(Rename(HKEY_LOCAL_MACHINE, At(L"source"), false, HKEY_LOCAL_MACHINE, At(L"moved"), false, false));
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"moved"), false), source);
}

TEST(RegistryKeyRename, OnSuccessTheObjectIsOpenAtTheNewPlace) {
    Scratch scratch;
    BuildTree(At(L"entry"), false, L"e");
    RegistryKey key(HKEY_LOCAL_MACHINE, At(L"entry"), false);
    // The object has a handle to the very key that is moved away. To stay usable it has to open
    // the new place and take over the new path and view.
    ASSERT_TRUE(key.Rename(HKEY_LOCAL_MACHINE, At(L"moved"), true, false));
    EXPECT_TRUE(key.IsOpen());
    EXPECT_EQ(Utf8(key.Path()), Utf8(At(L"moved")));
    EXPECT_TRUE(key.Uses32BitView());
    EXPECT_EQ(key.Root(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(Utf8(key.ReadString(L"DisplayName", L"")), "Add-on e");
    // Written through the moved object and read by a second one opened at the new path, which
    // shows that both work on the same key.
    EXPECT_TRUE(key.WriteString(L"After", L"a"));
    EXPECT_EQ(Utf8(RegistryKey(HKEY_LOCAL_MACHINE, At(L"moved"), true).ReadString(L"After", L"")), "a");
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"entry"), false));
}

TEST(RegistryKeyRename, OnFailureTheObjectStaysOpenAtItsOldPlace) {
    Scratch scratch;
    BuildTree(At(L"entry"), false, L"e");
    BuildTree(At(L"taken"), true, L"t");
    const std::string taken = DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"taken"), true);
    RegistryKey key(HKEY_LOCAL_MACHINE, At(L"entry"), false);
    // A tree lies at the destination and overwriting is not allowed, so the move is refused before
    // it changes anything.
    EXPECT_FALSE(key.Rename(HKEY_LOCAL_MACHINE, At(L"taken"), true, false));
    EXPECT_TRUE(key.IsOpen());
    EXPECT_EQ(Utf8(key.Path()), Utf8(At(L"entry")));
    EXPECT_FALSE(key.Uses32BitView());
    // Reading a value proves more than IsOpen does: the handle still works and leads to the old
    // tree.
    EXPECT_EQ(Utf8(key.ReadString(L"DisplayName", L"")), "Add-on e");
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, At(L"taken"), true), taken);
}

TEST(RegistryKeyRename, AKeyRemovedBehindTheObjectIsCreatedAgainAtItsOldPlace) {
    Scratch scratch;
    RegistryKey key(HKEY_LOCAL_MACHINE, At(L"entry"), false);
    // The object still holds its handle, but that now belongs to a deleted key, on which registry
    // calls fail. To be usable again the object needs a new handle.
    ASSERT_TRUE(test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, At(L"entry"), false));
    LogCapture log;
    EXPECT_FALSE(key.Rename(HKEY_LOCAL_MACHINE, At(L"moved"), false, false));
    EXPECT_TRUE(log.HasText("Source key does not exist"));
    // Going back to the old place means opening it, and opening creates a missing key. The object
    // is therefore open although the move failed, and the key exists again.
    EXPECT_TRUE(key.IsOpen());
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"entry"), false));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, At(L"moved"), false));
}

}  // namespace
}  // namespace corvane
