// Fetching the update feed over WinHTTP, synchronously on the calling (worker) thread, cancellable from another.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>

#include "base/unique_resource.h"

namespace corvane {

struct WinHttpHandleTraits {
    using Handle = HINTERNET;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueWinHttpHandle = UniqueResource<WinHttpHandleTraits>;

struct FetchResult {
    enum class Kind {
        Received,      // an answer with status 200; body holds it
        BadAddress,    // the address does not parse
        NoConnection,  // name not resolved, connection refused or broken, secure channel failed; error says which
        TimedOut,      // no complete answer within the time allowed
        HttpStatus,    // the server answered with a status other than 200
        TooLarge,      // the answer exceeds the largest feed
        Cancelled,     // Cancel was called
    };
    Kind kind = Kind::BadAddress;
    DWORD error = 0;   // the WinHTTP or system error code, for NoConnection
    int status = 0;    // for HttpStatus
    std::string body;  // for Received
};

// One download; Run once on the worker thread, Cancel from any thread.
class FeedDownload {
  public:
    FeedDownload() = default;
    FeedDownload(const FeedDownload&) = delete;
    FeedDownload& operator=(const FeedDownload&) = delete;

    // GETs the address with the given user agent; every wait (name resolution, connection, sending, each read)
    // and the whole download are bounded by the timeout. Follows redirects, never from https to http.
    FetchResult Run(const std::wstring& address, const std::wstring& userAgent, DWORD timeoutMs, size_t maxBytes);

    // Ends a running download at once: closing WinHTTP's handles makes a pending call on them fail.
    void Cancel();

  private:
    // Takes ownership of a new handle under the lock; closes it and gives none when cancelled (or none came).
    HINTERNET Keep(UniqueWinHttpHandle& slot, HINTERNET handle);
    bool IsCancelled();
    FetchResult Failure(DWORD error);
    void CloseAll();

    std::mutex mutex_;
    bool cancelled_ = false;
    // Owned here only, closed once under the lock: by Cancel or at the end of Run.
    UniqueWinHttpHandle session_;
    UniqueWinHttpHandle connection_;
    UniqueWinHttpHandle request_;
};

// WinHTTP's or the system's message for an error code, with the number.
std::wstring NetworkErrorText(DWORD error);

}  // namespace corvane
