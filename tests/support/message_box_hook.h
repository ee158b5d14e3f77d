#pragma once

#include <windows.h>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

// Answers the message boxes of the calling thread while it lives: records each box's caption, text and
// owner, and presses the button the test chose (IDOK unless told otherwise). Dialogs of a caption the test names
// are answered too, each with the button chosen for its caption; other dialogs are left alone.
class MessageBoxHook {
  public:
    struct Box {
        std::wstring caption;
        std::wstring text;
        HWND owner;
    };

    explicit MessageBoxHook(int button = IDOK);
    ~MessageBoxHook();
    MessageBoxHook(const MessageBoxHook&) = delete;
    MessageBoxHook& operator=(const MessageBoxHook&) = delete;

    // The button pressed on every later box.
    void SetButton(int button) { button_ = button; }
    // Buttons pressed on the next boxes, in order, before falling back to SetButton's.
    void QueueButtons(std::vector<int> buttons) { queued_ = std::move(buttons); }
    const std::vector<Box>& Boxes() const { return boxes_; }

    // Presses the button on every later dialog with this caption (its text is left empty in Dialogs()).
    void AnswerDialog(const std::wstring& caption, int button) { dialogButtons_[caption] = button; }
    // The dialogs answered, in order.
    const std::vector<Box>& Dialogs() const { return dialogs_; }

  private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);

    HHOOK hook_ = nullptr;
    int button_;
    std::vector<int> queued_;
    std::vector<Box> boxes_;
    std::map<std::wstring, int> dialogButtons_;
    std::vector<Box> dialogs_;
};

}  // namespace corvane::test
