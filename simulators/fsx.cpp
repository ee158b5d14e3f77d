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

// Failures to open or write are passed over: nothing here is reported.
bool FSX::SetLocation(std::wstring folder) {
    LogLocationChange(Title, folder);
    const bool clearing = folder.empty();
    const std::wstring value = LocationValue(folder);
    {
        RegistryKey machine(HKEY_LOCAL_MACHINE, RegistryKeyPath, Is32Bit());
        if (clearing) {
            machine.DeleteValue(L"SetupPath");
        } else {
            machine.WriteString(L"SetupPath", value);
            // Installers read the language from here; a user's own choice stays.
            if (machine.ReadDword(L"LangID", 0) == 0) machine.WriteDword(L"LangID", 1033);
        }
    }
    RegistryKey user(HKEY_CURRENT_USER, RegistryKeyPath, Is32Bit());
    if (clearing) {
        user.DeleteValue(L"AppPath");
    } else {
        user.WriteString(L"AppPath", value);
    }
    return true;
}

std::vector<LocationKey> FSX::LocationKeys() const {
    return {{HKEY_LOCAL_MACHINE, RegistryKeyPath, {L"SetupPath", L"LangID"}},
            {HKEY_CURRENT_USER, RegistryKeyPath, {L"AppPath"}}};
}

}  // namespace corvane
