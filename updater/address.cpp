#include "updater/address.h"

#include "base/text.h"

namespace corvane {

namespace {

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() && EqualsIgnoringAsciiCase(text.substr(0, start.size()), start);
}

bool IsHostNameCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

bool IsAddressV6Character(wchar_t c) {
    return (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || (c >= L'0' && c <= L'9') || c == L':' || c == L'.';
}

}  // namespace

// Written out rather than left to the platform's URL parser, so that every system reads an address alike
// (one platform's parser reads a bracketed IPv6 host as "[").
std::optional<WebAddress> ParseWebAddress(const std::wstring& address) {
    for (wchar_t c : address) {
        if (c <= L' ' || c == 0x7F) return std::nullopt;
    }
    WebAddress result;
    std::wstring rest;
    if (StartsWithIgnoringCase(address, L"https://")) {
        result.secure = true;
        rest = address.substr(8);
    } else if (StartsWithIgnoringCase(address, L"http://")) {
        rest = address.substr(7);
    } else {
        return std::nullopt;
    }
    const size_t authorityEnd = std::min(rest.find_first_of(L"/?#"), rest.size());
    const std::wstring authority = rest.substr(0, authorityEnd);
    std::wstring tail = rest.substr(authorityEnd);
    if (authority.find(L'@') != std::wstring::npos) return std::nullopt;

    std::wstring portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos || close == 1) return std::nullopt;
        result.host = authority.substr(1, close - 1);
        for (wchar_t c : result.host) {
            if (!IsAddressV6Character(c)) return std::nullopt;
        }
        const std::wstring after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != L':') return std::nullopt;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(L':');
        result.host = authority.substr(0, colon);
        if (colon != std::wstring::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        for (wchar_t c : result.host) {
            if (!IsHostNameCharacter(c)) return std::nullopt;
        }
    }
    if (result.host.empty()) return std::nullopt;

    result.port = result.secure ? 443 : 80;
    if (hasPort) {
        if (portText.empty() || portText.size() > 5) return std::nullopt;
        unsigned port = 0;
        for (wchar_t c : portText) {
            if (c < L'0' || c > L'9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - L'0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        result.port = static_cast<unsigned short>(port);
    }

    // The fragment belongs to the browser, never to the request.
    tail = tail.substr(0, tail.find(L'#'));
    if (tail.empty() || tail[0] != L'/') tail.insert(0, L"/");
    result.pathAndQuery = tail;
    return result;
}

bool IsAcceptedFeedAddress(const std::wstring& address) {
    const std::optional<WebAddress> parsed = ParseWebAddress(address);
    if (!parsed) return false;
    if (parsed->secure) return true;
    return parsed->host == L"127.0.0.1" || parsed->host == L"::1" ||
           EqualsIgnoringAsciiCase(parsed->host, L"localhost");
}

bool IsSecureDownloadLink(const std::wstring& address) {
    const std::optional<WebAddress> parsed = ParseWebAddress(address);
    return parsed && parsed->secure;
}

}  // namespace corvane
