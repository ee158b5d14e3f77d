#include "app/single_instance.h"

#include <windows.h>

#include "base/product.h"
#include "base/unique_resource.h"

namespace corvane {

bool IsAnotherInstanceRunning() {
    // Lives until the process ends: the marker must outlast every object of the run.
    static UniqueHandle marker;
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName));
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return true;
    marker = std::move(mutex);
    return false;
}

}  // namespace corvane
