// Runs Corvane.exe itself as a process in the test prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "base/known_folder.h"
#include "base/product.h"
#include "base/unique_resource.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/scratch.h"
#include "tests/support/security.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ChildProcess;

// Thirty seconds, the limit for waits on a window or an exit that is expected to come. The checks
// that a window is absent pass 0 or 500 instead, because a check of that kind spends its whole
// limit when it succeeds.
constexpr DWORD kTimeoutMs = 30000;
constexpr wchar_t kSettings[] = L"Software\\Tarnwick\\Corvane";
// SetUp deletes this key, two tests write it and one checks that it is missing, each with true as
// the last argument. The flag has to agree in all these places, or they would not mean the same
// key.
constexpr wchar_t kEarlierUninstall[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A8C3E1F2-6B4D-4E59-8F17-3D2B9C0E4A61}";

std::wstring DataFolder() { return JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick\\Corvane"); }
std::wstring LogPath() { return JoinPath(DataFolder(), L"log.txt"); }
// SetUp removes this folder, and DataFolder goes with it because it lies directly below.
std::wstring DataFolderParent() { return JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"); }

// Owned by Administrators; SYSTEM and Administrators full control, Users read and execute, for the folder and
// everything made in it.
const wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// What reading back a folder made from kProtectedSddl has to give: owner S-1-5-32-544 (BA), then
// SY, BA and BU in the order of the SDDL string, with OICI spelled as the two inherit flags.
// Change the two together, or the tests that compare against this will fail on folders made
// correctly.
test::Security ProtectedSecurity() {
    constexpr BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    return test::Security{"S-1-5-32-544",
                          true,
                          true,
                          {{"S-1-5-18", ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS},
                           {"S-1-5-32-544", ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS},
                           {"S-1-5-32-545", ACCESS_ALLOWED_ACE_TYPE, inherit, 0x1200a9}}};
}

// Each test starts from a machine without the program's settings, data folder or earlier installation.
class StartupTest : public ::testing::Test {
  protected:
    // Tests that loop over rows call this themselves to clean up between rows, so anything a row
    // needs, NotFirstRun included, has to be written after the call. When GoogleTest makes the
    // call, a folder that cannot be removed is a fatal failure and the test body does not run.
    void SetUp() override {
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kEarlierUninstall, true);
        ASSERT_TRUE(test::RemoveEverything(DataFolderParent()));
    }
    // Cleans up with the same steps, so settings and folders of one test do not reach the next.
    // The locals of the test body, child processes and scratch folders among them, have been
    // destroyed by then.
    void TearDown() override { SetUp(); }

    // Settings of a machine that has seen the welcome already.
    static void NotFirstRun() { RegistryKey(HKEY_LOCAL_MACHINE, kSettings).WriteDword(L"FirstRun", 1); }

    // Starts the program and waits for its main window.
    static HWND StartAndWait(ChildProcess& program) {
        // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
        // function that gives back a window. The test goes on to the wait below even after this
        // fails.
        EXPECT_TRUE(program.Started());
        HWND window = test::WaitForWindow(program.Id(), test::IsMainDialog, kTimeoutMs);
        if (window == nullptr) {
            // Say what the program did instead, so a failure here can be told apart from a slow start.
            std::string seen;
            // A start that was refused shows here by its box, for example as " [Corvane: Corvane
            // is already running.]".
            for (HWND other : test::WindowsOf(program.Id())) {
                seen +=
                    " [" + test::Utf8(test::WindowText(other)) + ": " + test::Utf8(test::MessageBoxText(other)) + "]";
            }
            ADD_FAILURE() << "no main window; exit code " << program.Wait(0) << "; windows:" << seen;
        }
        // Null only after a failure has been recorded above. The caller still has to check it
        // before using the window.
        return window;
    }

    // Closes the main window as its close box does; gives the exit code.
    static DWORD Close(ChildProcess& program, HWND mainWindow) {
        test::PressButton(mainWindow, IDCANCEL);
        return program.Wait(kTimeoutMs);
    }

    // The log's message texts, one entry per line. The text begins at offset 30, after 19
    // characters of timestamp and 11 of level column. A shorter line, such as the "earlier run"
    // some tests put in the file, gives an empty string, so the entries still match the lines by
    // index and substr is not asked for a position past the end.
    static std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        for (const std::string& line : SplitLines(test::ReadBytes(LogPath()))) {
            texts.push_back(line.size() > 30 ? line.substr(30) : std::string());
        }
        return texts;
    }

    static std::vector<std::string> SplitLines(const std::string& bytes) { return test::SplitLogLines(bytes); }
};

TEST_F(StartupTest, NormalRunLogsStartAndShutdownAndExitsWithZero) {
    // Without this the start would open the welcome box over the main window, as the first-run
    // test shows, and closing the main window would not be a plain run.
    NotFirstRun();
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(test::WindowText(window), L"Corvane");
    EXPECT_EQ(Close(program, window), 0u);

    RegistryKey system(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion");
    // Built from the values of the machine the test runs on, with the same N/A for a missing value
    // that the program is expected to write.
    const std::string startLine = "Corvane version 5.0.7.0 running on " +
                                  test::Utf8(system.ReadString(L"ProductName", L"N/A")) + " build " +
                                  test::Utf8(system.ReadString(L"ReleaseId", L"N/A"));
    // The whole log is compared, in order. A line added to or dropped from a plain start and close
    // fails here, so this list has to follow such a change.
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              startLine,
                              "Appcast URL https://updates.tarnwick.com/update/corvane/feed.xml",
                              // The main dialog on a machine with no simulator recorded.
                              "Refreshing targetable simulators",
                              "Current target is NONE, status: inactive",
                              "Shutdown",
                          }));
    // The start line is INFO, right-aligned in the level column.
    const std::vector<std::string> lines = SplitLines(test::ReadBytes(LogPath()));
    ASSERT_FALSE(lines.empty());
    // Offsets 19 to 29: three spaces, INFO and four spaces, 11 characters in all. A five-letter
    // level would take one of the leading spaces.
    EXPECT_EQ(lines[0].substr(19, 11), "   INFO    ");
}

TEST_F(StartupTest, FreshStartCreatesTheDataFolderAndItsParentWithTheProtectedDescriptor) {
    NotFirstRun();
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Close(program, window), 0u);
    // Folders made with the right descriptor from the outset need no correction, so neither of the
    // warnings that the loose-folder test expects may appear.
    for (const std::string& text : LogTexts()) EXPECT_EQ(text.find("Security of"), std::string::npos) << text;
    // The checks above hold on any platform. Only the comparison of descriptors depends on the
    // platform giving back what was stored.
    if (!test::ProbePlatform().keepsSecurity) {
        GTEST_SKIP() << "the descriptor read back: this platform stores a descriptor in its own form";
    }
    EXPECT_EQ(test::ReadSecurity(DataFolderParent()), ProtectedSecurity());
    EXPECT_EQ(test::ReadSecurity(DataFolder()), ProtectedSecurity());
}

TEST_F(StartupTest, LooseDataFoldersArePutRightAndTheLogSaysSo) {
    NotFirstRun();
    // Made plain first and then given the loose descriptor: a platform that stores descriptors in its own form keeps
    // more of one set on an existing folder than of one given at creation.
    ASSERT_TRUE(CreateDirectoryW(DataFolderParent().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(DataFolder().c_str(), nullptr));
    // The two folders are loose in different ways. The parent has the proper entries for SYSTEM
    // and Administrators plus full control for Everyone (WD); the data folder has an entry for
    // Everyone alone. Neither DACL is marked protected, as the P in kProtectedSddl would do.
    ASSERT_EQ(test::CreateFolderWithSecurity(DataFolderParent(), L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;WD)"),
              0u);
    ASSERT_EQ(test::CreateFolderWithSecurity(DataFolder(), L"O:BAD:(A;OICI;FA;;;WD)"), 0u);
    test::WriteBytes(LogPath(), "earlier run\r\n");

    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Close(program, window), 0u);
    // The stored descriptors are compared only where the platform keeps them. The rotation and the
    // warnings below are checked on all platforms.
    if (test::ProbePlatform().keepsSecurity) {
        EXPECT_EQ(test::ReadSecurity(DataFolderParent()), ProtectedSecurity());
        EXPECT_EQ(test::ReadSecurity(DataFolder()), ProtectedSecurity());
    }
    // The earlier log was rotated as usual; the new one opens with the two warnings.
    EXPECT_EQ(test::ReadBytes(JoinPath(DataFolder(), L"log1.txt")), "earlier run\r\n");
    const std::vector<std::string> lines = SplitLines(test::ReadBytes(LogPath()));
    ASSERT_GE(lines.size(), 3u);
    // Offset 21 skips the timestamp and two spaces and lands on the five-character level, so WARN
    // comes with one leading space. S-1-1-0 is Everyone, the WD of the strings above. The parent
    // is reported before the data folder, and both come before the start line.
    EXPECT_EQ(lines[0].substr(21),
              " WARN    Security of " + test::Utf8(DataFolderParent()) + " put right (S-1-1-0 may write)");
    EXPECT_EQ(lines[1].substr(21),
              " WARN    Security of " + test::Utf8(DataFolder()) + " put right (S-1-1-0 may write)");
    EXPECT_NE(lines[2].find("Corvane version 5.0.7.0 running on "), std::string::npos);
}

// Regression: a log that is a hard link (made by anyone before the data folder was the program's) was appended to,
// so the program wrote as administrator into the file behind its other name.
TEST_F(StartupTest, ALogWithASecondNameRefusesTheStartAndIsNeverWritten) {
    NotFirstRun();
    // No rotation: the log at its name is the one opened.
    RegistryKey(HKEY_LOCAL_MACHINE, kSettings).WriteDword(L"LogLimit", 0);
    // A hard link can only be made within one volume, so this folder has to be on the same volume
    // as ProgramData.
    test::ScratchFolder victim(test::TestRoot() + L"\\startup-hard-link");
    test::ScratchFolder output;
    test::WriteBytes(victim / L"theirs.txt", "the victim's own bytes");
    // Both folders get the proper descriptor beforehand, so the start has nothing to object to but
    // the link itself.
    ASSERT_EQ(test::CreateFolderWithSecurity(DataFolderParent(), kProtectedSddl), 0u);
    ASSERT_EQ(test::CreateFolderWithSecurity(DataFolder(), kProtectedSddl), 0u);
    ASSERT_TRUE(CreateHardLinkW(LogPath().c_str(), (victim / L"theirs.txt").c_str(), nullptr)) << GetLastError();

    ChildProcess program(test::BuiltProgram(L"Corvane.exe"), L"", output / L"stdout.txt");
    HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    const std::wstring text =
        L"Corvane cannot use its log " + LogPath() + L": it has more than one name (a hard link to another file)";
    EXPECT_EQ(test::MessageBoxText(box), text);
    // A limit of 0 is enough: the box is already up, and a main window at this moment would mean
    // that the start had gone on without waiting for the answer.
    EXPECT_TRUE(test::WaitForWindow(program.Id(), test::IsMainDialog, 0) == nullptr);
    test::PressButton(box, IDOK);
    EXPECT_EQ(program.Wait(kTimeoutMs), 1u);
    // The file is read through its other name, after the process has ended, so a line written at
    // any point of the run would show.
    EXPECT_EQ(test::ReadBytes(victim / L"theirs.txt"), "the victim's own bytes");
}

TEST_F(StartupTest, DataFolderThatIsALinkRefusesTheStartAndLeavesWhatItPointsAt) {
    if (!test::ProbePlatform().junctions) GTEST_SKIP() << "this platform makes no junction";
    test::ScratchFolder victim(test::TestRoot() + L"\\startup-victim");
    test::ScratchFolder output;
    struct Row {
        const char* what;
        // True puts the junction in place of the parent folder, so the data folder is reached
        // through it. False puts it at the data folder itself, inside a real parent.
        bool atParent;
    };
    const Row rows[] = {{"junction at the data folder", false}, {"junction at its parent", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the previous row's link and settings, since the second row needs the parent's
        // place free for its own junction. The folder the link points at lies elsewhere and is
        // written anew below.
        SetUp();
        NotFirstRun();
        test::WriteBytes(victim / L"log.txt", "the victim's own bytes");
        // Taken before the start, so that a correction of the descriptor made through the link
        // would show as a difference at the end.
        const test::Security victimSecurity = test::ReadSecurity(victim.Path());
        // A junction at the data folder needs a real parent to stand in, and a properly protected
        // one, so that the link is the only reason to refuse. In the other row the parent is the
        // link and must not exist yet.
        if (!row.atParent) {
            ASSERT_EQ(test::CreateFolderWithSecurity(DataFolderParent(), kProtectedSddl), 0u);
        }
        const std::wstring link = row.atParent ? DataFolderParent() : DataFolder();
        ASSERT_EQ(test::CreateJunction(link, victim.Path()), 0u);

        ChildProcess program(test::BuiltProgram(L"Corvane.exe"), L"", output / L"stdout.txt");
        HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
        ASSERT_NE(box, nullptr);
        // The message names the folder that is the link. For the first row it reads "...: it is a
        // link (...)", for the second "...: its parent folder, by path, is a link (...)". Both
        // begin with the path of the data folder.
        const std::wstring reason = row.atParent ? L"its parent folder " + DataFolderParent() : L"it";
        const std::wstring text = L"Corvane cannot use its data folder " + DataFolder() + L": " + reason +
                                  L" is a link (junction, symbolic link or other reparse point)";
        EXPECT_EQ(test::WindowText(box), L"Corvane");
        EXPECT_EQ(test::MessageBoxText(box), text);
        EXPECT_TRUE(test::WaitForWindow(program.Id(), test::IsMainDialog, 0) == nullptr);
        test::PressButton(box, IDOK);
        EXPECT_EQ(program.Wait(kTimeoutMs), 1u);
        // The refusal is printed as well as shown, as the same text with one CR LF and nothing
        // else around it.
        EXPECT_EQ(test::ReadBytes(output / L"stdout.txt"), test::Utf8(text) + "\r\n");

        std::vector<std::wstring> entries;
        Win32FileSystem().FindFiles(victim / L"*", &entries);
        // A search for * also lists the folder itself and its parent, which say nothing about what
        // was written.
        std::erase_if(entries, [](const std::wstring& name) { return name == L"." || name == L".."; });
        EXPECT_EQ(entries, std::vector<std::wstring>{L"log.txt"}) << "nothing written behind the link";
        EXPECT_EQ(test::ReadBytes(victim / L"log.txt"), "the victim's own bytes");
        EXPECT_EQ(test::ReadSecurity(victim.Path()), victimSecurity);
        EXPECT_FALSE(test::LinkTargetOf(link).empty()) << "the link itself stays";
    }
}

// The plain run above logs the built-in address when this value is missing; here the value must
// take its place. The line is looked for anywhere in the log, so this test does not depend on the
// order of the start's messages.
TEST_F(StartupTest, FeedAddressComesFromTheUpdateKey) {
    NotFirstRun();
    RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane\\Update")
        .WriteString(L"AppcastURL", L"http://127.0.0.1:8123/feed.xml");
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Close(program, window), 0u);
    const std::vector<std::string> texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Appcast URL http://127.0.0.1:8123/feed.xml"), texts.end());
}

// Regression: a second start only said that Corvane was running, and left the user to find its window.
TEST_F(StartupTest, ASecondStartBringsTheRunningWindowForwardAndEndsWithExitCodeTwo) {
    NotFirstRun();
    ChildProcess first(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(first);
    ASSERT_NE(window, nullptr);
    // Read while the first instance is running. The second start must leave these bytes as they
    // are, so it may neither add a line nor rotate the log.
    const std::string logBefore = test::ReadBytes(LogPath());
    // Another window in front, as the user's would be.
    HWND other = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    // Without this the later check could pass with nothing brought forward, because the main
    // window might have been in front all along.
    ASSERT_EQ(GetForegroundWindow(), other);

    ChildProcess second(test::BuiltProgram(L"Corvane.exe"));
    ASSERT_TRUE(second.Started());
    // No box stands in the way: it ends on its own.
    EXPECT_EQ(second.Wait(kTimeoutMs), 2u);
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_EQ(test::ReadBytes(LogPath()), logBefore);
    DestroyWindow(other);
    // The first instance has to be gone before the next part, which needs a start that finds the
    // mutex but no window.
    EXPECT_EQ(Close(first, window), 0u);

    // When there is no window to bring forward (the instance is still starting), it says so.
    UniqueHandle held(CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName));
    // The mutex is made without an owner. That its name exists is enough for the third start to
    // take it that an instance is running, and the handle has to stay open until that start has
    // ended.
    ASSERT_TRUE(held);
    ChildProcess third(test::BuiltProgram(L"Corvane.exe"));
    HWND box = test::WaitForWindow(third.Id(), test::IsMessageBox, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::WindowText(box), L"Corvane");
    EXPECT_EQ(test::MessageBoxText(box), L"Corvane is already running.");
    test::PressButton(box, IDOK);
    EXPECT_EQ(third.Wait(kTimeoutMs), 2u);
}

TEST_F(StartupTest, EarlierGenerationInstalledIsRefusedWithExitCodeOne) {
    NotFirstRun();
    test::ScratchFolder oldInstall;
    // Two bytes are enough: the refusal is expected because a file of this name is in the folder,
    // not because it could be run. The next test has the same key without the file and expects a
    // normal start.
    test::WriteBytes(oldInstall / L"Corvane.exe", "MZ");
    RegistryKey(HKEY_LOCAL_MACHINE, kEarlierUninstall, true).WriteString(L"InstallLocation", oldInstall.Path());

    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::MessageBoxText(box), L"Uninstall previous version of Corvane and restart the program.");
    EXPECT_TRUE(test::WaitForWindow(program.Id(), test::IsMainDialog, 0) == nullptr) << "no main window yet";
    test::PressButton(box, IDOK);
    EXPECT_EQ(program.Wait(kTimeoutMs), 1u);
    const std::vector<std::string> lines = SplitLines(test::ReadBytes(LogPath()));
    ASSERT_FALSE(lines.empty());
    // The fatal line is also the last one, so no "Shutdown" follows a refused start. FATAL fills
    // all five characters of the level column, hence no leading space as with WARN.
    EXPECT_EQ(lines.back().substr(21), "FATAL    Old version of Corvane installed");
}

TEST_F(StartupTest, EarlierGenerationKeyWithoutItsProgramLetsTheStartGoOn) {
    NotFirstRun();
    test::ScratchFolder emptyInstall;
    struct Row {
        const char* what;
        std::wstring location;
    };
    const Row rows[] = {{"empty InstallLocation", L""}, {"folder without Corvane.exe", emptyInstall.Path()}};
    // The rows share one set-up. The second overwrites InstallLocation and starts on the folder
    // and log that the first run left, which makes no difference to what is checked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RegistryKey(HKEY_LOCAL_MACHINE, kEarlierUninstall, true).WriteString(L"InstallLocation", row.location);
        ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
        HWND window = StartAndWait(program);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Close(program, window), 0u);
    }
}

// HKLM\Software of one view as dump lines, without those of Corvane's own key and below it.
std::vector<std::string> SoftwareOutsideOwnKey(bool use32BitView) {
    // The paths in the dump are relative to Software and begin with a backslash, so this one does
    // too.
    const std::string own = "\\Tarnwick\\Corvane";
    const std::string dump = test::DumpRegistryTree(HKEY_LOCAL_MACHINE, L"Software", use32BitView);
    std::vector<std::string> kept;
    // Walks the dump line by line. end stops at the line feed, or at the end of the dump if the
    // last line has none, and the next line starts one past it; an empty dump gives no lines.
    for (size_t start = 0, end; start < dump.size(); start = end + 1) {
        end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        // "key <path>" or "value <path>|<name>|<type>|<data>", the path relative to Software.
        const std::string path = line.substr(line.find(' ') + 1, line.find('|') - line.find(' ') - 1);
        // A key line has no bar, so find gives npos and the oversized count makes substr take the
        // rest of the line. The backslash added for the second comparison keeps a sibling such as
        // \Tarnwick\Corvane2 in the list; only the key itself and what lies below it are dropped.
        if (path == own || path.rfind(own + "\\", 0) == 0) continue;
        kept.push_back(line);
    }
    return kept;
}

// The lines only in the first of two sorted lists, as text for a failure message.
std::string OnlyIn(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<std::string> only;
    // Both lists have to be sorted the same way for this. Repeated lines count: one that is twice
    // in the first and once in the second comes out once.
    std::set_difference(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(only));
    std::string text;
    for (const std::string& line : only) text += "\n  " + line;
    return text;
}

// Regression: the look-up of the earlier generation created its uninstall entry, so every start left an empty
// program in Windows's list of installed programs; a start must write nothing outside its own key.
TEST_F(StartupTest, AStartAndACloseChangeNothingInTheMachinesSoftwareKeyOutsideTheirOwn) {
    // Has to come before the first dump. Writing the setting also creates the key above Corvane's
    // own, whose line is not left out and would otherwise appear as added.
    NotFirstRun();
    ASSERT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kEarlierUninstall, true));
    std::vector<std::string> before[2];
    // The flag doubles as the index: false, the 64-bit view, fills before[0] and true fills
    // before[1]. Anything else that writes below Software between the two dumps shows as a
    // difference as well.
    for (bool view : {false, true}) before[view] = SoftwareOutsideOwnKey(view);
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Close(program, window), 0u);
    for (bool view : {false, true}) {
        SCOPED_TRACE(view ? "32-bit view" : "64-bit view");
        const std::vector<std::string> after = SoftwareOutsideOwnKey(view);
        // Compared as a plain bool, so that a failure prints only the lines that differ and not
        // two complete dumps of the key.
        EXPECT_TRUE(after == before[view])
            << "added:" << OnlyIn(after, before[view]) << "\nremoved:" << OnlyIn(before[view], after);
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kEarlierUninstall, true));
}

TEST_F(StartupTest, FirstRunShowsTheWelcomeOverTheMainWindowThenRemembersIt) {
    // NotFirstRun is left out on purpose here: SetUp has removed the settings, so FirstRun is
    // missing.
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    ASSERT_TRUE(program.Started());
    HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::WindowText(box), L"Corvane");
    EXPECT_EQ(test::MessageBoxText(box),
              L"Welcome to Corvane!\n\nDouble-click each simulator you have installed to set its location.\nBe sure to "
              L"keep the list updated.");
    HWND owner = GetWindow(box, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(test::IsMainDialog(owner));
    EXPECT_TRUE(IsWindowVisible(owner));
    // The default of -1 stands for a missing value, which a stored 0 or 1 could not be taken for.
    EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, kSettings).ReadDword(L"FirstRun", -1), -1) << "written only after";
    test::PressButton(box, IDOK);

    // Polls for up to 300 times 20 ms, about 6 seconds, for the box to go.
    for (int i = 0; i < 300 && IsWindow(box); ++i) Sleep(20);
    ASSERT_FALSE(IsWindow(box));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    // FirstRun is written right after the box is dismissed, before the loop runs.
    for (int i = 0; i < 100 && RegistryKey(HKEY_LOCAL_MACHINE, kSettings).ReadDword(L"FirstRun", 0) != 1; ++i)
        Sleep(20);
    EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, kSettings).ReadDword(L"FirstRun", 0), 1);
    EXPECT_EQ(Close(program, window), 0u);

    // The second run shows no welcome.
    ChildProcess again(test::BuiltProgram(L"Corvane.exe"));
    HWND secondWindow = StartAndWait(again);
    ASSERT_NE(secondWindow, nullptr);
    // The welcome opens over a main window that is already there, so finding that window does not
    // prove that no box will follow. Half a second is allowed for one to turn up.
    EXPECT_TRUE(test::WaitForWindow(again.Id(), test::IsMessageBox, 500) == nullptr);
    EXPECT_EQ(Close(again, secondWindow), 0u);
}

TEST_F(StartupTest, LogLevelSettingDecidesWhetherTheStartLineIsWritten) {
    struct Row {
        const wchar_t* level;
        bool startLineWritten;
    };
    // The start line is INFO, so WARN in either spelling hides it and Debug lets it through.
    // Verbose is none of the level names in the logger's tests, and the line is still expected
    // with it.
    const Row rows[] = {{L"warn", false}, {L"WARN", false}, {L"Debug", true}, {L"Verbose", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.level));
        SetUp();
        NotFirstRun();
        RegistryKey(HKEY_LOCAL_MACHINE, kSettings).WriteString(L"LogLevel", row.level);
        ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
        HWND window = StartAndWait(program);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Close(program, window), 0u);
        const std::vector<std::string> texts = LogTexts();
        const bool written = std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
            return text.rfind("Corvane version 5.0.7.0 running on ", 0) == 0;
        });
        EXPECT_EQ(written, row.startLineWritten);
    }
}

TEST_F(StartupTest, StartLineSaysNotAvailableForAMissingReleaseId) {
    NotFirstRun();
    RegistryKey system(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion");
    // An empty string stands for a value that was not there, and then nothing is written back
    // below.
    const std::wstring saved = system.ReadString(L"ReleaseId", L"");
    system.DeleteValue(L"ReleaseId");
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    // The result is only stored for now. An ASSERT here would leave the test before ReleaseId is
    // restored and leave the machine without it. STILL_ACTIVE differs from 0, so it cannot pass
    // for a clean exit.
    const DWORD code = window != nullptr ? Close(program, window) : STILL_ACTIVE;
    if (!saved.empty()) system.WriteString(L"ReleaseId", saved);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(code, 0u);
    const std::vector<std::string> texts = LogTexts();
    ASSERT_FALSE(texts.empty());
    // " build N/A" is 10 characters long, so this compares the end of the line whatever the
    // product name is.
    EXPECT_EQ(texts[0].substr(texts[0].size() - 10), " build N/A");
}

TEST_F(StartupTest, FailedLogRotationLetsTheStartGoOnAndAppendsToTheCurrentLog) {
    NotFirstRun();
    CreateFolders(DataFolder());
    test::WriteBytes(LogPath(), "earlier run\r\n");
    // Held open by another program without delete sharing: the rotation cannot move it aside.
    HANDLE holder = CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    const DWORD code = window != nullptr ? Close(program, window) : STILL_ACTIVE;
    // Released before the first ASSERT, since a return with the file still held would get in the
    // way of TearDown removing the folder.
    CloseHandle(holder);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(test::FileExists(JoinPath(DataFolder(), L"log1.txt")));
    const std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    // Read from the raw lines, because LogTexts would turn this short line into an empty string.
    // It being first shows that the new run was appended and did not replace the file.
    EXPECT_EQ(SplitLines(test::ReadBytes(LogPath()))[0], "earlier run");
    EXPECT_EQ(texts.back(), "Shutdown");
}

TEST_F(StartupTest, KeepsTenLogsAtMostByDefault) {
    NotFirstRun();
    CreateFolders(DataFolder());
    // The full set of ten: log.txt as generation 0 and log1.txt to log9.txt as generations 1 to 9.
    // One more start has to push one of them out.
    test::WriteBytes(LogPath(), "generation 0\r\n");
    for (int n = 1; n <= 9; ++n) {
        test::WriteBytes(JoinPath(DataFolder(), FormatString(L"log%i.txt", n)),
                         "generation " + std::to_string(n) + "\r\n");
    }
    ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    HWND window = StartAndWait(program);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Close(program, window), 0u);

    std::vector<std::wstring> logs;
    Win32FileSystem().FindFiles(JoinPath(DataFolder(), L"log*.txt"), &logs);
    EXPECT_EQ(logs.size(), 10u);
    EXPECT_FALSE(test::FileExists(JoinPath(DataFolder(), L"log10.txt")));
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        // Each file has moved up by one number: log1.txt holds generation 0 and log9.txt holds
        // generation 8. Generation 9 was the oldest and is gone.
        EXPECT_EQ(test::ReadBytes(JoinPath(DataFolder(), FormatString(L"log%i.txt", n))),
                  "generation " + std::to_string(n - 1) + "\r\n");
    }
    EXPECT_EQ(test::ReadBytes(LogPath()).find("generation"), std::string::npos);
}

// Regression: a run killed part-way left a half-changed machine behind a window that said "inactive" (or, after a
// deactivation, offered it again without a word).
TEST_F(StartupTest, AStartAfterAnUnfinishedRunSaysSoOverTheWindowThenPutsEverySimulatorBack) {
    struct Row {
        const wchar_t* run;
        int targetActive;  // what the settings said when the run was killed
        std::wstring text;
    };
    const Row rows[] = {
        {L"activation", 0,
         L"The last activation of Prepar3D v5 did not finish.\n\nCorvane will now put every simulator back."},
        {L"deactivation", 1, L"The last deactivation of Prepar3D v5 did not finish.\n\nCorvane will now finish it."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.run));
        SetUp();
        NotFirstRun();
        // Opened after SetUp, which deletes the key; a handle from before would refer to the
        // deleted one. The same object reads back below what the program has changed.
        RegistryKey settings(HKEY_LOCAL_MACHINE, kSettings);
        // These four values are the state a killed run leaves behind. RunUnderway selects the
        // wording of the box and RunTitle supplies the name in it.
        settings.WriteString(L"RunUnderway", row.run);
        settings.WriteString(L"RunTitle", L"Prepar3D v5");
        settings.WriteString(L"TargetTitle", L"Prepar3D v5");
        settings.WriteDword(L"TargetActive", row.targetActive);

        ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
        ASSERT_TRUE(program.Started());
        HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(test::WindowText(box), L"Corvane");
        EXPECT_EQ(test::MessageBoxText(box), row.text);
        HWND owner = GetWindow(box, GW_OWNER);
        ASSERT_NE(owner, nullptr);
        EXPECT_TRUE(test::IsMainDialog(owner));
        EXPECT_EQ(settings.ReadString(L"RunUnderway", L"-"), row.run) << "nothing is done before the box is answered";
        test::PressButton(box, IDOK);
        for (int i = 0; i < 300 && IsWindow(box); ++i) Sleep(20);
        // The result is waited for as just another message box, so this one must be gone first or
        // it would be found a second time.
        ASSERT_FALSE(IsWindow(box));

        HWND window = StartAndWait(program);
        ASSERT_NE(window, nullptr);
        // The deactivation runs once the box is gone, on the run's thread; its result comes when it has ended.
        HWND result = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(GetWindow(result, GW_OWNER), window);
        EXPECT_EQ(test::MessageBoxText(result), L"Prepar3D v5 is no longer the target.");
        test::PressButton(result, IDOK);
        // The hint under the list is back once the run has ended.
        const HWND hint = GetDlgItem(window, IDC_LIST_HINT);
        // Waits up to about 6 seconds for both signs of the end: the result box closed and the
        // hint visible again. The button and the settings are looked at only after that.
        for (int i = 0; i < 300 && (IsWindow(result) || !IsWindowVisible(hint)); ++i) Sleep(20);
        EXPECT_TRUE(IsWindowVisible(hint));
        EXPECT_EQ(test::WindowText(GetDlgItem(window, IDC_ACTIVATE_BUTTON)), L"&Activate");
        EXPECT_EQ(Close(program, window), 0u);
        // The default "-" comes back only when the value is missing, so both notes of the run must
        // have been deleted, not just emptied.
        EXPECT_EQ(settings.ReadString(L"RunUnderway", L"-"), L"-");
        EXPECT_EQ(settings.ReadString(L"RunTitle", L"-"), L"-");
        EXPECT_EQ(settings.ReadDword(L"TargetActive", -1), 0);

        // The log line is the box's text on one line.
        const std::string text = test::Utf8(row.text);
        const size_t gap = text.find("\n\n");
        ASSERT_NE(gap, std::string::npos);
        // Puts one space in place of the two line feeds: "... did not finish.\n\nCorvane will ..."
        // becomes "... did not finish. Corvane will ...".
        const std::string warning = text.substr(0, gap) + " " + text.substr(gap + 2);
        const std::vector<std::string> lines = SplitLines(test::ReadBytes(LogPath()));
        const auto warned = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            // The size is checked first because substr throws when its start lies past the end of
            // the line.
            return line.size() > 21 && line.substr(21) == " WARN    " + warning;
        });
        ASSERT_NE(warned, lines.end());
        std::vector<std::string> after;
        // Only lines after the warning count, which proves the order: the user is told first and
        // the work begins afterwards.
        for (auto line = warned + 1; line != lines.end(); ++line) {
            after.push_back(line->size() > 30 ? line->substr(30) : "");
        }
        ASSERT_GE(after.size(), 3u);
        // Both rows end in a deactivation, the one whose activation was cut short included, and it
        // is the very next thing logged.
        EXPECT_EQ(after.front(), "Deactivating Prepar3D v5");
        EXPECT_NE(std::find(after.begin(), after.end(), "Finished deactivating Prepar3D v5"), after.end());
    }
}

}  // namespace
}  // namespace corvane
