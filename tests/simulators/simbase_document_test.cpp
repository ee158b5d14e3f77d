#include "simulators/simbase_document.h"

#include <gtest/gtest.h>

#include "tests/support/launch_templates.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::LogCapture;
using test::ScratchFolder;

using test::kDllV3;
using test::kExeV3;
using test::LaunchTemplate;

const std::string kWithEntry =
    "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
    "<!-- edited by hand -->\r\n"
    "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n"
    "  <Launch.Addon><Name>Traffic \xe9</Name><Path>C:\\Addons\\traffic.dll</Path></Launch.Addon>\n"
    "</SimBase.Document>";

TEST(VerifySimBaseDocument, DocumentWithAnEntryIsLeftByteForByte) {
    ScratchFolder folder;
    const std::wstring path = folder / L"dll.xml";
    test::WriteBytes(path, kWithEntry);
    EXPECT_TRUE(VerifySimBaseDocument(path));
    EXPECT_EQ(test::ReadBytes(path), kWithEntry);
}

TEST(VerifySimBaseDocument, RepairsADocumentWithoutADirectEntry) {
    struct Row {
        const char* what;
        std::string before;
        std::string after;  // as pugixml writes it back
    };
    const Row rows[] = {
        {"no entry, other elements kept",
         "<?xml version=\"1.0\"?>\r\n<SimBase.Document Type=\"AceXML\" version=\"3,0\"><Descr>x</Descr>"
         "</SimBase.Document>",
         "<?xml version=\"1.0\"?>\n<SimBase.Document Type=\"AceXML\" version=\"3,0\">\n\t<Descr>x</Descr>\n"
         "\t<Launch.Addon>\n\t\t<!--Dummy Launch.Addon entry created by Corvane-->\n\t</Launch.Addon>\n"
         "</SimBase.Document>\n"},
        {"entry only deeper",
         "<SimBase.Document><Group><Launch.Addon><Name>A</Name></Launch.Addon></Group></SimBase.Document>",
         "<?xml version=\"1.0\"?>\n<SimBase.Document>\n\t<Group>\n\t\t<Launch.Addon>\n\t\t\t<Name>A</Name>\n"
         "\t\t</Launch.Addon>\n\t</Group>\n\t<Launch.Addon>\n\t\t<!--Dummy Launch.Addon entry created by "
         "Corvane-->\n\t</Launch.Addon>\n</SimBase.Document>\n"},
        {"document nested under another root", "<Wrapper><SimBase.Document/></Wrapper>",
         "<?xml version=\"1.0\"?>\n<Wrapper>\n\t<SimBase.Document>\n\t\t<Launch.Addon>\n\t\t\t<!--Dummy "
         "Launch.Addon entry created by Corvane-->\n\t\t</Launch.Addon>\n\t</SimBase.Document>\n</Wrapper>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / L"exe.xml";
        test::WriteBytes(path, row.before);
        EXPECT_TRUE(VerifySimBaseDocument(path));
        EXPECT_EQ(test::ReadBytes(path), row.after);
    }
}

TEST(VerifySimBaseDocument, RefusesMissingUnreadableAndForeignDocumentsWithoutTouchingThem) {
    struct Row {
        const char* what;
        bool create;
        std::string bytes;
        std::string entry;  // the one line logged besides the first TRACE line
    };
    const Row rows[] = {
        {"missing", false, "", "TRACE Config file does not exist "},
        {"empty file", true, "", "WARN Failed to load "},
        {"unparsable", true, "<SimBase.Document><Launch.Addon>", "WARN Failed to load "},
        {"other root", true, "<Config><Item/></Config>", "WARN Config file is corrupt and cannot be repaired "},
        {"root in lower case", true, "<simbase.document><Launch.Addon/></simbase.document>",
         "WARN Config file is corrupt and cannot be repaired "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / L"dll.xml";
        if (row.create) test::WriteBytes(path, row.bytes);
        LogCapture capture;
        EXPECT_FALSE(VerifySimBaseDocument(path));
        EXPECT_EQ(capture.Entries(),
                  (std::vector<std::string>{"TRACE Verifying the launch document " + test::Utf8(path),
                                            row.entry + test::Utf8(path)}));
        EXPECT_EQ(test::FileExists(path), row.create);
        if (row.create) {
            EXPECT_EQ(test::ReadBytes(path), row.bytes);
        }
    }
}

// Regression: a repair whose save failed went unnoticed in the log.
TEST(VerifySimBaseDocument, FailedSaveDuringRepairIsLoggedAndStillCountsAsVerified) {
    ScratchFolder folder;
    const std::wstring path = folder / L"dll.xml";
    const std::string bytes = "<SimBase.Document></SimBase.Document>";
    test::WriteBytes(path, bytes);
    // Another program holds the document open for reading only, so it cannot be written.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    LogCapture capture;
    EXPECT_TRUE(VerifySimBaseDocument(path));
    CloseHandle(reader);
    EXPECT_TRUE(capture.HasText("Failed to save " + test::Utf8(path)));
    EXPECT_EQ(test::ReadBytes(path), bytes);
}

TEST(CreateSimBaseDocument, WritesTheTemplateOfEachKindAndFamily) {
    struct Row {
        const wchar_t* kind;
        int family;
        std::string bytes;
    };
    const Row rows[] = {
        {L"dll", 1, LaunchTemplate("dll.xml")},
        {L"exe", 1, LaunchTemplate("exe.xml")},
        {L"dll", 3, kDllV3},
        {L"exe", 3, kExeV3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.kind) + " " + std::to_string(row.family));
        ScratchFolder folder;
        const std::wstring path = folder / L"doc.xml";
        EXPECT_TRUE(CreateSimBaseDocument(path, row.kind, row.family));
        EXPECT_EQ(test::ReadBytes(path), row.bytes);
        EXPECT_FALSE(test::FileExists(path + L".broken")) << "nothing was there to keep";
    }
}

TEST(CreateSimBaseDocument, RefusesUnknownKindsAndFamilies) {
    struct Row {
        const wchar_t* kind;
        int family;
    };
    const Row rows[] = {{L"DLL", 3}, {L"Exe", 1}, {L"dll", 2}, {L"xml", 3}, {L"", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.kind) + " " + std::to_string(row.family));
        ScratchFolder folder;
        LogCapture capture;
        EXPECT_FALSE(CreateSimBaseDocument(folder / L"dll.xml", row.kind, row.family));
        EXPECT_EQ(capture.Entries(), (std::vector<std::string>{"ERROR Invalid launch document version or type"}));
        EXPECT_FALSE(test::FileExists(folder / L"dll.xml"));
    }
}

TEST(CreateSimBaseDocument, FailsInAMissingFolder) {
    ScratchFolder folder;
    EXPECT_FALSE(CreateSimBaseDocument(folder / L"missing\\dll.xml", L"dll", 3));
    EXPECT_FALSE(test::FileExists(folder / L"missing"));
}

// Regression: an unreadable document used to be overwritten by the template, losing the user's entries.
TEST(CreateSimBaseDocument, KeepsTheReplacedDocumentAsBroken) {
    ScratchFolder folder;
    const std::wstring path = folder / L"exe.xml";
    const std::string broken = "<SimBase.Document><Launch.Addon><Path>C:\\Tools\\tool.exe</Path>";
    test::WriteBytes(path, broken);
    test::WriteBytes(path + L".broken", "an older broken copy");
    EXPECT_TRUE(CreateSimBaseDocument(path, L"exe", 3));
    EXPECT_EQ(test::ReadBytes(path), kExeV3);
    EXPECT_EQ(test::ReadBytes(path + L".broken"), broken);
}

// A link planted at the document or at its kept copy: the kept copy never reads through the one (which could hand a
// file only administrators may read to the user) and never writes through the other.
TEST(CreateSimBaseDocument, NeitherReadsNorWritesThroughAPlantedLink) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    struct Row {
        const char* what;
        bool linkAtDocument;
        const char* warning;  // the start of the expected WARN line
    };
    const Row rows[] = {
        {"link as the document", true, "WARN Not keeping "},
        {"link as the kept copy", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / L"exe.xml";
        const std::wstring secret = folder / L"secret.cfg";
        test::WriteBytes(secret, "administrators only");
        const std::string broken = "<SimBase.Document><Launch.Addon>";
        if (row.linkAtDocument) {
            ASSERT_EQ(Win32FileSystem().CreateFileLink(path, secret), static_cast<DWORD>(ERROR_SUCCESS));
        } else {
            test::WriteBytes(path, broken);
            ASSERT_EQ(Win32FileSystem().CreateFileLink(path + L".broken", secret), static_cast<DWORD>(ERROR_SUCCESS));
        }
        LogCapture log(L"WARN");
        CreateSimBaseDocument(path, L"exe", 3);
        EXPECT_EQ(test::ReadBytes(secret), "administrators only");
        bool link = true;
        ASSERT_EQ(Win32FileSystem().IsLink(path + L".broken", &link), static_cast<DWORD>(ERROR_SUCCESS));
        if (row.linkAtDocument) {
            EXPECT_FALSE(test::FileExists(path + L".broken")) << "nothing read through the link is kept";
            bool found = false;
            for (const std::string& entry : log.Entries()) found = found || entry.rfind(row.warning, 0) == 0;
            EXPECT_TRUE(found) << "no WARN line for the link";
        } else {
            EXPECT_FALSE(link) << "the planted link is replaced as itself";
            EXPECT_EQ(test::ReadBytes(path + L".broken"), broken);
            EXPECT_EQ(test::ReadBytes(path), kExeV3);
        }
    }
}

// A repair writes the document back where the user can read it: one that is a link is not read, so someone else's
// document behind it is neither handed over nor changed.
TEST(VerifySimBaseDocument, DoesNotReadOrRepairADocumentThatIsALink) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    ScratchFolder folder;
    const std::wstring path = folder / L"dll.xml";
    const std::string secret = "<SimBase.Document><Secret>administrators only</Secret></SimBase.Document>";
    test::WriteBytes(folder / L"secret.xml", secret);
    ASSERT_EQ(Win32FileSystem().CreateFileLink(path, folder / L"secret.xml"), static_cast<DWORD>(ERROR_SUCCESS));
    LogCapture log(L"WARN");
    EXPECT_FALSE(VerifySimBaseDocument(path));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"WARN Not reading " + test::Utf8(path) + ": it is a link"});
    bool link = false;
    ASSERT_EQ(Win32FileSystem().IsLink(path, &link), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(link);
    EXPECT_EQ(test::ReadBytes(folder / L"secret.xml"), secret);
}

}  // namespace
}  // namespace corvane
