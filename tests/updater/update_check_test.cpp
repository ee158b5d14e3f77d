// The update library through its C interface, against feeds served on 127.0.0.1 by the test itself.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "base/text.h"
#include "system/registry_key.h"
#include "tests/support/message_box_hook.h"
#include "tests/support/scratch.h"
#include "tests/updater/feed_server.h"
#include "updater/feed.h"
#include "updater/update_service.h"
#include "updater/winsparkle.h"

namespace corvane {
namespace {

using test::FeedServer;
using test::MessageBoxHook;

// A key of the tests' own, so that the program's real settings stay untouched.
constexpr wchar_t kStatePath[] = L"Software\\Tarnwick\\CorvaneTests\\Update";
const std::wstring kFailed = L"Checking for updates failed.\n\n";

// Dispatches this thread's messages (where the library shows its boxes) until done or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() > deadline) return false;
        // With no handles given, this sleeps until a message arrives or 20 ms pass. The limit is
        // needed because done may depend on something that sends no message, such as another
        // thread's progress.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        // The queue is emptied completely, because the wait above wakes for new input only and
        // would sleep on messages it has already reported.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

void Pump(DWORD ms) {
    // The condition never holds, so this runs for the full time. Tests use it to give an unwanted
    // further box the chance to appear before they count.
    PumpUntil([] { return false; }, ms);
}

std::wstring StateValue(const wchar_t* name) {
    // A missing value reads as an empty string, which is how a test sees that nothing was
    // recorded.
    return RegistryKey(HKEY_LOCAL_MACHINE, kStatePath).ReadString(name, L"");
}

// Each test gets its own registry key and ends with a clean-up of the library, even when an ASSERT
// has left the test early. TearDown runs before scratch_ is destroyed, so the library is shut down
// while its key still exists.
class UpdateCheckTest : public ::testing::Test {
  protected:
    void TearDown() override { win_sparkle_cleanup(); }

    // Sets the library up as the program does; a timeout of 0 leaves the library's default.
    void Start(const std::wstring& address, DWORD timeoutSeconds = 0) {
        // The limit goes through the registry, as the C functions called here take none, and it is
        // written before the library is set up.
        if (timeoutSeconds != 0) {
            RegistryKey(HKEY_LOCAL_MACHINE, kStatePath)
                .WriteDword(kTimeoutSecondsValue, static_cast<int>(timeoutSeconds));
        }
        // The C interface takes narrow strings, and each pointer is valid only during its own
        // call. Path and address are both given before win_sparkle_init.
        win_sparkle_set_registry_path(ToNarrow(kStatePath).c_str());
        win_sparkle_set_appcast_url(ToNarrow(address).c_str());
        win_sparkle_init();
    }

    test::ScratchRegistryKey scratch_{HKEY_LOCAL_MACHINE, kStatePath};
};

TEST_F(UpdateCheckTest, TellsTheOutcomeOfEachKindOfAnswerAndRecordsIt) {
    struct Row {
        const char* what;
        std::string answer;  // none: the server never answers
        DWORD timeoutSeconds;
        int button;
        std::wstring text;  // a text ending in "(" is compared up to there
    };
    // Each row runs a whole check against a server of its own. The 404 and 500 rows show that the
    // status decides, whatever the body holds, and the last body is one byte over the limit. The
    // newer version is answered with No, so no page is opened.
    const Row rows[] = {
        {"newer",
         test::HttpAnswer("200 OK", test::RssFeed({{"5.0.8", "https://tarnwick.example/corvane/5.0.8"},
                                                   {"5.0.7", "https://tarnwick.example/corvane/5.0.7"}})),
         0, IDNO,
         L"Corvane 5.0.8.0 is available. You have version 5.0.7.0.\n\nOpen its download page in your browser?"},
        {"same", test::HttpAnswer("200 OK", test::RssFeed({{"5.0.7.0", "https://tarnwick.example/corvane/5.0.7"}})), 0,
         IDOK, L"Corvane 5.0.7.0 is the newest version."},
        {"older", test::HttpAnswer("200 OK", test::RssFeed({{"4.2", "https://tarnwick.example/corvane/4.2"}})), 0, IDOK,
         L"Corvane 5.0.7.0 is the newest version."},
        {"malformed", test::HttpAnswer("200 OK", "<rss><channel><item><version>5.1</version>"), 0, IDOK,
         kFailed + L"The update feed could not be read: it is not well-formed XML ("},
        {"HTTP 404", test::HttpAnswer("404 Not Found", "<html>Not found</html>"), 0, IDOK,
         kFailed + L"The update server answered with HTTP status 404."},
        {"HTTP 500", test::HttpAnswer("500 Internal Server Error", ""), 0, IDOK,
         kFailed + L"The update server answered with HTTP status 500."},
        {"never answers", "", 1, IDOK, kFailed + L"The update server did not answer within 1 second."},
        {"larger than any feed", test::HttpAnswer("200 OK", std::string(kMaxFeedBytes + 1, ' ')), 0, IDOK,
         kFailed + L"The update feed could not be read: it is larger than 1 MB."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // "same" and "older" expect the same text, so a value left from the row before could hide
        // that nothing was recorded.
        RegistryKey(HKEY_LOCAL_MACHINE, kStatePath).DeleteValue(kLastCheckResultValue);
        RegistryKey(HKEY_LOCAL_MACHINE, kStatePath).DeleteValue(kLastCheckTimeValue);
        FeedServer server(row.answer);
        Start(server.Address(), row.timeoutSeconds);
        // The hook is in place before the check is asked for, so that no box can come up
        // unanswered.
        MessageBoxHook hook(row.button);

        win_sparkle_check_update_with_ui();
        // The request goes out while this thread dispatches nothing, and nothing is shown before it does.
        EXPECT_TRUE(server.WaitForRequest(10000));
        EXPECT_TRUE(hook.Boxes().empty());

        ASSERT_TRUE(PumpUntil([&] { return !hook.Boxes().empty(); }, 20000));
        // Messages are dispatched a little longer, so that a second box for the same check would
        // be counted below.
        Pump(100);
        ASSERT_EQ(hook.Boxes().size(), 1u);
        const MessageBoxHook::Box& box = hook.Boxes()[0];
        EXPECT_EQ(box.caption, L"Corvane");
        if (row.text.back() == L'(') {
            EXPECT_EQ(box.text.rfind(row.text, 0), 0u) << test::Utf8(box.text);
        } else {
            EXPECT_EQ(box.text, row.text);
        }
        // Exactly one request also means that a failed answer, such as status 500, is not tried
        // again.
        EXPECT_EQ(server.Requests(), 1);
        // The comparison is with the text actually shown, so the detail after "(" must be recorded
        // too.
        EXPECT_EQ(StateValue(kLastCheckResultValue), box.text);
        // Only the shape is checked, a year from 2000 to 2099 and two digits for each other part;
        // the value is not compared with the clock.
        EXPECT_TRUE(std::regex_match(test::Utf8(StateValue(kLastCheckTimeValue)),
                                     std::regex(R"(20\d\d-[01]\d-[0-3]\d [0-2]\d:[0-5]\d:[0-5]\d)")));
        // The library is shut down in each row, so the next Start sets it up with the address of
        // the next server.
        win_sparkle_cleanup();
    }
}

TEST_F(UpdateCheckTest, AServerThatCannotBeReachedIsReported) {
    Start(L"http://127.0.0.1:" + std::to_wstring(test::ClosedPort()) + L"/update/feed.xml");
    MessageBoxHook hook;
    win_sparkle_check_update_with_ui();
    ASSERT_TRUE(PumpUntil([&] { return !hook.Boxes().empty(); }, 20000));
    // The text after "(" is the platform's own detail, so only the start is compared.
    const std::wstring expected = kFailed + L"The update server could not be reached. Check the network connection.\n(";
    EXPECT_EQ(hook.Boxes()[0].text.rfind(expected, 0), 0u) << test::Utf8(hook.Boxes()[0].text);
}

TEST_F(UpdateCheckTest, AnAddressThatMayNotBeUsedIsRefusedWithoutGoingOut) {
    struct Row {
        const char* what;
        std::wstring address;
    };
    // The refused address is repeated on the last line of the text, so with no address the text
    // ends in the line break.
    const Row rows[] = {
        {"plain http to another host", L"http://updates.tarnwick.com/update/corvane/feed.xml"},
        {"another scheme", L"file:///C:/feed.xml"},
        {"no address", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start(row.address);
        MessageBoxHook hook;
        win_sparkle_check_update_with_ui();
        // A short wait is enough, because a refused address must be reported without any network
        // traffic.
        Pump(50);
        ASSERT_EQ(hook.Boxes().size(), 1u);
        EXPECT_EQ(hook.Boxes()[0].text,
                  kFailed + L"The address of the update feed is not a secure (https) address:\n" + row.address);
        win_sparkle_cleanup();
    }
}

TEST_F(UpdateCheckTest, CleanupDuringACheckEndsItWithoutWaitingForTheServerAndShowsNothing) {
    // A server without an answer keeps the check waiting, so the clean-up is certain to meet it in
    // progress.
    FeedServer server("");
    Start(server.Address());  // the default timeout, far longer than the bounded wait of the clean-up
    MessageBoxHook hook;
    win_sparkle_check_update_with_ui();
    ASSERT_TRUE(server.WaitForRequest(10000));

    const ULONGLONG before = GetTickCount64();
    win_sparkle_cleanup();
    // The limit is generous for slow machines but still far below the default time limit, so
    // waiting for the server would fail here.
    EXPECT_LT(GetTickCount64() - before, 10000u) << "the clean-up waited for the server";

    // A message left behind by the ended check would be dispatched now and show its box.
    Pump(300);
    EXPECT_TRUE(hook.Boxes().empty());
    EXPECT_EQ(StateValue(kLastCheckResultValue), L"");
    EXPECT_EQ(StateValue(kLastCheckTimeValue), L"");

    // The library can be set up again and checks as before.
    FeedServer answering(test::HttpAnswer("200 OK", test::RssFeed({{"5.0.7", "https://tarnwick.example/"}})));
    Start(answering.Address());
    win_sparkle_check_update_with_ui();
    // The same hook is still in use and was empty until now, so the first box must come from the
    // second check.
    ASSERT_TRUE(PumpUntil([&] { return !hook.Boxes().empty(); }, 20000));
    EXPECT_EQ(hook.Boxes()[0].text, L"Corvane 5.0.7.0 is the newest version.");
}

TEST_F(UpdateCheckTest, ARequestWhileACheckRunsStartsNoSecondOne) {
    FeedServer server("");
    // The limit of 1 second lets the unanswered check end by itself, so that its single box can be
    // counted.
    Start(server.Address(), 1);
    MessageBoxHook hook;
    win_sparkle_check_update_with_ui();
    ASSERT_TRUE(server.WaitForRequest(10000));
    // The first request is out, unanswered, and this thread has dispatched no messages since, so
    // this call meets a running check.
    win_sparkle_check_update_with_ui();
    ASSERT_TRUE(PumpUntil([&] { return !hook.Boxes().empty(); }, 20000));
    Pump(300);
    EXPECT_EQ(hook.Boxes().size(), 1u);
    EXPECT_EQ(server.Requests(), 1);
}

TEST_F(UpdateCheckTest, ACheckBeforeSetUpOrAfterCleanupSaysSo) {
    MessageBoxHook hook;
    // Nothing has been set up in this test, so clean-up must also tolerate being called with
    // nothing to end. TearDown calls it once more.
    win_sparkle_cleanup();
    win_sparkle_check_update_with_ui();
    // No messages are dispatched between the call and this line, so the box must be shown within
    // the call itself.
    ASSERT_EQ(hook.Boxes().size(), 1u);
    EXPECT_EQ(hook.Boxes()[0].text, kFailed + L"The update check is not set up.");
}

// The service itself, with the browser replaced, for what the user's Yes does.
TEST_F(UpdateCheckTest, YesOpensTheDownloadPageAndAPageThatCannotBeOpenedIsReported) {
    // boxes is the number of message boxes expected and opened the number of attempts to open the
    // page, counted whether or not they succeed.
    struct Row {
        const char* what;
        bool opens;
        std::vector<int> buttons;
        size_t boxes;
        size_t opened;
    };
    // In the last row the opener is called and returns false, which gives one attempt and a second
    // box. That box needs an answer too, hence the second button in the queue.
    const Row rows[] = {
        {"no", true, {IDNO}, 1, 0},
        {"yes", true, {IDYES}, 1, 1},
        {"yes, and the page cannot be opened", false, {IDYES, IDOK}, 2, 1},
    };
    // The query part shows that the link reaches the browser unchanged.
    const std::string link = "https://tarnwick.example/corvane/6.0?from=5.0.7";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FeedServer server(test::HttpAnswer("200 OK", test::RssFeed({{"6.0", link}})));
        std::vector<std::wstring> opened;
        // The opener stands in for the browser and captures opened and row by reference. The
        // service is declared after opened and the server, so it is destroyed before them.
        UpdateService service(kStatePath, server.Address(), GetModuleHandleW(nullptr),
                              [&](HWND, const std::wstring& page) {
                                  opened.push_back(page);
                                  return row.opens;
                              });
        MessageBoxHook hook;
        hook.QueueButtons(row.buttons);
        service.CheckWithUi();
        EXPECT_TRUE(service.IsChecking());
        // The number of boxes alone is not enough: the first box is counted before its answer has
        // been acted on, so opened could be read too early.
        ASSERT_TRUE(PumpUntil([&] { return hook.Boxes().size() == row.boxes && !service.IsChecking(); }, 20000));
        Pump(100);
        ASSERT_EQ(hook.Boxes().size(), row.boxes);
        ASSERT_EQ(opened.size(), row.opened);
        if (row.opened > 0) {
            EXPECT_EQ(test::Utf8(opened[0]), link);
        }
        if (row.boxes > 1) {
            EXPECT_EQ(hook.Boxes()[1].text, L"The download page could not be opened:\n" + ToWide(link));
        }
    }
}

TEST_F(UpdateCheckTest, TheBoxBelongsToTheWindowThatWasActiveWhenTheCheckWasAskedFor) {
    FeedServer server(test::HttpAnswer("200 OK", test::RssFeed({{"5.0.7", "https://tarnwick.example/"}})));
    // The window belongs to this thread because GetActiveWindow reports only on the calling
    // thread's own windows.
    HWND window = CreateWindowExW(0, L"STATIC", L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    Pump(50);
    // Without an active window the comparison of owners below would prove nothing, so the test
    // stops here.
    ASSERT_EQ(GetActiveWindow(), window);
    Start(server.Address());
    MessageBoxHook hook;
    win_sparkle_check_update_with_ui();
    ASSERT_TRUE(PumpUntil([&] { return !hook.Boxes().empty(); }, 20000));
    EXPECT_EQ(hook.Boxes()[0].owner, window);
    // The window is destroyed only after the box has been seen, since a box cannot outlive or name
    // an owner that is gone.
    DestroyWindow(window);
}

}  // namespace
}  // namespace corvane
