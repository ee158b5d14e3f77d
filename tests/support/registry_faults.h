#pragma once

#include <windows.h>

#include "system/registry_tree.h"

namespace corvane::test {

// A copy that stops part-way: the top key's values arrive, none of its sub-keys.
LSTATUS CopyValuesThenFail(HKEY source, HKEY destination);
// A deletion that stops part-way: the first sub-key goes, the rest of the tree stays.
LSTATUS DeleteFirstChildThenFail(HKEY parent, const wchar_t* name);
// A deletion that deletes nothing.
LSTATUS DeleteNothing(HKEY parent, const wchar_t* name);

// Puts tree calls in place while the object lives; the platform's calls take over where a call is left null.
class ScopedRegistryTreeCalls {
  public:
    explicit ScopedRegistryTreeCalls(RegistryTreeCalls calls);
    ~ScopedRegistryTreeCalls();
    ScopedRegistryTreeCalls(const ScopedRegistryTreeCalls&) = delete;
    ScopedRegistryTreeCalls& operator=(const ScopedRegistryTreeCalls&) = delete;

  private:
    RegistryTreeCalls replaced_;
};

}  // namespace corvane::test
