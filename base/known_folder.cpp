#include "base/known_folder.h"

namespace corvane {

std::wstring KnownFolderPath(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::wstring result;
    if (SUCCEEDED(hr) && path != nullptr) result = path;
    // The buffer must be freed even when the call fails.
    CoTaskMemFree(path);
    return result;
}

}  // namespace corvane
