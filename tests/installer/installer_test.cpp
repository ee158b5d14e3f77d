// Runs the built installer and its uninstaller silently in the test prefix, as an administrator would.
#include <gtest/gtest.h>

#include <shobjidl.h>
#include <shlguid.h>

#include "base/product.h"
#include "base/known_folder.h"
#include "base/text.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

// Applies to each wait on its own, not to a whole test, so a test with several waits can run for
// some minutes before it fails.
constexpr DWORD kTimeoutMs = 60000;
constexpr int kViewManualCommand = 500;
// Uninstall() takes the absence of this key as the sign that the uninstaller is done, so it has to
// be the very key the installer writes; ExpectInstalled() asserts that it exists.
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3F6B2D8E-91C4-4A7B-B5E2-7C0D19A4F6E3}";
// Both the check after installing and the check after uninstalling walk this list. Except for
// Uninstall.exe, each name must also exist among the built programs, since its bytes are compared
// with them.
const wchar_t* const kInstalledFiles[] = {L"Corvane.exe", L"WinSparkle.dll", L"Manual.pdf", L"Uninstall.exe"};

std::wstring MakerFolder() { return JoinPath(KnownFolderPath(FOLDERID_ProgramFiles), L"Tarnwick"); }
std::wstring InstallFolder() { return JoinPath(MakerFolder(), L"Corvane"); }
std::wstring Shortcut() { return JoinPath(KnownFolderPath(FOLDERID_CommonPrograms), L"Corvane.lnk"); }
// This lies under ProgramData, outside MakerFolder(), so SetUp() has to remove the two trees
// separately.
std::wstring DataFolder() { return JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick\\Corvane"); }

// Polls every 100 ms and asks before looking at the clock, so a condition that already holds
// succeeds even with a timeout of 0. The return can come later than the timeout by one sleep and
// the time done() takes.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(100);
    }
    return true;
}

// Lets UniqueResource own one COM reference. Any interface pointer fits, as all derive from
// IUnknown, and closing gives back that single reference.
struct ComTraits {
    using Handle = IUnknown*;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { h->Release(); }
};

struct ShortcutFacts {
    std::wstring target;
    std::wstring workingFolder;
};

// Gives empty fields for whatever could not be read, instead of reporting an error; callers
// compare with real paths, so a missing or broken shortcut fails there. COM must be initialised on
// the calling thread, which SetUpTestSuite() does.
ShortcutFacts ReadShortcut(const std::wstring& path) {
    ShortcutFacts facts;
    IShellLinkW* rawLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink)))) {
        return facts;
    }
    // The guard holds the reference while rawLink stays in use for the typed calls below; each
    // early return then releases it.
    UniqueResource<ComTraits> link(rawLink);
    IPersistFile* rawFile = nullptr;
    if (FAILED(rawLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return facts;
    UniqueResource<ComTraits> file(rawFile);
    if (FAILED(rawFile->Load(path.c_str(), STGM_READ))) return facts;
    wchar_t buffer[MAX_PATH] = {};
    // GetPath can succeed with S_FALSE when the link has no path; the zeroed buffer then leaves
    // the target empty.
    if (SUCCEEDED(rawLink->GetPath(buffer, MAX_PATH, nullptr, 0))) facts.target = buffer;
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(rawLink->GetWorkingDirectory(folder, MAX_PATH))) facts.workingFolder = folder;
    return facts;
}

// Each test starts and ends on a machine without the program installed, its settings or its data.
class InstallerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }

    // Results are ignored because finding nothing to remove is the usual case. The whole maker
    // folder and the maker's whole registry key go, not just this program's part, so these tests
    // belong on a machine where nothing there is needed.
    void SetUp() override {
        Win32FileSystem().RemoveTree(MakerFolder());
        Win32FileSystem().RemoveTree(DataFolder());
        DeleteFileW(Shortcut().c_str());
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstallKey, false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kEarlierGenerationUninstallKey, true);
    }
    // Runs after a failed assertion too, so a test that stops half-way still leaves the machine
    // clear for the next.
    void TearDown() override { SetUp(); }

    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on with its next line.
    static void Install() {
        test::ChildProcess setup(test::BuiltProgram(L"CorvaneSetup.exe"), L"/S");
        ASSERT_TRUE(setup.Started());
        ASSERT_EQ(setup.Wait(kTimeoutMs), 0u);
    }

    // The uninstaller hands itself over to a copy in the temporary folder and returns; the entry goes last.
    static void Uninstall() {
        test::ChildProcess uninstall(JoinPath(InstallFolder(), L"Uninstall.exe"), L"/S");
        ASSERT_TRUE(uninstall.Started());
        // Waiting for the started process would prove nothing, since it ends before the removal
        // does; the registry entry is watched instead.
        ASSERT_TRUE(WaitUntil([] { return !RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, false); }, kTimeoutMs))
            << "the uninstall entry is still there";
        Sleep(200);
    }

    static void ExpectInstalled() {
        for (const wchar_t* name : kInstalledFiles) {
            SCOPED_TRACE(test::Utf8(name));
            const std::wstring installed = JoinPath(InstallFolder(), name);
            ASSERT_TRUE(test::FileExists(installed));
            // Uninstall.exe is checked for presence only; the others must match the build byte for
            // byte.
            if (std::wstring(name) != L"Uninstall.exe") {
                EXPECT_EQ(test::ReadBytes(installed), test::ReadBytes(test::BuiltProgram(name)));
            }
        }
        // Equality with the build would also hold if the build had produced an empty or wrong
        // file, so the PDF signature is checked as well.
        EXPECT_EQ(test::ReadBytes(JoinPath(InstallFolder(), L"Manual.pdf")).substr(0, 5), "%PDF-");

        ASSERT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, false));
        RegistryKey entry(HKEY_LOCAL_MACHINE, kUninstallKey);
        EXPECT_EQ(entry.ReadString(L"DisplayName", L""), L"Corvane");
        EXPECT_EQ(entry.ReadString(L"Publisher", L""), L"Tarnwick");
        // The version is written out here and has to change together with the product's.
        EXPECT_EQ(entry.ReadString(L"DisplayVersion", L""), L"5.0.7.0");
        EXPECT_EQ(entry.ReadString(L"InstallLocation", L""), InstallFolder());
        // The path contains a space (Program Files), so the quotes keep it one argument; the quiet
        // form puts its switch after the closing quote.
        EXPECT_EQ(entry.ReadString(L"UninstallString", L""), L"\"" + InstallFolder() + L"\\Uninstall.exe\"");
        EXPECT_EQ(entry.ReadString(L"QuietUninstallString", L""), L"\"" + InstallFolder() + L"\\Uninstall.exe\" /S");
        // The earlier generation's entry is what the program refuses to run beside.
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kEarlierGenerationUninstallKey, true));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kEarlierGenerationUninstallKey, false));

        const ShortcutFacts shortcut = ReadShortcut(Shortcut());
        // Case is ignored because Windows treats paths differing only in case as the same. An
        // unreadable shortcut gives an empty target and fails here.
        EXPECT_TRUE(EqualsIgnoringAsciiCase(shortcut.target, JoinPath(InstallFolder(), L"Corvane.exe")))
            << test::Utf8(shortcut.target);
        EXPECT_TRUE(EqualsIgnoringAsciiCase(shortcut.workingFolder, InstallFolder()))
            << test::Utf8(shortcut.workingFolder);
    }
};

TEST_F(InstallerTest, UninstallRemovesExactlyWhatTheInstallerPutThere) {
    struct Row {
        const char* what;
        std::wstring foreignFile;  // a file the installer did not put there, made after installing; none if empty
        // True only where the foreign file lies inside the install folder; the maker folder above
        // it must then stay too. Foreign paths are relative to the maker folder.
        bool installFolderStays;
        bool makerFolderStays;
    };
    const Row rows[] = {
        {"nothing else there", L"", false, false},
        {"a file of the user's in the install folder", L"Corvane\\notes.txt", true, true},
        {"another program of the maker", L"Other\\other.exe", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The fixture calls SetUp() once per test, not per row. Without this call, notes.txt from
        // the second row would keep the install folder in the third, where it is expected to go.
        SetUp();
        Install();
        ExpectInstalled();

        // What the program itself keeps: the uninstaller must leave it, it holds what an activation moved aside.
        RegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        // A value of 1 here makes the uninstaller refuse, as the next test shows, so 0 is what
        // lets this uninstall proceed.
        settings.WriteDword(L"TargetActive", 0);
        RegistryKey(HKEY_LOCAL_MACHINE, std::wstring(kSettingsKeyPath) + L"\\Simulators\\Prepar3D v4")
            .WriteString(L"InstallLocation", L"C:\\P3Dv4");
        test::WriteBytes(JoinPath(DataFolder(), L"log.txt"), "log\r\n");
        test::WriteBytes(JoinPath(DataFolder(), L"backup\\Prepar3D v4\\Root\\scenery.cfg"), "[Area.001]\r\n");
        if (!row.foreignFile.empty()) test::WriteBytes(JoinPath(MakerFolder(), row.foreignFile), "mine");

        Uninstall();

        for (const wchar_t* name : kInstalledFiles) {
            // Holds for every row: even when the user's notes.txt keeps the folder, the
            // installer's own files must be gone from it.
            EXPECT_FALSE(test::FileExists(JoinPath(InstallFolder(), name))) << test::Utf8(name);
        }
        EXPECT_FALSE(test::FileExists(Shortcut()));
        EXPECT_EQ(PathExists(InstallFolder()), row.installFolderStays);
        EXPECT_EQ(PathExists(MakerFolder()), row.makerFolderStays);
        if (!row.foreignFile.empty()) {
            EXPECT_EQ(test::ReadBytes(JoinPath(MakerFolder(), row.foreignFile)), "mine");
        }

        EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, std::wstring(kSettingsKeyPath) + L"\\Simulators\\Prepar3D v4")
                      .ReadString(L"InstallLocation", L""),
                  L"C:\\P3Dv4");
        EXPECT_EQ(test::ReadBytes(JoinPath(DataFolder(), L"log.txt")), "log\r\n");
        EXPECT_EQ(test::ReadBytes(JoinPath(DataFolder(), L"backup\\Prepar3D v4\\Root\\scenery.cfg")), "[Area.001]\r\n");
    }
}

// Regression: after a run that was cut off (the target not yet recorded active) the uninstaller removed the program
// that would have put the machine back.
TEST_F(InstallerTest, UninstallIsRefusedWhileATargetIsActiveOrARunIsUnfinished) {
    struct Row {
        const char* what;
        const wchar_t* name;
        // Chooses how the marker is written: a DWORD of 1 if true, otherwise the string
        // "activation".
        bool dword;
    };
    const Row rows[] = {
        {"target active", L"TargetActive", true},
        {"activation cut off", L"RunUnderway", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Install();
        RegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        if (row.dword) {
            settings.WriteDword(row.name, 1);
        } else {
            settings.WriteString(row.name, L"activation");
        }

        // Run in place (_?=) so that its end and exit code can be awaited; 2 is an uninstall stopped by the script.
        test::ChildProcess uninstall(JoinPath(InstallFolder(), L"Uninstall.exe"), L"/S _?=" + InstallFolder());
        // The folder comes last and without quotes in the command line above, despite its space,
        // because NSIS takes everything after _?= as the path.
        ASSERT_TRUE(uninstall.Started());
        EXPECT_EQ(uninstall.Wait(kTimeoutMs), 2u);
        // A refusal must come before any removal: files, uninstall entry and shortcut are all
        // still as installed.
        ExpectInstalled();

        // With only the marker gone, the same installation now uninstalls, which shows that the
        // marker caused the refusal. It also clears the machine for the next row, which installs
        // without calling SetUp().
        settings.DeleteValue(row.name);
        Uninstall();
        EXPECT_FALSE(PathExists(InstallFolder()));
    }
}

// Regression: the manual was looked for in the working folder, so a start from anywhere but the shortcut's said it
// was missing.
TEST_F(InstallerTest, TheProgramFindsItsManualBesideItselfWhateverTheWorkingFolder) {
    Install();
    RegistryKey(HKEY_LOCAL_MACHINE, kSettingsKeyPath).WriteDword(L"FirstRun", 1);
    const ShortcutFacts shortcut = ReadShortcut(Shortcut());
    // The first row starts the program in this folder, so an unread shortcut must stop the test
    // here.
    ASSERT_FALSE(shortcut.workingFolder.empty());
    test::ScratchFolder elsewhere;

    struct Row {
        const char* what;
        std::wstring folder;
    };
    const Row rows[] = {
        {"the shortcut's working folder", shortcut.workingFolder},
        {"a folder without the manual", elsewhere.Path()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The log outlives a run, so it is removed before each start; a warning found below then
        // belongs to this row.
        DeleteFileW(JoinPath(DataFolder(), L"log.txt").c_str());
        // CreateProcessW may write into the command line, so it needs a modifiable string of its
        // own.
        std::wstring commandLine = L"\"" + shortcut.target + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(shortcut.target.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   row.folder.c_str(), &startup, &info));
        UniqueHandle process(info.hProcess);
        UniqueHandle thread(info.hThread);
        // A refusal (the earlier generation's entry found, exit code 1) would show no main window.
        HWND window = test::WaitForWindow(info.dwProcessId, test::IsMainDialog, kTimeoutMs);
        ASSERT_NE(window, nullptr);

        // Help, View manual, handled to its end: the shell was handed the manual, no message came up.
        DWORD_PTR result = 0;
        // The call returns once the window has handled the command. A modal message would hold it
        // up until the timeout, which gives 0 and fails.
        EXPECT_NE(SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(kViewManualCommand, 0), 0, SMTO_NORMAL, kTimeoutMs,
                                      &result),
                  0);
        // Leaves time for a message box that comes up only after the command has returned.
        Sleep(300);
        for (HWND other : test::WindowsOf(info.dwProcessId)) {
            EXPECT_FALSE(test::IsMessageBox(other)) << test::Utf8(test::MessageBoxText(other));
        }
        test::PressButton(window, IDCANCEL);
        ASSERT_EQ(WaitForSingleObject(process.Get(), kTimeoutMs), WAIT_OBJECT_0);
        // Starting from STILL_ACTIVE keeps a failed query from passing as exit code 0.
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.Get(), &code);
        EXPECT_EQ(code, 0u);
        // Read only after the process has ended, when it can add nothing more to the log.
        const bool warned =
            test::ReadBytes(JoinPath(DataFolder(), L"log.txt")).find("User manual is missing.") != std::string::npos;
        EXPECT_FALSE(warned);
    }
    // Both runs have been waited for by now; Windows would not let a running Corvane.exe be
    // deleted.
    Uninstall();
}

}  // namespace
}  // namespace corvane
