#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace corvane {
class GenericSimulator;
}  // namespace corvane

namespace corvane::test {

// Removes, on the real machine, every simulator's folders and what stands beside them under a backup name, and its
// own registry keys (with their Content and Scenery keys) below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER in both
// views: a clean start for a test that records simulators, and a clean end.
void RemoveSimulatorPlaces(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue);

// The real registry places the simulators use, deleted in both views when made and again when gone: the program's
// settings (and with them the installed-simulator store) and the simulators' own keys below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
class ScratchSimulatorKeys {
  public:
    ScratchSimulatorKeys();

  private:
    std::vector<std::unique_ptr<ScratchRegistryKey>> keys_;
};

// A string value read in one view without creating the key; "<no key>" or "<no value>" when absent.
std::wstring ReadRegistryString(HKEY root, const std::wstring& path, bool use32BitView, const std::wstring& name);
// The type of a value, REG_NONE when absent.
DWORD RegistryValueType(HKEY root, const std::wstring& path, bool use32BitView, const std::wstring& name);
// Names of the values in a key, sorted; empty when the key is absent.
std::vector<std::wstring> RegistryValueNames(HKEY root, const std::wstring& path, bool use32BitView);

// The folder holding the running test program (and the fixture libraries built beside it).
std::wstring ProgramFolder();

}  // namespace corvane::test
