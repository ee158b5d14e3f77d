#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/product.h"
#include "simulators/location.h"

namespace corvane {

class RunContext;

// The fixed file version of a file as "major.minor.build.revision"; empty when it has none that can be read.
std::wstring FixedFileVersion(const std::wstring& path);

// One of a simulator's folders. Values outside the enumerators name no folder.
enum class FolderKind : std::int32_t {
    ProgramData = 0,
    LocalAppData = 1,
    RoamingAppData = 2,
    UserFiles = 3,
    UserAddons = 4,
    UserPictures = 5,
    Root = 6,
    Executable = 7,
};

// The fixed facts a concrete simulator hands to GenericSimulator's constructor.
struct SimulatorFacts {
    std::wstring Code;
    std::int32_t TypeId = 0;
    std::int32_t Bitness = 32;
    bool CanBeTarget = false;
    std::wstring Title;
    std::wstring RegistryKeyPath;
    std::wstring VersionFile;
    std::wstring IdentifyingFile;
    std::wstring DataFolderName;
    std::wstring DocumentsFolderName;
    std::wstring ExecutableName;
    std::int32_t SimBaseVersion = 1;
    std::vector<FolderKind> FolderKinds;
};

// Each matching entry of a wildcard pattern (files and folders alike), as the pattern's folder part followed by the
// entry's name, in the order the system gives them; empty when the search cannot start. *complete, when given, is
// false when the listing failed before its end.
std::vector<std::wstring> EnumerateFiles(std::wstring pattern, bool* complete = nullptr);

// What keeps a simulator from being touched now, as far as the check can tell.
struct InUse {
    std::wstring program;               // the executable, when the simulator is running
    std::wstring folder;                // otherwise the folder, or its backup, that cannot be moved
    std::vector<std::wstring> holders;  // the programs that hold files in it open, where Windows can tell
};

// One known flight simulator: its fixed facts, its folders, its record in the installed-simulator store and the
// operations it takes part in during activation. Created once as its concrete class, held by shared pointers and
// never copied. Nothing in the object changes after construction: install location and version live in the store.
class GenericSimulator {
  public:
    virtual ~GenericSimulator() = default;
    GenericSimulator(const GenericSimulator&) = delete;
    GenericSimulator& operator=(const GenericSimulator&) = delete;

    // Points the simulator's own registry location at a folder; an empty folder clears it. False when it could not
    // be wholly changed. This version does nothing and answers true.
    virtual bool SetLocation(std::wstring folder);
    // The keys SetLocation opens, in the simulator's view, with every value it may write or delete there. This
    // version: none.
    virtual std::vector<LocationKey> LocationKeys() const;

    // True when the simulator must not be touched now: its executable is running, or one of its folders or
    // their backups cannot be moved. Logs the reason and names what is in use in *inUse.
    virtual bool IsInUse(InUse* inUse);
    // Copies the settings files that BackupPatterns name into <the run's backup folder>\<Title>\<folder key>, each
    // copy that could not be made told to the run as a warning. Always true.
    virtual bool Backup(RunContext& run);
    // Points the simulator at the run's target: its registry location, each folder (moved aside, replaced by a link
    // to the target's), its executable (moved aside, replaced by the placeholder) and its add-ons' uninstall entries
    // (moved into the store). Each of them left as it was is told to the run as a warning. False only for a target of
    // the same kind.
    virtual bool Disable(RunContext& run);
    // Puts back what Disable moved aside. False when something could not be put back: each thing that still waits
    // (a folder's or the executable's backup, the saved registry location, an uninstall entry in the store) is told
    // to the run by where it is; what is left otherwise than planned is told as a warning.
    virtual bool Restore(RunContext& run);

    // Prepares the simulator as the run's active target. This version does nothing and returns true.
    virtual bool Activate(RunContext& run);
    // Removes what Activate added. This version does nothing and returns true.
    virtual bool Deactivate(RunContext& run);
    // Removes the folders activation made for links, where they are still as made; after every Restore and
    // Deactivate of a deactivation, since a folder made by one simulator may hold another's link.
    void RemoveFoldersMade(RunContext& run);

    // Copy of Title.
    std::wstring GetTitle() const { return Title; }
    std::int32_t GetTypeId() const { return TypeId; }
    // True when the simulator is a 32-bit program: its own registry keys are then in the 32-bit view.
    bool Is32Bit() const { return Bitness == 32; }

    // The path of a folder kind, built as text (nothing is created or tested). Kinds 0 to 5 are empty when the
    // system cannot resolve their known folder; Root is the stored install location (empty when not installed);
    // Executable is that location, with one separator, and ExecutableName (ExecutableName alone when not
    // installed); any other value is empty.
    std::wstring GetFolder(FolderKind kind) const;
    // The name of the kind's sub-folder in a backup: the enumerator's name, "Root" for Root and Executable,
    // empty for any other value.
    static std::wstring GetFolderKey(FolderKind kind);

    // The simulator's key in the installed-simulator store, below HKEY_LOCAL_MACHINE (64-bit view).
    std::wstring GetStoreKeyPath() const;
    // The stored install location exactly as the user entered it, or empty. Creates the store key when missing.
    std::wstring GetInstallLocation() const;
    // With fromStore, the stored version (empty when none) and the folder is ignored. Otherwise the fixed file
    // version (not the product version) of VersionFile in the folder as "major.minor.build.revision", or empty
    // when the file has no readable version information or the folder is empty.
    std::wstring GetVersion(bool fromStore, std::wstring folder = std::wstring()) const;
    // True when the folder is a full path and holds IdentifyingFile (a file or a folder). An empty or relative
    // folder touches no file. Any file-system error answers false with a WARN line.
    bool VerifyFolder(std::wstring folder) const;
    // True when the store holds an install location that is a full path.
    bool IsInstalled() const;
    // The stored install location when it is a full path; empty (with a WARN line) for anything else. IsInstalled
    // and GetInstallLocation in one reading of the store.
    std::wstring UsableInstallLocation() const;
    // Installed and allowed as target.
    bool IsTargetable() const;
    // Records the folder and version in the store, then points the simulator's own registry location at the folder.
    void StoreInstallation(const std::wstring& folder, const std::wstring& version);
    // Deletes the stored folder and version (the key and its uninstall-entry sub-keys stay), then clears the
    // simulator's own registry location.
    void RemoveInstallation();

    // The simulator's own channel; lines that name the simulator go through its shorthands.
    Logger LogChannel;
    // Short code, used only as LogChannel's channel name.
    const std::wstring Code;
    // FSX 0, Prepar3D v1 to v5 2 to 6.
    const std::int32_t TypeId;
    // 32 or 64.
    const std::int32_t Bitness;
    const bool CanBeTarget;
    // Display title; also the simulator's key name in the store and its folder name in a backup.
    const std::wstring Title;
    // The simulator's own key below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
    const std::wstring RegistryKeyPath;
    // The file in the install folder whose file version is the simulator's version.
    const std::wstring VersionFile;
    // The file only this simulator's install folder holds.
    const std::wstring IdentifyingFile;
    // Below ProgramData, LocalAppData and RoamingAppData.
    const std::wstring DataFolderName;
    // Base name of the user folders in Documents and Pictures.
    const std::wstring DocumentsFolderName;
    const std::wstring ExecutableName;
    // The family of SimBase launch documents the simulator reads: 1 or 3.
    const std::int32_t SimBaseVersion;
    // The folders that the in-use test, Disable and Restore treat, in order.
    const std::vector<FolderKind> FolderKinds;
    // Which files Backup copies from each folder kind; the same for every simulator.
    const std::map<FolderKind, std::vector<std::wstring>> BackupPatterns;

  protected:
    explicit GenericSimulator(const SimulatorFacts& facts);
};

}  // namespace corvane
