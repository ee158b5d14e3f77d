#include "updater/address.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace corvane {
namespace {

TEST(Address, FeedNeedsHttpsUnlessItIsOnTheLoopbackInterface) {
    struct Row {
        const wchar_t* address;
        bool feed;      // IsAcceptedFeedAddress
        bool download;  // IsSecureDownloadLink
    };
    const Row rows[] = {
        {L"https://updates.tarnwick.com/update/corvane/feed.xml", true, true},
        {L"HTTPS://updates.tarnwick.com:8443/feed.xml?channel=1", true, true},
        {L"http://updates.tarnwick.com/update/corvane/feed.xml", false, false},
        {L"http://127.0.0.1:8080/feed.xml", true, false},
        {L"http://localhost/feed.xml", true, false},
        {L"http://LocalHost:81/feed.xml", true, false},
        {L"http://[::1]:8080/feed.xml", true, false},
        {L"http://127.0.0.2/feed.xml", false, false},
        {L"http://localhost.tarnwick.com/feed.xml", false, false},
        {L"http://127.0.0.1.tarnwick.com/feed.xml", false, false},
        {L"https://user:secret@updates.tarnwick.com/feed.xml", false, false},
        {L"ftp://updates.tarnwick.com/feed.xml", false, false},
        {L"file:///C:/feed.xml", false, false},
        {L"C:\\feed.xml", false, false},
        {L"updates.tarnwick.com/feed.xml", false, false},
        {L"https://", false, false},
        {L"https://updates.tarnwick.com:0/feed.xml", false, false},
        {L"https://updates.tarnwick.com:65536/feed.xml", false, false},
        {L"https://updates.tarnwick.com:/feed.xml", false, false},
        {L"https://updates.tarnwick.com:44x/feed.xml", false, false},
        {L"https://[::1/feed.xml", false, false},
        {L"https://upd_ates.tarnwick.com/feed.xml", false, false},
        {L"https:updates.tarnwick.com/feed.xml", false, false},
        {L"https://updates.tarnwick.com/a b.xml", false, false},
        {L"https://updates.tarnwick.com/\r\nfeed.xml", false, false},
        {L"", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.address));
        EXPECT_EQ(IsAcceptedFeedAddress(row.address), row.feed);
        EXPECT_EQ(IsSecureDownloadLink(row.address), row.download);
    }
}

TEST(Address, PartsOfAnAddressForTheRequest) {
    struct Row {
        const wchar_t* address;
        bool secure;
        const wchar_t* host;
        unsigned short port;
        const wchar_t* path;
    };
    const Row rows[] = {
        {L"https://updates.tarnwick.com/update/corvane/feed.xml", true, L"updates.tarnwick.com", 443,
         L"/update/corvane/feed.xml"},
        {L"http://127.0.0.1:8080/feed.xml?a=1&b=2", false, L"127.0.0.1", 8080, L"/feed.xml?a=1&b=2"},
        {L"https://updates.tarnwick.com", true, L"updates.tarnwick.com", 443, L"/"},
        {L"https://updates.tarnwick.com?x=1#part", true, L"updates.tarnwick.com", 443, L"/?x=1"},
        {L"http://[::1]:8080/feed.xml", false, L"::1", 8080, L"/feed.xml"},
        {L"HTTP://LOCALHOST/", false, L"LOCALHOST", 80, L"/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.address));
        const std::optional<WebAddress> parts = ParseWebAddress(row.address);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->secure, row.secure);
        EXPECT_EQ(parts->host, row.host);
        EXPECT_EQ(parts->port, row.port);
        EXPECT_EQ(parts->pathAndQuery, row.path);
    }
}

}  // namespace
}  // namespace corvane
