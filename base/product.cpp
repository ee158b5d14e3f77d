#include "base/product.h"

#include "base/known_folder.h"
#include "base/text.h"

namespace corvane {

std::wstring DataFolderPath() {
    return JoinPath(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"), L"Corvane");
}

}  // namespace corvane
