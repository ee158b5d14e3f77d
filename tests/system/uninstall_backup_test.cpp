#include "system/uninstall_backup.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/known_folder.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_dump.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::DumpRegistryTree;
using test::LogCapture;
using test::ScratchRegistryKey;
using test::Utf8;

constexpr wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kBackupKey[] = L"Software\\Tarnwick\\CorvaneTests\\Uninstall\\Uninstall32";
constexpr wchar_t kFolder[] = L"C:\\corvane-tests\\UninstallSim";

std::wstring EntryPath(const std::wstring& name) { return kUninstall + name; }
std::wstring BackupEntryPath(const std::wstring& name) { return std::wstring(kBackupKey) + L"\\" + name; }

std::wstring InstallShieldFolder() {
    return JoinPath(KnownFolderPath(FOLDERID_ProgramFilesX86), L"InstallShield Installation Information");
}

// The rules the entries below are written for: the publishers kEntries keeps, and InstallShield's folder.
UninstallEntryRules Rules() { return {{L"Microsoft Game Studios", L"Lockheed Martin"}, InstallShieldFolder()}; }

// Removes a folder tree before and after a test, whatever it holds.
class ScratchTree {
  public:
    explicit ScratchTree(std::wstring path) : path_(std::move(path)) { Win32FileSystem().RemoveTree(path_); }
    ~ScratchTree() { Win32FileSystem().RemoveTree(path_); }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

  private:
    std::wstring path_;
};

// Removes a folder when it goes, only when the test left it empty: for a shared parent such as InstallShield's.
struct RemoveIfEmpty {
    std::wstring path;
    ~RemoveIfEmpty() { RemoveDirectoryW(path.c_str()); }
};

struct Entry {
    const wchar_t* name;
    const wchar_t* installLocation;  // nullptr: no such value
    const wchar_t* publisher;
    bool moves;
};

// Uninstall entries of both views and the backup key, all removed before and after.
class UninstallFixture : public ::testing::Test {
  protected:
    void Add(const Entry& entry, bool use32BitView) {
        for (bool view : {false, true}) {
            scratch_.push_back(std::make_unique<ScratchRegistryKey>(HKEY_LOCAL_MACHINE, EntryPath(entry.name), view));
        }
        RegistryKey key(HKEY_LOCAL_MACHINE, EntryPath(entry.name), use32BitView);
        if (entry.installLocation != nullptr) key.WriteString(L"InstallLocation", entry.installLocation);
        key.WriteString(L"Publisher", entry.publisher);
        key.WriteString(L"UninstallString", std::wstring(L"C:\\uninstall.exe ") + entry.name);
        key.WriteDword(L"EstimatedSize", 7);
        RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name) + L"\\Extra", use32BitView).WriteString(L"x", L"y");
    }

    std::string Dump(const std::wstring& name, bool use32BitView) {
        return DumpRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(name), use32BitView);
    }

    // Listings of one call's own under Rules(), as a run's first call finds them.
    UninstallListings& Fresh() {
        listings_.push_back(std::make_unique<UninstallListings>(Rules()));
        return *listings_.back();
    }

    ScratchRegistryKey backupKey_{HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\CorvaneTests\\Uninstall", false};
    std::vector<std::unique_ptr<ScratchRegistryKey>> scratch_;
    std::vector<std::unique_ptr<UninstallListings>> listings_;
};

const Entry kEntries[] = {
    {L"{CorvaneTest-Addon}", L"C:\\CorVane-Tests\\uninstallsim\\Addons\\X", L"Someone", true},
    {L"{CorvaneTest-Sim}", kFolder, L"Lockheed Martin", false},
    {L"{CorvaneTest-Studios}", L"C:\\corvane-tests\\UninstallSim\\Old", L"Microsoft Game Studios", false},
    {L"{CorvaneTest-LowerCasePublisher}", kFolder, L"lockheed martin", true},
    {L"{CorvaneTest-NoLocation}", nullptr, L"Someone", false},
    {L"{CorvaneTest-EmptyLocation}", L"", L"Someone", false},
    {L"{CorvaneTest-Above}", L"C:\\corvane-tests", L"Someone", true},
    {L"{CorvaneTest-TextPrefix}", L"C:\\corvane-tests\\UninstallSim2", L"Someone", false},
    {L"{CorvaneTest-Elsewhere}", L"C:\\corvane-tests\\Other", L"Someone", false},
};

TEST_F(UninstallFixture, BackupMovesTheEntriesInOrAboveTheFolderAndRestorePutsThemBack) {
    for (const Entry& entry : kEntries) Add(entry, true);
    // A namesake in the other view is another program's entry.
    const Entry namesake{L"{CorvaneTest-Addon}", kFolder, L"Someone", false};
    RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(namesake.name), false).WriteString(L"InstallLocation", kFolder);
    const std::string namesakeDump = Dump(namesake.name, false);

    std::vector<std::string> before;
    std::vector<std::string> lastWrite;
    for (const Entry& entry : kEntries) {
        before.push_back(Dump(entry.name, true));
        lastWrite.push_back(Utf8(RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), true).LastWriteTimeText()));
    }
    {
        LogCapture log(L"DEBUG");
        EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, true, Fresh()));
        for (const Entry& entry : kEntries) {
            SCOPED_TRACE(Utf8(entry.name));
            EXPECT_EQ(log.HasText("Backing up key " + Utf8(entry.name) + " to " + Utf8(BackupEntryPath(entry.name))),
                      entry.moves);
        }
    }
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        const Entry& entry = kEntries[i];
        SCOPED_TRACE(Utf8(entry.name));
        EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), true), !entry.moves);
        EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false), entry.moves);
        if (!entry.moves) continue;
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false, L"__LastModified"),
                  before[i]);
        EXPECT_EQ(Utf8(RegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name)).ReadString(L"__LastModified", L"")),
                  lastWrite[i]);
    }
    EXPECT_EQ(Dump(namesake.name, false), namesakeDump);

    {
        LogCapture log(L"DEBUG");
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, true, Fresh()));
        for (const Entry& entry : kEntries) {
            EXPECT_EQ(log.HasText("Restoring key " + Utf8(entry.name) + " from " + Utf8(BackupEntryPath(entry.name))),
                      entry.moves)
                << Utf8(entry.name);
        }
    }
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        SCOPED_TRACE(Utf8(kEntries[i].name));
        EXPECT_EQ(Dump(kEntries[i].name, true), before[i]) << "the entry is back exactly, without __LastModified";
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(kEntries[i].name), false));
    }
    EXPECT_EQ(Dump(namesake.name, false), namesakeDump);
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kBackupKey, false)) << "the emptied backup key stays";
}

// Guards against matching by text alone: "C:\FSX" took the entries of "C:\FSX SDK", and an entry installed at a
// drive root took every simulator on that drive.
TEST_F(UninstallFixture, AnEntryMatchesOnlyAtAPathBoundaryAndADriveRootOnlyItself) {
    struct Row {
        const wchar_t* installLocation;
        const wchar_t* installFolder;
        bool moves;
    };
    // Drive Q: holds nothing of the prefix's own, so only the row's entry can match a folder there.
    const Row rows[] = {
        {L"C:\\corvane-tests\\Sim", L"C:\\corvane-tests\\Sim", true},
        {L"c:\\CORVANE-TESTS\\sim\\", L"C:\\corvane-tests\\Sim", true},
        {L"C:\\corvane-tests\\Sim", L"C:\\corvane-tests\\Sim\\", true},
        {L"C:\\corvane-tests\\Sim\\Addons\\X", L"C:\\corvane-tests\\Sim", true},
        {L"C:\\corvane-tests", L"C:\\corvane-tests\\Sim", true},
        {L"C:\\corvane-tests\\", L"C:\\corvane-tests\\Sim", true},
        {L"C:\\corvane-tests\\Sim SDK", L"C:\\corvane-tests\\Sim", false},
        {L"C:\\corvane-tests\\Sim2\\Addon", L"C:\\corvane-tests\\Sim", false},
        {L"C:\\corvane-tests\\Si", L"C:\\corvane-tests\\Sim", false},
        {L"C:\\corvane-tests\\Sim", L"C:\\corvane-tests\\Sim SDK", false},
        {L"Q:\\", L"Q:\\Sim", false},
        {L"Q:", L"Q:\\Sim", false},
        {L"q:\\", L"Q:\\", true},
        {L"Q:\\", L"R:\\", false},
        {L"Q:\\Sim\\Addon", L"Q:\\", true},
    };
    const wchar_t* const name = L"{CorvaneTest-Boundary}";
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.installLocation) + " against " + Utf8(row.installFolder));
        Add({name, row.installLocation, L"Someone", row.moves}, true);
        EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, row.installFolder, true, Fresh()));
        EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(name), false), row.moves);
        EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(name), true), !row.moves);
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, true, Fresh()));
        EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(name), true));
        ASSERT_TRUE(test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(name), true));
    }
}

TEST_F(UninstallFixture, AnEmptyInstallFolderMovesNothing) {
    for (const Entry& entry : kEntries) Add(entry, false);
    LogCapture log(L"TRACE");
    EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, L"", false, Fresh()));
    for (const Entry& entry : kEntries) {
        EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false)) << Utf8(entry.name);
    }
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"TRACE RegistryBackup  (64 bit)"});
}

TEST_F(UninstallFixture, BackupReplacesAnOlderBackupOfTheSameName) {
    const Entry entry = kEntries[0];
    Add(entry, false);
    RegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name)).WriteString(L"Stale", L"old");
    RegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name) + L"\\StaleChild").WriteDword(L"v", 1);
    const std::string before = Dump(entry.name, false);
    LogCapture log(L"TRACE");
    EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
    EXPECT_TRUE(log.HasText("RegistryBackup " + Utf8(kFolder) + " (64 bit)"));
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false, L"__LastModified"), before);
}

TEST_F(UninstallFixture, RestoreKeepsAnEntryInPlaceThatIsNotOlderThanTheBackup) {
    struct Row {
        const char* what;
        std::function<std::wstring(const std::wstring& current)> stored;
        bool replaces;
    };
    // The entry in place was written after the backup was taken unless the stored time is later than its own.
    const Row rows[] = {
        {"stored earlier", [](const std::wstring&) { return std::wstring(L"2001-01-01 00:00:00"); }, false},
        {"stored equal", [](const std::wstring& current) { return current; }, false},
        {"stored later", [](const std::wstring&) { return std::wstring(L"2999-01-01 00:00:00"); }, true},
        {"nothing stored", [](const std::wstring&) { return std::wstring(); }, false},
    };
    const Entry entry = kEntries[0];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Add(entry, true);
        RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), true).WriteString(L"Current", L"yes");
        const std::wstring current = RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), true).LastWriteTimeText();
        const std::wstring stored = row.stored(current);
        {
            RegistryKey backup(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name));
            backup.WriteString(L"FromBackup", L"yes");
            if (!stored.empty()) backup.WriteString(L"__LastModified", stored);
        }
        const std::string inPlace = Dump(entry.name, true);
        const std::string backedUp = DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false);
        LogCapture log(L"DEBUG");
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, true, Fresh()));
        if (row.replaces) {
            RegistryKey restored(HKEY_LOCAL_MACHINE, EntryPath(entry.name), true);
            EXPECT_EQ(Utf8(restored.ReadString(L"FromBackup", L"")), "yes");
            EXPECT_EQ(Utf8(restored.ReadString(L"Current", L"")), "") << "the older entry is replaced whole";
            EXPECT_EQ(Utf8(restored.ReadString(L"__LastModified", L"-")), "-");
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
        } else {
            EXPECT_EQ(Dump(entry.name, true), inPlace);
            EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false), backedUp);
            EXPECT_EQ(log.Entries(), std::vector<std::string>{}) << "skipped without a line";
        }
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false);
    }
}

// Reads "__LastModified" as a failed call, whatever the key holds.
class StampUnreadable final : public test::ForwardingRegistry {
  public:
    StampUnreadable() : ForwardingRegistry(PlatformRegistry()) {}
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override {
        if (name != nullptr && std::wstring(name) == L"__LastModified") return ERROR_ACCESS_DENIED;
        return inner_.QueryValue(key, name, type, data, size);
    }
};

// Regression: a move aside that ended inside its copy (values copied one by one), or a removal of the stored entry
// that ended part-way, left a stored entry without its stamp beside the whole entry in place; every later restore
// found it older and kept it, so it stayed in the program's store for good. Such an entry goes once the entry in
// place holds all of it; anything that may be the only copy of something stays as it was.
TEST_F(UninstallFixture, AStoredEntryWithoutAStampGoesOnlyWhenTheEntryInPlaceHoldsAllOfIt) {
    struct Row {
        const char* what;
        std::function<void(RegistryKey& stored)> store;  // what the stored entry holds besides a copy of the values
        bool valuesOnly;  // only UninstallString and Publisher copied, as a copy that ended part-way leaves them
        bool removed;
    };
    const Row rows[] = {
        {"part of the values", [](RegistryKey&) {}, true, true},
        {"the whole entry, not stamped yet", [](RegistryKey&) {}, false, true},
        {"an empty key, nothing copied yet",
         [](RegistryKey& stored) {
             stored.DeleteValue(L"UninstallString");
             stored.DeleteValue(L"Publisher");
         },
         true, true},
        {"a value the entry in place lacks", [](RegistryKey& stored) { stored.WriteString(L"Only", L"here"); }, true,
         false},
        {"a value with other data", [](RegistryKey& stored) { stored.WriteString(L"Publisher", L"Other"); }, true,
         false},
        {"a value of another type", [](RegistryKey& stored) { stored.WriteDword(L"Publisher", 1); }, true, false},
        // An earlier version's move aside that ended inside its deletion of the entry in place.
        {"a sub-key the entry in place lacks",
         [](RegistryKey& stored) {
             RegistryKey(HKEY_LOCAL_MACHINE, stored.Path() + L"\\Gone").WriteString(L"g", L"h");
         },
         false, false},
        {"a sub-key value the entry in place lacks",
         [](RegistryKey& stored) {
             RegistryKey(HKEY_LOCAL_MACHINE, stored.Path() + L"\\Extra").WriteString(L"more", L"m");
         },
         false, false},
        // A whole copy whose entry's last-write time could not be read.
        {"an empty stamp", [](RegistryKey& stored) { stored.WriteString(L"__LastModified", L""); }, false, false},
    };
    const Entry entry = kEntries[0];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Add(entry, false);
        {
            const UniqueRegistryKey live = OpenRegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false, false);
            const UniqueRegistryKey stored =
                OpenRegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false, true);
            ASSERT_TRUE(live && stored);
            if (row.valuesOnly) {
                for (const wchar_t* name : {L"UninstallString", L"Publisher"}) {
                    ASSERT_TRUE(WriteRegistryString(stored.Get(), name, ReadRegistryString(live.Get(), name)));
                }
            } else {
                ASSERT_EQ(RegCopyTreeW(live.Get(), nullptr, stored.Get()), ERROR_SUCCESS);
            }
        }
        RegistryKey stored(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name));
        row.store(stored);
        const std::string inPlace = Dump(entry.name, false);
        const std::string backedUp = DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false);
        {
            LogCapture log(L"DEBUG");
            EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
            EXPECT_EQ(log.Entries(),
                      row.removed ? std::vector<std::string>{"DEBUG Removing " + Utf8(BackupEntryPath(entry.name)) +
                                                             ", a part of the entry in place"}
                                  : std::vector<std::string>{});
        }
        EXPECT_EQ(Dump(entry.name, false), inPlace) << "the entry in place is never touched";
        if (row.removed) {
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
        } else {
            EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false), backedUp);
        }
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
    }
}

// The two cases where a stored entry without a stamp may be all there is of it: no entry in place (an earlier
// version ended between its move and its stamp), or a stamp that cannot be read.
TEST_F(UninstallFixture, AStoredEntryWithoutAStampThatMayBeTheOnlyCopyStays) {
    const Entry entry = kEntries[0];
    {
        SCOPED_TRACE("no entry in place");
        Add(entry, false);
        const std::string before = Dump(entry.name, false);
        {
            const UniqueRegistryKey live = OpenRegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false, false);
            const UniqueRegistryKey stored =
                OpenRegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false, true);
            ASSERT_TRUE(live && stored);
            ASSERT_EQ(RegCopyTreeW(live.Get(), nullptr, stored.Get()), ERROR_SUCCESS);
        }
        ASSERT_TRUE(test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false));
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
        EXPECT_EQ(Dump(entry.name, false), before) << "given back whole";
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
    }
    {
        SCOPED_TRACE("a stamp that cannot be read");
        Add(entry, false);
        {
            const UniqueRegistryKey live = OpenRegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false, false);
            const UniqueRegistryKey stored =
                OpenRegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false, true);
            ASSERT_TRUE(live && stored);
            ASSERT_EQ(RegCopyTreeW(live.Get(), nullptr, stored.Get()), ERROR_SUCCESS);
        }
        const std::string backedUp = DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false);
        {
            StampUnreadable registry;
            test::ScopedRegistry installed(registry);
            EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
        }
        EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false), backedUp);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
    }
}

TEST_F(UninstallFixture, RestoreWithoutABackupKeyChangesNothing) {
    Add(kEntries[0], false);
    const std::string before = Dump(kEntries[0].name, false);
    LogCapture log(L"TRACE");
    EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"TRACE RegistryRestore"});
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kBackupKey, false)) << "nothing is created";
    EXPECT_EQ(Dump(kEntries[0].name, false), before);
}

TEST_F(UninstallFixture, InstallShieldFoldersGoAsideAndComeBackWithTheirEntries) {
    const std::wstring installShield = InstallShieldFolder();
    ASSERT_FALSE(KnownFolderPath(FOLDERID_ProgramFilesX86).empty());
    const Entry withFolder = kEntries[0];
    const Entry withoutFolder = kEntries[3];
    const std::wstring product = JoinPath(installShield, withFolder.name);
    // The shared parent goes afterwards only when the test left it empty.
    RemoveIfEmpty parent{installShield};
    ScratchTree productTree(product);
    ScratchTree backupTree(BackupPathFor(product));
    ScratchTree stale(JoinPath(installShield, withoutFolder.name));
    test::WriteBytes(product + L"\\setup.ini", "setup");
    Add(withFolder, false);
    Add(withoutFolder, false);

    {
        LogCapture log(L"DEBUG");
        EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
        EXPECT_TRUE(log.HasText("Disabling InstallShield folder " + Utf8(product)));
        EXPECT_FALSE(
            log.HasText("Disabling InstallShield folder " + Utf8(JoinPath(installShield, withoutFolder.name))));
    }
    EXPECT_FALSE(test::FileExists(product));
    EXPECT_EQ(test::ReadBytes(BackupPathFor(product) + L"\\setup.ini"), "setup");

    // Regression guard: a product folder that appeared while its entry was aside has no backup to replace it,
    // so restoring must not delete it.
    test::WriteBytes(JoinPath(installShield, withoutFolder.name) + L"\\new.ini", "new");

    EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
    EXPECT_EQ(test::ReadBytes(product + L"\\setup.ini"), "setup");
    EXPECT_FALSE(test::FileExists(BackupPathFor(product)));
    EXPECT_EQ(test::ReadBytes(JoinPath(installShield, withoutFolder.name) + L"\\new.ini"), "new");
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(withFolder.name), false));
}

// The restore lists the InstallShield folder once instead of testing each product's names in it; a product folder
// made again at its place while its entry was aside still gives way to the one that comes back.
TEST_F(UninstallFixture, AProductFolderMadeAgainWhileItsEntryWasAsideGivesWayToItsBackup) {
    const std::wstring installShield = InstallShieldFolder();
    const Entry entry = kEntries[0];
    const std::wstring product = JoinPath(installShield, entry.name);
    struct RemoveIfEmpty {
        std::wstring path;
        ~RemoveIfEmpty() { RemoveDirectoryW(path.c_str()); }
    } parent{installShield};
    ScratchTree productTree(product);
    ScratchTree backupTree(BackupPathFor(product));
    test::WriteBytes(product + L"\\setup.ini", "setup");
    Add(entry, false);
    ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
    test::WriteBytes(product + L"\\new.ini", "new");
    EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
    EXPECT_EQ(test::ReadBytes(product + L"\\setup.ini"), "setup");
    EXPECT_FALSE(test::FileExists(product + L"\\new.ini"));
    EXPECT_FALSE(test::FileExists(BackupPathFor(product)));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false));
}

// The backup lists the InstallShield folder once too; an older backup of a product folder, left by an earlier run,
// is still replaced by the folder that goes aside now.
TEST_F(UninstallFixture, AProductFolderGoingAsideReplacesAnOlderBackupOfIt) {
    const std::wstring installShield = InstallShieldFolder();
    const Entry entry = kEntries[0];
    const std::wstring product = JoinPath(installShield, entry.name);
    struct RemoveIfEmpty {
        std::wstring path;
        ~RemoveIfEmpty() { RemoveDirectoryW(path.c_str()); }
    } parent{installShield};
    ScratchTree productTree(product);
    ScratchTree backupTree(BackupPathFor(product));
    test::WriteBytes(product + L"\\setup.ini", "setup");
    test::WriteBytes(BackupPathFor(product) + L"\\old.ini", "old");
    Add(entry, false);
    EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
    EXPECT_FALSE(test::FileExists(product));
    EXPECT_EQ(test::ReadBytes(BackupPathFor(product) + L"\\setup.ini"), "setup");
    EXPECT_FALSE(test::FileExists(BackupPathFor(product) + L"\\old.ini"));
}

// Regression: the entry went back before its InstallShield folder, so when the folder could not follow (held open,
// or a failed call) the folder stayed aside for good: with the entry back, no later run looked for it.
TEST_F(UninstallFixture, EntryWaitsInTheStoreUntilItsInstallShieldFolderIsBack) {
    const std::wstring installShield = InstallShieldFolder();
    const Entry entry = kEntries[0];
    const std::wstring product = JoinPath(installShield, entry.name);
    RemoveIfEmpty parent{installShield};
    ScratchTree productTree(product);
    ScratchTree backupTree(BackupPathFor(product));
    test::WriteBytes(product + L"\\setup.ini", "setup");
    Add(entry, false);
    RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false).WriteString(L"DisplayName", L"Carrier add-on");
    const std::string before = Dump(entry.name, false);
    test::TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
    ASSERT_TRUE(test::FileExists(BackupPathFor(product) + L"\\setup.ini"));

    fs.MarkInUse(BackupPathFor(product) + L"\\setup.ini");
    std::vector<HeldBackEntry> heldBack;
    EXPECT_FALSE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh(), &heldBack));
    ASSERT_EQ(heldBack.size(), 1u) << "the caller is told which entry waits, and for which folder";
    EXPECT_EQ(heldBack[0].name, entry.name);
    EXPECT_EQ(heldBack[0].displayName, L"Carrier add-on");
    EXPECT_EQ(heldBack[0].place, L"HKEY_LOCAL_MACHINE\\" + BackupEntryPath(entry.name) + L" (64 bit)");
    EXPECT_EQ(heldBack[0].folder, product);
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false)) << "the entry went back alone";
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));

    fs.ClearInUse(BackupPathFor(product) + L"\\setup.ini");
    EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
    EXPECT_EQ(test::ReadBytes(product + L"\\setup.ini"), "setup");
    EXPECT_FALSE(test::FileExists(BackupPathFor(product)));
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false, L"__LastModified"), before);
}

// Regression: a restore whose copy failed part-way left a partial entry in place, which the next restore took for a
// newer one, so the whole entry stayed in the store for ever; a failed deletion after a whole copy kept two entries.
// Whichever move fails, and however, the next run ends with the one whole entry in place and nothing in the store.
TEST_F(UninstallFixture, AMoveThatFailsPartWayIsFinishedByTheNextRun) {
    struct Row {
        const char* what;
        bool duringBackup;  // otherwise during the restore
        test::RegistryTreeCalls calls;
    };
    const Row rows[] = {
        {"restore copy fails part-way", false, {&test::CopyValuesThenFail, nullptr}},
        {"restore deletes nothing of the stored entry", false, {nullptr, &test::DeleteNothing}},
        {"restore deletes part of the stored entry", false, {nullptr, &test::DeleteFirstChildThenFail}},
        {"backup copy fails part-way", true, {&test::CopyValuesThenFail, nullptr}},
        {"backup deletes part of the entry", true, {nullptr, &test::DeleteFirstChildThenFail}},
    };
    const Entry entry = kEntries[0];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Add(entry, false);
        const std::string before = Dump(entry.name, false);
        if (row.duringBackup) {
            {
                test::ScopedRegistryTreeCalls failing(row.calls);
                EXPECT_FALSE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
            }
        } else {
            ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
            {
                test::ScopedRegistryTreeCalls failing(row.calls);
                LogCapture log(L"DEBUG");
                EXPECT_FALSE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
                EXPECT_TRUE(log.HasText("Unable to restore the key"));
            }
            if (row.calls.copyTree != nullptr) {
                EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false))
                    << "a partial entry is in place";
            }
        }
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
        EXPECT_EQ(Dump(entry.name, false), before);
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
    }
}

// The program ended at a tree call of a move: the call does its part (all, some or none of its work) and nothing
// after it runs, the way a process killed there leaves the registry. Every call also checks the live entry.
struct StopPoint {
    static inline int calls = 0;
    static inline int stopAt = 0;
    static inline bool partial = false;
    static inline bool stopped = false;
    static inline std::wstring liveEntry;  // 64-bit view
    static inline std::vector<std::string> marksSeen;

    struct Stop {};

    static void CheckLiveEntry() {
        const UniqueRegistryKey live = OpenRegistryKey(HKEY_LOCAL_MACHINE, liveEntry, false, false);
        if (!live) return;
        for (const wchar_t* own : {L"__LastModified", L"__MovingTo", L"__MovedTo", L"__MovedFrom"}) {
            if (RegQueryValueExW(live.Get(), own, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
                marksSeen.push_back(Utf8(own) + " at call " + std::to_string(calls));
            }
        }
    }

    static bool Counts() {
        ++calls;
        CheckLiveEntry();
        return calls == stopAt;
    }

    static LSTATUS CopyTree(HKEY source, HKEY destination) {
        if (!Counts()) return RegCopyTreeW(source, nullptr, destination);
        stopped = true;
        if (partial) test::CopyValuesThenFail(source, destination);
        throw Stop{};
    }

    static LSTATUS DeleteTree(HKEY parent, const wchar_t* name) {
        if (!Counts()) return RegDeleteTreeW(parent, name);
        stopped = true;
        if (partial) test::DeleteFirstChildThenFail(parent, name);
        throw Stop{};
    }
};

// Regression: a move back ended after the stored entry was deleted and before "__LastModified" was taken out of the
// live entry, which then kept it for good: a change to another program's entry. Ended at any tree call of the move
// back or of the move aside, whole or part-way, the live entry never holds a value of Corvane's, and the next
// restore gives it back exactly and leaves nothing in the store (a move aside ended inside its copy left the part
// it had copied there for good).
TEST_F(UninstallFixture, AMoveEndedAtAnyCallIsFinishedByTheNextRunWithoutATraceInTheLiveEntry) {
    struct Row {
        const char* what;
        bool duringBackup;  // otherwise during the restore
        bool partial;
        bool olderEntryInPlace;  // a restore that replaces the entry in place
    };
    const Row rows[] = {
        {"restore, call left undone", false, false, false},
        {"restore, call done part-way", false, true, false},
        {"restore over an older entry, call done part-way", false, true, true},
        {"backup, call left undone", true, false, false},
        {"backup, call done part-way", true, true, false},
    };
    const Entry entry = kEntries[0];
    StopPoint::liveEntry = EntryPath(entry.name);
    for (const Row& row : rows) {
        bool finished = false;
        for (int stopAt = 1; !finished; ++stopAt) {
            SCOPED_TRACE(std::string(row.what) + ", ended at tree call " + std::to_string(stopAt));
            ASSERT_LT(stopAt, 50);
            Add(entry, false);
            RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name) + L"\\Extra\\Deeper", false).WriteDword(L"d", 4);
            const std::string before = Dump(entry.name, false);
            if (!row.duringBackup) {
                ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
                if (row.olderEntryInPlace) {
                    // Written in the same second as the stamp; the stored entry must still count as the newer.
                    RegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name))
                        .WriteString(L"__LastModified", L"2999-01-01 00:00:00");
                    RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false).WriteString(L"Older", L"o");
                    RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name) + L"\\OlderChild", false).WriteDword(L"o", 1);
                }
            }
            StopPoint::calls = 0;
            StopPoint::stopAt = stopAt;
            StopPoint::partial = row.partial;
            StopPoint::stopped = false;
            StopPoint::marksSeen.clear();
            {
                test::ScopedRegistryTreeCalls stopping({&StopPoint::CopyTree, &StopPoint::DeleteTree});
                try {
                    if (row.duringBackup) {
                        RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh());
                    } else {
                        RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh());
                    }
                } catch (const StopPoint::Stop&) {
                }
            }
            finished = !StopPoint::stopped;
            EXPECT_EQ(StopPoint::marksSeen, std::vector<std::string>{});
            StopPoint::marksSeen.clear();
            if (row.duringBackup && !finished) {
                EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false) ||
                            RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false))
                    << "the entry is somewhere";
            }
            // The next run, with nothing in its way.
            EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
            EXPECT_EQ(Dump(entry.name, false), before);
            // Nor is anything left in the store, whether a move aside ended before its copy was stamped.
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
            test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
            test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false);
        }
    }
}

// A restore that ended while filling the live place leaves a part of the entry there; an activation that comes
// next must not take that part for the entry and move it over the whole one in the store.
TEST_F(UninstallFixture, ABackupLeavesAPartOfAnEntryThatAMoveBackIsFillingToTheNextRestore) {
    const Entry entry = kEntries[0];
    Add(entry, false);
    const std::string before = Dump(entry.name, false);
    ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
    const std::string stored = DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false);
    StopPoint::liveEntry = EntryPath(entry.name);
    StopPoint::calls = 0;
    StopPoint::stopAt = 2;  // the copy of the first sub-key, after the values
    StopPoint::partial = true;
    StopPoint::stopped = false;
    {
        test::ScopedRegistryTreeCalls stopping({&StopPoint::CopyTree, &StopPoint::DeleteTree});
        EXPECT_THROW(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()), StopPoint::Stop);
    }
    ASSERT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false));
    {
        LogCapture log(L"DEBUG");
        EXPECT_FALSE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
        EXPECT_TRUE(log.HasText("Unable to back up the key"));
    }
    EXPECT_EQ(DumpRegistryTree(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false, L"__MovingTo"), stored);
    EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
    EXPECT_EQ(Dump(entry.name, false), before);
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
}

// An earlier version moved entries back with the stamp and the mark in the live entry; a run of it that could not
// delete the stored entry afterwards left both. The next restore keeps the whole copy in place, without them.
TEST_F(UninstallFixture, RestoreFinishesAnEarlierVersionsMoveBackThatCouldNotDeleteTheStoredEntry) {
    const Entry entry = kEntries[0];
    Add(entry, false);
    const std::string before = Dump(entry.name, false);
    ASSERT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, Fresh()));
    {
        // What the earlier version's move left: the whole copy in place, stamped and marked, and part of the source.
        test::ScopedRegistryTreeCalls failing({nullptr, &test::DeleteFirstChildThenFail});
        RegistryKey stored(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name));
        ASSERT_FALSE(stored.Rename(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false, true));
    }
    ASSERT_EQ(Utf8(RegistryKey(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false).ReadString(L"__LastModified", L"")),
              Utf8(RegistryKey(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name)).ReadString(L"__LastModified", L"")));
    EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
    EXPECT_EQ(Dump(entry.name, false), before);
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
}

// Disabling several simulators reads each view once; what each call moves and logs is what it would with a fresh
// read, and an entry the first call moved aside is not looked for again by the next.
TEST_F(UninstallFixture, ReadingTheEntriesOnceMovesAndLogsAsReadingThemAtEveryCall) {
    constexpr wchar_t kOtherBackupKey[] = L"Software\\Tarnwick\\CorvaneTests\\Uninstall\\Other64";
    // Holds every entry of the first folder, and more.
    constexpr wchar_t kOuterFolder[] = L"C:\\corvane-tests";
    struct Outcome {
        std::vector<std::string> log;
        std::string first;
        std::string second;
    };
    Outcome outcomes[2];
    for (bool once : {false, true}) {
        SCOPED_TRACE(once ? "read once" : "read at every call");
        for (const Entry& entry : kEntries) Add(entry, false);
        {
            LogCapture log(L"DEBUG");
            UninstallListings& listings = Fresh();
            EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, listings));
            EXPECT_TRUE(
                RegistryBackup(HKEY_LOCAL_MACHINE, kOtherBackupKey, kOuterFolder, false, once ? listings : Fresh()));
            outcomes[once].log = log.Entries();
        }
        outcomes[once].first = DumpRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false, L"__LastModified");
        outcomes[once].second = DumpRegistryTree(HKEY_LOCAL_MACHINE, kOtherBackupKey, false, L"__LastModified");
        for (const std::string& line : outcomes[once].log) EXPECT_NE(line.rfind("WARN", 0), 0u) << line;
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\CorvaneTests\\Uninstall", false);
        for (const Entry& entry : kEntries) test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
    }
    EXPECT_NE(outcomes[1].second, "<missing>") << "the second call moved entries of its own";
    EXPECT_EQ(outcomes[1].log, outcomes[0].log);
    EXPECT_EQ(outcomes[1].first, outcomes[0].first);
    EXPECT_EQ(outcomes[1].second, outcomes[0].second);
}

// Counts the listings of one folder.
class ListingCounter : public test::ForwardingFileSystem {
  public:
    ListingCounter(FileSystem& inner, std::wstring pattern)
        : ForwardingFileSystem(inner), pattern_(std::move(pattern)) {}
    DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
        if (EqualsIgnoringAsciiCase(pattern, pattern_)) ++count;
        return inner_.FindFiles(pattern, names);
    }
    int count = 0;

  private:
    std::wstring pattern_;
};

// Every file below a folder with its bytes, and every folder, as one text.
std::string DescribeTree(const std::wstring& folder) {
    std::vector<std::wstring> names;
    Win32FileSystem().FindFiles(JoinPath(folder, L"*"), &names);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::wstring& name : names) {
        if (name == L"." || name == L"..") continue;
        const std::wstring path = JoinPath(folder, name);
        if (IsFolder(path)) {
            text += Utf8(name) + "/{" + DescribeTree(path) + "} ";
        } else {
            text += Utf8(name) + "=" + test::ReadBytes(path) + " ";
        }
    }
    return text;
}

// Several simulators' backups and restores list the InstallShield folder once for all of them; what each call
// moves, keeps and logs is what it would with a fresh listing, also where an earlier call moved a folder of the same
// name and that place changed before the next call came to it.
TEST_F(UninstallFixture, ListingTheInstallShieldFolderOnceMovesAndLogsAsListingItAtEveryCall) {
    constexpr wchar_t kOtherBackupKey[] = L"Software\\Tarnwick\\CorvaneTests\\Uninstall\\Other64";
    const std::wstring installShield = InstallShieldFolder();
    const Entry& shared = kEntries[0];   // in both views, with one product folder
    const Entry& renewed = kEntries[3];  // its product folder is made again while it is aside
    const Entry& older = kEntries[6];    // an older backup of its product folder waits
    RemoveIfEmpty parent{installShield};
    std::vector<std::unique_ptr<ScratchTree>> trees;
    for (const Entry* entry : {&shared, &renewed, &older}) {
        const std::wstring product = JoinPath(installShield, entry->name);
        trees.push_back(std::make_unique<ScratchTree>(product));
        trees.push_back(std::make_unique<ScratchTree>(BackupPathFor(product)));
    }
    struct Outcome {
        std::vector<std::string> log;
        std::string registry;
        std::string afterBackup;
        std::string afterRestore;
        bool heldStayedInStore = false;
    };
    Outcome outcomes[2];
    int listings[2] = {0, 0};
    for (bool once : {false, true}) {
        SCOPED_TRACE(once ? "listed once" : "listed at every call");
        for (const Entry* entry : {&shared, &renewed, &older}) {
            test::WriteBytes(JoinPath(JoinPath(installShield, entry->name), L"setup.ini"), Utf8(entry->name));
        }
        test::WriteBytes(BackupPathFor(JoinPath(installShield, older.name)) + L"\\old.ini", "old");
        Add(shared, false);
        {
            // Add would clear the other view's namesake.
            RegistryKey namesake(HKEY_LOCAL_MACHINE, EntryPath(shared.name), true);
            namesake.WriteString(L"InstallLocation", shared.installLocation);
            namesake.WriteString(L"Publisher", shared.publisher);
        }
        Add(renewed, false);
        Add(older, true);
        test::TestFileSystem fs;
        ListingCounter counter(fs, JoinPath(installShield, L"*"));
        test::ScopedFileSystem installed(counter);
        LogCapture log(L"DEBUG");
        {
            UninstallListings& run = Fresh();
            EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, true, run));
            // Made again at the place the first call emptied, before the second call comes to the same name.
            test::WriteBytes(JoinPath(JoinPath(installShield, shared.name), L"again.ini"), "again");
            EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kOtherBackupKey, kFolder, false, once ? run : Fresh()));
        }
        outcomes[once].afterBackup = DescribeTree(installShield);
        test::WriteBytes(JoinPath(JoinPath(installShield, renewed.name), L"new.ini"), "new");
        {
            UninstallListings& run = Fresh();
            EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, true, run));
            // The folder the first restore put back is held open when the second comes to the same name.
            fs.MarkInUse(JoinPath(JoinPath(installShield, shared.name), L"setup.ini"));
            EXPECT_FALSE(RegistryRestore(HKEY_LOCAL_MACHINE, kOtherBackupKey, false, once ? run : Fresh()));
            fs.ClearInUse(JoinPath(JoinPath(installShield, shared.name), L"setup.ini"));
        }
        outcomes[once].afterRestore = DescribeTree(installShield);
        outcomes[once].log = log.Entries();
        listings[once] = counter.count;
        outcomes[once].heldStayedInStore =
            RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kOtherBackupKey) + L"\\" + shared.name, false);
        for (const wchar_t* key : {kBackupKey, kOtherBackupKey}) {
            outcomes[once].registry += DumpRegistryTree(HKEY_LOCAL_MACHINE, key, false, L"__LastModified") + "\n";
        }
        for (const Entry* entry : {&shared, &renewed, &older}) {
            for (bool view : {false, true}) {
                outcomes[once].registry +=
                    DumpRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry->name), view, L"__LastModified") + "\n";
            }
        }
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\CorvaneTests\\Uninstall", false);
        for (const Entry* entry : {&shared, &renewed, &older}) {
            for (bool view : {false, true}) test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry->name), view);
            const std::wstring product = JoinPath(installShield, entry->name);
            Win32FileSystem().RemoveTree(product);
            Win32FileSystem().RemoveTree(BackupPathFor(product));
        }
    }
    EXPECT_EQ(listings[0], 4);
    EXPECT_EQ(listings[1], 2);
    EXPECT_TRUE(outcomes[0].heldStayedInStore) << "the held folder's place was not tested";
    EXPECT_TRUE(outcomes[1].heldStayedInStore) << "the held folder's place was not tested";
    EXPECT_EQ(outcomes[1].afterBackup, outcomes[0].afterBackup);
    EXPECT_EQ(outcomes[1].afterRestore, outcomes[0].afterRestore);
    EXPECT_EQ(outcomes[1].log, outcomes[0].log);
    EXPECT_EQ(outcomes[1].registry, outcomes[0].registry);
}

// Guards against a second copy: an entry that the first simulator's store holds after its live deletion failed was
// then moved into the next simulator's store as well, whose restore found that copy older than the entry the first
// one put back and kept it for good.
TEST_F(UninstallFixture, AnEntryLeftInOneStoresChargeIsNotMovedIntoAnother) {
    constexpr wchar_t kOtherBackupKey[] = L"Software\\Tarnwick\\CorvaneTests\\Uninstall\\Other64";
    // Holds the first folder, so the entry matches both.
    constexpr wchar_t kOuterFolder[] = L"C:\\corvane-tests";
    const Entry entry = kEntries[0];
    for (const auto form : {test::TestRegistry::FaultForm::Clean, test::TestRegistry::FaultForm::Partial}) {
        SCOPED_TRACE(form == test::TestRegistry::FaultForm::Clean ? "deletes nothing" : "deletes part");
        Add(entry, false);
        const std::string before = Dump(entry.name, false);
        {
            UninstallListings listings(Rules());
            {
                test::TestRegistry registry;
                // The second tree deletion of the move is the live entry's (the first clears the store's place).
                registry.FailCallOf(test::TestRegistry::Call::DeleteTree, 2, ERROR_ACCESS_DENIED, form);
                test::ScopedRegistry installed(registry);
                EXPECT_FALSE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, listings));
                ASSERT_FALSE(registry.FaultPending());
            }
            EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kOtherBackupKey, kOuterFolder, false, listings));
        }
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kOtherBackupKey) + L"\\" + entry.name, false))
            << "a second copy in another store";
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, Fresh()));
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kOtherBackupKey, false, Fresh()));
        EXPECT_EQ(Dump(entry.name, false), before);
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry.name), false));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kOtherBackupKey) + L"\\" + entry.name, false));
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\CorvaneTests\\Uninstall", false);
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry.name), false);
    }
}

TEST_F(UninstallFixture, AFailedMoveIsLoggedAndTheNextEntryStillMoves) {
    // Below a root handle that is no key the backup cannot be created, so every move fails.
    Add(kEntries[0], false);
    Add(kEntries[3], false);
    const HKEY noKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7654));
    LogCapture log(L"DEBUG");
    EXPECT_FALSE(RegistryBackup(noKey, kBackupKey, kFolder, false, Fresh()));
    const std::vector<std::string> entries = log.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "WARN Unable to back up the key"), 2);
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(kEntries[0].name), false));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(kEntries[3].name), false));
}

// The system layer keeps no publisher and moves no folder of its own: the publishers it keeps and the folder whose
// sub-folders go with the entries are exactly the ones the caller's rules name.
TEST_F(UninstallFixture, TheCallersRulesAloneSayWhichEntriesStayAndWhichFolderMovesWithThem) {
    const std::wstring companion = L"C:\\corvane-tests\\Companion";
    const std::wstring installShield = InstallShieldFolder();
    ASSERT_FALSE(KnownFolderPath(FOLDERID_ProgramFilesX86).empty());
    const Entry kept{L"{CorvaneTest-KeptByTheCaller}", kFolder, L"Kept by the caller", false};
    // A simulator's publisher that the rules do not name is any other publisher.
    const Entry other{L"{CorvaneTest-NotKept}", kFolder, L"Lockheed Martin", true};
    struct Row {
        const char* what;
        std::vector<std::wstring> keptPublishers;
        bool withCompanion;  // the test's own companion folder, else none
        bool keptMoves;
    };
    const Row rows[] = {
        {"the caller's publisher kept, no companion folder", {L"Kept by the caller"}, false, false},
        {"no publisher kept, no companion folder", {}, false, true},
        {"the caller's publisher kept, a companion folder of the test's", {L"Kept by the caller"}, true, false},
    };
    RemoveIfEmpty parent{installShield};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchTree companionTree(companion);
        std::vector<std::unique_ptr<ScratchTree>> trees;
        for (const Entry* entry : {&kept, &other}) {
            const std::wstring product = JoinPath(installShield, entry->name);
            trees.push_back(std::make_unique<ScratchTree>(product));
            trees.push_back(std::make_unique<ScratchTree>(BackupPathFor(product)));
            Add(*entry, false);
            test::WriteBytes(JoinPath(JoinPath(companion, entry->name), L"setup.ini"), Utf8(entry->name));
            test::WriteBytes(JoinPath(product, L"setup.ini"), Utf8(entry->name));
        }
        const std::string keptBefore = Dump(kept.name, false);
        const std::string otherBefore = Dump(other.name, false);
        const std::string companionBefore = DescribeTree(companion);
        const UninstallEntryRules rules{row.keptPublishers, row.withCompanion ? companion : std::wstring()};

        UninstallListings backupListings(rules);
        EXPECT_TRUE(RegistryBackup(HKEY_LOCAL_MACHINE, kBackupKey, kFolder, false, backupListings));
        for (const auto& [entry, moves] : {std::pair{&kept, row.keptMoves}, std::pair{&other, true}}) {
            SCOPED_TRACE(Utf8(entry->name));
            EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(entry->name), false), moves);
            EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, EntryPath(entry->name), false), !moves);
            const bool folderMoves = moves && row.withCompanion;
            const std::wstring companionProduct = JoinPath(companion, entry->name);
            EXPECT_EQ(test::FileExists(companionProduct), !folderMoves);
            EXPECT_EQ(test::FileExists(JoinPath(BackupPathFor(companionProduct), L"setup.ini")), folderMoves);
            const std::wstring product = JoinPath(installShield, entry->name);
            EXPECT_EQ(test::ReadBytes(JoinPath(product, L"setup.ini")), Utf8(entry->name))
                << "a folder the rules do not name stays";
            EXPECT_FALSE(test::FileExists(BackupPathFor(product)));
        }
        if (!row.withCompanion) {
            EXPECT_EQ(DescribeTree(companion), companionBefore) << "nothing but the registry moved";
        }

        UninstallListings restoreListings(rules);
        EXPECT_TRUE(RegistryRestore(HKEY_LOCAL_MACHINE, kBackupKey, false, restoreListings));
        EXPECT_EQ(DescribeTree(companion), companionBefore) << "every sub-folder back in place";
        EXPECT_EQ(Dump(kept.name, false), keptBefore);
        EXPECT_EQ(Dump(other.name, false), otherBefore);
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, BackupEntryPath(other.name), false));
        test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kBackupKey, false);
        for (const Entry* entry : {&kept, &other}) {
            test::DeleteRegistryTree(HKEY_LOCAL_MACHINE, EntryPath(entry->name), false);
        }
    }
}

}  // namespace
}  // namespace corvane
