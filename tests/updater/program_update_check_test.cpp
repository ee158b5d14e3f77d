// The update check as the user meets it: Corvane.exe with its update library, asked from the Help menu.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "base/product.h"
#include "base/known_folder.h"
#include "base/text.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/updater/feed_server.h"
#include "updater/update_service.h"

namespace corvane {
namespace {

// An upper limit for each wait on the program, not a delay: the waits end as soon as the awaited
// state is reached.
constexpr DWORD kTimeoutMs = 30000;
// Posted as the low word of WM_COMMAND, the way a menu choice arrives, so it must equal the id in
// the program's menu.
constexpr int kCheckForUpdatesCommand = 501;

// The program is a separate process that reads its settings from the machine-wide registry, so the
// fixture clears the real keys and the data folder before and after each test. The tests therefore
// need the right to write there, must not run side by side, and wipe the settings of a copy
// installed on the same machine.
class ProgramUpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
        RegistryKey(HKEY_LOCAL_MACHINE, kSettingsKeyPath).WriteDword(L"FirstRun", 1);
    }
    void TearDown() override {
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        Win32FileSystem().RemoveTree(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"));
    }

    // The tests write the feed address and the time limit here before they start the program, and
    // read the recorded result from here afterwards.
    static RegistryKey UpdateKey() {
        return RegistryKey(HKEY_LOCAL_MACHINE, std::wstring(kSettingsKeyPath) + L"\\Update");
    }
};

// The names of the modules loaded in a process, in lower case.
std::vector<std::wstring> LoadedModules(DWORD process) {
    std::vector<std::wstring> names;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
    // A failed snapshot gives an empty list, which a caller cannot tell from a process without
    // modules.
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    MODULEENTRY32W entry{};
    // Module32FirstW fails unless dwSize holds the size of the structure.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        std::wstring name = entry.szModule;
        for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
        names.push_back(name);
    }
    CloseHandle(snapshot);
    return names;
}

bool HasModule(const std::vector<std::wstring>& modules, const wchar_t* name) {
    // The comparison is exact, so name must be given in lower case like the list.
    return std::find(modules.begin(), modules.end(), name) != modules.end();
}

// The program imports the update library at its start; the library's network stack waits for the first check.
TEST_F(ProgramUpdateCheckTest, TheNetworkLibraryIsLoadedOnlyWhenTheFirstCheckRuns) {
    // The feed offers the version that is already running, so the box asks nothing and no browser
    // can open.
    test::FeedServer server(test::HttpAnswer("200 OK", test::RssFeed({{"5.0.7.0", "https://tarnwick.example/5.0.7"}})));
    UpdateKey().WriteString(L"AppcastURL", server.Address());
    test::ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
    ASSERT_TRUE(program.Started());
    HWND window = test::WaitForWindow(program.Id(), test::IsMainDialog, kTimeoutMs);
    ASSERT_NE(window, nullptr);

    const std::vector<std::wstring> atStart = LoadedModules(program.Id());
    // This also proves that the list was filled; with an empty list the check for winhttp.dll
    // below would pass without meaning.
    EXPECT_TRUE(HasModule(atStart, L"winsparkle.dll"));
    EXPECT_FALSE(HasModule(atStart, L"winhttp.dll"));

    // Posting returns at once, whereas sending would hold the test until the program had handled
    // the command.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(kCheckForUpdatesCommand, 0), 0);
    HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(test::MessageBoxText(box), L"Corvane 5.0.7.0 is the newest version.");
    // The modules are listed anew once the box is up, because by then the check has run and must
    // have loaded the library.
    EXPECT_TRUE(HasModule(LoadedModules(program.Id()), L"winhttp.dll"));
    test::PressButton(box, IDOK);
    // The main window is closed only after the box is gone, since a modal box keeps its owner
    // disabled.
    for (ULONGLONG end = GetTickCount64() + kTimeoutMs; IsWindow(box) && GetTickCount64() < end;) Sleep(20);
    test::PressButton(window, IDCANCEL);
    EXPECT_EQ(program.Wait(kTimeoutMs), 0u);
}

TEST_F(ProgramUpdateCheckTest, TheHelpMenuCheckTellsTheOutcomeOverTheMainWindowWhichStaysResponsive) {
    struct Row {
        const char* what;
        std::string answer;  // none: the server never answers
        DWORD timeoutSeconds;
        int button;
        std::wstring text;
    };
    // The newer version is answered with No, so that no browser opens on the test machine. The
    // rows share one fixture, and a time limit once written stays in the registry, so the row that
    // sets one stands last.
    const Row rows[] = {
        {"same version", test::HttpAnswer("200 OK", test::RssFeed({{"5.0.7.0", "https://tarnwick.example/5.0.7"}})), 0,
         IDOK, L"Corvane 5.0.7.0 is the newest version."},
        {"newer version", test::HttpAnswer("200 OK", test::RssFeed({{"5.1", "https://tarnwick.example/5.1"}})), 0, IDNO,
         L"Corvane 5.1.0.0 is available. You have version 5.0.7.0.\n\nOpen its download page in your browser?"},
        {"never answers", "", 3, IDOK,
         L"Checking for updates failed.\n\nThe update server did not answer within 3 seconds."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::FeedServer server(row.answer);
        UpdateKey().WriteString(L"AppcastURL", server.Address());
        if (row.timeoutSeconds != 0) UpdateKey().WriteDword(kTimeoutSecondsValue, static_cast<int>(row.timeoutSeconds));

        test::ChildProcess program(test::BuiltProgram(L"Corvane.exe"));
        ASSERT_TRUE(program.Started());
        HWND window = test::WaitForWindow(program.Id(), test::IsMainDialog, kTimeoutMs);
        ASSERT_NE(window, nullptr);

        PostMessageW(window, WM_COMMAND, MAKEWPARAM(kCheckForUpdatesCommand, 0), 0);
        // The request arriving proves that the check is under way, which the test of the waiting
        // window below depends on.
        ASSERT_TRUE(server.WaitForRequest(kTimeoutMs));
        if (row.answer.empty()) {
            // The request is out and unanswered: the main window still handles its messages.
            DWORD_PTR result = 0;
            // WM_NULL does nothing, but the call returns non-zero only if the window's thread
            // handled it within 1000 ms. That fits inside this row's limit of 3 seconds, so the
            // check is still waiting meanwhile.
            EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result), 0);
        }

        HWND box = test::WaitForWindow(program.Id(), test::IsMessageBox, kTimeoutMs);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(test::WindowText(box), L"Corvane");
        EXPECT_EQ(test::MessageBoxText(box), row.text);
        // Being owned by the main window is what keeps the box in front of it.
        EXPECT_EQ(GetWindow(box, GW_OWNER), window);
        test::PressButton(box, row.button);

        for (ULONGLONG end = GetTickCount64() + kTimeoutMs; IsWindow(box) && GetTickCount64() < end;) Sleep(20);
        EXPECT_FALSE(IsWindow(box));
        // The three texts differ, so a result left over from the row before cannot satisfy this.
        EXPECT_EQ(UpdateKey().ReadString(kLastCheckResultValue, L""), row.text);
        test::PressButton(window, IDCANCEL);
        EXPECT_EQ(program.Wait(kTimeoutMs), 0u);
    }
}

}  // namespace
}  // namespace corvane
