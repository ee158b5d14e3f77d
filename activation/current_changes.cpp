#include "activation/current_changes.h"

namespace corvane {

ChangeList CurrentChanges(const std::vector<std::shared_ptr<GenericSimulator>>& /*catalogue*/) {
    ChangeList list;
    list.heading = kCurrentChangesHeading;
    return list;
}

}  // namespace corvane
