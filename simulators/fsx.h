#pragma once

#include <string>

#include "simulators/generic_simulator.h"

namespace corvane {

// Flight Simulator X.
class FSX : public GenericSimulator {
  public:
    FSX();

    // Writes or clears SetupPath (machine) and AppPath (user) under RegistryKeyPath in the 32-bit view, each
    // ending in one separator; a LangID that is absent or 0 becomes 1033. Clearing removes values only and never
    // LangID. False when SetupPath or AppPath could not be written or removed.
    bool SetLocation(std::wstring folder) override;
    std::vector<LocationKey> LocationKeys() const override;
};

}  // namespace corvane
