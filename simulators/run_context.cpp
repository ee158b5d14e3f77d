#include "simulators/run_context.h"

#include "simulators/generic_simulator.h"
#include "simulators/uninstall_rules.h"

namespace corvane {

RunContext::RunContext(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                       std::shared_ptr<GenericSimulator> target, std::wstring backupFolder)
    : catalogue_(catalogue),
      target_(std::move(target)),
      backupFolder_(std::move(backupFolder)),
      listings_(SimulatorUninstallRules()) {}

MadeRecord& RunContext::RecordOf(const GenericSimulator& simulator) {
    auto found = records_.find(&simulator);
    if (found == records_.end()) found = records_.emplace(&simulator, MadeRecord(simulator.GetStoreKeyPath())).first;
    return found->second;
}

}  // namespace corvane
