#include "simulators/prepar3d.h"

#include <cwchar>

#include "base/text.h"
#include "simulators/location.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

std::map<std::pair<FolderKind, FolderKind>, std::vector<std::wstring>> CommonConfigFileLinks() {
    return {
        {{FolderKind::Root, FolderKind::ProgramData},
         {L"airlines.cfg", L"AirObjectVisuals.xml", L"display.cfg", L"scenery.cfg", L"stars.dat", L"suneffect.cfg",
          L"terrain.cfg", L"ThermalDescriptions.xml"}},
        {{FolderKind::Root, FolderKind::RoamingAppData},
         {L"Cameras.cfg", L"DefaultRecordAndPlayback.xml", L"LWcfg.xml", L"LWcfg.spb", L"SimDisplay.xml",
          L"WaterConstants.xml"}},
    };
}

}  // namespace

Prepar3D::Prepar3D(const SimulatorFacts& facts) : GenericSimulator(facts), ConfigFileLinks(CommonConfigFileLinks()) {}

bool Prepar3D::SetLocation(std::wstring folder) {
    LogLocationChange(Title, folder);
    const bool clearing = folder.empty();
    const std::wstring value = LocationValue(folder);
    // Every value is tried even after one failed: a location changed in part points at the folder as far as it can.
    bool written = true;
    std::vector<std::wstring> machineKeys = {RegistryKeyPath};
    if (TypeId > 3) {
        machineKeys.push_back(RegistryKeyPath + L" Content");
        machineKeys.push_back(RegistryKeyPath + L" Scenery");
    }
    for (const std::wstring& path : machineKeys) {
        RegistryKey machine(HKEY_LOCAL_MACHINE, path, Is32Bit());
        if (clearing) {
            written = machine.DeleteValue(L"SetupPath") && written;
        } else {
            written = machine.WriteString(L"SetupPath", value) && written;
        }
    }
    RegistryKey user(HKEY_CURRENT_USER, RegistryKeyPath, Is32Bit());
    if (clearing) {
        written = user.DeleteValue(L"AppPath") && written;
        written = user.DeleteValue(L"Installed") && written;
    } else {
        written = user.WriteString(L"AppPath", value) && written;
        written = user.WriteDword(L"Installed", 1) && written;
    }
    return written;
}

std::vector<LocationKey> Prepar3D::LocationKeys() const {
    std::vector<LocationKey> keys = {{HKEY_LOCAL_MACHINE, RegistryKeyPath, {L"SetupPath"}}};
    if (TypeId > 3) {
        keys.push_back({HKEY_LOCAL_MACHINE, RegistryKeyPath + L" Content", {L"SetupPath"}});
        keys.push_back({HKEY_LOCAL_MACHINE, RegistryKeyPath + L" Scenery", {L"SetupPath"}});
    }
    keys.push_back({HKEY_CURRENT_USER, RegistryKeyPath, {L"AppPath", L"Installed"}});
    return keys;
}

std::int32_t Prepar3D::GetVersionRevision(bool fromStore) const {
    const std::vector<std::wstring> parts = SplitString(GetVersion(fromStore, std::wstring()), L'.');
    if (parts.size() != 4) return 0;
    return static_cast<std::int32_t>(std::wcstol(parts[3].c_str(), nullptr, 10));
}

Prepar3Dv1::Prepar3Dv1()
    : Prepar3D({
          .Code = L"PREP1",
          .TypeId = 2,
          .Bitness = 32,
          .CanBeTarget = false,
          .Title = L"Prepar3D v1",
          .RegistryKeyPath = L"Software\\LockheedMartin\\Prepar3D",
          .VersionFile = L"facilities.dll",
          .IdentifyingFile = L"Awesomium.Core.dll",
          .DataFolderName = L"LockheedMartin\\Prepar3D",
          .DocumentsFolderName = L"Prepar3D",
          .ExecutableName = L"Prepar3D.exe",
          .SimBaseVersion = 1,
          .FolderKinds = {FolderKind::ProgramData, FolderKind::LocalAppData, FolderKind::RoamingAppData,
                          FolderKind::UserFiles, FolderKind::UserPictures},
      }) {}

Prepar3Dv2::Prepar3Dv2()
    : Prepar3D({
          .Code = L"PREP2",
          .TypeId = 3,
          .Bitness = 32,
          .CanBeTarget = false,
          .Title = L"Prepar3D v2",
          .RegistryKeyPath = L"Software\\Lockheed Martin\\Prepar3D v2",
          .VersionFile = L"facilities.dll",
          .IdentifyingFile = L"WPFToolkit.dll",
          .DataFolderName = L"Lockheed Martin\\Prepar3D v2",
          .DocumentsFolderName = L"Prepar3D v2",
          .ExecutableName = L"Prepar3D.exe",
          .SimBaseVersion = 1,
          .FolderKinds = {FolderKind::ProgramData, FolderKind::LocalAppData, FolderKind::RoamingAppData,
                          FolderKind::UserFiles, FolderKind::UserPictures},
      }) {}

Prepar3Dv3::Prepar3Dv3()
    : Prepar3D({
          .Code = L"PREP3",
          .TypeId = 4,
          .Bitness = 32,
          .CanBeTarget = true,
          .Title = L"Prepar3D v3",
          .RegistryKeyPath = L"Software\\Lockheed Martin\\Prepar3D v3",
          .VersionFile = L"facilities.dll",
          .IdentifyingFile = L"BGLCompLib.dll",
          .DataFolderName = L"Lockheed Martin\\Prepar3D v3",
          .DocumentsFolderName = L"Prepar3D v3",
          .ExecutableName = L"Prepar3D.exe",
          .SimBaseVersion = 3,
          .FolderKinds = {FolderKind::ProgramData, FolderKind::LocalAppData, FolderKind::RoamingAppData,
                          FolderKind::UserFiles, FolderKind::UserAddons, FolderKind::UserPictures},
      }) {}

Prepar3Dv4::Prepar3Dv4()
    : Prepar3D({
          .Code = L"PREP4",
          .TypeId = 5,
          .Bitness = 64,
          .CanBeTarget = true,
          .Title = L"Prepar3D v4",
          .RegistryKeyPath = L"Software\\Lockheed Martin\\Prepar3D v4",
          .VersionFile = L"facilities.dll",
          .IdentifyingFile = L"eula_prepar3d_v4_academic.rtf",
          .DataFolderName = L"Lockheed Martin\\Prepar3D v4",
          .DocumentsFolderName = L"Prepar3D v4",
          .ExecutableName = L"Prepar3D.exe",
          .SimBaseVersion = 3,
          .FolderKinds = {FolderKind::ProgramData, FolderKind::LocalAppData, FolderKind::RoamingAppData,
                          FolderKind::UserFiles, FolderKind::UserAddons, FolderKind::UserPictures},
      }) {}

Prepar3Dv5::Prepar3Dv5()
    : Prepar3D({
          .Code = L"PREP5",
          .TypeId = 6,
          .Bitness = 64,
          .CanBeTarget = true,
          .Title = L"Prepar3D v5",
          .RegistryKeyPath = L"Software\\Lockheed Martin\\Prepar3D v5",
          .VersionFile = L"facilities.dll",
          .IdentifyingFile = L"eula_prepar3d_v5.rtf",
          .DataFolderName = L"Lockheed Martin\\Prepar3D v5",
          .DocumentsFolderName = L"Prepar3D v5",
          .ExecutableName = L"Prepar3D.exe",
          .SimBaseVersion = 3,
          .FolderKinds = {FolderKind::ProgramData, FolderKind::LocalAppData, FolderKind::RoamingAppData,
                          FolderKind::UserFiles, FolderKind::UserAddons, FolderKind::UserPictures},
      }) {}

}  // namespace corvane
