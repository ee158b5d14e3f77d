// Activation and deactivation end to end on a small machine built by the test: what activation puts where, and
// that a round trip gives back every file's bytes and every registry value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "activation/activation_controller.h"
#include "activation/activation_preview.h"
#include "base/known_folder.h"
#include "base/text.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "simulators/location.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::ScratchFolder;

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The store lies below Software\Tarnwick, next to the settings values that SetUp opens one level
// up. Clean therefore removes both with a single tree delete.
constexpr wchar_t kStore[] = L"Software\\Tarnwick\\Corvane\\Simulators";

// Records every message and question, and answers each question the same.
class RecordingReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override { messages.push_back(text); }
    bool AskYesNo(const std::wstring& text, const std::wstring&) override {
        messages.push_back(text);
        return answer;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
    std::vector<std::wstring> messages;
    bool answer = false;  // to every question
};

// The road runs with all the known folders its folder kinds rest on.
const auto* const kKnownFolders = ::testing::AddGlobalTestEnvironment(new test::KnownFoldersEnvironment);

// The second argument is a path relative to the known folder and may hold several levels, such as
// L"Tarnwick\\Corvane\\backup".
std::wstring Known(REFKNOWNFOLDERID id, const std::wstring& below) { return JoinPath(KnownFolderPath(id), below); }

// Every file below the roots with its bytes; folders as "<dir>" so empty ones count too.
using FileSnapshot = std::map<std::wstring, std::string>;

// Every value below the keys, with its type and data; empty keys do not count.
using RegistrySnapshot = std::map<std::wstring, std::string>;

// Adds the values of one key and then calls itself for each subkey. The label, such as HKLM32,
// becomes part of the map key, so the same path read in the other view or under the other root
// stays a separate item. An item reads HKLM32\path|name, and its text is the type number, a colon
// and the raw data.
void SnapshotKey(HKEY root, const std::wstring& path, bool view32, const std::wstring& label,
                 RegistrySnapshot* snapshot) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, view32, false);
    // A key that does not exist adds nothing and is no failure. Most of the simulators' keys are
    // absent on the test machine, so callers can ask for them all.
    if (!key) return;
    for (DWORD index = 0;; ++index) {
        // A registry value name has at most 16383 characters, so this holds the longest one with
        // its terminating null.
        wchar_t name[16384];
        // RegEnumValueW takes the buffer size in this variable and gives back the length it used.
        // It must be set again for each value, or a short name would leave too little room for the
        // next. The same holds for dataSize.
        DWORD nameLength = 16384;
        BYTE data[65536];
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        // Counting up from 0 works because nothing changes the key during the enumeration. The
        // call that runs past the last value fails and ends the loop.
        if (RegEnumValueW(key.Get(), index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        (*snapshot)[label + L"\\" + path + L"|" + name] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), dataSize);
    }
    // Subkeys are listed and visited in the same view as their parent, so a 32-bit snapshot never
    // mixes in 64-bit keys.
    RegistryKey wrapper(root, path, view32);
    for (const std::wstring& child : wrapper.SubKeyNames())
        SnapshotKey(root, path + L"\\" + child, view32, label, snapshot);
}

// The road runs on the test file system's links and, where the platform has them, on real links.
enum class Links { TestFileSystem, Real };

class ActivationRoadTest : public ::testing::TestWithParam<Links> {
  protected:
    // The test file system is installed for its own parameter only; with real links installed_
    // stays empty and the code under test works on the platform. The body runs after all members
    // are built, so fs_ is complete when it is installed.
    ActivationRoadTest() : catalogue_(BuildCatalogue()) {
        if (GetParam() == Links::TestFileSystem) installed_.emplace(fs_);
    }

    // Order matters here. Clean comes first because a run that was stopped can leave folders and
    // keys in the real known folders and registry, and the settings key is opened after it because
    // Clean deletes the tree that holds it. A skipped test still reaches TearDown, which needs
    // only the catalogue.
    void SetUp() override {
        if (GetParam() == Links::Real && !test::ProbePlatform().symbolicLinks) {
            GTEST_SKIP() << "the platform makes no symbolic links";
        }
        Clean();
        settingsKey_ = std::make_unique<RegistryKey>(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane");
        BuildMachine();
    }
    void TearDown() override { Clean(); }

    // The title must match the catalogue exactly. An unknown title gives null, and most callers
    // use the result at once, so a misspelt title in a test crashes rather than fails.
    std::shared_ptr<GenericSimulator> Sim(const std::wstring& title) const {
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == title) return simulator;
        }
        return nullptr;
    }

    // The folders the machine occupies outside the scratch folder.
    std::vector<std::wstring> DataRoots() const {
        std::vector<std::wstring> roots;
        for (const auto& simulator : catalogue_) {
            for (FolderKind kind : simulator->FolderKinds) {
                const std::wstring folder = simulator->GetFolder(kind);
                // The parent is taken, not the folder itself, because backups and links appear
                // beside or in place of the folder. A snapshot of the parent sees a leftover of
                // either kind. Simulators can share a parent, so the list may hold duplicates.
                if (!folder.empty()) roots.push_back(ParentPath(folder));
            }
        }
        // Activation also moves add-on folders aside in here, and no simulator's folder kinds lead
        // to it.
        roots.push_back(Known(FOLDERID_ProgramFilesX86, L"InstallShield Installation Information"));
        return roots;
    }

    void Clean() {
        test::RemoveSimulatorPlaces(catalogue_);
        for (const wchar_t* entry : {L"{ADDON-FSX}", L"{ADDON-V3-64}", L"{P3D-OWN}", L"{ELSEWHERE}"}) {
            for (bool view32 : {true, false}) {
                test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + entry, view32);
            }
        }
        const std::wstring installShield = Known(FOLDERID_ProgramFilesX86, L"InstallShield Installation Information");
        Win32FileSystem().RemoveTree(JoinPath(installShield, L"{ADDON-FSX}"));
        Win32FileSystem().RemoveTree(BackupPathFor(JoinPath(installShield, L"{ADDON-FSX}")));
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        Win32FileSystem().RemoveTree(Known(FOLDERID_ProgramData, L"Tarnwick"));
    }

    static void File(const std::wstring& path, const std::string& bytes) { test::WriteBytes(path, bytes); }

    // Copies a real executable instead of writing a few bytes, because activation makes an fsx.exe
    // from the target's program and a test reads the version resource of the result. CopyFileW
    // makes no folders, so BuildMachine first writes a file into the same folder.
    static void Program(const std::wstring& path) {
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), path.c_str(), FALSE));
    }

    // Writes an entry as an installer would. The view decides between Uninstall32 and Uninstall64
    // in the store, and the location decides which simulator, if any, the entry belongs to.
    static void Uninstall(const std::wstring& entry, bool view32, const std::wstring& location,
                          const std::wstring& publisher) {
        RegistryKey key(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + entry, view32);
        key.WriteString(L"DisplayName", L"Add-on " + entry);
        key.WriteString(L"InstallLocation", location);
        key.WriteString(L"UninstallString", JoinPath(location, L"uninstall.exe"));
        key.WriteString(L"Publisher", publisher);
        // A number among the strings, so that the round trip also proves that a value's type
        // survives the move to the store and back.
        key.WriteDword(L"EstimatedSize", 1234);
    }

    void Install(const std::wstring& title, const std::wstring& folder, const std::wstring& version) {
        Sim(title)->StoreInstallation(folder, version);
    }

    // Builds three installed simulators, FSX, v3 and v4, with v4 meant as the target in most
    // tests. The rest of the catalogue stays uninstalled on purpose, because activation has to
    // redirect those simulators too. Gaps in the data are deliberate as well: v4 gets no
    // UserAddons and no LocalAppData folder, so activation must make them.
    void BuildMachine() {
        const std::wstring fsx = sims_ / L"FSX";
        const std::wstring v3 = sims_ / L"Prepar3D v3";
        v4_ = sims_ / L"Prepar3D v4";
        File(JoinPath(fsx, L"ablscpt.dll"), "fsx id");
        Program(JoinPath(fsx, L"fsx.exe"));
        File(JoinPath(fsx, L"fsx.cfg"), "[root]\r\n");
        File(JoinPath(v3, L"BGLCompLib.dll"), "v3 id");
        Program(JoinPath(v3, L"Prepar3D.exe"));
        File(JoinPath(v3, L"scenery.cfg"), "a real file of v3's own");
        File(JoinPath(v4_, L"eula_prepar3d_v4_academic.rtf"), "v4 id");
        Program(JoinPath(v4_, L"Prepar3D.exe"));
        Install(L"Flight Simulator X", fsx, L"10.0.61637.0");
        Install(L"Prepar3D v3", v3, L"3.4.22.19868");
        // This folder is stored with a trailing backslash and the other two without, so both
        // spellings are covered. v4_ itself has none, which is why the tests add one where they
        // compare registry values.
        Install(L"Prepar3D v4", v4_ + L"\\", L"4.5.14.34698");

        const auto folder = [&](const wchar_t* title, FolderKind kind) { return Sim(title)->GetFolder(kind); };
        File(JoinPath(folder(L"Flight Simulator X", FolderKind::ProgramData), L"scenery.cfg"), "[Area.001]\r\n");
        File(JoinPath(folder(L"Flight Simulator X", FolderKind::RoamingAppData), L"fsx.cfg"), "[DISPLAY]\r\n");
        File(JoinPath(folder(L"Flight Simulator X", FolderKind::UserFiles), L"Flight.FLT"), "flight");
        // The length is given because the bytes start with a zero. Built from the literal alone,
        // the string would be empty and the test would not notice a copy that stops at the first
        // null.
        File(JoinPath(folder(L"Flight Simulator X", FolderKind::UserFiles), L"logbook.bin"), std::string("\0\1\2", 3));
        File(JoinPath(folder(L"Prepar3D v3", FolderKind::UserAddons), L"Scenery\\airport.bgl"), "bgl");
        File(JoinPath(folder(L"Prepar3D v3", FolderKind::LocalAppData), L"shaders\\cache.bin"), "cache");
        const std::wstring v4Data = folder(L"Prepar3D v4", FolderKind::ProgramData);
        const std::wstring v4Roaming = folder(L"Prepar3D v4", FolderKind::RoamingAppData);
        File(JoinPath(v4Data, L"scenery.cfg"), "[General]\r\n");
        File(JoinPath(v4Data, L"terrain.cfg"), "[Texture]\r\n");
        // This document already has a Launch.Addon entry, so activation must leave it byte for
        // byte. It is kept in a member for that comparison.
        dllWithEntry_ =
            "<?xml version=\"1.0\"?>\r\n<SimBase.Document><Launch.Addon><Name>Traffic</Name>"
            "</Launch.Addon></SimBase.Document>\r\n";
        File(JoinPath(v4Data, L"dll.xml"), dllWithEntry_);
        File(JoinPath(v4Data, L"exe.xml"), "<SimBase.Document><Launch.Addon/></SimBase.Document>");
        File(JoinPath(v4Roaming, L"Prepar3D.cfg"), "[SCENERY]\r\n");
        File(JoinPath(v4Roaming, L"Cameras.cfg"), "[CameraDefinition.001]\r\n");
        // This one has no Launch.Addon entry and is the document that activation repairs. The
        // dll.xml beside it is left out on purpose, so that activation has one to create.
        File(JoinPath(v4Roaming, L"exe.xml"),
             "<SimBase.Document><Launch.ManualLoad>False</Launch.ManualLoad>"
             "</SimBase.Document>");
        File(JoinPath(folder(L"Prepar3D v4", FolderKind::UserFiles), L"route.pln"), "plan");

        // Four entries for four cases: a 32-bit add-on below FSX, an entry that names v3's own
        // folder, a program outside every simulator, and a 64-bit add-on below v3. The first and
        // last are expected to move, the middle two to stay.
        Uninstall(L"{ADDON-FSX}", true, JoinPath(fsx, L"Addons\\Carrier"), L"Add-on Maker");
        Uninstall(L"{P3D-OWN}", true, v3, L"Lockheed Martin");
        Uninstall(L"{ELSEWHERE}", true, L"C:\\Other Programs\\Tool", L"Tool Maker");
        Uninstall(L"{ADDON-V3-64}", false, JoinPath(v3, L"Addons\\Weather"), L"Weather Maker");
        File(Known(FOLDERID_ProgramFilesX86, L"InstallShield Installation Information\\{ADDON-FSX}\\setup.ini"),
             "[Startup]\r\n");
    }

    // Roots that occur twice do no harm, since a second walk writes the same paths and bytes into
    // the map again.
    FileSnapshot Files() const {
        FileSnapshot snapshot;
        test::SnapshotFiles(sims_.Path(), &snapshot);
        for (const std::wstring& root : DataRoots()) test::SnapshotFiles(root, &snapshot);
        return snapshot;
    }

    // Covers the complete Uninstall key, including entries the test did not write, so a change to
    // an unrelated program's entry shows too. The settings value TargetActive lies one level above
    // kStore and is left out; a round trip changes it, and the tests check it separately.
    RegistrySnapshot Registry() const {
        RegistrySnapshot snapshot;
        for (bool view32 : {true, false}) {
            const std::wstring view = view32 ? L"32" : L"64";
            SnapshotKey(HKEY_LOCAL_MACHINE, kUninstall, view32, L"HKLM" + view, &snapshot);
            for (const auto& simulator : catalogue_) {
                for (const std::wstring& suffix :
                     {std::wstring(), std::wstring(L" Content"), std::wstring(L" Scenery")}) {
                    SnapshotKey(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath + suffix, view32, L"HKLM" + view,
                                &snapshot);
                }
                SnapshotKey(HKEY_CURRENT_USER, simulator->RegistryKeyPath, view32, L"HKCU" + view, &snapshot);
            }
        }
        // One view is enough for the store. An entry taken from the 32-bit Uninstall key also
        // lands here, under a key named Uninstall32.
        SnapshotKey(HKEY_LOCAL_MACHINE, kStore, false, L"HKLM64", &snapshot);
        return snapshot;
    }

    // Each call makes a new controller, as if the program had been restarted in between.
    // Deactivation therefore has to find what it needs in the registry and on the disk, not in an
    // object left over from activation. The title names the target in both directions.
    bool Run(const std::wstring& title, bool activate) {
        ActivationController controller(catalogue_, *settingsKey_, active_, reporter_);
        return controller.ChangeTargetState(title, activate);
    }

    // The link at a path, as the platform or the test file system holds it.
    std::wstring LinkTargetOrEmpty(const std::wstring& path) const {
        return GetParam() == Links::Real ? test::LinkTargetOf(path) : fs_.LinkTarget(path);
    }
    bool IsDirectoryLink(const std::wstring& path) const {
        if (GetParam() == Links::TestFileSystem) return fs_.IsDirectoryLink(path);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    // Links anywhere the machine lives.
    size_t LinkCount() const {
        if (GetParam() == Links::TestFileSystem) return fs_.LinkCount();
        std::set<std::wstring> roots;
        for (const std::wstring& root : DataRoots()) roots.insert(root);
        roots.insert(sims_.Path());
        size_t links = 0;
        for (const std::wstring& root : roots) {
            test::WalkTree(root, [&links](const std::wstring& path) {
                const DWORD attributes = GetFileAttributesW(path.c_str());
                if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    ++links;
                    return false;
                }
                return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            });
        }
        return links;
    }

    // A folder link of the user's own: a junction on the platform (the usual way to keep a folder on another
    // drive), a directory link in the test file system.
    void UsersFolderLink(const std::wstring& link, const std::wstring& target) {
        // For a simulator that was never installed even the parent folder can be missing, and
        // neither kind of link can be made without it.
        Win32FileSystem().CreateFolders(ParentPath(link));
        if (GetParam() == Links::Real) {
            ASSERT_EQ(test::CreateJunction(link, target), static_cast<DWORD>(ERROR_SUCCESS)) << test::Utf8(link);
        } else {
            ASSERT_EQ(fs_.CreateDirectoryLink(link, target), static_cast<DWORD>(ERROR_SUCCESS)) << test::Utf8(link);
        }
    }
    void UsersFileLink(const std::wstring& link, const std::wstring& target) {
        FileSystem& files = GetParam() == Links::Real ? Win32FileSystem() : static_cast<FileSystem&>(fs_);
        ASSERT_EQ(files.CreateFileLink(link, target), static_cast<DWORD>(ERROR_SUCCESS)) << test::Utf8(link);
    }

    test::TestFileSystem fs_;
    std::optional<test::ScopedFileSystem> installed_;
    Catalogue catalogue_;
    std::unique_ptr<RegistryKey> settingsKey_;
    ScratchFolder sims_;
    std::wstring v4_;
    std::string dllWithEntry_;
    bool active_ = false;
    RecordingReporter reporter_;
};

TEST_P(ActivationRoadTest, ActivationPutsEveryItemWhereItBelongs) {
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    const auto fsx = Sim(L"Flight Simulator X");
    const auto v3 = Sim(L"Prepar3D v3");
    const auto v4 = Sim(L"Prepar3D v4");

    // Every other simulator's folders, installed or not, are links to the target's folder of the same kind.
    for (const auto& simulator : catalogue_) {
        if (simulator == v4) continue;
        for (FolderKind kind : simulator->FolderKinds) {
            SCOPED_TRACE(test::Utf8(simulator->GetTitle()) + " kind " + std::to_string(static_cast<int>(kind)));
            EXPECT_EQ(LinkTargetOrEmpty(simulator->GetFolder(kind)), v4->GetFolder(kind));
            EXPECT_TRUE(IsDirectoryLink(simulator->GetFolder(kind)));
        }
    }
    // Their own folders wait beside the links.
    EXPECT_EQ(test::ReadBytes(JoinPath(BackupPathFor(fsx->GetFolder(FolderKind::ProgramData)), L"scenery.cfg")),
              "[Area.001]\r\n");
    EXPECT_EQ(test::ReadBytes(JoinPath(BackupPathFor(v3->GetFolder(FolderKind::UserAddons)), L"Scenery\\airport.bgl")),
              "bgl");

    // The placeholder stands in for the disabled executables; the real ones wait beside them.
    const std::string placeholder = test::ReadBytes(test::BuiltProgram(L"placeholder.exe"));
    const std::string program = test::ReadBytes(test::BuiltProgram(L"window_tool.exe"));
    EXPECT_EQ(test::ReadBytes(sims_ / L"FSX\\fsx.exe"), placeholder);
    EXPECT_EQ(test::ReadBytes(BackupPathFor(sims_ / L"FSX\\fsx.exe")), program);
    EXPECT_EQ(test::ReadBytes(sims_ / L"Prepar3D v3\\Prepar3D.exe"), placeholder);
    EXPECT_EQ(test::ReadBytes(v4_ + L"\\Prepar3D.exe"), program);

    // The target's fsx.exe is a copy of its executable with FSX's version.
    DWORD ignored = 0;
    const std::wstring fsxExe = v4_ + L"\\fsx.exe";
    std::string info(GetFileVersionInfoSizeW(fsxExe.c_str(), &ignored), '\0');
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(fsxExe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    EXPECT_EQ(fixed->dwFileVersionMS, (10u << 16) | 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, (61637u << 16) | 0u);

    // Launch documents: one with an entry untouched, one repaired, a missing one created.
    const std::wstring v4Data = v4->GetFolder(FolderKind::ProgramData);
    const std::wstring v4Roaming = v4->GetFolder(FolderKind::RoamingAppData);
    EXPECT_EQ(test::ReadBytes(JoinPath(v4Data, L"dll.xml")), dllWithEntry_);
    EXPECT_NE(
        test::ReadBytes(JoinPath(v4Roaming, L"exe.xml")).find("<!--Dummy Launch.Addon entry created by Corvane-->"),
        std::string::npos);
    EXPECT_NE(test::ReadBytes(JoinPath(v4Roaming, L"dll.xml")).find("id=\"dll\""), std::string::npos);

    // Configuration files of the data folders are linked from the install folder; missing ones are not.
    EXPECT_EQ(LinkTargetOrEmpty(v4_ + L"\\scenery.cfg"), JoinPath(v4Data, L"scenery.cfg"));
    EXPECT_EQ(LinkTargetOrEmpty(v4_ + L"\\Cameras.cfg"), JoinPath(v4Roaming, L"Cameras.cfg"));
    EXPECT_EQ(LinkTargetOrEmpty(v4_ + L"\\stars.dat"), L"");
    EXPECT_FALSE(test::FileExists(v4_ + L"\\stars.dat"));

    // Uninstall entries of add-ons in disabled simulators' folders move into the store; others stay.
    const std::wstring moved = std::wstring(kStore) + L"\\Flight Simulator X\\Uninstall32\\{ADDON-FSX}";
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\{ADDON-FSX}", true));
    EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, moved).ReadString(L"Publisher", L""), L"Add-on Maker");
    EXPECT_NE(RegistryKey(HKEY_LOCAL_MACHINE, moved).ReadString(L"__LastModified", L""), L"");
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE,
                                  std::wstring(kStore) + L"\\Prepar3D v3\\Uninstall64\\{ADDON-V3-64}", false));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\{P3D-OWN}", true));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\{ELSEWHERE}", true));
    const std::wstring installShield =
        Known(FOLDERID_ProgramFilesX86, L"InstallShield Installation Information\\{ADDON-FSX}");
    EXPECT_FALSE(test::FileExists(installShield));
    EXPECT_TRUE(test::FileExists(JoinPath(BackupPathFor(installShield), L"setup.ini")));

    // The other simulators' own registry locations name the target's folder.
    EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, fsx->RegistryKeyPath, true).ReadString(L"SetupPath", L""), v4_ + L"\\");

    // Settings and safety copies.
    EXPECT_EQ(settingsKey_->ReadDword(L"TargetActive", 0), 1);
    EXPECT_EQ(settingsKey_->ReadString(L"TargetTitle", L""), L"Prepar3D v4");
    const std::wstring backup = Known(FOLDERID_ProgramData, L"Tarnwick\\Corvane\\backup");
    EXPECT_EQ(test::ReadBytes(JoinPath(backup, L"Flight Simulator X\\UserFiles\\logbook.bin")),
              std::string("\0\1\2", 3));
    EXPECT_EQ(test::ReadBytes(JoinPath(backup, L"Flight Simulator X\\Root\\fsx.cfg")), "[root]\r\n");
    EXPECT_EQ(test::ReadBytes(JoinPath(backup, L"Prepar3D v4\\RoamingAppData\\Prepar3D.cfg")), "[SCENERY]\r\n");
    EXPECT_TRUE(reporter_.messages.empty());
}

// Compares complete snapshots instead of chosen items, so a new step in activation that
// deactivation does not undo fails here without a change to the test.
TEST_P(ActivationRoadTest, RoundTripGivesBackEveryFileAndRegistryValue) {
    const FileSnapshot filesBefore = Files();
    const RegistrySnapshot registryBefore = Registry();
    const std::string repairedBefore =
        filesBefore.at(JoinPath(Sim(L"Prepar3D v4")->GetFolder(FolderKind::RoamingAppData), L"exe.xml"));

    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    ASSERT_TRUE(Run(L"Prepar3D v4", false));

    EXPECT_EQ(LinkCount(), 0u);
    FileSnapshot filesAfter = Files();
    // Kept on purpose: the launch documents that activation repaired or created.
    const std::wstring roaming = Sim(L"Prepar3D v4")->GetFolder(FolderKind::RoamingAppData);
    // The created document must exist before it is taken out of the comparison. Otherwise a
    // deactivation that deleted it would pass unnoticed.
    ASSERT_EQ(filesAfter.count(JoinPath(roaming, L"dll.xml")), 1u);
    filesAfter.erase(JoinPath(roaming, L"dll.xml"));
    // The repair must still be visible after deactivation. Only then is the old text put back into
    // the snapshot, so that this one known difference does not fail the loop below.
    EXPECT_NE(filesAfter[JoinPath(roaming, L"exe.xml")], repairedBefore);
    filesAfter[JoinPath(roaming, L"exe.xml")] = repairedBefore;

    // Two loops are needed. This one finds files that are missing or changed; the next, in the
    // other direction, finds those that were added.
    for (const auto& [path, bytes] : filesBefore) {
        SCOPED_TRACE(test::Utf8(path));
        ASSERT_EQ(filesAfter.count(path), 1u) << "missing after the round trip";
        EXPECT_EQ(filesAfter.at(path), bytes);
    }
    // Folders that links needed go with them: nothing is left behind, not even empty.
    for (const auto& [path, bytes] : filesAfter) {
        EXPECT_EQ(filesBefore.count(path), 1u) << "left behind: " << test::Utf8(path);
    }

    const RegistrySnapshot registryAfter = Registry();
    for (const auto& [value, data] : registryBefore) {
        SCOPED_TRACE(test::Utf8(value));
        ASSERT_EQ(registryAfter.count(value), 1u) << "missing after the round trip";
        EXPECT_EQ(registryAfter.at(value), data);
    }
    for (const auto& [value, data] : registryAfter) {
        EXPECT_EQ(registryBefore.count(value), 1u) << "left behind: " << test::Utf8(value);
    }
    // The default of -1 tells a value that is missing from a 0 that deactivation wrote.
    EXPECT_EQ(settingsKey_->ReadDword(L"TargetActive", -1), 0);
}

// The preview names, simulator by simulator, what the activation will do, and changes nothing at all: not a file, a
// link or a registry value of the machine, nor a setting of Corvane's own.
TEST_P(ActivationRoadTest, PreviewNamesWhatActivationWillChangeAndChangesNothing) {
    const auto everything = [this] {
        RegistrySnapshot registry = Registry();
        for (bool view32 : {true, false})
            SnapshotKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", view32, L"own", &registry);
        std::string links = std::to_string(LinkCount());
        return std::make_pair(Files(), std::make_pair(registry, links));
    };
    const auto before = everything();
    const ChangeList preview = PreviewActivation(catalogue_, L"Prepar3D v4");
    EXPECT_EQ(everything(), before) << "the preview changed the machine";
    EXPECT_EQ(settingsKey_->ReadDword(L"TargetActive", -1), -1);
    EXPECT_EQ(settingsKey_->ReadString(L"RunUnderway", L"none"), L"none");

    EXPECT_EQ(preview.heading, L"What activation will change");
    EXPECT_FALSE(preview.refused);
    const auto group = [&preview](const std::wstring& title) -> const ChangeGroup* {
        for (const ChangeGroup& candidate : preview.groups) {
            if (candidate.title == title) return &candidate;
        }
        return nullptr;
    };
    const auto item = [&](const std::wstring& title, const std::wstring& start) -> const ChangeItem* {
        const ChangeGroup* found = group(title);
        if (found == nullptr) return nullptr;
        for (const ChangeItem& candidate : found->items) {
            if (candidate.text.rfind(start, 0) == 0) return &candidate;
        }
        return nullptr;
    };
    for (const auto& simulator : catalogue_) EXPECT_NE(group(simulator->GetTitle()), nullptr);
    EXPECT_EQ(group(L"Other changes"), nullptr) << "every change belongs to a simulator or the safety copies:\n"
                                                << test::Utf8(ChangeListText(preview));

    const auto fsx = Sim(L"Flight Simulator X");
    const auto v4 = Sim(L"Prepar3D v4");
    const std::wstring fsxData = fsx->GetFolder(FolderKind::ProgramData);
    struct Row {
        const wchar_t* title;
        std::wstring text;  // the whole item
    };
    const Row rows[] = {
        {L"Flight Simulator X", L"Moves " + fsxData + L" aside to " + BackupPathFor(fsxData) + L", and a link to " +
                                    v4->GetFolder(FolderKind::ProgramData) + L" takes its place"},
        {L"Flight Simulator X", L"Replaces " + (sims_ / L"FSX\\fsx.exe") + L" with Corvane's placeholder; the " +
                                    L"program is kept as " + BackupPathFor(sims_ / L"FSX\\fsx.exe")},
        {L"Flight Simulator X", L"1 add-on uninstall entry moves aside (32-bit view)"},
        {L"Flight Simulator X", L"1 InstallShield folder moves aside with them"},
        {L"Prepar3D v3", L"1 add-on uninstall entry moves aside (64-bit view)"},
        {L"Prepar3D v4", L"Makes " + v4_ + L"\\fsx.exe, a copy of " + v4_ + L"\\Prepar3D.exe with FSX's version"},
        {L"Prepar3D v4",
         L"Repairs the launch document " + JoinPath(v4->GetFolder(FolderKind::RoamingAppData), L"exe.xml")},
        {L"Prepar3D v4",
         L"Creates the launch document " + JoinPath(v4->GetFolder(FolderKind::RoamingAppData), L"dll.xml")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.text));
        const ChangeItem* found = item(row.title, row.text);
        ASSERT_NE(found, nullptr) << test::Utf8(ChangeListText(preview));
        EXPECT_EQ(found->text, row.text);
    }
    EXPECT_EQ(item(L"Flight Simulator X", L"1 add-on")->details,
              std::vector<std::wstring>{L"Add-on {ADDON-FSX} ({ADDON-FSX})"});
    // The simulator's own entry and one installed elsewhere stay where they are.
    const std::wstring text = ChangeListText(preview);
    for (const wchar_t* staying : {L"{P3D-OWN}", L"{ELSEWHERE}"}) {
        EXPECT_EQ(text.find(staying), std::wstring::npos) << test::Utf8(staying);
    }
    // The preview said it; the activation does it.
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    EXPECT_TRUE(IsDirectoryLink(fsxData));
}

// Regression: a folder that activation created for a link (the target's missing folder, the missing parent of a
// link) stayed after deactivation. It goes only while it is as it was made: what the user put into it stays.
TEST_P(ActivationRoadTest, FoldersMadeForLinksGoUnlessSomethingWasPutInThem) {
    // First works out which folders activation will have to make: the target's folders, for kinds
    // that another simulator has, where nothing stands yet. The list is taken before activation
    // because afterwards a made folder looks like any other.
    const std::shared_ptr<GenericSimulator> target = Sim(L"Prepar3D v4");
    std::vector<std::wstring> made;
    for (const auto& simulator : catalogue_) {
        if (simulator == target) continue;
        for (FolderKind kind : simulator->FolderKinds) {
            const std::wstring folder = target->GetFolder(kind);
            // A link whose target is gone may count as not existing, so links are excluded
            // separately. Several simulators share each kind, and the search through the list
            // keeps a folder from being entered once for each of them.
            if (!folder.empty() && !PathExists(folder) && !IsSymbolicLink(folder) &&
                std::find(made.begin(), made.end(), folder) == made.end()) {
                made.push_back(folder);
            }
        }
    }
    // Two at least: the first is filled while the target is active and must stay, and the others
    // stay empty and must go.
    ASSERT_GE(made.size(), 2u) << "the machine needs target folders that activation must make";

    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    for (const std::wstring& folder : made) ASSERT_TRUE(IsFolder(folder)) << test::Utf8(folder);
    // The target, run while active, writes into one of them.
    const std::wstring filled = made.front();
    File(JoinPath(filled, L"written while active.txt"), "the target's own file");
    test::LogCapture capture(L"INFO");
    ASSERT_TRUE(Run(L"Prepar3D v4", false));

    EXPECT_EQ(test::ReadBytes(JoinPath(filled, L"written while active.txt")), "the target's own file");
    EXPECT_TRUE(
        capture.HasText("Keeping " + test::Utf8(filled) + ", which is no longer the empty folder made for a link"));
    // Starts at 1 because made[0] is the folder that was filled.
    for (size_t i = 1; i < made.size(); ++i) EXPECT_FALSE(PathExists(made[i])) << test::Utf8(made[i]);
    // Nothing of them stays in the record, so a later deactivation cannot take the user's folder for one.
    for (const auto& simulator : catalogue_) {
        const std::wstring recordPath = std::wstring(kStore) + L"\\" + simulator->GetTitle() + L"\\Made";
        // No record at all is as good as a record without folders.
        if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, recordPath, false)) continue;
        RegistryKey record(HKEY_LOCAL_MACHINE, recordPath);
        for (const std::wstring& name : record.ValueNames()) {
            // Calling rfind with position 0 can match at the start only, so this fails exactly for
            // texts that begin with "folder ".
            EXPECT_NE(record.ReadString(name, L"").rfind(L"folder ", 0), 0u) << test::Utf8(name);
        }
    }
}

// Regression: deactivation removed every link at every simulator's folders and the executable whatever stood
// there, and deleted any fsx.exe in an installed Prepar3D; activation replaced a link of the user's in the target's
// install folder. What the user made or changed stays; only what activation made goes.
TEST_P(ActivationRoadTest, TheUsersOwnLinksExecutablesAndFilesOutliveARoundTrip) {
    const std::wstring elsewhere = sims_ / L"Other drive";
    struct OwnLink {
        const char* what;
        std::wstring link;
        std::wstring target;
    };
    const std::vector<OwnLink> links = {
        {"the target's folder", Sim(L"Prepar3D v4")->GetFolder(FolderKind::UserAddons), elsewhere + L"\\v4 add-ons"},
        {"an installed simulator's folder", Sim(L"Prepar3D v3")->GetFolder(FolderKind::UserFiles),
         elsewhere + L"\\v3 files"},
        {"a never installed simulator's folder", Sim(L"Prepar3D v1")->GetFolder(FolderKind::ProgramData),
         elsewhere + L"\\v1 data"},
    };
    for (const OwnLink& own : links) {
        Win32FileSystem().RemoveTree(own.link);
        File(JoinPath(own.target, L"mine.txt"), own.what);
        UsersFolderLink(own.link, own.target);
    }
    File(elsewhere + L"\\scenery.cfg", "the user's own scenery list");
    Win32FileSystem().Remove(v4_ + L"\\scenery.cfg");
    UsersFileLink(v4_ + L"\\scenery.cfg", elsewhere + L"\\scenery.cfg");
    File(sims_ / L"Prepar3D v3\\fsx.exe", "the user's own fsx.exe");
    const std::string original = test::ReadBytes(sims_ / L"Prepar3D v3\\Prepar3D.exe");

    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    // An update replaces the placeholder while the target is active.
    const std::wstring executable = sims_ / L"Prepar3D v3\\Prepar3D.exe";
    ASSERT_EQ(test::ReadBytes(executable), test::ReadBytes(test::BuiltProgram(L"placeholder.exe")));
    File(executable, "MZ the updated executable");
    test::LogCapture capture(L"WARN");
    ASSERT_TRUE(Run(L"Prepar3D v4", false));

    for (const OwnLink& own : links) {
        SCOPED_TRACE(own.what);
        EXPECT_EQ(LinkTargetOrEmpty(own.link), own.target);
        EXPECT_EQ(test::ReadBytes(JoinPath(own.target, L"mine.txt")), own.what);
    }
    EXPECT_EQ(LinkTargetOrEmpty(v4_ + L"\\scenery.cfg"), elsewhere + L"\\scenery.cfg");
    EXPECT_EQ(test::ReadBytes(elsewhere + L"\\scenery.cfg"), "the user's own scenery list");
    EXPECT_EQ(test::ReadBytes(sims_ / L"Prepar3D v3\\fsx.exe"), "the user's own fsx.exe");
    EXPECT_FALSE(test::FileExists(v4_ + L"\\fsx.exe")) << "the copy activation made goes";
    // Compared whole, so that a failure does not print an executable's bytes.
    EXPECT_TRUE(test::ReadBytes(executable) == "MZ the updated executable");
    EXPECT_TRUE(test::ReadBytes(BackupPathFor(executable)) == original) << "the original waits beside it";
    EXPECT_TRUE(capture.HasText("Keeping " + test::Utf8(executable) +
                                ", which is not the placeholder; the simulator's own executable stays beside it as " +
                                test::Utf8(BackupPathFor(executable))));
    EXPECT_EQ(LinkCount(), links.size() + 1) << "every link activation made is gone, the user's stay";
}

// Regression: with a record, deactivation still took any link that leads where its own would lead for its own, so a
// user's link from one Prepar3D's folder to another's, and a user's configuration-file link in a Prepar3D that was
// never the target, were removed; and activation recorded a user's configuration-file link that already led where
// its own would, so deactivation removed that one too.
TEST_P(ActivationRoadTest, TheUsersLinksThatLeadWhereOursWouldOutliveARoundTrip) {
    const auto v3 = Sim(L"Prepar3D v3");
    const auto v4 = Sim(L"Prepar3D v4");
    struct Row {
        const char* what;
        std::wstring link;
        std::wstring target;
        bool folder;
    };
    const Row rows[] = {
        {"a never installed Prepar3D's data folder to the target's",
         Sim(L"Prepar3D v1")->GetFolder(FolderKind::ProgramData), v4->GetFolder(FolderKind::ProgramData), true},
        {"a disabled Prepar3D's add-ons folder to the target's", v3->GetFolder(FolderKind::UserAddons),
         v4->GetFolder(FolderKind::UserAddons), true},
        {"a disabled Prepar3D's folder to the target's, which is not there yet",
         v3->GetFolder(FolderKind::LocalAppData), v4->GetFolder(FolderKind::LocalAppData), true},
        {"a configuration file of a Prepar3D never the target, to its own data folder",
         sims_ / L"Prepar3D v3\\terrain.cfg", JoinPath(v3->GetFolder(FolderKind::ProgramData), L"terrain.cfg"), false},
        {"a configuration file of the target, where activation would link it", v4_ + L"\\terrain.cfg",
         JoinPath(v4->GetFolder(FolderKind::ProgramData), L"terrain.cfg"), false},
    };
    File(JoinPath(v4->GetFolder(FolderKind::UserAddons), L"Scenery\\v4.bgl"), "v4 scenery");
    for (const Row& row : rows) {
        Win32FileSystem().RemoveTree(row.link);
        if (row.folder) {
            UsersFolderLink(row.link, row.target);
        } else {
            UsersFileLink(row.link, row.target);
        }
    }

    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(LinkTargetOrEmpty(row.link), row.target);
    }
    EXPECT_EQ(test::ReadBytes(JoinPath(v4->GetFolder(FolderKind::ProgramData), L"terrain.cfg")), "[Texture]\r\n");
    EXPECT_EQ(LinkCount(), std::size(rows)) << "every link activation made is gone, the user's stay";
}

// Regression: an fsx.exe put over the copy that activation made (while the target was active) was removed at
// deactivation, and the target's registry location, which activation never changes, was saved at activation and
// written back at deactivation, undoing a reinstall or a move made meanwhile.
TEST_P(ActivationRoadTest, WhatTheUserChangesAtTheTargetWhileActiveStays) {
    const auto v4 = Sim(L"Prepar3D v4");
    const LocationKey key = v4->LocationKeys().front();
    // An earlier generation saved the target's location at activation too; that copy is never written.
    ASSERT_TRUE(SaveLocation(v4->GetStoreKeyPath(), v4->LocationKeys(), v4->Is32Bit()));
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    ASSERT_TRUE(test::FileExists(v4_ + L"\\fsx.exe"));
    File(v4_ + L"\\fsx.exe", "MZ the user's own fsx.exe");
    ASSERT_TRUE(RegistryKey(key.Root, key.Path, v4->Is32Bit()).WriteString(L"SetupPath", L"D:\\Moved\\v4\\"));
    test::LogCapture capture(L"INFO");

    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    EXPECT_TRUE(test::ReadBytes(v4_ + L"\\fsx.exe") == "MZ the user's own fsx.exe");
    EXPECT_TRUE(capture.HasText("Keeping " + test::Utf8(v4_) + "\\fsx.exe, which changed after activation made it"));
    EXPECT_EQ(RegistryKey(key.Root, key.Path, v4->Is32Bit()).ReadString(L"SetupPath", L""), L"D:\\Moved\\v4\\");
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, v4->GetStoreKeyPath() + L"\\SavedLocation", false));

    // The next activation takes that fsx.exe for the user's own and leaves it.
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    EXPECT_TRUE(test::ReadBytes(v4_ + L"\\fsx.exe") == "MZ the user's own fsx.exe");
    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    EXPECT_TRUE(test::ReadBytes(v4_ + L"\\fsx.exe") == "MZ the user's own fsx.exe");
}

// Fails every read of one registry value name (the record names a path by its lower-case spelling), leaving every
// other call alone.
class ValueReadRefused final : public test::ForwardingRegistry {
  public:
    ValueReadRefused(Registry& inner, std::wstring name) : ForwardingRegistry(inner), name_(std::move(name)) {}
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override {
        if (name != nullptr && name_ == name) return ERROR_ACCESS_DENIED;
        return ForwardingRegistry::QueryValue(key, name, type, data, size);
    }

  private:
    std::wstring name_;
};

// Regression: a read of the record that failed at deactivation was taken for an answer ("changed after activation
// made it", "a link activation did not make"), so what activation made was forgotten, or the run said finished, and
// it stayed for good as if it were the user's.
TEST_P(ActivationRoadTest, WhatActivationMadeWhoseRecordCannotBeReadWaitsForTheNextDeactivation) {
    struct Row {
        const char* what;
        std::wstring path;
    };
    const Row rows[] = {
        {"the copy of fsx.exe", v4_ + L"\\fsx.exe"},
        {"a configuration file's link", v4_ + L"\\terrain.cfg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto stands = [&row] { return test::FileExists(row.path) || IsSymbolicLink(row.path); };
        ASSERT_TRUE(Run(L"Prepar3D v4", true));
        ASSERT_TRUE(stands());
        std::wstring recorded = row.path;
        CharLowerBuffW(recorded.data(), static_cast<DWORD>(recorded.size()));
        {
            ValueReadRefused refusing(ActiveRegistry(), recorded);
            test::ScopedRegistry installed(refusing);
            EXPECT_FALSE(Run(L"Prepar3D v4", false)) << "the run stays unfinished";
        }
        EXPECT_TRUE(stands()) << "kept while it is not known whose it is";
        ASSERT_TRUE(Run(L"Prepar3D v4", false));
        EXPECT_FALSE(stands()) << "the next deactivation reads the record and takes it away";
    }
}

// Refuses to move one folder back home: a folder held by a program the in-use check before the run could not see.
class MoveBackRefused : public test::ForwardingFileSystem {
  public:
    MoveBackRefused(FileSystem& inner, std::wstring backup) : ForwardingFileSystem(inner), backup_(std::move(backup)) {}
    DWORD Move(const std::wstring& from, const std::wstring& to) override {
        // A move onto itself is the in-use test, which must find nothing.
        if (EqualsIgnoringAsciiCase(from, backup_) && !EqualsIgnoringAsciiCase(to, from)) return ERROR_ACCESS_DENIED;
        return ForwardingFileSystem::Move(from, to);
    }

  private:
    std::wstring backup_;
};

// Regression: a deactivation whose move of a folder back failed part-way cleared the run's mark and said it had
// finished, so nothing ever tried again: the user's folder waited under its backup name, and the next activation
// refused that folder because its backup existed.
TEST_P(ActivationRoadTest, ADeactivationThatCannotPutAFolderBackStaysUnfinishedUntilItCan) {
    const std::wstring folder = Sim(L"Prepar3D v3")->GetFolder(FolderKind::UserAddons);
    const std::wstring backup = BackupPathFor(folder);
    const auto deactivateRefused = [&] {
        MoveBackRefused refusing(ActiveFileSystem(), backup);
        test::ScopedFileSystem installed(refusing);
        return Run(L"Prepar3D v4", false);
    };
    const std::wstring told = L"Corvane could not put everything back. Still waiting:\n" + backup +
                              L"\n\nClose the programs that use these and deactivate again. Corvane also tries "
                              L"again at its next start.";
    // After a first round trip, so that the launch documents activation repairs are as it leaves them.
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    const FileSnapshot filesBefore = Files();
    // Names what differs, not the snapshots, which hold whole executables.
    const auto expectFilesBack = [&] {
        const FileSnapshot after = Files();
        for (const auto& [path, bytes] : after) {
            const auto found = filesBefore.find(path);
            EXPECT_TRUE(found != filesBefore.end() && found->second == bytes) << "changed: " << test::Utf8(path);
        }
        for (const auto& [path, bytes] : filesBefore) EXPECT_EQ(after.count(path), 1u) << "lost: " << test::Utf8(path);
    };
    ASSERT_TRUE(Run(L"Prepar3D v4", true));

    struct Row {
        const char* what;
        bool leaveAsItIs;  // the answer when a try again fails too
    };
    for (const Row row : {Row{"tried again until it can", false}, Row{"left as it is at the user's word", true}}) {
        SCOPED_TRACE(row.what);
        reporter_.messages.clear();
        test::LogCapture capture(L"WARN");
        EXPECT_FALSE(deactivateRefused());
        EXPECT_EQ(reporter_.messages, std::vector<std::wstring>{told});
        EXPECT_TRUE(capture.HasText("Not put back: " + test::Utf8(backup)));
        EXPECT_EQ(settingsKey_->ReadString(L"RunUnderway", L""), L"deactivation") << "the mark stays";
        EXPECT_EQ(settingsKey_->ReadDword(L"TargetActive", 0), 1u);
        EXPECT_TRUE(active_);
        EXPECT_EQ(test::ReadBytes(JoinPath(backup, L"Scenery\\airport.bgl")), "bgl");

        // A try again that fails too asks whether to leave things as they are.
        reporter_.messages.clear();
        reporter_.answer = row.leaveAsItIs;
        EXPECT_EQ(deactivateRefused(), row.leaveAsItIs);
        reporter_.answer = false;
        ASSERT_EQ(reporter_.messages.size(), 1u);
        EXPECT_EQ(reporter_.messages[0].rfind(L"Corvane again could not put everything back. Still waiting:\n" +
                                                  backup + L"\n\nLeave things as they are?",
                                              0),
                  0u)
            << test::Utf8(reporter_.messages[0]);
        if (!row.leaveAsItIs) {
            // The next deactivation that can puts everything back and ends the run.
            ASSERT_TRUE(Run(L"Prepar3D v4", false));
            EXPECT_EQ(settingsKey_->ReadString(L"RunUnderway", L""), L"");
            expectFilesBack();
            ASSERT_TRUE(Run(L"Prepar3D v4", true));
            continue;
        }
        EXPECT_TRUE(capture.HasText("Left as it is: " + test::Utf8(backup)));
        EXPECT_EQ(settingsKey_->ReadString(L"RunUnderway", L""), L"") << "the user ended the run";
        EXPECT_EQ(settingsKey_->ReadDword(L"TargetActive", 1), 0u);
        EXPECT_EQ(test::ReadBytes(JoinPath(backup, L"Scenery\\airport.bgl")), "bgl") << "kept where it is";

        // An activation then offers to put it back first; declined, nothing changes.
        reporter_.messages.clear();
        const FileSnapshot waiting = Files();
        EXPECT_FALSE(Run(L"Prepar3D v4", true));
        ASSERT_EQ(reporter_.messages.size(), 1u);
        EXPECT_EQ(reporter_.messages[0], L"An earlier deactivation could not put everything back. Still waiting:\n" +
                                             backup +
                                             L"\n\nActivation would leave these aside. Deactivate now to put them "
                                             L"back?");
        EXPECT_TRUE(Files() == waiting);
        EXPECT_FALSE(active_);
        // Accepted, the deactivation puts it back, and the activation asked for again goes through.
        reporter_.answer = true;
        EXPECT_FALSE(Run(L"Prepar3D v4", true));
        reporter_.answer = false;
        expectFilesBack();
        EXPECT_TRUE(Run(L"Prepar3D v4", true));
        EXPECT_TRUE(Run(L"Prepar3D v4", false));
        expectFilesBack();
    }
}

// Regression: Restore wrote each simulator's location from the program's record or cleared it, so an installed FSX
// that was never recorded lost its SetupPath and AppPath for good, a recorded simulator got the record instead of its
// own values, and the keys that Disable created for a simulator never installed stayed.
TEST_P(ActivationRoadTest, RoundTripGivesBackEachSimulatorsOwnRegistryLocation) {
    // Writes through the registry API so that a row can choose the value's type. The size is in
    // bytes and includes the terminating null: L"D:\\Moved\\v4\\" has 12 characters, which gives
    // (12 + 1) * 2 = 26.
    const auto raw = [](HKEY root, const std::wstring& path, bool view32, const wchar_t* name, DWORD type,
                        const std::wstring& text) {
        UniqueRegistryKey key = OpenRegistryKey(root, path, view32, true);
        ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    };
    const auto fsx = Sim(L"Flight Simulator X");
    const auto v3 = Sim(L"Prepar3D v3");
    struct Row {
        const char* what;
        std::shared_ptr<GenericSimulator> simulator;
        std::function<void()> prepare;
    };
    // Each row puts one simulator into a state where its registry and the program's record
    // disagree, or where one of them is missing. A restore that wrote from the record would be
    // wrong in a different way for each.
    const Row rows[] = {
        {"an installed FSX that was never recorded", fsx,
         [&] {
             // The record is removed first and the location written afterwards, so the registry
             // ends up with an installation that the program knows nothing of.
             fsx->RemoveInstallation();
             RegistryKey(HKEY_LOCAL_MACHINE, fsx->RegistryKeyPath, true).DeleteValue(L"LangID");
             raw(HKEY_LOCAL_MACHINE, fsx->RegistryKeyPath, true, L"SetupPath", REG_SZ, sims_ / L"FSX\\");
             raw(HKEY_CURRENT_USER, fsx->RegistryKeyPath, true, L"AppPath", REG_SZ, sims_ / L"FSX\\");
         }},
        {"a recorded Prepar3D v3 whose registry says otherwise", v3,
         [&] {
             // The variable must come back unexpanded and with the type REG_EXPAND_SZ. The
             // snapshot holds both type and raw bytes, so an expanded text or a plain REG_SZ
             // fails.
             raw(HKEY_LOCAL_MACHINE, v3->RegistryKeyPath, true, L"SetupPath", REG_EXPAND_SZ, L"%SystemDrive%\\P3D\\");
             // What is absent must be absent again: one missing value here and a whole missing key
             // in the next line. Activation may write both, and deactivation then has to remove
             // them.
             RegistryKey(HKEY_CURRENT_USER, v3->RegistryKeyPath, true).DeleteValue(L"Installed");
             test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, v3->RegistryKeyPath + L" Content", true);
         }},
        {"a Prepar3D v5 never installed, without keys", Sim(L"Prepar3D v5"), [] {}},
        // The target's location is never redirected, so nothing may rewrite it from the record either.
        {"the target, whose registry says otherwise", Sim(L"Prepar3D v4"),
         [&] {
             const auto v4 = Sim(L"Prepar3D v4");
             raw(HKEY_LOCAL_MACHINE, v4->RegistryKeyPath, v4->Is32Bit(), L"SetupPath", REG_SZ, L"D:\\Moved\\v4\\");
         }},
    };
    // All rows are prepared before the first snapshot and go through the same activation, so the
    // states are tested together.
    for (const Row& row : rows) row.prepare();
    // The simulator's values, and which of its location keys exist, in both roots and views.
    const auto own = [&](const GenericSimulator& simulator) {
        // Filters the full snapshot by the simulator's key path. The Content and Scenery keys
        // match too, as their paths begin with the same text.
        std::map<std::wstring, std::string> found;
        for (const auto& [value, data] : Registry()) {
            if (value.find(simulator.RegistryKeyPath) != std::wstring::npos) found[value] = data;
        }
        for (bool view32 : {true, false}) {
            for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
                const std::wstring path = simulator.RegistryKeyPath + suffix;
                const std::wstring view = view32 ? L" (32)" : L" (64)";
                // Keys are entered as items with empty data, because the snapshot shows values
                // only. Without them an empty key left by deactivation would go unnoticed.
                if (RegistryKeyExists(HKEY_LOCAL_MACHINE, path, view32)) found[L"key HKLM " + path + view] = "";
                if (RegistryKeyExists(HKEY_CURRENT_USER, path, view32)) found[L"key HKCU " + path + view] = "";
            }
        }
        return found;
    };
    std::vector<std::map<std::wstring, std::string>> before;
    for (const Row& row : rows) before.push_back(own(*row.simulator));

    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    // Proves that activation did redirect the location. If it had not, every comparison below
    // would pass without anything having been restored.
    ASSERT_EQ(RegistryKey(HKEY_CURRENT_USER, fsx->RegistryKeyPath, true).ReadString(L"AppPath", L""), v4_ + L"\\");
    // A deactivation run again (after one that stopped part-way, say) finds nothing saved: it must not rewrite the
    // locations that the first one gave back.
    for (const char* run : {"deactivation", "deactivation run again"}) {
        SCOPED_TRACE(run);
        // The second pass runs with the target already inactive and must still report success.
        ASSERT_TRUE(Run(L"Prepar3D v4", false));
        for (size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(rows[i].what);
            const std::map<std::wstring, std::string> after = own(*rows[i].simulator);
            // The comparison runs both ways, as in the round trip test, and both passes are held
            // against the same state from before activation.
            for (const auto& [item, data] : before[i]) {
                const auto found = after.find(item);
                EXPECT_TRUE(found != after.end() && found->second == data) << "not back: " << test::Utf8(item);
            }
            for (const auto& [item, data] : after) {
                EXPECT_EQ(before[i].count(item), 1u) << "left behind: " << test::Utf8(item);
            }
        }
    }
    // The saved values are used up by the restore. If they stayed, a later deactivation could
    // write old locations over newer ones.
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kStore) + L"\\Prepar3D v3\\SavedLocation", false));
}

// Regression: every reparse point counted as a link, so a folder kept in a synced cloud folder (its entries carry a
// placeholder's reparse tag) was refused by the backup and would have been removed as a link by the restore.
TEST_P(ActivationRoadTest, AFolderWithACloudPlaceholdersTagIsMovedAsideAndBackAsAFolder) {
    if (GetParam() == Links::Real) GTEST_SKIP() << "the platform cannot give a folder a placeholder's tag";
    const std::wstring folder = Sim(L"Prepar3D v3")->GetFolder(FolderKind::UserFiles);
    File(JoinPath(folder, L"flight.FLT"), "synced flight");
    constexpr DWORD kCloudPlaceholder = 0x9000601AUL;
    fs_.MarkReparseTag(folder, kCloudPlaceholder);
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    EXPECT_EQ(test::ReadBytes(JoinPath(BackupPathFor(folder), L"flight.FLT")), "synced flight");
    EXPECT_EQ(LinkTargetOrEmpty(folder), Sim(L"Prepar3D v4")->GetFolder(FolderKind::UserFiles));
    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    EXPECT_EQ(test::ReadBytes(JoinPath(folder, L"flight.FLT")), "synced flight");
    EXPECT_FALSE(test::FileExists(BackupPathFor(folder)));
    EXPECT_EQ(LinkTargetOrEmpty(folder), L"");
}

TEST_P(ActivationRoadTest, LockedFileInADataFolderStopsActivationBeforeAnythingChanges) {
    // A held file inside a folder is the test file system's: no Wine has folder locks.
    if (GetParam() == Links::Real) GTEST_SKIP() << "folder locks exist only in the test file system here";
    const FileSnapshot filesBefore = Files();
    const RegistrySnapshot registryBefore = Registry();
    const std::wstring held = Sim(L"Prepar3D v3")->GetFolder(FolderKind::LocalAppData);
    fs_.MarkInUse(JoinPath(held, L"shaders\\cache.bin"));
    test::LogCapture capture(L"INFO");
    EXPECT_FALSE(Run(L"Prepar3D v4", true));
    EXPECT_EQ(reporter_.messages, (std::vector<std::wstring>{L"Prepar3D v3 cannot be changed while this folder is in "
                                                             L"use:\n" +
                                                             held +
                                                             L"\n\nClose the programs and Explorer windows that use "
                                                             L"files in it and try again."}));
    EXPECT_TRUE(capture.HasText("Prepar3D v3 is in use"));
    EXPECT_EQ(Files(), filesBefore);
    EXPECT_EQ(Registry(), registryBefore);
    EXPECT_FALSE(test::FileExists(Known(FOLDERID_ProgramData, L"Tarnwick\\Corvane\\backup")));
}

// Regression: a placeholder written where a disabled simulator had no executable stayed after deactivation.
TEST_P(ActivationRoadTest, PlaceholderWithoutAnExecutableBehindItGoesAtDeactivation) {
    const std::wstring executable = sims_ / L"FSX\\fsx.exe";
    // FSX stays recorded as installed but has no executable, so no backup can exist to tell
    // deactivation what stood here.
    ASSERT_TRUE(DeleteFileW(executable.c_str()));
    // The counterpart: here there is an executable to give back. Its bytes differ from the other
    // programs, so the last check cannot be met by some other file.
    test::WriteBytes(sims_ / L"Prepar3D v3\\Prepar3D.exe", "the user's own program");
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    // The placeholder is written even though there was nothing to move aside, which is the state
    // that deactivation has to undo.
    EXPECT_EQ(test::ReadBytes(executable), test::ReadBytes(test::BuiltProgram(L"placeholder.exe")));
    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    EXPECT_FALSE(test::FileExists(executable));
    EXPECT_EQ(test::ReadBytes(sims_ / L"Prepar3D v3\\Prepar3D.exe"), "the user's own program");
}

TEST_P(ActivationRoadTest, ChangeOfTargetAfterARoundTripActivatesTheNewTarget) {
    Install(L"Prepar3D v3", sims_ / L"Prepar3D v3", L"3.4.22.19868");
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    ASSERT_TRUE(Run(L"Prepar3D v3", true));
    EXPECT_EQ(LinkTargetOrEmpty(Sim(L"Prepar3D v4")->GetFolder(FolderKind::ProgramData)),
              Sim(L"Prepar3D v3")->GetFolder(FolderKind::ProgramData));
    EXPECT_TRUE(test::FileExists(sims_ / L"Prepar3D v3\\fsx.exe"));
    // Two activations, two safety copies.
    EXPECT_TRUE(test::FileExists(Known(FOLDERID_ProgramData, L"Tarnwick\\Corvane\\backup1")));
    ASSERT_TRUE(Run(L"Prepar3D v3", false));
    EXPECT_EQ(LinkCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, ActivationRoadTest, ::testing::Values(Links::TestFileSystem, Links::Real),
                         [](const ::testing::TestParamInfo<Links>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. They end up in the full test name, where they tell which
                             // kind of links a failure belongs to.
                             return info.param == Links::Real ? "RealLinks" : "TestFileSystem";
                         });

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Regression: the levels between a known folder and a simulator's folder were followed as if the user had
// chosen them. Prepar3D v1 is not installed, so its level "LockheedMartin" below ProgramData is missing and any user
// may plant a junction there, to a folder X (one only administrators may write, say) that holds a "Prepar3D"; the
// activation then moved X\Prepar3D aside and made X\Prepar3D a link to the target. A level that is a link is now
// refused with a line that names it: what lies behind it is left exactly as it was, the rest activates as before,
// and a round trip gives everything back.
TEST_P(ActivationRoadTest, AJunctionPlantedAtALevelBelowAKnownFolderIsNeverFollowed) {
    if (GetParam() == Links::Real && !test::ProbePlatform().junctions) GTEST_SKIP() << "the platform makes no junction";
    const auto v1 = Sim(L"Prepar3D v1");
    const auto v4 = Sim(L"Prepar3D v4");
    ASSERT_FALSE(v1->IsInstalled()) << "the level must be one that no installed simulator made";
    struct Planting {
        const char* what;
        FolderKind kind;  // Prepar3D v1's folder of this kind lies below the planted level
        std::wstring level;
        std::wstring victim;
    };
    const std::vector<Planting> plantings = {
        {"ProgramData", FolderKind::ProgramData, Known(FOLDERID_ProgramData, L"LockheedMartin"),
         sims_ / L"Administrators' own (ProgramData)"},
        {"roaming AppData", FolderKind::RoamingAppData, Known(FOLDERID_RoamingAppData, L"LockheedMartin"),
         sims_ / L"Administrators' own (roaming)"},
    };
    // Takes the planted junctions away as themselves, before the fixture's clean-up removes folders by their paths.
    struct Unplant {
        const std::vector<Planting>& plantings;
        ~Unplant() {
            for (const Planting& planting : plantings) Win32FileSystem().Remove(planting.level);
        }
    } unplant{plantings};
    std::map<std::wstring, FileSnapshot> victimsBefore;
    for (const Planting& planting : plantings) {
        SCOPED_TRACE(planting.what);
        ASSERT_EQ(ParentPath(v1->GetFolder(planting.kind)), planting.level);
        File(JoinPath(planting.victim, L"Prepar3D\\scenery.cfg"), "the administrators' own scenery list");
        File(JoinPath(planting.victim, L"Prepar3D\\Scenery\\airport.bgl"), "bgl");
        File(JoinPath(planting.victim, L"other.txt"), "beside it");
        ASSERT_EQ(Win32FileSystem().Remove(planting.level), static_cast<DWORD>(ERROR_SUCCESS))
            << "something of another test's stands at " << test::Utf8(planting.level);
        if (GetParam() == Links::Real) {
            ASSERT_EQ(test::CreateJunction(planting.level, planting.victim), static_cast<DWORD>(ERROR_SUCCESS));
        } else {
            ASSERT_EQ(fs_.CreateJunction(planting.level, planting.victim), static_cast<DWORD>(ERROR_SUCCESS));
        }
        test::SnapshotFiles(planting.victim, &victimsBefore[planting.victim]);
    }
    const auto victimsUntouched = [&] {
        for (const Planting& planting : plantings) {
            SCOPED_TRACE(planting.what);
            FileSnapshot now;
            test::SnapshotFiles(planting.victim, &now);
            EXPECT_EQ(now, victimsBefore[planting.victim]) << "something behind the junction was moved or made";
            EXPECT_EQ(LinkTargetOrEmpty(JoinPath(planting.victim, L"Prepar3D")), L"");
            EXPECT_EQ(LinkTargetOrEmpty(planting.level), planting.victim) << "the junction itself stays";
        }
    };
    const auto planted = [&](const GenericSimulator& simulator, FolderKind kind) {
        return std::any_of(plantings.begin(), plantings.end(),
                           [&](const Planting& planting) { return &simulator == v1.get() && planting.kind == kind; });
    };
    FileSnapshot filesBefore = Files();
    RegistrySnapshot registryBefore = Registry();

    test::LogCapture capture(L"WARN");
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    victimsUntouched();
    for (const Planting& planting : plantings) {
        const std::wstring folder = v1->GetFolder(planting.kind);
        EXPECT_TRUE(capture.HasText("Refusing to follow a link at " + test::Utf8(planting.level) + " on the way to " +
                                    test::Utf8(folder)))
            << test::Utf8(folder);
    }
    // Every other folder of every other simulator is linked to the target's as before.
    for (const auto& simulator : catalogue_) {
        if (simulator == v4) continue;
        for (FolderKind kind : simulator->FolderKinds) {
            if (planted(*simulator, kind)) continue;
            SCOPED_TRACE(test::Utf8(simulator->GetTitle()) + " kind " + std::to_string(static_cast<int>(kind)));
            EXPECT_EQ(LinkTargetOrEmpty(simulator->GetFolder(kind)), v4->GetFolder(kind));
        }
    }

    ASSERT_TRUE(Run(L"Prepar3D v4", false));
    victimsUntouched();
    // Kept on purpose, as in the plain round trip: the launch documents that activation repaired or created.
    FileSnapshot filesAfter = Files();
    for (const wchar_t* document : {L"dll.xml", L"exe.xml"}) {
        const std::wstring path = JoinPath(v4->GetFolder(FolderKind::RoamingAppData), document);
        filesBefore.erase(path);
        filesAfter.erase(path);
    }
    EXPECT_EQ(filesAfter, filesBefore);
    EXPECT_EQ(Registry(), registryBefore);
}

// Regression: the restore followed the levels below a known folder by path, so a level of the user's own swapped for
// a junction while the target was active had whatever stood behind it under a backup's name renamed into place.
TEST_P(ActivationRoadTest, AJunctionPlantedAtALevelWhileActiveIsNotFollowedByTheRestore) {
    if (GetParam() == Links::Real && !test::ProbePlatform().junctions) GTEST_SKIP() << "the platform makes no junction";
    const auto v1 = Sim(L"Prepar3D v1");
    const std::wstring folder = v1->GetFolder(FolderKind::ProgramData);
    const std::wstring level = ParentPath(folder);
    const std::wstring victim = sims_ / L"Administrators' own";
    // The level is the user's own folder, made before activation; activation links the simulator's folder in it.
    Win32FileSystem().RemoveTree(level);
    ASSERT_EQ(Win32FileSystem().CreateFolders(level), static_cast<DWORD>(ERROR_SUCCESS));
    struct Unplant {
        std::wstring level;
        ~Unplant() { Win32FileSystem().Remove(level); }
    } unplant{level};
    ASSERT_TRUE(Run(L"Prepar3D v4", true));
    ASSERT_EQ(LinkTargetOrEmpty(folder), Sim(L"Prepar3D v4")->GetFolder(FolderKind::ProgramData));

    // The user takes their folder away and puts a junction in its place, to a folder that holds one named as a
    // backup of the simulator's folder would be, and nothing at the simulator's folder's name.
    FileSystem& files = GetParam() == Links::Real ? Win32FileSystem() : static_cast<FileSystem&>(fs_);
    ASSERT_EQ(files.Remove(folder), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(Win32FileSystem().RemoveTree(level), static_cast<DWORD>(ERROR_SUCCESS));
    File(JoinPath(BackupPathFor(JoinPath(victim, FileName(folder))), L"scenery.cfg"), "the administrators' own");
    if (GetParam() == Links::Real) {
        ASSERT_EQ(test::CreateJunction(level, victim), static_cast<DWORD>(ERROR_SUCCESS));
    } else {
        ASSERT_EQ(fs_.CreateJunction(level, victim), static_cast<DWORD>(ERROR_SUCCESS));
    }
    FileSnapshot victimBefore;
    test::SnapshotFiles(victim, &victimBefore);

    test::LogCapture capture(L"WARN");
    Run(L"Prepar3D v4", false);
    FileSnapshot victimAfter;
    test::SnapshotFiles(victim, &victimAfter);
    EXPECT_EQ(victimAfter, victimBefore) << "something behind the junction was moved";
    EXPECT_TRUE(
        capture.HasText("Refusing to follow a link at " + test::Utf8(level) + " on the way to " + test::Utf8(folder)));
    EXPECT_EQ(LinkTargetOrEmpty(level), victim) << "the junction itself stays";
}

}  // namespace
}  // namespace corvane
