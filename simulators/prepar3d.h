#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "simulators/generic_simulator.h"

namespace corvane {

// The common base of every Prepar3D version.
class Prepar3D : public GenericSimulator {
  public:
    // Writes or clears SetupPath (machine) under RegistryKeyPath and, from v3 on, under RegistryKeyPath with
    // " Content" and " Scenery"; and AppPath and Installed = 1 (user) under RegistryKeyPath. All in the view
    // Bitness selects, folders ending in one separator. Clearing removes values only. False when a value could not
    // be written or removed (the others are still tried).
    bool SetLocation(std::wstring folder) override;
    std::vector<LocationKey> LocationKeys() const override;

    // Prepares the target: fsx.exe as a copy of the executable with FSX's version block, sound launch documents in
    // the data folders, and (qualifying versions) links in the install folder to the configuration files kept in
    // the data folders. A failed copy raises FileSystemError.
    bool Activate(RunContext& run) override;
    // Removes fsx.exe from the install folder and the configuration-file links. A failed deletion raises
    // FileSystemError; real configuration files are never removed.
    bool Deactivate(RunContext& run) override;

    // The fourth component of GetVersion(fromStore) read as a wide-string-to-long conversion does; 0 unless the
    // version has exactly four components.
    std::int32_t GetVersionRevision(bool fromStore) const;

    // The configuration files that activation links from the first folder kind of each key (the install folder)
    // to the file of the same name in the second; the same for every version.
    const std::map<std::pair<FolderKind, FolderKind>, std::vector<std::wstring>> ConfigFileLinks;

  protected:
    explicit Prepar3D(const SimulatorFacts& facts);

  private:
    // Prepar3D v2 from build 12942 on, and every later version, keep these files in their data folders.
    bool QualifiesForConfigFileLinks() const;
    // fsx.exe in the install folder.
    std::wstring PlaceholderPath() const;
};

class Prepar3Dv1 : public Prepar3D {
  public:
    Prepar3Dv1();
};

class Prepar3Dv2 : public Prepar3D {
  public:
    Prepar3Dv2();
};

class Prepar3Dv3 : public Prepar3D {
  public:
    Prepar3Dv3();
};

class Prepar3Dv4 : public Prepar3D {
  public:
    Prepar3Dv4();
};

class Prepar3Dv5 : public Prepar3D {
  public:
    Prepar3Dv5();
};

}  // namespace corvane
