// Which web addresses the update check may use.
#pragma once

#include <optional>
#include <string>

namespace corvane {

struct WebAddress {
    bool secure = false;  // https
    std::wstring host;
    unsigned short port = 0;
    std::wstring pathAndQuery;  // at least "/"
};

// The parts of an http or https address; none for anything else or an address that does not parse.
std::optional<WebAddress> ParseWebAddress(const std::wstring& address);

// The feed may be fetched from an https address, or over plain http from this machine's loopback
// interface only (127.0.0.1, localhost, ::1), where nobody else can tamper with it.
bool IsAcceptedFeedAddress(const std::wstring& address);

// A download page the user is sent to must be an https address.
bool IsSecureDownloadLink(const std::wstring& address);

}  // namespace corvane
