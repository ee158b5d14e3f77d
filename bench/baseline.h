// The bare baseline: every platform call that activation and deactivation of the generated machine need, and no
// other, each made the fastest correct way; what it removes, moves or writes it acts on in the program's safe form
// (opened as itself relative to its folder's handle, acted on by handle, copies to a new file renamed over the name).
#pragma once

#include <string>

#include "bench/machine.h"

namespace corvane::bench {

// The placeholder executable's bytes and FSX's version block, taken from the program's own resources.
struct BaselineResources {
    std::string placeholder;
    const void* version = nullptr;
    DWORD versionSize = 0;
};

BaselineResources LoadBaselineResources();

void BaselineActivate(const Catalogue& catalogue, const BaselineResources& resources);
void BaselineDeactivate(const Catalogue& catalogue);

}  // namespace corvane::bench
