/*
 * Checks how EvaluateDownload turns a finished download and the identity of the running program
 * into a kind, a text for the user and a link. The helpers build the FetchResult by hand, so no
 * server or network takes part. The table covers received feeds first and then failed downloads,
 * and a second test looks at error codes and the wording of the time limit.
 */
#include "updater/outcome.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tests/updater/feed_server.h"

namespace corvane {
namespace {

using Kind = Outcome::Kind;

// The body is a bare feed without HTTP headers, since HttpAnswer plays no part here. The other
// fields keep their defaults.
FetchResult Received(const std::string& body) {
    FetchResult fetch;
    fetch.kind = FetchResult::Kind::Received;
    fetch.body = body;
    return fetch;
}

// Only the number that belongs to the kind needs to be given: error for a connection failure,
// status for an HTTP answer, neither for a timeout or an oversized feed.
FetchResult Failed(FetchResult::Kind kind, DWORD error = 0, int status = 0) {
    FetchResult fetch;
    fetch.kind = kind;
    fetch.error = error;
    fetch.status = status;
    return fetch;
}

HostIdentity Corvane507() { return HostIdentity{Version{{5, 0, 7, 0}}, L"Corvane"}; }

TEST(Outcome, TheFeedIsJudgedAgainstTheRunningVersion) {
    struct Row {
        const char* what;
        FetchResult fetch;
        HostIdentity host;
        Kind kind;
        std::wstring text;
        std::wstring link;
    };
    const std::wstring failed = L"Checking for updates failed.\n\n";
    // Versions are shown with four parts whatever the feed wrote, so 5.0.8 appears as 5.0.8.0. A
    // link is expected only with UpdateAvailable; the other kinds leave it empty. An http or
    // missing page turns a newer version into a failure, but the link of an item that is not the
    // newest is ignored, as with 4.0 beside 5.0.7. A default HostIdentity stands for a program
    // whose version could not be read, and no comparison is made even though the feed offers 5.1.
    const Row rows[] = {
        {"newer", Received(test::RssFeed({{"5.0.8", "https://t.example/5.0.8"}})), Corvane507(), Kind::UpdateAvailable,
         L"Corvane 5.0.8.0 is available. You have version 5.0.7.0.\n\nOpen its download page in your browser?",
         L"https://t.example/5.0.8"},
        {"newer only in the last part", Received(test::RssFeed({{"5.0.7.1", "https://t.example/p"}})), Corvane507(),
         Kind::UpdateAvailable,
         L"Corvane 5.0.7.1 is available. You have version 5.0.7.0.\n\nOpen its download page in your browser?",
         L"https://t.example/p"},
        {"same", Received(test::RssFeed({{"5.0.7", "https://t.example/5.0.7"}})), Corvane507(), Kind::UpToDate,
         L"Corvane 5.0.7.0 is the newest version.", L""},
        {"older", Received(test::RssFeed({{"5.0.6.9", "https://t.example/old"}})), Corvane507(), Kind::UpToDate,
         L"Corvane 5.0.7.0 is the newest version.", L""},
        {"host without a product name", Received(test::RssFeed({{"5.0.7", ""}})),
         HostIdentity{Version{{5, 0, 7, 0}}, L""}, Kind::UpToDate, L"this program 5.0.7.0 is the newest version.", L""},
        {"newer with a plain http page", Received(test::RssFeed({{"5.1", "http://t.example/5.1"}})), Corvane507(),
         Kind::Failed,
         failed + L"The update feed announces version 5.1.0.0 but gives no secure (https) download page for it.", L""},
        {"newer without a page", Received(test::RssFeed({{"5.1", ""}})), Corvane507(), Kind::Failed,
         failed + L"The update feed announces version 5.1.0.0 but gives no secure (https) download page for it.", L""},
        {"an older item's plain link does not matter",
         Received(test::RssFeed({{"5.0.7", "https://t.example/5.0.7"}, {"4.0", "http://t.example/4"}})), Corvane507(),
         Kind::UpToDate, L"Corvane 5.0.7.0 is the newest version.", L""},
        {"malformed feed", Received("<rss><channel><item>"), Corvane507(), Kind::Failed,
         failed + L"The update feed could not be read: it is not well-formed XML (", L""},
        {"no version in the feed", Received(test::RssFeed({})), Corvane507(), Kind::Failed,
         failed + L"The update feed could not be read: it announces no version.", L""},
        {"own version unknown", Received(test::RssFeed({{"5.1", "https://t.example"}})), HostIdentity{}, Kind::Failed,
         failed + L"The version of the running program could not be read.", L""},
        {"HTTP 404", Failed(FetchResult::Kind::HttpStatus, 0, 404), Corvane507(), Kind::Failed,
         failed + L"The update server answered with HTTP status 404.", L""},
        {"timeout", Failed(FetchResult::Kind::TimedOut), Corvane507(), Kind::Failed,
         failed + L"The update server did not answer within 30 seconds.", L""},
        {"no connection", Failed(FetchResult::Kind::NoConnection, ERROR_WINHTTP_CANNOT_CONNECT), Corvane507(),
         Kind::Failed, failed + L"The update server could not be reached. Check the network connection.\n(", L""},
        {"too large", Failed(FetchResult::Kind::TooLarge), Corvane507(), Kind::Failed,
         failed + L"The update feed could not be read: it is larger than 1 MB.", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The third argument is the time limit in seconds, used only for the wording: 30 here
        // gives "within 30 seconds" in the timeout row.
        const Outcome outcome = EvaluateDownload(row.fetch, row.host, 30);
        EXPECT_EQ(outcome.kind, row.kind);
        // Texts that carry a detail of the platform are compared up to it.
        if (row.text.back() == L'(') {
            EXPECT_EQ(outcome.text.rfind(row.text, 0), 0u) << test::Utf8(outcome.text);
        } else {
            EXPECT_EQ(outcome.text, row.text);
        }
        EXPECT_EQ(outcome.downloadLink, row.link);
    }
}

TEST(Outcome, NetworkErrorsNameTheirCode) {
    // ERROR_WINHTTP_NAME_NOT_RESOLVED is 12007, so the number must stand at the end of the
    // bracketed detail that the table above leaves unchecked.
    const Outcome outcome =
        EvaluateDownload(Failed(FetchResult::Kind::NoConnection, ERROR_WINHTTP_NAME_NOT_RESOLVED), Corvane507(), 30);
    EXPECT_NE(outcome.text.find(L"error 12007)"), std::wstring::npos) << test::Utf8(outcome.text);
    // A limit of 1 must give the singular "1 second".
    EXPECT_EQ(EvaluateDownload(Failed(FetchResult::Kind::TimedOut), Corvane507(), 1).text,
              L"Checking for updates failed.\n\nThe update server did not answer within 1 second.");
}

}  // namespace
}  // namespace corvane
