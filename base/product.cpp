#include "base/product.h"

#include <windows.h>

#include "base/known_folder.h"
#include "base/text.h"

namespace corvane {

std::wstring DataFolderPath() {
    return JoinPath(JoinPath(KnownFolderPath(FOLDERID_ProgramData), L"Tarnwick"), L"Corvane");
}

std::wstring ProgramFolderPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace corvane
