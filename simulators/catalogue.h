#pragma once

#include <memory>
#include <vector>

#include "simulators/generic_simulator.h"

namespace corvane {

using Catalogue = std::vector<std::shared_ptr<GenericSimulator>>;

// The six known simulators, each made as its concrete class, in the order every walk of them follows:
// FSX, Prepar3D v1, v2, v3, v4, v5.
Catalogue BuildCatalogue();

}  // namespace corvane
