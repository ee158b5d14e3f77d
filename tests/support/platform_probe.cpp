// Prints what the test platform can do, so that a run's output says whether its link cases ran for real.
#include <cstdio>

#include "tests/support/test_file_system.h"

int wmain() {
    std::printf("%s\n", corvane::test::DescribePlatform().c_str());
    return 0;
}
