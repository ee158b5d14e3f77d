// Registry faults at every step: the k-th registry call of an activation or a deactivation fails, doing nothing or
// part of its work the way Windows fails part-way; the user then does what the program offers next, without a
// fault, until the simulators are deactivated. Every machine must come back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "tests/proof/machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_faults.h"

namespace corvane::proof {
namespace {

using Form = test::TestRegistry::FaultForm;

struct Phase {
    const char* name;
    bool duringActivation;
    Form form;
};

// Registry calls of one run: all of them, and those that have a partial form.
struct Calls {
    uint64_t all = 0;
    uint64_t partialForm = 0;
};

class RegistryFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        size_.filesPerFolder = 1;
        size_.depth = 0;
        size_.uninstallEntries = 3;
    }

    Calls CountedRun(bool activate) {
        test::TestRegistry registry;
        {
            test::ScopedRegistry installed(registry);
            EXPECT_TRUE(machine_.Run(activate));
        }
        return {registry.CallCount(), registry.PartialFormCallCount()};
    }

    // Calls one activation and one deactivation of the fixed machine make.
    std::pair<Calls, Calls> CountCalls() {
        machine_.Build(kSeed, size_);
        const Calls activation = CountedRun(true);
        return {activation, CountedRun(false)};
    }

    // One faulted run at call k and the user's runs after it; the differences from the machine as it was. Unreached
    // when the run made fewer calls than k.
    std::vector<std::string> TryPoint(const Phase& phase, uint64_t k, int* exceptions, bool* reached) {
        machine_.Build(kSeed, size_);
        const Snapshot before = machine_.Take();
        if (!phase.duringActivation) machine_.Run(true);
        {
            test::TestRegistry registry;
            registry.FailCall(k, ERROR_ACCESS_DENIED, phase.form);
            test::ScopedRegistry installed(registry);
            machine_.Run(phase.duringActivation);
            *reached = !registry.FaultPending();
        }
        machine_.RunUntilDeactivated();
        *exceptions = machine_.exceptions;
        return machine_.Differences(before, machine_.Take());
    }

    static constexpr std::uint32_t kSeed = 0x5EED0003u;
    test::LogCapture quiet_{L"FATAL"};
    MachineSize size_;
    Machine machine_;
};

// CORVANE_PROOF_FAULT_POINTS bounds the points tried in each phase (every call when it is at least the count).
// CORVANE_PROOF_FAULT_FIRST and CORVANE_PROOF_FAULT_LAST bound the calls tried in each phase, to look at one point
// again (CORVANE_PROOF_SHARD shares the points between processes).
TEST_F(RegistryFaultTest, EveryRegistryFaultPointEndsWithNothingLost) {
    const auto [activation, deactivation] = CountCalls();
    ASSERT_GT(activation.all, 0u);
    ASSERT_GT(deactivation.all, 0u);
    ASSERT_GT(activation.partialForm, 0u);
    ASSERT_GT(deactivation.partialForm, 0u);
    const uint64_t points = static_cast<uint64_t>(EnvironmentNumber("CORVANE_PROOF_FAULT_POINTS", 20));
    const uint64_t first = static_cast<uint64_t>(EnvironmentNumber("CORVANE_PROOF_FAULT_FIRST", 1));
    const uint64_t last = static_cast<uint64_t>(EnvironmentNumber("CORVANE_PROOF_FAULT_LAST", INT_MAX));
    const Phase phases[] = {
        {"failed call during activation", true, Form::Clean},
        {"failed call during deactivation", false, Form::Clean},
        {"partly done call during activation", true, Form::Partial},
        {"partly done call during deactivation", false, Form::Partial},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        const Calls& counted = phase.duringActivation ? activation : deactivation;
        // In the partial form only the calls that have one are points.
        const uint64_t calls = phase.form == Form::Partial ? counted.partialForm : counted.all;
        // A stride that is no divisor of the usual counts, so the points fall on calls of every kind.
        const uint64_t stride = calls <= points ? 1 : calls / points + 1;
        int tried = 0;
        int recovered = 0;
        int raised = 0;
        int unreached = 0;
        uint64_t index = 0;
        for (uint64_t k = first; k <= std::min(calls, last); k += stride) {
            if (!InThisShard(index++)) continue;
            SCOPED_TRACE("call " + std::to_string(k));
            int exceptions = 0;
            bool reached = false;
            const std::vector<std::string> differences = TryPoint(phase, k, &exceptions, &reached);
            if (!reached) {
                ++unreached;
                continue;
            }
            ++tried;
            raised += exceptions;
            if (differences.empty()) ++recovered;
            for (const std::string& line : differences) ADD_FAILURE() << line;
        }
        // A run's count can differ by a few calls (a restore compares last-write times to the second), so the last
        // points may lie past its end; any more would mean the points miss the calls they name.
        EXPECT_LE(unreached, 10) << "points past the end of the run";
        std::printf(
            "registry faults, %s: %llu calls%s, %d points tried, %d ended with nothing lost, %d runs raised, %d past "
            "the end of the run\n",
            phase.name, static_cast<unsigned long long>(calls),
            phase.form == Form::Partial ? " with a partial form" : "", tried, recovered, raised, unreached);
    }
}

}  // namespace
}  // namespace corvane::proof
