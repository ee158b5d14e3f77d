/*
 * Checks ReadFeed on whole feed texts, without a network. The first table holds feeds with a
 * usable version and compares the text, parsed number and link of the item chosen. The second
 * holds feeds that give no version and compares the start of the error. Both expect exactly one
 * side of the reading to be filled, either newest or error.
 */
#include "updater/feed.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tests/updater/feed_server.h"

namespace corvane {
namespace {

// Puts the bytes FF FE in front and a zero byte after each character, so "A" becomes 41 00, which
// is little-endian UTF-16. This holds for ASCII input only.
std::string Utf16WithMark(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

TEST(Feed, TheNewestItemIsTheHighestVersionWhereverItStands) {
    struct Row {
        const char* what;
        std::string feed;
        const wchar_t* version;
        const wchar_t* link;
    };
    const Row rows[] = {
        {"newest first", test::RssFeed({{"5.1.0.0", "https://t.example/5.1"}, {"5.0.7.0", "https://t.example/5.0.7"}}),
         L"5.1.0.0", L"https://t.example/5.1"},
        {"newest last, numeric not textual order",
         test::RssFeed({{"5.9", "https://t.example/5.9"}, {"5.10", "https://t.example/5.10"}}), L"5.10",
         L"https://t.example/5.10"},
        {"an unreadable version is passed over",
         test::RssFeed({{"6.0-beta", "https://t.example/beta"}, {"5.2", "https://t.example/5.2"}}), L"5.2",
         L"https://t.example/5.2"},
        {"the first of equal versions",
         test::RssFeed({{"5.2", "https://t.example/first"}, {"5.2.0.0", "https://t.example/second"}}), L"5.2",
         L"https://t.example/first"},
        {"version in another prefix, white space trimmed",
         "<rss><channel><item><x:version xmlns:x=\"urn:y\">\n  5.3 \n</x:version>"
         "<link>\n https://t.example/5.3\n</link></item></channel></rss>",
         L"5.3", L"https://t.example/5.3"},
        {"version without prefix",
         "<rss><channel><item><version>5.4</version><link>https://t.example/5.4</link></item></channel></rss>", L"5.4",
         L"https://t.example/5.4"},
        {"version on the enclosure",
         "<rss xmlns:u=\"urn:u\"><channel><item><enclosure url=\"https://t.example/setup.exe\" u:version=\"5.5\"/>"
         "<link>https://t.example/5.5</link></item></channel></rss>",
         L"5.5", L"https://t.example/5.5"},
        {"an item without a link", "<rss><channel><item><version>5.6</version></item></channel></rss>", L"5.6", L""},
        {"UTF-16 with byte-order mark",
         Utf16WithMark("<rss><channel><item><version>5.7</version></item></channel></rss>"), L"5.7", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FeedReading reading = ReadFeed(row.feed);
        // This has to stop the test on failure, because the lines below dereference newest.
        ASSERT_TRUE(reading.newest.has_value()) << test::Utf8(reading.error);
        EXPECT_EQ(reading.newest->versionText, row.version);
        EXPECT_EQ(reading.newest->version, *ParseVersion(row.version));
        EXPECT_EQ(reading.newest->downloadLink, row.link);
        EXPECT_TRUE(reading.error.empty());
    }
}

TEST(Feed, AFeedThatAnnouncesNoReadableVersionSaysWhy) {
    struct Row {
        const char* what;
        std::string feed;
        const wchar_t* errorStart;
    };
    // The cut at 120 characters falls inside the channel's title, before the first item, and
    // leaves the elements open. An empty channel still counts as a feed and only lacks a version,
    // while rss with no channel is not a feed. The last row is one byte over the limit and
    // consists of spaces, so its error also shows that the size is judged before the XML.
    const Row rows[] = {
        {"empty answer", "", L"it is not well-formed XML ("},
        {"cut off", test::RssFeed({{"5.1", "https://t.example/5.1"}}).substr(0, 120), L"it is not well-formed XML ("},
        {"an HTML page", "<html><body>Not found</body></html>", L"it is not an RSS feed"},
        {"rss without channel", "<rss version=\"2.0\"><item><version>5.1</version></item></rss>",
         L"it is not an RSS feed"},
        {"no items", test::RssFeed({}), L"it announces no version"},
        {"only unreadable versions", test::RssFeed({{"latest", "https://t.example"}, {"", "https://t.example"}}),
         L"it announces no version"},
        {"items outside the channel", "<rss><channel/><item><version>5.1</version></item></rss>",
         L"it announces no version"},
        {"larger than the largest feed", std::string(kMaxFeedBytes + 1, ' '), L"it is larger than 1 MB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FeedReading reading = ReadFeed(row.feed);
        EXPECT_FALSE(reading.newest.has_value());
        // rfind from position 0 can match only at the start, which leaves the parser's detail
        // after "(" open.
        EXPECT_EQ(reading.error.rfind(row.errorStart, 0), 0u) << test::Utf8(reading.error);
    }
}

}  // namespace
}  // namespace corvane
