#include "base/pending_exception.h"

#include <utility>

namespace corvane {

namespace {
// Only the user-interface thread runs window procedures.
std::exception_ptr g_pending;
}  // namespace

void SetPendingException(std::exception_ptr exception) {
    // The first one wins: it is the cause, later ones are consequences.
    if (!g_pending) g_pending = std::move(exception);
}

void RethrowPendingException() {
    if (!g_pending) return;
    std::exception_ptr pending = std::exchange(g_pending, nullptr);
    std::rethrow_exception(pending);
}

}  // namespace corvane
