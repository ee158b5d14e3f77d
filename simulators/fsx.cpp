#include "simulators/fsx.h"

#include "simulators/location.h"
#include "system/registry_key.h"

namespace corvane {

FSX::FSX()
    : GenericSimulator({
          .Code = L"FSX",
          .TypeId = 0,
          .Bitness = 32,
          .CanBeTarget = false,
          .Title = L"Flight Simulator X",
          .RegistryKeyPath = L"Software\\Microsoft\\Microsoft Games\\Flight Simulator\\10.0",
          .VersionFile = L"language.dll",
          .IdentifyingFile = L"ablscpt.dll",
          .DataFolderName = L"Microsoft\\FSX",
          .DocumentsFolderName = L"Flight Simulator X",
          .ExecutableName = L"fsx.exe",
          .SimBaseVersion = 1,
          .FolderKinds = {FolderKind::ProgramData, FolderKind::LocalAppData, FolderKind::RoamingAppData,
                          FolderKind::UserFiles, FolderKind::UserPictures},
      }) {}

bool FSX::SetLocation(std::wstring folder) {
    LogLocationChange(Title, folder);
    const bool clearing = folder.empty();
    const std::wstring value = LocationValue(folder);
    // Every value is tried even after one failed: a location changed in part points at the folder as far as it can.
    bool written = true;
    {
        RegistryKey machine(HKEY_LOCAL_MACHINE, RegistryKeyPath, Is32Bit());
        if (clearing) {
            written = machine.DeleteValue(L"SetupPath") && written;
        } else {
            written = machine.WriteString(L"SetupPath", value) && written;
            // Installers read the language from here; a user's own choice stays.
            if (machine.ReadDword(L"LangID", 0) == 0) machine.WriteDword(L"LangID", 1033);
        }
    }
    RegistryKey user(HKEY_CURRENT_USER, RegistryKeyPath, Is32Bit());
    if (clearing) {
        written = user.DeleteValue(L"AppPath") && written;
    } else {
        written = user.WriteString(L"AppPath", value) && written;
    }
    return written;
}

std::vector<LocationKey> FSX::LocationKeys() const {
    return {{HKEY_LOCAL_MACHINE, RegistryKeyPath, {L"SetupPath", L"LangID"}},
            {HKEY_CURRENT_USER, RegistryKeyPath, {L"AppPath"}}};
}

}  // namespace corvane
