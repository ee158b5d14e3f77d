/*
 * Checks how an error thrown inside a window message handler travels. A dialog that throws on one
 * command has that command posted to it, and the message loop is expected to hand the exception to
 * its caller unchanged. The reporting step is then driven directly, and has to show one message
 * box and write one FATAL log entry carrying the same error text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/startup.h"
#include "base/logger.h"
#include "resources/resource_ids.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_box_hook.h"
#include "ui/dialog.h"

namespace corvane {
namespace {

constexpr UINT kThrowCommand = 9999;

class ThrowingDialog : public Dialog {
  public:
    ThrowingDialog() { RegisterMessages({WM_COMMAND}); }
    INT_PTR HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_COMMAND && LOWORD(wParam) == kThrowCommand) throw std::runtime_error("disk on fire");
        return 0;
    }
};

TEST(MessageLoop, AnExceptionInAHandlerReachesTheLoopsCaller) {
    ThrowingDialog dialog;
    ASSERT_NE(dialog.Open(nullptr, IDD_MAIN, false), nullptr);
    // Posted rather than sent, so the handler runs only when RunMessageLoop dispatches the
    // message; a sent one would run it here, before the loop.
    PostMessageW(dialog.Handle(), WM_COMMAND, kThrowCommand, 0);
    try {
        RunMessageLoop(dialog.Handle());
        FAIL() << "the loop ended without the exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk on fire");
    }
}

TEST(MessageLoop, UnexpectedErrorIsShownAndLoggedAtFatal) {
    test::LogCapture capture;
    test::MessageBoxHook boxes;
    ReportUnexpectedError(std::runtime_error("Access is denied: C:\\x"));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Corvane");
    EXPECT_EQ(boxes.Boxes()[0].text, L"An unexpected error has occurred.\n\nError details:\nAccess is denied: C:\\x");
    EXPECT_EQ(capture.Entries(), (std::vector<std::string>{"FATAL Unexpected error: Access is denied: C:\\x"}));
}

}  // namespace
}  // namespace corvane
