#include "activation/activation_preview.h"

namespace corvane {

ChangeList PreviewActivation(const std::vector<std::shared_ptr<GenericSimulator>>& /*catalogue*/,
                             const std::wstring& /*title*/) {
    ChangeList list;
    list.heading = kPreviewHeading;
    return list;
}

}  // namespace corvane
