// The generated machine the benchmark runs on, and a record of its state to hold the baseline to the program's work.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "simulators/generic_simulator.h"

namespace corvane::bench {

using Catalogue = std::vector<std::shared_ptr<GenericSimulator>>;

inline constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kTarget[] = L"Prepar3D v5";
inline constexpr wchar_t kLastModified[] = L"__LastModified";

struct Size {
    int entries;        // uninstall entries, half in each registry view
    int files;          // settings files over the listed folders of all simulators
    int installShield;  // sub-folders of the InstallShield folder
};

std::wstring Root();
std::wstring SimFolder(const GenericSimulator& simulator);
std::wstring InstallShieldFolder();
std::wstring DataFolder();

// Removes everything a build made, so a run leaves the prefix as it found it.
void Clean(const Catalogue& catalogue);

// Six installed simulators, their data folders with settings files where the backup lists them, the launch
// documents and configuration files of every Prepar3D, uninstall entries and InstallShield folders.
void Build(const Catalogue& catalogue, const Size& size);

// Every folder entry and registry value that activation and deactivation touch, as sorted lines; the times the
// run itself writes are left out.
std::set<std::wstring> Fingerprint(const Catalogue& catalogue);

}  // namespace corvane::bench
