#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <map>
#include <typeinfo>

#include "base/known_folder.h"
#include "simulators/catalogue.h"
#include "simulators/fsx.h"
#include "simulators/prepar3d.h"
#include "simulators/run_context.h"
#include "simulators/uninstall_rules.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"

namespace corvane {
namespace {

using test::ScratchSimulatorKeys;
using test::Utf8;
using K = FolderKind;

// The expected facts of one simulator, in catalogue order.
struct Facts {
    const std::type_info& type;
    bool isPrepar3D;
    const wchar_t* code;
    int typeId;
    const wchar_t* title;
    int bitness;
    bool canBeTarget;
    const wchar_t* registryKeyPath;
    const wchar_t* identifyingFile;
    const wchar_t* versionFile;
    const wchar_t* dataFolderName;
    const wchar_t* documentsFolderName;
    const wchar_t* executableName;
    int simBaseVersion;
    std::vector<FolderKind> folderKinds;
};

const std::vector<FolderKind> kFive = {K::ProgramData, K::LocalAppData, K::RoamingAppData, K::UserFiles,
                                       K::UserPictures};
const std::vector<FolderKind> kSix = {K::ProgramData, K::LocalAppData, K::RoamingAppData,
                                      K::UserFiles,   K::UserAddons,   K::UserPictures};

const Facts kCatalogue[] = {
    {typeid(FSX), false, L"FSX", 0, L"Flight Simulator X", 32, false,
     L"Software\\Microsoft\\Microsoft Games\\Flight Simulator\\10.0", L"ablscpt.dll", L"language.dll",
     L"Microsoft\\FSX", L"Flight Simulator X", L"fsx.exe", 1, kFive},
    {typeid(Prepar3Dv1), true, L"PREP1", 2, L"Prepar3D v1", 32, false, L"Software\\LockheedMartin\\Prepar3D",
     L"Awesomium.Core.dll", L"facilities.dll", L"LockheedMartin\\Prepar3D", L"Prepar3D", L"Prepar3D.exe", 1, kFive},
    {typeid(Prepar3Dv2), true, L"PREP2", 3, L"Prepar3D v2", 32, false, L"Software\\Lockheed Martin\\Prepar3D v2",
     L"WPFToolkit.dll", L"facilities.dll", L"Lockheed Martin\\Prepar3D v2", L"Prepar3D v2", L"Prepar3D.exe", 1, kFive},
    {typeid(Prepar3Dv3), true, L"PREP3", 4, L"Prepar3D v3", 32, true, L"Software\\Lockheed Martin\\Prepar3D v3",
     L"BGLCompLib.dll", L"facilities.dll", L"Lockheed Martin\\Prepar3D v3", L"Prepar3D v3", L"Prepar3D.exe", 3, kSix},
    {typeid(Prepar3Dv4), true, L"PREP4", 5, L"Prepar3D v4", 64, true, L"Software\\Lockheed Martin\\Prepar3D v4",
     L"eula_prepar3d_v4_academic.rtf", L"facilities.dll", L"Lockheed Martin\\Prepar3D v4", L"Prepar3D v4",
     L"Prepar3D.exe", 3, kSix},
    {typeid(Prepar3Dv5), true, L"PREP5", 6, L"Prepar3D v5", 64, true, L"Software\\Lockheed Martin\\Prepar3D v5",
     L"eula_prepar3d_v5.rtf", L"facilities.dll", L"Lockheed Martin\\Prepar3D v5", L"Prepar3D v5", L"Prepar3D.exe", 3,
     kSix},
};

TEST(Catalogue, HoldsTheSixSimulatorsInOrderWithTheirFacts) {
    const Catalogue catalogue = BuildCatalogue();
    ASSERT_EQ(catalogue.size(), std::size(kCatalogue));
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const Facts& want = kCatalogue[i];
        SCOPED_TRACE(Utf8(want.title));
        const GenericSimulator& sim = *catalogue[i];
        EXPECT_TRUE(typeid(sim) == want.type) << "made as " << typeid(sim).name();
        EXPECT_EQ(dynamic_cast<const Prepar3D*>(&sim) != nullptr, want.isPrepar3D);
        EXPECT_EQ(sim.Code, want.code);
        EXPECT_EQ(sim.LogChannel.Channel(), want.code);
        EXPECT_EQ(sim.TypeId, want.typeId);
        EXPECT_EQ(sim.GetTypeId(), want.typeId);
        EXPECT_EQ(sim.Title, want.title);
        EXPECT_EQ(sim.GetTitle(), want.title);
        EXPECT_EQ(sim.Bitness, want.bitness);
        EXPECT_EQ(sim.Is32Bit(), want.bitness == 32);
        EXPECT_EQ(sim.CanBeTarget, want.canBeTarget);
        EXPECT_EQ(sim.RegistryKeyPath, want.registryKeyPath);
        EXPECT_EQ(sim.IdentifyingFile, want.identifyingFile);
        EXPECT_EQ(sim.VersionFile, want.versionFile);
        EXPECT_EQ(sim.DataFolderName, want.dataFolderName);
        EXPECT_EQ(sim.DocumentsFolderName, want.documentsFolderName);
        EXPECT_EQ(sim.ExecutableName, want.executableName);
        EXPECT_EQ(sim.SimBaseVersion, want.simBaseVersion);
        EXPECT_EQ(sim.FolderKinds, want.folderKinds);
    }
}

TEST(Catalogue, EverySimulatorBacksUpTheSamePatternsAndEveryPrepar3DLinksTheSameFiles) {
    const std::map<FolderKind, std::vector<std::wstring>> patterns = {
        {K::ProgramData, {L"*.cfg"}},
        {K::LocalAppData, {L"*.fxml", L"*.wx"}},
        {K::RoamingAppData, {L"*.cfg", L"*.xml", L"*.bin"}},
        {K::UserFiles,
         {L"*.cfg", L"*.xml", L"*.pln", L"*.fxml", L"*.flt", L"*.wx", L"*.fssave", L"logbook.bin", L"SimConnect.ini"}},
        {K::Root, {L"*.cfg", L"*.xml"}},
    };
    const std::map<std::pair<FolderKind, FolderKind>, std::vector<std::wstring>> links = {
        {{K::Root, K::ProgramData},
         {L"airlines.cfg", L"AirObjectVisuals.xml", L"display.cfg", L"scenery.cfg", L"stars.dat", L"suneffect.cfg",
          L"terrain.cfg", L"ThermalDescriptions.xml"}},
        {{K::Root, K::RoamingAppData},
         {L"Cameras.cfg", L"DefaultRecordAndPlayback.xml", L"LWcfg.xml", L"LWcfg.spb", L"SimDisplay.xml",
          L"WaterConstants.xml"}},
    };
    for (const auto& sim : BuildCatalogue()) {
        SCOPED_TRACE(Utf8(sim->Title));
        EXPECT_EQ(sim->BackupPatterns, patterns);
        // The order every backup walks: by kind.
        std::vector<FolderKind> order;
        for (const auto& [kind, names] : sim->BackupPatterns) order.push_back(kind);
        EXPECT_EQ(order,
                  (std::vector<FolderKind>{K::ProgramData, K::LocalAppData, K::RoamingAppData, K::UserFiles, K::Root}));
        if (const auto* prepar3d = dynamic_cast<const Prepar3D*>(sim.get())) {
            EXPECT_EQ(prepar3d->ConfigFileLinks, links);
            EXPECT_EQ(prepar3d->ConfigFileLinks.begin()->first.second, K::ProgramData) << "ProgramData links first";
        }
    }
}

TEST(Catalogue, TheBaseOperationsOfActivationDoNothingAndSucceed) {
    ScratchSimulatorKeys keys;
    const Catalogue catalogue = BuildCatalogue();
    for (const auto& sim : catalogue) {
        if (dynamic_cast<Prepar3D*>(sim.get()) != nullptr) continue;  // Prepar3D has its own.
        SCOPED_TRACE(Utf8(sim->Title));
        RunContext run(catalogue, sim, std::wstring());
        EXPECT_TRUE(sim->Activate(run));
        EXPECT_TRUE(sim->Deactivate(run));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, sim->RegistryKeyPath, true));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, sim->RegistryKeyPath, true));
    }
}

TEST(GetFolder, DataAndUserFoldersSitBelowTheirKnownFolders) {
    struct Row {
        const wchar_t* title;
        // Below ProgramData, LocalAppData, RoamingAppData, Documents, Documents, Pictures.
        const wchar_t* below[6];
    };
    const Row rows[] = {
        {L"Flight Simulator X",
         {L"Microsoft\\FSX", L"Microsoft\\FSX", L"Microsoft\\FSX", L"Flight Simulator X Files",
          L"Flight Simulator X Add-ons", L"Flight Simulator X Files"}},
        {L"Prepar3D v1",
         {L"LockheedMartin\\Prepar3D", L"LockheedMartin\\Prepar3D", L"LockheedMartin\\Prepar3D", L"Prepar3D Files",
          L"Prepar3D Add-ons", L"Prepar3D Files"}},
        {L"Prepar3D v2",
         {L"Lockheed Martin\\Prepar3D v2", L"Lockheed Martin\\Prepar3D v2", L"Lockheed Martin\\Prepar3D v2",
          L"Prepar3D v2 Files", L"Prepar3D v2 Add-ons", L"Prepar3D v2 Files"}},
        {L"Prepar3D v3",
         {L"Lockheed Martin\\Prepar3D v3", L"Lockheed Martin\\Prepar3D v3", L"Lockheed Martin\\Prepar3D v3",
          L"Prepar3D v3 Files", L"Prepar3D v3 Add-ons", L"Prepar3D v3 Files"}},
        {L"Prepar3D v4",
         {L"Lockheed Martin\\Prepar3D v4", L"Lockheed Martin\\Prepar3D v4", L"Lockheed Martin\\Prepar3D v4",
          L"Prepar3D v4 Files", L"Prepar3D v4 Add-ons", L"Prepar3D v4 Files"}},
        {L"Prepar3D v5",
         {L"Lockheed Martin\\Prepar3D v5", L"Lockheed Martin\\Prepar3D v5", L"Lockheed Martin\\Prepar3D v5",
          L"Prepar3D v5 Files", L"Prepar3D v5 Add-ons", L"Prepar3D v5 Files"}},
    };
    const std::wstring known[6] = {KnownFolderPath(FOLDERID_ProgramData),    KnownFolderPath(FOLDERID_LocalAppData),
                                   KnownFolderPath(FOLDERID_RoamingAppData), KnownFolderPath(FOLDERID_Documents),
                                   KnownFolderPath(FOLDERID_Documents),      KnownFolderPath(FOLDERID_Pictures)};
    for (const std::wstring& folder : known) ASSERT_FALSE(folder.empty());
    // Three different places, or a mix-up of LocalAppData and RoamingAppData would pass.
    ASSERT_NE(known[1], known[2]);
    ASSERT_NE(known[3], known[5]);

    const Catalogue catalogue = BuildCatalogue();
    ASSERT_EQ(catalogue.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const GenericSimulator& sim = *catalogue[i];
        ASSERT_EQ(sim.Title, rows[i].title);
        for (int kind = 0; kind < 6; ++kind) {
            SCOPED_TRACE(Utf8(sim.Title) + " kind " + std::to_string(kind));
            EXPECT_EQ(sim.GetFolder(static_cast<FolderKind>(kind)), known[kind] + L"\\" + rows[i].below[kind]);
        }
    }
}

// Points one of the shell's folder entries at a folder that does not exist, so the system cannot resolve that
// known folder, and puts the entry back exactly as it was.
class UnresolvableShellFolder {
  public:
    UnresolvableShellFolder(HKEY root, const wchar_t* name) : root_(root), name_(name) {
        UniqueRegistryKey key = OpenRegistryKey(root_, kPath, false, false);
        DWORD size = sizeof(old_);
        had_ = key && RegQueryValueExW(key.Get(), name_, nullptr, &type_, reinterpret_cast<BYTE*>(old_), &size) ==
                          ERROR_SUCCESS;
        oldSize_ = size;
        RegistryKey(root_, kPath).WriteString(name_, L"C:\\corvane-tests-missing\\shell folder");
    }
    ~UnresolvableShellFolder() {
        UniqueRegistryKey key = OpenRegistryKey(root_, kPath, false, false);
        if (!key) return;
        if (had_) {
            RegSetValueExW(key.Get(), name_, 0, type_, reinterpret_cast<const BYTE*>(old_), oldSize_);
        } else {
            RegDeleteValueW(key.Get(), name_);
        }
    }

  private:
    static constexpr wchar_t kPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY root_;
    const wchar_t* name_;
    bool had_ = false;
    DWORD type_ = REG_NONE;
    DWORD oldSize_ = 0;
    wchar_t old_[1024] = {};
};

TEST(GetFolder, AKnownFolderThatCannotBeResolvedGivesAnEmptyPathNotARelativeOne) {
    struct Row {
        const char* what;
        HKEY root;
        const wchar_t* entry;
        REFKNOWNFOLDERID id;
        std::vector<FolderKind> empty;
    };
    const Row rows[] = {
        {"Documents", HKEY_CURRENT_USER, L"Personal", FOLDERID_Documents, {K::UserFiles, K::UserAddons}},
        {"Pictures", HKEY_CURRENT_USER, L"My Pictures", FOLDERID_Pictures, {K::UserPictures}},
        {"LocalAppData", HKEY_CURRENT_USER, L"Local AppData", FOLDERID_LocalAppData, {K::LocalAppData}},
        {"RoamingAppData", HKEY_CURRENT_USER, L"AppData", FOLDERID_RoamingAppData, {K::RoamingAppData}},
        {"ProgramData", HKEY_LOCAL_MACHINE, L"Common AppData", FOLDERID_ProgramData, {K::ProgramData}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& sim : BuildCatalogue()) {
            SCOPED_TRACE(Utf8(sim->Title));
            std::map<FolderKind, std::wstring> before;
            for (int kind = 0; kind < 6; ++kind)
                before[static_cast<FolderKind>(kind)] = sim->GetFolder(static_cast<FolderKind>(kind));
            UnresolvableShellFolder broken(row.root, row.entry);
            if (!KnownFolderPath(row.id).empty()) {
                GTEST_SKIP() << "the system resolves the folder all the same";
            }
            for (const auto& [kind, path] : before) {
                const bool affected = std::find(row.empty.begin(), row.empty.end(), kind) != row.empty.end();
                EXPECT_EQ(sim->GetFolder(kind), affected ? std::wstring() : path) << "kind " << static_cast<int>(kind);
            }
        }
    }
}

TEST(GetFolder, RootAndExecutableFollowTheStoredInstallLocation) {
    ScratchSimulatorKeys keys;
    struct Row {
        const char* what;
        const wchar_t* stored;  // nullptr: never stored
        std::wstring root;
        std::wstring executable;
    };
    const Row rows[] = {
        {"not in the store", nullptr, L"", L"Prepar3D.exe"},
        {"stored empty", L"", L"", L"Prepar3D.exe"},
        {"without trailing separator", L"C:\\Sims\\P3D", L"C:\\Sims\\P3D", L"C:\\Sims\\P3D\\Prepar3D.exe"},
        {"with trailing separator", L"C:\\Sims\\P3D\\", L"C:\\Sims\\P3D\\", L"C:\\Sims\\P3D\\Prepar3D.exe"},
        {"drive root", L"D:\\", L"D:\\", L"D:\\Prepar3D.exe"},
        {"stored exactly, forward slash kept", L"C:/Sims/P3D/", L"C:/Sims/P3D/", L"C:/Sims/P3D/\\Prepar3D.exe"},
    };
    Prepar3Dv4 sim;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kSimulatorStoreKeyPath, false);
        if (row.stored != nullptr) {
            RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane\\Simulators\\Prepar3D v4")
                .WriteString(L"InstallLocation", row.stored);
        }
        EXPECT_EQ(sim.GetFolder(K::Root), row.root);
        EXPECT_EQ(sim.GetFolder(K::Executable), row.executable);
    }
}

TEST(GetFolder, KindsOutsideTheKnownOnesNameNothing) {
    FSX sim;
    for (int kind : {-1, 8, 9, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(sim.GetFolder(static_cast<FolderKind>(kind)), L"");
        EXPECT_EQ(GenericSimulator::GetFolderKey(static_cast<FolderKind>(kind)), L"");
    }
}

TEST(SimulatorUninstallRules, KeepBothSimulatorPublishersAndMoveTheAbsoluteInstallShieldFolder) {
    const UninstallEntryRules rules = SimulatorUninstallRules();
    EXPECT_EQ(rules.keptPublishers, (std::vector<std::wstring>{L"Microsoft Game Studios", L"Lockheed Martin"}));
    const std::wstring ending = L"\\InstallShield Installation Information";
    const std::wstring& folder = rules.companionFolder;
    EXPECT_TRUE(folder.size() > 3 + ending.size() && folder[1] == L':' && folder[2] == L'\\' &&
                folder.compare(folder.size() - ending.size(), ending.size(), ending) == 0)
        << Utf8(folder);
}

TEST(GetFolderKey, NamesEachKindAndRootForBothInstallKinds) {
    struct Row {
        FolderKind kind;
        int value;
        const wchar_t* key;
    };
    const Row rows[] = {
        {K::ProgramData, 0, L"ProgramData"},
        {K::LocalAppData, 1, L"LocalAppData"},
        {K::RoamingAppData, 2, L"RoamingAppData"},
        {K::UserFiles, 3, L"UserFiles"},
        {K::UserAddons, 4, L"UserAddons"},
        {K::UserPictures, 5, L"UserPictures"},
        {K::Root, 6, L"Root"},
        {K::Executable, 7, L"Root"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.key));
        EXPECT_EQ(static_cast<int>(row.kind), row.value);
        EXPECT_EQ(GenericSimulator::GetFolderKey(row.kind), row.key);
    }
}

}  // namespace
}  // namespace corvane
