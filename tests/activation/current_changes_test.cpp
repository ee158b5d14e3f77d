// What deactivation will give back, read from the records of a real activation on a small machine: every change
// activation made is listed and covered by the places of an item, and reading the list changes nothing.
#include "activation/current_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "activation/activation_controller.h"
#include "base/known_folder.h"
#include "base/text.h"
#include "simulators/catalogue.h"
#include "simulators/generic_simulator.h"
#include "simulators/location.h"
#include "simulators/prepar3d.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/support/process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kSettings[] = L"Software\\Tarnwick\\Corvane";
constexpr wchar_t kNoTarget[] = L"No target is active; nothing to give back.";

class SilentReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring&, const std::wstring&, UINT) override {}
    bool AskYesNo(const std::wstring&, const std::wstring&) override { return false; }
    void UpdateTargetControls(const std::wstring&, bool) override {}
};

std::wstring Known(REFKNOWNFOLDERID id, const std::wstring& below) { return JoinPath(KnownFolderPath(id), below); }

std::wstring PlaceOf(HKEY root, const std::wstring& path, bool view32) {
    return std::wstring(root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM") + (view32 ? L" (32-bit)" : L"") + L"\\" + path;
}

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RawValue& other) const { return type == other.type && data == other.data; }
};

// Every value below the key by its place ("HKLM (32-bit)\...\name"), read without creating anything.
void SnapshotValues(HKEY root, const std::wstring& path, bool view32, std::map<std::wstring, RawValue>* snapshot) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | (view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY), &opened) !=
        ERROR_SUCCESS) {
        return;
    }
    const UniqueRegistryKey key(opened);
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        RawValue value;
        value.data.resize(65536);
        DWORD size = static_cast<DWORD>(value.data.size());
        if (RegEnumValueW(key.Get(), index, name, &nameLength, nullptr, &value.type, value.data.data(), &size) !=
            ERROR_SUCCESS) {
            break;
        }
        value.data.resize(size);
        (*snapshot)[PlaceOf(root, path, view32) + L"\\" + std::wstring(name, nameLength)] = std::move(value);
    }
    std::vector<std::wstring> children;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key.Get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, nameLength);
    }
    for (const std::wstring& child : children) SnapshotValues(root, path + L"\\" + child, view32, snapshot);
}

// A saved value as the list shows it.
std::wstring ValueText(const RawValue& value) {
    if (value.type == REG_DWORD) return std::to_wstring(*reinterpret_cast<const DWORD*>(value.data.data()));
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    if (const size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return text;
}

// The folder above, or empty above a drive's root (whose parent is itself).
std::wstring Above(const std::wstring& path) {
    const std::wstring parent = ParentPath(path);
    return parent == path ? std::wstring() : parent;
}

bool Covers(const std::wstring& place, const std::wstring& path) {
    if (path.size() < place.size() || !EqualsIgnoringAsciiCase(path.substr(0, place.size()), place)) return false;
    return path.size() == place.size() || path[place.size()] == L'\\';
}

std::vector<std::wstring> Texts(const ChangeGroup& group) {
    std::vector<std::wstring> texts;
    for (const ChangeItem& item : group.items) texts.push_back(item.text);
    return texts;
}

// An add-on's uninstall entry that activation moves into a disabled simulator's store.
struct EntryAside {
    const wchar_t* title;
    bool view32;
    const wchar_t* entry;
};

// One machine: which simulator becomes the target and what stands where before.
struct MachineCase {
    const char* name;
    const wchar_t* target;
    bool fsxExecutable;           // FSX's own executable is there; without it only the placeholder will stand
    const wchar_t* danglingLink;  // a folder link of the user's to nowhere at this simulator's user files, or none
    std::vector<EntryAside> entriesAside;
};

const std::vector<MachineCase> kMachines = {
    {"v4 the target, FSX and v3 disabled",
     L"Prepar3D v4",
     true,
     nullptr,
     {{L"Flight Simulator X", true, L"{ADDON-FSX}"}, {L"Prepar3D v3", false, L"{ADDON-V3-64}"}}},
    {"v3 the target, FSX without its executable, a link of the user's",
     L"Prepar3D v3",
     false,
     L"Prepar3D v1",
     {{L"Flight Simulator X", true, L"{ADDON-FSX}"}}},
};

class CurrentChangesTest : public ::testing::Test {
  protected:
    CurrentChangesTest() : catalogue_(BuildCatalogue()) { Fresh(); }

    void SetUp() override { Clean(); }

    // A machine of its own for each row: a fresh scratch folder and a test file system that knows no links yet.
    void Fresh() {
        installed_.reset();
        sims_.reset();
        fs_.emplace();
        installed_.emplace(*fs_);
        Clean();
        sims_.emplace();
    }
    void TearDown() override { Clean(); }

    std::shared_ptr<GenericSimulator> Sim(const std::wstring& title) const {
        for (const auto& simulator : catalogue_) {
            if (simulator->GetTitle() == title) return simulator;
        }
        return nullptr;
    }

    std::vector<std::wstring> DataRoots() const {
        std::vector<std::wstring> roots;
        for (const auto& simulator : catalogue_) {
            for (FolderKind kind : simulator->FolderKinds) roots.push_back(ParentPath(simulator->GetFolder(kind)));
        }
        roots.push_back(Known(FOLDERID_ProgramFilesX86, L"InstallShield Installation Information"));
        return roots;
    }

    void Clean() {
        for (const auto& simulator : catalogue_) {
            for (FolderKind kind : simulator->FolderKinds) {
                const std::wstring folder = simulator->GetFolder(kind);
                Win32FileSystem().RemoveTree(folder);
                Win32FileSystem().RemoveTree(BackupPathFor(folder));
                // A parent that an earlier run left empty would hide the folders activation makes for links.
                if (!test::IsKnownFolder(ParentPath(folder))) Win32FileSystem().RemoveEmptyFolder(ParentPath(folder));
            }
            for (bool view32 : {true, false}) {
                for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
                    test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, simulator->RegistryKeyPath + suffix, view32);
                }
                test::DeleteRegistryTree(HKEY_CURRENT_USER, simulator->RegistryKeyPath, view32);
            }
        }
        for (const wchar_t* entry : {L"{ADDON-FSX}", L"{ADDON-V3-64}"}) {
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

    static void Program(const std::wstring& path) {
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"window_tool.exe").c_str(), path.c_str(), FALSE));
    }

    static void Uninstall(const std::wstring& entry, bool view32, const std::wstring& location) {
        RegistryKey key(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\" + entry, view32);
        key.WriteString(L"DisplayName", L"Add-on " + entry);
        key.WriteString(L"InstallLocation", location);
        key.WriteString(L"Publisher", L"Add-on Maker");
    }

    void Build(const MachineCase& machine) {
        const std::wstring fsx = *sims_ / L"FSX";
        const std::wstring v3 = *sims_ / L"Prepar3D v3";
        const std::wstring v4 = *sims_ / L"Prepar3D v4";
        test::WriteBytes(JoinPath(fsx, L"ablscpt.dll"), "fsx id");
        if (machine.fsxExecutable) Program(JoinPath(fsx, L"fsx.exe"));
        test::WriteBytes(JoinPath(v3, L"BGLCompLib.dll"), "v3 id");
        Program(JoinPath(v3, L"Prepar3D.exe"));
        test::WriteBytes(JoinPath(v4, L"eula_prepar3d_v4_academic.rtf"), "v4 id");
        Program(JoinPath(v4, L"Prepar3D.exe"));
        Sim(L"Flight Simulator X")->StoreInstallation(fsx, L"10.0.61637.0");
        Sim(L"Prepar3D v3")->StoreInstallation(v3, L"3.4.22.19868");
        Sim(L"Prepar3D v4")->StoreInstallation(v4, L"4.5.14.34698");
        installFolders_ = {{L"Flight Simulator X", fsx}, {L"Prepar3D v3", v3}, {L"Prepar3D v4", v4}};

        const auto folder = [&](const wchar_t* title, FolderKind kind) { return Sim(title)->GetFolder(kind); };
        test::WriteBytes(JoinPath(folder(L"Flight Simulator X", FolderKind::ProgramData), L"scenery.cfg"), "[A]\r\n");
        test::WriteBytes(JoinPath(folder(L"Flight Simulator X", FolderKind::UserFiles), L"Flight.FLT"), "flight");
        test::WriteBytes(JoinPath(folder(L"Prepar3D v3", FolderKind::LocalAppData), L"shaders\\cache.bin"), "cache");
        test::WriteBytes(JoinPath(folder(L"Prepar3D v3", FolderKind::ProgramData), L"terrain.cfg"), "[T]\r\n");
        test::WriteBytes(JoinPath(folder(L"Prepar3D v4", FolderKind::ProgramData), L"scenery.cfg"), "[G]\r\n");
        test::WriteBytes(JoinPath(folder(L"Prepar3D v4", FolderKind::RoamingAppData), L"Cameras.cfg"), "[C]\r\n");
        if (machine.danglingLink != nullptr) {
            const std::wstring link = folder(machine.danglingLink, FolderKind::UserFiles);
            Win32FileSystem().CreateFolders(ParentPath(link));
            ASSERT_EQ(fs_->CreateDirectoryLink(link, *sims_ / L"gone"), static_cast<DWORD>(ERROR_SUCCESS));
        }
        Uninstall(L"{ADDON-FSX}", true, JoinPath(fsx, L"Addons\\Carrier"));
        Uninstall(L"{ADDON-V3-64}", false, JoinPath(v3, L"Addons\\Weather"));
        test::WriteBytes(Known(FOLDERID_ProgramFilesX86, L"InstallShield Installation Information\\{ADDON-FSX}\\a.ini"),
                         "[Startup]\r\n");
    }

    // What stands before activation: the files, the values, and which folders that links may need exist.
    void RecordBefore() {
        filesBefore_ = Files();
        valuesBefore_ = Values();
        foldersBefore_.clear();
        for (const auto& simulator : catalogue_) {
            for (FolderKind kind : simulator->FolderKinds) {
                for (std::wstring path = simulator->GetFolder(kind); !path.empty(); path = Above(path)) {
                    if (test::FileExists(path)) foldersBefore_.insert(path);
                }
            }
        }
    }

    std::map<std::wstring, std::string> Files() const {
        std::map<std::wstring, std::string> snapshot;
        test::SnapshotFiles(sims_->Path(), &snapshot);
        for (const std::wstring& root : DataRoots()) test::SnapshotFiles(root, &snapshot);
        return snapshot;
    }

    // Every value of the places activation changes outside the program's own settings.
    std::map<std::wstring, RawValue> Values() const {
        std::map<std::wstring, RawValue> snapshot;
        for (bool view32 : {true, false}) {
            SnapshotValues(HKEY_LOCAL_MACHINE, kUninstall, view32, &snapshot);
        }
        // Each simulator writes its location in its own view (HKCU is one for both).
        for (const auto& simulator : catalogue_) {
            for (const LocationKey& key : simulator->LocationKeys()) {
                SnapshotValues(key.Root, key.Path, simulator->Is32Bit(), &snapshot);
            }
        }
        return snapshot;
    }

    // Everything a reading of the list could touch, registry and files, as text.
    std::string Dump() const {
        std::string dump;
        for (bool view32 : {true, false}) {
            dump += test::DumpRegistryTree(HKEY_LOCAL_MACHINE, kUninstall, view32);
            for (const auto& simulator : catalogue_) {
                for (const LocationKey& key : simulator->LocationKeys()) {
                    dump += test::DumpRegistryTree(key.Root, key.Path, view32);
                }
            }
        }
        dump += test::DumpRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick", false);
        for (const auto& [path, bytes] : Files()) dump += test::Utf8(path) + "=" + bytes + "\n";
        return dump;
    }

    bool Run(const std::wstring& title, bool activate) {
        RegistryKey settings(HKEY_LOCAL_MACHINE, kSettings);
        ActivationController controller(catalogue_, settings, active_, reporter_);
        return controller.ChangeTargetState(title, activate);
    }

    // The items each group must hold now, worked out from what stands on the machine and what stood before.
    std::vector<std::wstring> ExpectedItems(const GenericSimulator& simulator, const MachineCase& machine) const {
        std::vector<std::wstring> expected;
        const auto target = Sim(machine.target);
        const std::wstring store = simulator.GetStoreKeyPath();
        if (&simulator != target.get() &&
            RegistryKeyExists(HKEY_LOCAL_MACHINE, store + L"\\" + kSavedLocationKey, false)) {
            for (const LocationKey& key : simulator.LocationKeys()) {
                for (const std::wstring& value : key.Values) {
                    const std::wstring at = PlaceOf(key.Root, key.Path, simulator.Is32Bit()) + L"\\" + value;
                    const auto before = valuesBefore_.find(at);
                    expected.push_back(before == valuesBefore_.end()
                                           ? L"Deletes " + at + L" (absent before)"
                                           : L"Writes back " + at + L": " + ValueText(before->second));
                }
            }
        }
        for (FolderKind kind : simulator.FolderKinds) {
            const std::wstring folder = simulator.GetFolder(kind);
            const std::wstring link = fs_->LinkTarget(folder);
            if (!link.empty() && link == target->GetFolder(kind)) {
                expected.push_back(L"Removes the link " + folder + L" to " + link);
            }
            const std::wstring backup = BackupPathFor(folder);
            if (test::FileExists(backup)) expected.push_back(L"Moves " + backup + L" back to " + folder);
        }
        const auto install = installFolders_.find(simulator.Title);
        if (install != installFolders_.end()) {
            const std::wstring executable = JoinPath(install->second, simulator.ExecutableName);
            if (test::FileExists(BackupPathFor(executable))) {
                expected.push_back(L"Puts back " + executable + L" (the placeholder stands there now)");
            } else if (&simulator != target.get() && test::FileExists(executable)) {
                expected.push_back(L"Removes the placeholder " + executable);
            }
        }
        for (const EntryAside& aside : machine.entriesAside) {
            if (aside.title == simulator.Title &&
                RegistryKeyExists(HKEY_LOCAL_MACHINE,
                                  store + (aside.view32 ? L"\\Uninstall32\\" : L"\\Uninstall64\\") + aside.entry,
                                  false)) {
                expected.push_back(std::wstring(L"Puts back 1 add-on uninstall entry (") +
                                   (aside.view32 ? L"32" : L"64") + L"-bit view)");
            }
        }
        if (&simulator == target.get()) {
            const std::wstring copy = JoinPath(install->second, L"fsx.exe");
            if (test::FileExists(copy)) expected.push_back(L"Removes fsx.exe " + copy);
            for (const auto& [kinds, names] : dynamic_cast<const Prepar3D&>(simulator).ConfigFileLinks) {
                for (const std::wstring& name : names) {
                    const std::wstring link = JoinPath(install->second, name);
                    if (!fs_->LinkTarget(link).empty()) {
                        expected.push_back(L"Removes the link " + link + L" to " + fs_->LinkTarget(link));
                    }
                }
            }
        }
        return expected;
    }

    // The folders that were not there before and that activation made for its links, as they stand now: the
    // target's own, and those above the other simulators' links. Each is in the group of the simulator whose link
    // needed it first.
    std::set<std::wstring> ExpectedFoldersMade(const MachineCase& machine) const {
        std::set<std::wstring> expected;
        const auto target = Sim(machine.target);
        for (const auto& simulator : catalogue_) {
            if (simulator == target) continue;
            for (FolderKind kind : simulator->FolderKinds) {
                for (std::wstring folder : {ParentPath(simulator->GetFolder(kind)), target->GetFolder(kind)}) {
                    for (; !folder.empty() && foldersBefore_.count(folder) == 0; folder = Above(folder)) {
                        if (test::FileExists(folder) && fs_->LinkTarget(folder).empty()) expected.insert(folder);
                    }
                }
            }
        }
        return expected;
    }

    // Every group holds exactly what the machine says it must, and every change since before activation lies in
    // the places of an item.
    void ExpectListMatchesMachine(const ChangeList& list, const MachineCase& machine) {
        ASSERT_EQ(list.groups.size(), catalogue_.size());
        std::vector<std::wstring> places;
        std::set<std::wstring> foldersListed;
        for (size_t i = 0; i < catalogue_.size(); ++i) {
            const ChangeGroup& group = list.groups[i];
            SCOPED_TRACE(test::Utf8(catalogue_[i]->Title));
            EXPECT_EQ(group.title, catalogue_[i]->Title);
            std::vector<std::wstring> listed = Texts(group);
            // Keys that activation made for a location are removed with it; their paths depend on the machine.
            // Each folder made for a link is in the group of the simulator that needed it first: compared as a whole.
            const std::wstring madeFolder = L"Removes the folder ";
            const std::wstring madeFolderEnd = L", made for a link";
            for (const std::wstring& text : listed) {
                if (text.rfind(madeFolder, 0) == 0 && text.ends_with(madeFolderEnd)) {
                    foldersListed.insert(
                        text.substr(madeFolder.size(), text.size() - madeFolder.size() - madeFolderEnd.size()));
                }
            }
            listed.erase(std::remove_if(listed.begin(), listed.end(),
                                        [&](const std::wstring& text) {
                                            return text.rfind(L"Removes the key ", 0) == 0 ||
                                                   text.rfind(madeFolder, 0) == 0;
                                        }),
                         listed.end());
            std::vector<std::wstring> expected = ExpectedItems(*catalogue_[i], machine);
            std::sort(listed.begin(), listed.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(listed, expected);
            for (const ChangeItem& item : group.items) {
                for (const std::wstring& place : item.places) {
                    EXPECT_FALSE(place.empty()) << test::Utf8(item.text);
                    places.push_back(place);
                }
                if (item.text.rfind(L"Puts back 1 add-on", 0) == 0) {
                    ASSERT_EQ(item.details.size(), 1u);
                    EXPECT_EQ(item.details[0].rfind(L"Add-on {", 0), 0u) << test::Utf8(item.details[0]);
                }
            }
        }
        std::set<std::wstring> foldersExpected = ExpectedFoldersMade(machine);
        EXPECT_EQ(foldersListed, foldersExpected);
        const auto covered = [&places](const std::wstring& path) {
            return std::any_of(places.begin(), places.end(),
                               [&path](const std::wstring& place) { return Covers(place, path); });
        };
        // Deactivation leaves the safety copies and the launch documents activation repaired.
        const auto leftOnPurpose = [](const std::wstring& path) {
            return path.ends_with(L"\\dll.xml") || path.ends_with(L"\\exe.xml");
        };
        std::map<std::wstring, std::string> filesNow = Files();
        std::set<std::wstring> changed;
        for (const auto& [path, bytes] : filesBefore_) {
            const auto now = filesNow.find(path);
            if (now == filesNow.end() || now->second != bytes) changed.insert(path);
        }
        for (const auto& [path, bytes] : filesNow) {
            if (filesBefore_.count(path) == 0) changed.insert(path);
        }
        const std::map<std::wstring, RawValue> valuesNow = Values();
        for (const auto& [place, value] : valuesBefore_) {
            const auto now = valuesNow.find(place);
            if (now == valuesNow.end() || !(now->second == value)) changed.insert(place);
        }
        for (const auto& [place, value] : valuesNow) {
            if (valuesBefore_.count(place) == 0) changed.insert(place);
        }
        for (const std::wstring& path : changed) {
            if (!leftOnPurpose(path)) {
                EXPECT_TRUE(covered(path)) << "no item covers " << test::Utf8(path);
            }
        }
    }

    std::optional<test::TestFileSystem> fs_;
    std::optional<test::ScopedFileSystem> installed_;
    Catalogue catalogue_;
    std::optional<test::ScratchFolder> sims_;
    std::map<std::wstring, std::wstring> installFolders_;
    std::map<std::wstring, std::string> filesBefore_;
    std::map<std::wstring, RawValue> valuesBefore_;
    std::set<std::wstring> foldersBefore_;
    bool active_ = false;
    SilentReporter reporter_;
};

TEST_F(CurrentChangesTest, ListsWhatActivationMadeAndChangesNothing) {
    for (const MachineCase& machine : kMachines) {
        SCOPED_TRACE(machine.name);
        Fresh();
        Build(machine);
        RecordBefore();
        ASSERT_TRUE(Run(machine.target, true));

        const std::string before = Dump();
        const ChangeList list = CurrentChanges(catalogue_);
        EXPECT_EQ(Dump(), before) << "reading the list changed the machine";

        EXPECT_EQ(list.heading, kCurrentChangesHeading);
        ExpectListMatchesMachine(list, machine);
        std::vector<std::wstring> notes;
        if (machine.danglingLink != nullptr) {
            const std::wstring link = Sim(machine.danglingLink)->GetFolder(FolderKind::UserFiles);
            notes.push_back(L"Keeps the link " + link + L" to " + (*sims_ / L"gone") +
                            L", which activation did not make");
        }
        EXPECT_EQ(list.notes, notes);
    }
}

// Regression guard: the store key of a simulator that was never installed is read, never created.
TEST_F(CurrentChangesTest, NothingActiveGivesNothingBackAndCreatesNothing) {
    const MachineCase& machine = kMachines.front();
    Build(machine);
    const auto expectNothing = [&](const char* moment) {
        SCOPED_TRACE(moment);
        // The store key of a simulator that was never installed is read, never created.
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, Sim(L"Prepar3D v5")->GetStoreKeyPath(), false);
        const std::string before = Dump();
        const ChangeList list = CurrentChanges(catalogue_);
        EXPECT_EQ(Dump(), before) << "reading the list changed the machine";
        ASSERT_EQ(list.groups.size(), catalogue_.size());
        for (const ChangeGroup& group : list.groups) {
            EXPECT_TRUE(group.items.empty()) << test::Utf8(group.title) << ": " << test::Utf8(group.items[0].text);
        }
        EXPECT_EQ(list.notes, std::vector<std::wstring>{kNoTarget});
    };
    expectNothing("before any activation");
    ASSERT_TRUE(Run(machine.target, true));
    ASSERT_TRUE(Run(machine.target, false));
    expectNothing("after a round trip");
}

// A run cut off part-way: marked by hand after an activation, or a deactivation stopped at its first step by a
// failed removal. The list still holds what the records and the machine hold, and says the run did not finish.
TEST_F(CurrentChangesTest, RunCutOffIsNamedAndItsRecordsListed) {
    struct CutCase {
        const char* name;
        bool deactivationFails;  // else the mark of an activation is set by hand
        const wchar_t* note;
    };
    const CutCase cases[] = {
        {"activation marked by hand", false,
         L"The last activation of Prepar3D v4 did not finish; these are what its records hold."},
        {"deactivation stopped at its first removal", true,
         L"The last deactivation of Prepar3D v4 did not finish; these are what its records hold."},
    };
    const MachineCase& machine = kMachines.front();
    for (const CutCase& cut : cases) {
        SCOPED_TRACE(cut.name);
        Fresh();
        Build(machine);
        RecordBefore();
        ASSERT_TRUE(Run(machine.target, true));
        if (cut.deactivationFails) {
            // The first removal is that of the link at FSX's data folder, whose own folder waits beside it: the
            // error stops the run there, with its mark left, as a process ended part-way leaves it.
            fs_->FailCall(1, ERROR_ACCESS_DENIED, test::TestFileSystem::Primitive::Remove);
            EXPECT_THROW(Run(machine.target, false), FileSystemError);
            const std::wstring folder = Sim(L"Flight Simulator X")->GetFolder(FolderKind::ProgramData);
            ASSERT_TRUE(test::FileExists(BackupPathFor(folder)));
        } else {
            RegistryKey settings(HKEY_LOCAL_MACHINE, kSettings);
            ASSERT_TRUE(settings.WriteString(L"RunUnderway", L"activation"));
            ASSERT_TRUE(settings.WriteString(L"RunTitle", L"Prepar3D v4"));
        }
        const ChangeList list = CurrentChanges(catalogue_);
        ExpectListMatchesMachine(list, machine);
        EXPECT_EQ(list.notes, std::vector<std::wstring>{cut.note});
        EXPECT_FALSE(list.groups.front().items.empty());
        if (cut.deactivationFails) {
            const std::wstring folder = Sim(L"Flight Simulator X")->GetFolder(FolderKind::ProgramData);
            const std::vector<std::wstring> fsx = Texts(list.groups.front());
            EXPECT_NE(std::find(fsx.begin(), fsx.end(), L"Moves " + BackupPathFor(folder) + L" back to " + folder),
                      fsx.end());
        }
    }
}

}  // namespace
}  // namespace corvane
