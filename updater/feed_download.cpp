/*
 * Downloads one address with a blocking WinHTTP GET and turns whatever happens into a FetchResult.
 * Run opens session, connection and request in turn and hands each handle to Keep, which stores it
 * under the mutex that Cancel also takes. A Cancel from another thread sets a lasting flag and
 * closes the stored handles, so a blocked call fails and Failure reports a cancellation instead of
 * a network error. The body is gathered under a size limit and a deadline. NetworkErrorText puts
 * error codes into words for the user.
 */
#include "updater/feed_download.h"

#include "base/text.h"
#include "updater/address.h"

namespace corvane {

// The flag is tested and the handle stored under one lock. A Cancel therefore either came first,
// and the new handle is closed here, or comes later and finds it in its slot. A null handle comes
// back as null, which sends Run to Failure.
HINTERNET FeedDownload::Keep(UniqueWinHttpHandle& slot, HINTERNET handle) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        if (handle != nullptr) WinHttpCloseHandle(handle);
        return nullptr;
    }
    slot.Reset(handle);
    return handle;
}

bool FeedDownload::IsCancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void FeedDownload::CloseAll() {
    // The caller must hold mutex_. Child handles are closed before the parents they were opened
    // from.
    request_.Reset();
    connection_.Reset();
    session_.Reset();
}

void FeedDownload::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    CloseAll();
}

FetchResult FeedDownload::Failure(DWORD error) {
    FetchResult result;
    // The flag is tested before the code, because Cancel makes a pending call fail with an error
    // that says nothing about the network. IsCancelled locks mutex_ itself, so Failure must be
    // called without that lock.
    if (IsCancelled()) {
        result.kind = FetchResult::Kind::Cancelled;
    } else if (error == ERROR_WINHTTP_TIMEOUT) {
        result.kind = FetchResult::Kind::TimedOut;
    } else {
        result.kind = FetchResult::Kind::NoConnection;
        result.error = error;
    }
    std::lock_guard lock(mutex_);
    CloseAll();
    return result;
}

FetchResult FeedDownload::Run(const std::wstring& address, const std::wstring& userAgent, DWORD timeoutMs,
                              size_t maxBytes) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    const std::optional<WebAddress> parts = ParseWebAddress(address);
    // A default FetchResult already has the kind BadAddress.
    if (!parts) return FetchResult{};

    HINTERNET session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    // Read before Keep runs, since locking or closing a handle there could overwrite the thread's
    // last error.
    DWORD error = GetLastError();
    if (Keep(session_, session) == nullptr) return Failure(error);
    const int timeout = static_cast<int>(timeoutMs);
    if (!WinHttpSetTimeouts(session, timeout, timeout, timeout, timeout)) return Failure(GetLastError());

    // A literal IPv6 host is written in brackets, as in the address.
    const std::wstring host = parts->host.find(L':') != std::wstring::npos ? L"[" + parts->host + L"]" : parts->host;
    HINTERNET connection = WinHttpConnect(session, host.c_str(), parts->port, 0);
    error = GetLastError();
    if (Keep(connection_, connection) == nullptr) return Failure(error);

    static const wchar_t* const kAcceptTypes[] = {L"application/rss+xml", L"application/xml", L"text/xml", L"*/*",
                                                  nullptr};
    // The refresh flag asks proxies to fetch the feed anew instead of answering from a cache.
    const DWORD flags = WINHTTP_FLAG_REFRESH | (parts->secure ? WINHTTP_FLAG_SECURE : 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", parts->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           const_cast<const wchar_t**>(kAcceptTypes), flags);
    error = GetLastError();
    if (Keep(request_, request) == nullptr) return Failure(error);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    // The wait for the response headers has an option of its own, beside the four timeouts set on
    // the session.
    DWORD responseTimeout = timeoutMs;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof(responseTimeout));

    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return Failure(GetLastError());
    }
    if (!WinHttpReceiveResponse(request, nullptr)) return Failure(GetLastError());

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
        return Failure(GetLastError());
    }
    if (status != HTTP_STATUS_OK) {
        std::lock_guard lock(mutex_);
        CloseAll();
        FetchResult result;
        // cancelled_ is read directly because mutex_ is held here; IsCancelled would lock it a
        // second time.
        result.kind = cancelled_ ? FetchResult::Kind::Cancelled : FetchResult::Kind::HttpStatus;
        result.status = static_cast<int>(status);
        return result;
    }

    std::string body;
    char buffer[8192];
    while (true) {
        // A server that sends a byte now and then would otherwise keep the check going for ever.
        if (GetTickCount64() > deadline) return Failure(ERROR_WINHTTP_TIMEOUT);
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer, sizeof(buffer), &read)) return Failure(GetLastError());
        if (read == 0) break;
        // Tested before appending, so body never grows past maxBytes. With a limit of 1048576, a
        // body of 1040384 bytes accepts a further 8192 and lands exactly on the limit; one more
        // byte gives TooLarge.
        if (body.size() + read > maxBytes) {
            std::lock_guard lock(mutex_);
            CloseAll();
            FetchResult result;
            result.kind = cancelled_ ? FetchResult::Kind::Cancelled : FetchResult::Kind::TooLarge;
            return result;
        }
        body.append(buffer, read);
    }
    std::lock_guard lock(mutex_);
    CloseAll();
    FetchResult result;
    result.kind = cancelled_ ? FetchResult::Kind::Cancelled : FetchResult::Kind::Received;
    result.body = std::move(body);
    return result;
}

std::wstring NetworkErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    // WinHTTP's own codes have their texts in its module, the others in the system's table.
    const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    const bool own = error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST && winhttp != nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                           (own ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM),
                       own ? winhttp : nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end in a full stop and a line break. Code 5, "Access is denied." in
    // English, becomes "Access is denied, error 5".
    while (!text.empty() &&
           (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) return FormatString(L"error %u", error);
    return FormatString(L"%s, error %u", text.c_str(), error);
}

}  // namespace corvane
