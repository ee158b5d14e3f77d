#include "simulators/generic_simulator.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <new>

#include "base/known_folder.h"
#include "base/text.h"
#include "system/file_system.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

std::map<FolderKind, std::vector<std::wstring>> CommonBackupPatterns() {
    return {
        {FolderKind::ProgramData, {L"*.cfg"}},
        {FolderKind::LocalAppData, {L"*.fxml", L"*.wx"}},
        {FolderKind::RoamingAppData, {L"*.cfg", L"*.xml", L"*.bin"}},
        {FolderKind::UserFiles,
         {L"*.cfg", L"*.xml", L"*.pln", L"*.fxml", L"*.flt", L"*.wx", L"*.fssave", L"logbook.bin", L"SimConnect.ini"}},
        {FolderKind::Root, {L"*.cfg", L"*.xml"}},
    };
}

// A known folder followed by a relative name. An unresolved known folder gives an empty path rather than the bare
// name, which the file functions would take relative to the working directory.
std::wstring BelowKnownFolder(REFKNOWNFOLDERID id, const std::wstring& name) {
    const std::wstring base = KnownFolderPath(id);
    if (base.empty()) return std::wstring();
    return base + L"\\" + name;
}

}  // namespace

std::wstring FixedFileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::wstring();
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer) return std::wstring();
    if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.get())) return std::wstring();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.get(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return std::wstring();
    }
    return FormatString(L"%i.%i.%i.%i", static_cast<int>(HIWORD(info->dwFileVersionMS)),
                        static_cast<int>(LOWORD(info->dwFileVersionMS)),
                        static_cast<int>(HIWORD(info->dwFileVersionLS)),
                        static_cast<int>(LOWORD(info->dwFileVersionLS)));
}

GenericSimulator::GenericSimulator(const SimulatorFacts& facts)
    : Code(facts.Code),
      TypeId(facts.TypeId),
      Bitness(facts.Bitness),
      CanBeTarget(facts.CanBeTarget),
      Title(facts.Title),
      RegistryKeyPath(facts.RegistryKeyPath),
      VersionFile(facts.VersionFile),
      IdentifyingFile(facts.IdentifyingFile),
      DataFolderName(facts.DataFolderName),
      DocumentsFolderName(facts.DocumentsFolderName),
      ExecutableName(facts.ExecutableName),
      SimBaseVersion(facts.SimBaseVersion),
      FolderKinds(facts.FolderKinds),
      BackupPatterns(CommonBackupPatterns()) {
    LogChannel.SetChannel(Code);
}

bool GenericSimulator::SetLocation(std::wstring /*folder*/) { return true; }

std::vector<LocationKey> GenericSimulator::LocationKeys() const { return {}; }

bool GenericSimulator::Activate(RunContext& /*run*/) { return true; }

bool GenericSimulator::Deactivate(RunContext& /*run*/) { return true; }

std::wstring GenericSimulator::GetFolder(FolderKind kind) const {
    switch (kind) {
        case FolderKind::ProgramData:
            return BelowKnownFolder(FOLDERID_ProgramData, DataFolderName);
        case FolderKind::LocalAppData:
            return BelowKnownFolder(FOLDERID_LocalAppData, DataFolderName);
        case FolderKind::RoamingAppData:
            return BelowKnownFolder(FOLDERID_RoamingAppData, DataFolderName);
        case FolderKind::UserFiles:
            return BelowKnownFolder(FOLDERID_Documents, DocumentsFolderName + L" Files");
        case FolderKind::UserAddons:
            return BelowKnownFolder(FOLDERID_Documents, DocumentsFolderName + L" Add-ons");
        case FolderKind::UserPictures:
            return BelowKnownFolder(FOLDERID_Pictures, DocumentsFolderName + L" Files");
        case FolderKind::Root:
            return UsableInstallLocation();
        case FolderKind::Executable: {
            std::wstring path = UsableInstallLocation();
            if (!path.empty() && path.back() != L'\\') path += L'\\';
            return path + ExecutableName;
        }
    }
    return std::wstring();
}

std::wstring GenericSimulator::GetFolderKey(FolderKind kind) {
    switch (kind) {
        case FolderKind::ProgramData:
            return L"ProgramData";
        case FolderKind::LocalAppData:
            return L"LocalAppData";
        case FolderKind::RoamingAppData:
            return L"RoamingAppData";
        case FolderKind::UserFiles:
            return L"UserFiles";
        case FolderKind::UserAddons:
            return L"UserAddons";
        case FolderKind::UserPictures:
            return L"UserPictures";
        case FolderKind::Root:
        case FolderKind::Executable:
            return L"Root";
    }
    return std::wstring();
}

std::wstring GenericSimulator::GetStoreKeyPath() const {
    return FormatString(L"%s\\%s", kSimulatorStoreKeyPath, Title.c_str());
}

std::wstring GenericSimulator::GetInstallLocation() const {
    return RegistryKey(HKEY_LOCAL_MACHINE, GetStoreKeyPath()).ReadString(L"InstallLocation", L"");
}

std::wstring GenericSimulator::GetVersion(bool fromStore, std::wstring folder) const {
    if (fromStore) return RegistryKey(HKEY_LOCAL_MACHINE, GetStoreKeyPath()).ReadString(L"Version", L"");
    // Without a folder the bare file name would be looked up in the working directory.
    if (folder.empty()) return std::wstring();
    return FixedFileVersion(JoinPath(folder, VersionFile));
}

bool GenericSimulator::VerifyFolder(std::wstring folder) const {
    if (folder.empty()) return false;
    if (!IsAbsolutePath(folder)) {
        LogChannel.Warn(L"Folder is not a full path " + folder);
        return false;
    }
    // The separator is added even after a trailing one; the system reads the doubled separator as one.
    try {
        return PathExists(folder + L"\\" + IdentifyingFile);
    } catch (const FileSystemError& error) {
        // A protected folder, a path over the limit, a share that does not answer: not recognised, and the
        // dialog says so instead of the program ending.
        LogChannel.Warn(L"Cannot verify folder " + folder + L", reason: " + ErrorText(error.Code()));
        return false;
    }
}

std::wstring GenericSimulator::UsableInstallLocation() const {
    const std::wstring location = GetInstallLocation();
    if (location.empty() || IsAbsolutePath(location)) return location;
    // A relative location would point the elevated program's moves and copies at the working folder.
    LogChannel.Warn(L"Ignoring the stored install location, which is not a full path: " + location);
    return std::wstring();
}

bool GenericSimulator::IsInstalled() const { return !UsableInstallLocation().empty(); }

bool GenericSimulator::IsTargetable() const { return IsInstalled() && CanBeTarget; }

void GenericSimulator::StoreInstallation(const std::wstring& folder, const std::wstring& version) {
    {
        RegistryKey key(HKEY_LOCAL_MACHINE, GetStoreKeyPath());
        key.WriteString(L"InstallLocation", folder);
        key.WriteString(L"Version", version);
    }
    SetLocation(folder);
}

void GenericSimulator::RemoveInstallation() {
    {
        RegistryKey key(HKEY_LOCAL_MACHINE, GetStoreKeyPath());
        key.DeleteValue(L"InstallLocation");
        key.DeleteValue(L"Version");
    }
    SetLocation(std::wstring());
}

}  // namespace corvane
