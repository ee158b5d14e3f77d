#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/text.h"

#include "simulators/catalogue.h"
#include "simulators/fsx.h"
#include "simulators/prepar3d.h"
#include "system/registry_key.h"
#include "tests/simulators/simulator_scratch.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_dump.h"
#include "tests/support/registry_faults.h"

namespace corvane {
namespace {

using test::DumpRegistryTree;
using test::ReadRegistryString;
using test::RegistryValueNames;
using test::RegistryValueType;
using test::ScratchSimulatorKeys;
using test::Utf8;
using Names = std::vector<std::wstring>;

// Where each simulator's own location lives, as other programs look for it.
struct Place {
    const wchar_t* title;
    bool use32BitView;
    std::vector<std::wstring> machineKeys;  // below HKEY_LOCAL_MACHINE, SetupPath in each
    std::vector<std::wstring> absentKeys;   // never created
    Names machineValues;                    // in the first machine key after setting
    Names userValues;                       // below HKEY_CURRENT_USER, the first machine key's path
};

const Place kPlaces[] = {
    {L"Flight Simulator X",
     true,
     {L"Software\\Microsoft\\Microsoft Games\\Flight Simulator\\10.0"},
     {},
     {L"LangID", L"SetupPath"},
     {L"AppPath"}},
    {L"Prepar3D v1",
     true,
     {L"Software\\LockheedMartin\\Prepar3D"},
     {L"Software\\LockheedMartin\\Prepar3D Content", L"Software\\LockheedMartin\\Prepar3D Scenery"},
     {L"SetupPath"},
     {L"AppPath", L"Installed"}},
    {L"Prepar3D v2",
     true,
     {L"Software\\Lockheed Martin\\Prepar3D v2"},
     {L"Software\\Lockheed Martin\\Prepar3D v2 Content", L"Software\\Lockheed Martin\\Prepar3D v2 Scenery"},
     {L"SetupPath"},
     {L"AppPath", L"Installed"}},
    {L"Prepar3D v3",
     true,
     {L"Software\\Lockheed Martin\\Prepar3D v3", L"Software\\Lockheed Martin\\Prepar3D v3 Content",
      L"Software\\Lockheed Martin\\Prepar3D v3 Scenery"},
     {},
     {L"SetupPath"},
     {L"AppPath", L"Installed"}},
    {L"Prepar3D v4",
     false,
     {L"Software\\Lockheed Martin\\Prepar3D v4", L"Software\\Lockheed Martin\\Prepar3D v4 Content",
      L"Software\\Lockheed Martin\\Prepar3D v4 Scenery"},
     {},
     {L"SetupPath"},
     {L"AppPath", L"Installed"}},
    {L"Prepar3D v5",
     false,
     {L"Software\\Lockheed Martin\\Prepar3D v5", L"Software\\Lockheed Martin\\Prepar3D v5 Content",
      L"Software\\Lockheed Martin\\Prepar3D v5 Scenery"},
     {},
     {L"SetupPath"},
     {L"AppPath", L"Installed"}},
};

// The same key as a 64-bit program sees a 32-bit program's key.
std::wstring Wow6432Path(const std::wstring& path) {
    const std::wstring software = L"Software\\";
    return software + L"Wow6432Node\\" + path.substr(software.size());
}

TEST(SetLocation, WritesEveryValueInTheViewOfTheSimulatorsBitness) {
    const Catalogue catalogue = BuildCatalogue();
    ASSERT_EQ(catalogue.size(), std::size(kPlaces));
    for (size_t i = 0; i < catalogue.size(); ++i) {
        ScratchSimulatorKeys keys;
        test::LogCapture log(L"DEBUG");
        GenericSimulator& sim = *catalogue[i];
        const Place& place = kPlaces[i];
        SCOPED_TRACE(Utf8(place.title));
        ASSERT_EQ(sim.Title, place.title);

        EXPECT_TRUE(sim.SetLocation(L"C:\\Sims\\Target"));

        for (const std::wstring& key : place.machineKeys) {
            SCOPED_TRACE(Utf8(key));
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, place.use32BitView, L"SetupPath"),
                      L"C:\\Sims\\Target\\");
            EXPECT_EQ(RegistryValueType(HKEY_LOCAL_MACHINE, key, place.use32BitView, L"SetupPath"), DWORD{REG_SZ});
            if (place.use32BitView) {
                // A 64-bit reader finds a 32-bit program's values below Wow6432Node, and nothing in its own place.
                EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, Wow6432Path(key), false, L"SetupPath"),
                          L"C:\\Sims\\Target\\");
                EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, false));
            } else {
                EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, true));
            }
        }
        for (const std::wstring& key : place.absentKeys) {
            SCOPED_TRACE(Utf8(key));
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, true));
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, false));
        }
        const std::wstring& own = place.machineKeys.front();
        EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, own, place.use32BitView), place.machineValues);
        for (size_t k = 1; k < place.machineKeys.size(); ++k) {
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, place.machineKeys[k], place.use32BitView),
                      Names{L"SetupPath"});
        }

        EXPECT_EQ(RegistryValueNames(HKEY_CURRENT_USER, own, place.use32BitView), place.userValues);
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, own, place.use32BitView, L"AppPath"), L"C:\\Sims\\Target\\");
        if (dynamic_cast<Prepar3D*>(&sim) != nullptr) {
            EXPECT_EQ(RegistryValueType(HKEY_CURRENT_USER, own, place.use32BitView, L"Installed"), DWORD{REG_DWORD});
            EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, own, place.use32BitView).ReadDword(L"Installed", 0), 1);
        } else {
            EXPECT_EQ(RegistryValueType(HKEY_LOCAL_MACHINE, own, place.use32BitView, L"LangID"), DWORD{REG_DWORD});
            EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, own, place.use32BitView).ReadDword(L"LangID", 0), 1033);
        }
        EXPECT_EQ(log.Entries(),
                  std::vector<std::string>{"INFO Setting " + Utf8(sim.Title) + " location to C:\\Sims\\Target"});
    }
}

TEST(SetLocation, EndsTheFolderInExactlyOneAddedSeparator) {
    struct Row {
        const char* what;
        const wchar_t* folder;
        const wchar_t* written;
    };
    const Row rows[] = {
        {"without separator", L"C:\\Sims\\P3D", L"C:\\Sims\\P3D\\"},
        {"with separator", L"C:\\Sims\\P3D\\", L"C:\\Sims\\P3D\\"},
        {"drive root", L"D:\\", L"D:\\"},
        {"a doubled separator stays", L"C:\\Sims\\\\", L"C:\\Sims\\\\"},
        {"a forward slash is no separator", L"C:\\Sims/", L"C:\\Sims/\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchSimulatorKeys keys;
        test::LogCapture log(L"DEBUG");
        FSX fsx;
        Prepar3Dv4 v4;
        fsx.SetLocation(row.folder);
        v4.SetLocation(row.folder);
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, fsx.RegistryKeyPath, true, L"SetupPath"), row.written);
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, fsx.RegistryKeyPath, true, L"AppPath"), row.written);
        for (const wchar_t* suffix : {L"", L" Content", L" Scenery"}) {
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, v4.RegistryKeyPath + suffix, false, L"SetupPath"),
                      row.written);
        }
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, v4.RegistryKeyPath, false, L"AppPath"), row.written);
        // The log names the folder as it was given.
        EXPECT_TRUE(log.HasText("Setting Prepar3D v4 location to " + Utf8(row.folder)));
    }
}

TEST(SetLocation, FsxSetsTheLanguageOnlyWhenItIsMissingOrZero) {
    struct Row {
        const char* what;
        int before;  // -1: absent
        int after;
    };
    const Row rows[] = {{"absent", -1, 1033}, {"zero", 0, 1033}, {"German", 1031, 1031}, {"English", 1033, 1033}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchSimulatorKeys keys;
        FSX sim;
        if (row.before >= 0)
            RegistryKey(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true).WriteDword(L"LangID", row.before);
        sim.SetLocation(L"C:\\FSX");
        EXPECT_EQ(RegistryKey(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true).ReadDword(L"LangID", -1), row.after);
    }
}

TEST(SetLocation, ClearingRemovesOnlyTheLocationValuesAndKeepsTheKeysAndTheLanguage) {
    const Catalogue catalogue = BuildCatalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        ScratchSimulatorKeys keys;
        GenericSimulator& sim = *catalogue[i];
        const Place& place = kPlaces[i];
        SCOPED_TRACE(Utf8(place.title));
        sim.SetLocation(L"C:\\Sims\\Own");
        // Written by the simulator's own installer; not ours to remove.
        for (const std::wstring& key : place.machineKeys) {
            RegistryKey(HKEY_LOCAL_MACHINE, key, place.use32BitView).WriteString(L"Foreign", L"x");
        }
        RegistryKey(HKEY_CURRENT_USER, place.machineKeys.front(), place.use32BitView).WriteString(L"Foreign", L"x");
        test::LogCapture log(L"DEBUG");

        EXPECT_TRUE(sim.SetLocation(L""));

        for (size_t k = 0; k < place.machineKeys.size(); ++k) {
            SCOPED_TRACE(Utf8(place.machineKeys[k]));
            const Names expected =
                (k == 0 && dynamic_cast<FSX*>(&sim) != nullptr) ? Names{L"Foreign", L"LangID"} : Names{L"Foreign"};
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, place.machineKeys[k], place.use32BitView), expected);
        }
        EXPECT_EQ(RegistryValueNames(HKEY_CURRENT_USER, place.machineKeys.front(), place.use32BitView),
                  Names{L"Foreign"});
        EXPECT_EQ(log.Entries(), std::vector<std::string>{"INFO Clearing " + Utf8(sim.Title) + " location"});
    }
}

TEST(SetLocation, ClearingASimulatorNeverInstalledLeavesItsKeysEmpty) {
    const Catalogue catalogue = BuildCatalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        ScratchSimulatorKeys keys;
        const Place& place = kPlaces[i];
        SCOPED_TRACE(Utf8(place.title));
        EXPECT_TRUE(catalogue[i]->SetLocation(L""));
        for (const std::wstring& key : place.machineKeys) {
            SCOPED_TRACE(Utf8(key));
            EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, place.use32BitView));
            EXPECT_TRUE(RegistryValueNames(HKEY_LOCAL_MACHINE, key, place.use32BitView).empty());
        }
        for (const std::wstring& key : place.absentKeys) {
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key, place.use32BitView));
        }
        EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, place.machineKeys.front(), place.use32BitView));
        EXPECT_TRUE(RegistryValueNames(HKEY_CURRENT_USER, place.machineKeys.front(), place.use32BitView).empty());
    }
}

// Writes a value of any type from its text's bytes (with the terminating NUL).
void WriteRaw(HKEY root, const std::wstring& path, bool use32BitView, const wchar_t* name, DWORD type,
              const std::wstring& text) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, use32BitView, true);
    ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// The trees that hold a simulator's location keys, in both roots, as text: equal exactly when they hold the same keys
// and values.
std::string LocationTrees(const GenericSimulator& sim) {
    const std::wstring parent = sim.RegistryKeyPath.substr(0, sim.RegistryKeyPath.find_last_of(L'\\'));
    return DumpRegistryTree(HKEY_LOCAL_MACHINE, parent, sim.Is32Bit()) + "|" +
           DumpRegistryTree(HKEY_CURRENT_USER, parent, sim.Is32Bit());
}

// Regression: Restore rewrote the location from the program's record or cleared it, whatever the simulator's own
// registry had said before Disable.
TEST(SavedLocation, RestoreGivesBackExactlyWhatWasThereBeforeTheFirstChange) {
    struct Row {
        const char* what;
        std::shared_ptr<GenericSimulator> sim;
        std::function<void(const GenericSimulator&)> prepare;
    };
    const Row rows[] = {
        {"FSX values of other types, no user key", std::make_shared<FSX>(),
         [](const GenericSimulator& sim) {
             WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath", REG_EXPAND_SZ, L"%Games%\\FSX");
             WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"LangID", REG_SZ, L"1031");
             WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"Other", REG_SZ, L"kept");
         }},
        {"Prepar3D v4 without Content key, empty Scenery key, Installed as bytes", std::make_shared<Prepar3Dv4>(),
         [](const GenericSimulator& sim) {
             WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, false, L"SetupPath", REG_SZ, L"E:\\P3D v4\\");
             RegistryKey(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath + L" Scenery", false);
             WriteRaw(HKEY_CURRENT_USER, sim.RegistryKeyPath, false, L"Installed", REG_BINARY, L"y");
         }},
        {"Prepar3D v1 never installed: no keys at all", std::make_shared<Prepar3Dv1>(), [](const GenericSimulator&) {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchSimulatorKeys keys;
        GenericSimulator& sim = *row.sim;
        row.prepare(sim);
        const std::string before = LocationTrees(sim);

        ASSERT_TRUE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
        sim.SetLocation(L"C:\\Sims\\Target");
        // A second activation finds the saved copy and keeps it: it holds what was there before the first.
        ASSERT_TRUE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
        sim.SetLocation(L"C:\\Sims\\Other");
        ASSERT_NE(LocationTrees(sim), before);

        EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), LocationRestore::Restored);
        EXPECT_EQ(LocationTrees(sim), before);
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, sim.GetStoreKeyPath() + L"\\SavedLocation", false));
        EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), LocationRestore::NothingSaved);
        EXPECT_EQ(LocationTrees(sim), before);
    }
}

TEST(SavedLocation, AKeyMadeForTheLocationStaysWhenAnotherProgramWroteIntoIt) {
    ScratchSimulatorKeys keys;
    Prepar3Dv1 sim;
    ASSERT_TRUE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
    sim.SetLocation(L"C:\\Sims\\Target");
    RegistryKey(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true).WriteString(L"AddonPath", L"an installer's");
    test::LogCapture log(L"INFO");
    EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), LocationRestore::Restored);
    EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true), Names{L"AddonPath"});
    EXPECT_TRUE(log.HasText("Keeping " + Utf8(sim.RegistryKeyPath) + ", which holds entries of other programs"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, sim.RegistryKeyPath, true));
}

// Fails the number-th open of one key, found by its path below its root, as a key whose access was taken away would.
class KeyThatCannotBeOpened final : public test::ForwardingRegistry {
  public:
    KeyThatCannotBeOpened(std::wstring path, int number)
        : ForwardingRegistry(PlatformRegistry()), path_(std::move(path)), number_(number) {}
    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        if (path != nullptr && EqualsIgnoringAsciiCase(path, path_) && ++opens_ == number_) {
            failed_ = true;
            return ERROR_ACCESS_DENIED;
        }
        return ForwardingRegistry::OpenKey(parent, path, access, key);
    }
    bool Failed() const { return failed_; }

  private:
    std::wstring path_;
    int number_;
    int opens_ = 0;
    bool failed_ = false;
};

// Regression: a registry call that failed during a restore was taken for an empty answer (a listing that failed at
// its first name for the end of the list, a key made for the location that could not be opened for one that is gone),
// so the restore said it was done and removed the saved copy while the program's values stayed in the simulator's
// keys; a removal of the saved copy that stopped part-way left a part that the next activation kept as the whole.
// Whichever call fails, the next round trip gives back exactly what was there before the first change.
TEST(SavedLocation, AFailedRegistryCallDuringTheRestoreNeverCostsTheSavedLocation) {
    using Call = test::TestRegistry::Call;
    using Form = test::TestRegistry::FaultForm;
    struct Row {
        const char* what;
        std::shared_ptr<GenericSimulator> sim;
        Call call;  // the first call of this kind fails
        Form form;
        LocationRestore result;
    };
    const Row rows[] = {
        {"the saved values cannot be listed", std::make_shared<FSX>(), Call::EnumValue, Form::Clean,
         LocationRestore::Failed},
        {"the saved keys cannot be listed", std::make_shared<FSX>(), Call::EnumKey, Form::Clean,
         LocationRestore::Failed},
        {"the saved copy is removed part-way", std::make_shared<FSX>(), Call::DeleteTree, Form::Partial,
         LocationRestore::Restored},
        // Not a call of a kind: the open of the simulator's own key, which activation made.
        {"a key made for the location cannot be opened", std::make_shared<Prepar3Dv1>(), Call::OpenKey, Form::Clean,
         LocationRestore::Failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchSimulatorKeys keys;
        GenericSimulator& sim = *row.sim;
        if (sim.TypeId == 0) {
            WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath", REG_EXPAND_SZ, L"%Games%\\FSX");
            WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"Other", REG_SZ, L"kept");
        }
        const std::string before = LocationTrees(sim);
        ASSERT_TRUE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
        sim.SetLocation(L"C:\\Sims\\Target");
        {
            test::LogCapture quiet(L"FATAL");
            if (row.call == Call::OpenKey) {
                KeyThatCannotBeOpened failing(sim.RegistryKeyPath, 1);
                test::ScopedRegistry installed(failing);
                EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), row.result);
                EXPECT_TRUE(failing.Failed());
            } else {
                test::TestRegistry failing;
                failing.FailCallOf(row.call, 1, ERROR_ACCESS_DENIED, row.form);
                test::ScopedRegistry installed(failing);
                EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), row.result);
                EXPECT_FALSE(failing.FaultPending());
            }
        }
        // The user activates and deactivates again.
        ASSERT_TRUE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
        sim.SetLocation(L"C:\\Sims\\Other");
        EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), LocationRestore::Restored);
        EXPECT_EQ(LocationTrees(sim), before);
    }
}

// Regression: a simulator's key that existed but could not be opened was saved as holding none of its values, so the
// restore deleted them.
TEST(SavedLocation, AKeyThatCannotBeOpenedIsNotSavedAsEmpty) {
    ScratchSimulatorKeys keys;
    FSX sim;
    WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath", REG_SZ, L"D:\\FSX\\");
    {
        test::LogCapture quiet(L"FATAL");
        // The first open asks whether the key exists; the second is the one the values are read through.
        KeyThatCannotBeOpened failing(sim.RegistryKeyPath, 2);
        test::ScopedRegistry installed(failing);
        EXPECT_FALSE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
        EXPECT_TRUE(failing.Failed());
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, sim.GetStoreKeyPath() + L"\\SavedLocation", false));
    EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), LocationRestore::NothingSaved);
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath"), L"D:\\FSX\\");
}

// Regression: a deactivation ended between unmarking the saved copy as complete and removing it left the rest in the
// program's settings for good: each later restore found no complete copy and left it alone.
TEST(SavedLocation, ARestoreRemovesWhatAnUnfinishedSaveOrRemovalLeft) {
    ScratchSimulatorKeys keys;
    FSX sim;
    WriteRaw(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath", REG_SZ, L"D:\\FSX\\");
    ASSERT_TRUE(SaveLocation(sim.GetStoreKeyPath(), sim.LocationKeys(), sim.Is32Bit()));
    const std::wstring savedPath = sim.GetStoreKeyPath() + L"\\SavedLocation";
    ASSERT_TRUE(RegistryKey(HKEY_LOCAL_MACHINE, savedPath).DeleteValue(L"Complete"));
    sim.SetLocation(L"C:\\Sims\\Target");

    EXPECT_EQ(RestoreLocation(sim.GetStoreKeyPath()), LocationRestore::NothingSaved);
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, savedPath, false));
    // Nothing of it is put back: a part is no copy of what was there.
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, sim.RegistryKeyPath, true, L"SetupPath"), L"C:\\Sims\\Target\\");
}

}  // namespace
}  // namespace corvane
