#include "simulators/catalogue.h"

#include "simulators/fsx.h"
#include "simulators/prepar3d.h"

namespace corvane {

Catalogue BuildCatalogue() {
    Catalogue catalogue;
    catalogue.push_back(std::make_shared<FSX>());
    catalogue.push_back(std::make_shared<Prepar3Dv1>());
    catalogue.push_back(std::make_shared<Prepar3Dv2>());
    catalogue.push_back(std::make_shared<Prepar3Dv3>());
    catalogue.push_back(std::make_shared<Prepar3Dv4>());
    catalogue.push_back(std::make_shared<Prepar3Dv5>());
    return catalogue;
}

}  // namespace corvane
