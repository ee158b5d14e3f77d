// Bad input where the program reads what users and other programs wrote: malformed launch documents, registry
// values of every type and odd sizes, limits at their largest, and paths near and over 260 characters. Whatever the
// input, nothing of the user's is lost: a document is kept as it was, repaired in place or kept beside its
// replacement; registry entries move and come back byte for byte; a file or folder is moved aside and back whole,
// or left where it was.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <climits>
#include <cstdio>

#include "base/known_folder.h"
#include "base/text.h"
#include "simulators/simbase_document.h"
#include "simulators/uninstall_rules.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "system/uninstall_backup.h"
#include "tests/proof/machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_dump.h"
#include "tests/support/scratch.h"

namespace corvane::proof {
namespace {

std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string bytes;
    for (wchar_t c : text) {
        const char high = static_cast<char>((c >> 8) & 0xFF);
        const char low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

std::string Repeat(const std::string& text, size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
}

// A literal's bytes, NULs inside included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

struct Document {
    const char* name;
    std::string bytes;
};

std::vector<Document> DocumentCorpus() {
    const std::string good =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SimBase.Document Type=\"Launch\" "
        "version=\"1,0\"><Launch.Addon><Name>Traffic \xC3\xA9</Name><Path>t.dll</Path>"
        "</Launch.Addon></SimBase.Document>\r\n";
    const std::wstring wide =
        L"<?xml version=\"1.0\"?><SimBase.Document><Launch.Addon><Name>\u98DB</Name>"
        L"</Launch.Addon></SimBase.Document>";
    std::vector<Document> corpus = {
        {"empty", ""},
        {"only a byte-order mark", "\xEF\xBB\xBF"},
        {"utf-8 with byte-order mark", "\xEF\xBB\xBF" + good},
        {"utf-16 little-endian with mark", "\xFF\xFE" + Utf16(wide, false)},
        {"utf-16 big-endian with mark", "\xFE\xFF" + Utf16(wide, true)},
        {"utf-16 without mark", Utf16(wide, false)},
        {"utf-16 cut in a character", ("\xFF\xFE" + Utf16(wide, false)).substr(0, 41)},
        {"latin-1 bytes declared utf-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SimBase.Document><Launch.Addon>"
         "<Name>Caf\xE9</Name></Launch.Addon></SimBase.Document>"},
        {"declared shift_jis",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><SimBase.Document><Launch.Addon>"
         "<Name>\x94\xF2</Name></Launch.Addon></SimBase.Document>"},
        {"invalid utf-8 sequences",
         "<SimBase.Document><Launch.Addon><Name>\xC0\x80\xFF\xFE\xED\xA0\x80</Name>"
         "</Launch.Addon></SimBase.Document>"},
        {"nul bytes inside", Bytes("<SimBase.Document>\0\0<Launch.Addon/>\0</SimBase.Document>")},
        {"no launch entry", "<SimBase.Document><Launch.ManualLoad>False</Launch.ManualLoad></SimBase.Document>"},
        {"entry one level too deep", "<SimBase.Document><Group><Launch.Addon/></Group></SimBase.Document>"},
        {"document nested in another", "<Outer><SimBase.Document><Launch.Addon/></SimBase.Document></Outer>"},
        {"other root element", "<Other.Document><Launch.Addon/></Other.Document>"},
        {"two root elements", "<SimBase.Document/><SimBase.Document/>"},
        {"undefined entity", "<SimBase.Document><Launch.Addon><Name>&nope;</Name></Launch.Addon></SimBase.Document>"},
        {"doctype with entities",
         "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<SimBase.Document><Launch.Addon><Name>&b;</Name></Launch.Addon></SimBase.Document>"},
        {"binary noise", Bytes("MZ\x90\0\3\0\0\0\4\0\0\0\xFF\xFF")},
        {"huge: many entries",
         "<SimBase.Document>" + Repeat("<Launch.Addon><Name>x</Name></Launch.Addon>", 200000) + "</SimBase.Document>"},
        {"huge: one long text", "<SimBase.Document><Launch.Addon><Name>" + std::string(16 << 20, 'n') +
                                    "</Name></Launch.Addon></SimBase.Document>"},
        {"deeply nested, no entry",
         "<SimBase.Document>" + Repeat("<a>", 200000) + Repeat("</a>", 200000) + "</SimBase.Document>"},
        {"deeply nested and unclosed", "<SimBase.Document>" + Repeat("<a>", 500000)},
    };
    for (size_t cut : {1u, 10u, 40u, 60u, 100u, 150u}) {
        corpus.push_back({"truncated", good.substr(0, std::min(cut, good.size() - 1))});
    }
    return corpus;
}

class BadInputTest : public ::testing::Test {
  protected:
    test::LogCapture quiet_{L"FATAL"};
    test::TestFileSystem fs_;
    test::ScopedFileSystem installed_{fs_};
};

// A document's bytes are never lost: after verification and, when it fails, replacement by the template, the
// original is still there, or repaired in place (same content plus the dummy entry), or kept as <name>.broken.
TEST_F(BadInputTest, MalformedLaunchDocumentsAreKeptRepairedOrSetAside) {
    test::ScratchFolder folder;
    const std::wstring path = folder / L"dll.xml";
    int tried = 0;
    for (const Document& document : DocumentCorpus()) {
        SCOPED_TRACE(document.name);
        Win32FileSystem().Remove(path);
        Win32FileSystem().Remove(path + L".broken");
        test::WriteBytes(path, document.bytes);
        ++tried;
        const bool sound = VerifySimBaseDocument(path);
        const std::string afterVerify = test::ReadBytes(path);
        if (sound) {
            const bool untouched = afterVerify == document.bytes;
            bool repaired = false;
            for (const std::string& mark : {std::string("Dummy Launch.Addon entry created by Corvane"),
                                            Utf16(L"Dummy Launch.Addon entry created by Corvane", false),
                                            Utf16(L"Dummy Launch.Addon entry created by Corvane", true)}) {
                repaired = repaired || afterVerify.find(mark) != std::string::npos;
            }
            EXPECT_TRUE(untouched || repaired) << "verified document changed without a repair";
            // A document verified once verifies again and is left alone.
            EXPECT_TRUE(VerifySimBaseDocument(path));
            EXPECT_EQ(test::ReadBytes(path), afterVerify);
            continue;
        }
        EXPECT_EQ(afterVerify, document.bytes) << "a failed verification must not write";
        ASSERT_TRUE(CreateSimBaseDocument(path, L"dll", 3));
        EXPECT_EQ(test::ReadBytes(path + L".broken"), document.bytes) << "replaced without keeping the original";
        EXPECT_TRUE(VerifySimBaseDocument(path)) << "the template itself must verify";
    }
    std::printf("bad input: %d launch documents tried\n", tried);
}

// Regression: the repair saved in place with indentation that grows with the square of the depth, so a deeply
// nested document was truncated and then written out as gigabytes of tabs, or lost when that ran out of memory.
TEST_F(BadInputTest, RepairOfADeeplyNestedDocumentLeavesItAsItWas) {
    test::ScratchFolder folder;
    const std::wstring path = folder / L"exe.xml";
    const std::string deep =
        "<SimBase.Document>" + Repeat("<a>", 100000) + Repeat("</a>", 100000) + "</SimBase.Document>";
    test::WriteBytes(path, deep);
    test::LogCapture capture(L"WARN");
    EXPECT_TRUE(VerifySimBaseDocument(path));
    EXPECT_EQ(test::ReadBytes(path), deep);
    EXPECT_TRUE(capture.HasText("Failed to save " + test::Utf8(path)));
    EXPECT_FALSE(test::FileExists(path + L".new"));
}

TEST_F(BadInputTest, FolderInPlaceOfALaunchDocumentStaysAsItWas) {
    test::ScratchFolder folder;
    // A folder where the document belongs is neither read as one nor replaced.
    const std::wstring folderInPlace = folder / L"dll.xml";
    test::WriteBytes(JoinPath(folderInPlace, L"inside.txt"), "kept");
    EXPECT_FALSE(VerifySimBaseDocument(folderInPlace));
    EXPECT_FALSE(CreateSimBaseDocument(folderInPlace, L"dll", 3));
    EXPECT_EQ(test::ReadBytes(JoinPath(folderInPlace, L"inside.txt")), "kept");
}

struct Value {
    const char* name;
    DWORD type;
    std::string bytes;
    std::wstring asString;  // what ReadString gives, default "-"
    int asDword;            // what ReadDword gives, default -1
};

std::string Wide(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::vector<Value> ValueTable() {
    return {
        {"string", REG_SZ, Wide(std::wstring(L"C:\\Sims\\A", 10)), L"C:\\Sims\\A", -1},
        {"string without terminator", REG_SZ, Wide(L"C:\\Sims"), L"C:\\Sims", -1},
        {"string with a nul inside", REG_SZ, Wide(std::wstring(L"C:\\A\0C:\\B\0", 10)), L"C:\\A", -1},
        {"expandable string", REG_EXPAND_SZ, Wide(std::wstring(L"%ProgramFiles%\0", 15)), L"%ProgramFiles%", -1},
        {"empty string", REG_SZ, Wide(std::wstring(L"\0", 1)), L"", 0},
        {"no data", REG_SZ, "", L"-", 0},
        {"one byte", REG_SZ, "A", L"-", 'A'},
        {"three bytes", REG_SZ, std::string("A\0B", 3), L"-", 'A' | ('B' << 16)},
        {"five bytes", REG_BINARY, std::string("A\0B\0C", 5), L"-", -1},
        {"dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4), L"\u0201\u0403", 0x04030201},
        {"short dword", REG_DWORD, std::string("\x07\x00", 2), L"\u0007", 7},
        {"big-endian dword", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x05", 4), L"", 0x05000000},
        {"qword", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8), L"\u0001", -1},
        {"several strings", REG_MULTI_SZ, Wide(std::wstring(L"one\0two\0\0", 9)), L"one", -1},
        {"binary", REG_BINARY, std::string("\xFF\xFE\x00\xD8", 4), std::wstring{wchar_t(0xFEFF), wchar_t(0xD800)},
         static_cast<int>(0xD800FEFFu)},
        {"unknown type", 0x12345, Wide(std::wstring(L"odd\0", 4)), L"odd", -1},
        {"none", REG_NONE, "", L"-", 0},
        {"large binary", REG_BINARY, std::string(1 << 20, 'x'), std::wstring(1 << 19, wchar_t(0x7878)), -1},
    };
}

// Reads never fail and never read past the data, whatever the type and size; an uninstall entry carrying such
// values moves into the store and back with every value byte for byte.
TEST_F(BadInputTest, RegistryValuesOfEveryTypeAndOddSizesReadSafelyAndMoveWhole) {
    const std::wstring entryPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{PROOF-VALUES}";
    test::ScratchRegistryKey entry(HKEY_LOCAL_MACHINE, entryPath, true);
    test::ScratchRegistryKey store(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane\\ProofValues", false);
    {
        RegistryKey key(HKEY_LOCAL_MACHINE, entryPath, true);
        key.WriteString(L"InstallLocation", L"C:\\corvane-tests\\values\\sim\\addon");
    }
    UniqueRegistryKey raw = OpenRegistryKey(HKEY_LOCAL_MACHINE, entryPath, true, false);
    ASSERT_TRUE(raw.IsValid());
    int tried = 0;
    for (const Value& value : ValueTable()) {
        SCOPED_TRACE(value.name);
        const std::wstring name = ToWide(value.name);
        ASSERT_EQ(
            RegSetValueExW(raw.Get(), name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                           static_cast<DWORD>(value.bytes.size())),
            ERROR_SUCCESS);
        RegistryKey key(HKEY_LOCAL_MACHINE, entryPath, true);
        EXPECT_EQ(key.ReadString(name, L"-"), value.asString);
        EXPECT_EQ(key.ReadDword(name, -1), value.asDword);
        ++tried;
    }
    raw.Reset();
    const std::string before = test::DumpRegistryTree(HKEY_LOCAL_MACHINE, entryPath, true);
    UninstallListings backupListings(SimulatorUninstallRules());
    ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, store.Path() + L"\\Uninstall32", L"C:\\corvane-tests\\values\\sim",
                               true, backupListings));
    ASSERT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, entryPath, true)) << "the matching entry should have moved";
    UninstallListings restoreListings(SimulatorUninstallRules());
    ASSERT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, store.Path() + L"\\Uninstall32", true, restoreListings));
    EXPECT_EQ(test::DumpRegistryTree(HKEY_LOCAL_MACHINE, entryPath, true), before);
    std::printf("bad input: %d registry values tried\n", tried);
}

// A store location of an odd type or size is read as text up to its first NUL, or as not installed: never as a
// path beyond the data that could point the program somewhere else.
TEST_F(BadInputTest, OddStoredInstallLocationNamesNoOtherFolder) {
    Machine machine;
    const auto simulator = machine.Sim(L"Prepar3D v4");
    for (const Value& value : ValueTable()) {
        SCOPED_TRACE(value.name);
        UniqueRegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, simulator->GetStoreKeyPath(), false, true);
        ASSERT_EQ(
            RegSetValueExW(key.Get(), L"InstallLocation", 0, value.type,
                           reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size())),
            ERROR_SUCCESS);
        const std::wstring expected = value.asString == L"-" ? L"" : value.asString;
        EXPECT_EQ(simulator->GetInstallLocation(), expected);
        // Only a full path counts: a relative one would aim the program's moves at the working folder.
        EXPECT_EQ(simulator->IsInstalled(), IsAbsolutePath(expected));
    }
}

// The largest limits rotate only the generations that exist: an activation with BackupLimit 2147483647 keeps every
// earlier safety copy, shifted by one.
TEST_F(BadInputTest, LargestBackupLimitKeepsEveryGeneration) {
    Machine machine;
    MachineSize size;
    size.filesPerFolder = 1;
    size.depth = 0;
    machine.Build(SeedOf(1), size);
    const std::wstring root = JoinPath(machine.BackupRoot(), L"Corvane");
    for (int n = 0; n < 3; ++n) {
        test::WriteBytes(
            JoinPath(root, (n == 0 ? std::wstring(L"backup") : L"backup" + std::to_wstring(n)) + L"\\mark.txt"),
            "generation " + std::to_string(n));
    }
    RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane").WriteDword(L"BackupLimit", INT_MAX);
    ASSERT_TRUE(machine.Run(true));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(test::ReadBytes(JoinPath(root, L"backup" + std::to_wstring(n + 1) + L"\\mark.txt")),
                  "generation " + std::to_string(n));
    }
    EXPECT_TRUE(machine.Run(false));
}

struct LongPath {
    const char* name;
    size_t total;  // length of the whole path
    size_t last;   // length of its final component
};

// Paths near and over 260 characters, and names whose backup name outgrows a component's 255: a backup either
// succeeds and the restore gives back exactly what was there, or fails and leaves everything in place.
TEST_F(BadInputTest, PathsNearAndOverTheLimitMoveAsideAndBackWholeOrStay) {
    const LongPath table[] = {
        {"well below", 120, 20},   {"just below", 255, 20},   {"at 259", 259, 20},
        {"at 260", 260, 20},       {"at 261", 261, 20},       {"far over", 400, 40},
        {"name of 180", 240, 180}, {"name of 200", 260, 200}, {"name of 255", 300, 255},
    };
    const std::wstring base = JoinPath(test::TestRoot(), L"proof-long");
    int tried = 0;
    for (const LongPath& row : table) {
        SCOPED_TRACE(row.name);
        for (bool folder : {true, false}) {
            SCOPED_TRACE(folder ? "folder" : "file");
            Win32FileSystem().RemoveTree(base);
            std::wstring parent = base;
            while (parent.size() + 1 + row.last < row.total) {
                const size_t need = row.total - row.last - 1 - parent.size();
                if (need == 1) {
                    parent += L'p';
                    break;
                }
                parent += L"\\" + std::wstring(std::min<size_t>(need - 1, 100), L'p');
            }
            const std::wstring path = JoinPath(parent, std::wstring(row.last, L'n'));
            ASSERT_EQ(path.size(), row.total);
            const std::wstring content = folder ? JoinPath(path, L"inside.txt") : path;
            if (Win32FileSystem().CreateFolders(folder ? path : parent) != ERROR_SUCCESS) continue;
            test::WriteBytes(content, "the user's bytes");
            if (!test::FileExists(content)) continue;
            ++tried;
            const bool backedUp = folder ? FolderBackup(path, false) : FileBackup(path, false);
            if (!backedUp) {
                EXPECT_EQ(test::ReadBytes(content), "the user's bytes") << "a failed backup must leave it in place";
                continue;
            }
            EXPECT_FALSE(test::FileExists(path));
            EXPECT_TRUE(folder ? FolderRestore(path, false) : FileRestore(path, false));
            EXPECT_EQ(test::ReadBytes(content), "the user's bytes");
            EXPECT_FALSE(test::FileExists(BackupPathFor(path)));
            // A link at a long path comes and goes without touching its target.
            if (folder && CreateDirectoryLink(path + L"-link", path)) {
                EXPECT_TRUE(RemoveLink(path + L"-link"));
                EXPECT_EQ(test::ReadBytes(content), "the user's bytes");
            }
        }
    }
    Win32FileSystem().RemoveTree(base);
    std::printf("bad input: %d long paths tried\n", tried);
}

}  // namespace
}  // namespace corvane::proof
