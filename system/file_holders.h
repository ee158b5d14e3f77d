#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

// The programs the Restart Manager names as holding open one of the first maxFiles files found below the folder
// (listed through the file-system seam, depth first, links never entered), each as "<name> (process <id>)", in the
// order it names them; empty when it names none or cannot tell (a WARN line says why).
std::vector<std::wstring> ProgramsHoldingFiles(const std::wstring& folder, size_t maxFiles);

}  // namespace corvane
