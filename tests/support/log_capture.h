#pragma once

#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace corvane::test {

// The lines of a log file's bytes, each without its CR LF.
std::vector<std::string> SplitLogLines(const std::string& bytes);

// Sends the application-wide log to a fresh file for the lifetime of the object, at the given threshold.
// Afterwards the log goes to the NUL device and the threshold is INFO again.
class LogCapture {
  public:
    explicit LogCapture(const std::wstring& level = L"TRACE");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The file's raw bytes.
    std::string Bytes() const;
    // Each line without its CR LF.
    std::vector<std::string> Lines() const;
    // Each line's text, from column 31 on (the level name and the timestamp cut off).
    std::vector<std::string> Texts() const;
    // Each line as "LEVEL text", e.g. "WARN Folder in use C:\x".
    std::vector<std::string> Entries() const;
    // Whether some line's text equals the given text.
    bool HasText(const std::string& text) const;

  private:
    ScratchFolder folder_;
    std::wstring path_;
};

}  // namespace corvane::test
