#pragma once

#include <string>

namespace corvane {

// Makes sure a launch document exists, parses and has a Launch.Addon element directly under its
// SimBase.Document element, appending a placeholder entry when it has none. False when the document is
// missing, cannot be parsed or has no SimBase.Document element. *repairUnsaved, when given, says whether a repair
// it needed could not be saved (the document then still lacks the entry, and the answer is true all the same).
bool VerifySimBaseDocument(std::wstring path, bool* repairUnsaved = nullptr);

// Writes the built-in template of a kind ("dll" or "exe") and family (1 or 3) to the path. A file already there
// is kept beside it as <name>.broken first. Missing folders are not created.
bool CreateSimBaseDocument(std::wstring path, std::wstring kind, int family);

}  // namespace corvane
