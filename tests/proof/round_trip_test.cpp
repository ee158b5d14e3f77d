// Round trips on many generated machines: activation on a random target, then deactivation, must give back every
// file (bytes and attributes) and every registry value, apart from what the program keeps on purpose.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/proof/machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"

namespace corvane::proof {
namespace {

// CORVANE_PROOF_MACHINES and CORVANE_PROOF_FILES make the run larger (scripts/proof sets them).
TEST(RoundTrip, EveryGeneratedMachineComesBackWhole) {
    const int machines = EnvironmentNumber("CORVANE_PROOF_MACHINES", 12);
    MachineSize size;
    size.filesPerFolder = EnvironmentNumber("CORVANE_PROOF_FILES", 3);
    size.bytesPerFile = EnvironmentNumber("CORVANE_PROOF_BYTES", 64);
    test::LogCapture quiet(L"ERROR");
    Machine machine;
    int differences = 0;
    int exceptions = 0;
    size_t items = 0;
    for (int index = 0; index < machines; ++index) {
        const std::uint32_t seed = SeedOf(index);
        SCOPED_TRACE("seed " + std::to_string(seed));
        machine.Build(seed, size);
        const Snapshot before = machine.Take();
        items += before.files.size() + before.registry.size();
        EXPECT_TRUE(machine.Run(true)) << "activating " << test::Utf8(machine.Target());
        EXPECT_TRUE(machine.Run(false)) << "deactivating " << test::Utf8(machine.Target());
        EXPECT_EQ(machine.Fs().LinkCount(), 0u);
        const std::vector<std::string> found = machine.Differences(before, machine.Take());
        for (const std::string& line : found) ADD_FAILURE() << line;
        differences += static_cast<int>(found.size());
        exceptions += machine.exceptions;
    }
    std::printf("round trip: %d machines tried (%zu files, folders and values), %d differences, %d exceptions\n",
                machines, items, differences, exceptions);
    EXPECT_EQ(exceptions, 0);
}

}  // namespace
}  // namespace corvane::proof
