/*
 * Points the application-wide log at a file of its own and reads it back on demand, so a test can
 * check what was logged. Bytes() reads the file anew at each call, SplitLogLines() cuts it into
 * lines, and the other readers build on those lines by fixed column positions. A change to the
 * logger's line layout therefore has to be matched here.
 */
#include "tests/support/log_capture.h"

#include <algorithm>

#include "base/logger.h"
#include "base/text.h"

namespace corvane::test {

namespace {

std::wstring UniqueCaptureFolder() {
    static int counter = 0;
    return JoinPath(TestRoot(), FormatString(L"log-capture-%i-%i", static_cast<int>(GetCurrentProcessId()), ++counter));
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

// path_ is built from folder_, which is declared first and so is initialized first.
LogCapture::LogCapture(const std::wstring& level) : folder_(UniqueCaptureFolder()), path_(folder_ / L"log.txt") {
    Logger::OpenFile(path_);
    Logger::SetLevel(level);
}

// This body runs before folder_ is destroyed, so the log already points elsewhere when the folder
// object goes.
LogCapture::~LogCapture() {
    Logger::OpenFile(L"NUL");
    Logger::SetLevel(L"INFO");
}

std::string LogCapture::Bytes() const { return ReadBytes(path_); }

std::vector<std::string> SplitLogLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        // A last line without CR LF is kept too: "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n"
        // gives just "a".
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> LogCapture::Lines() const { return SplitLogLines(Bytes()); }

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    // A line of 30 characters or fewer yields an empty text instead of being dropped, so indexes
    // match those of Lines().
    for (const std::string& line : Lines()) texts.push_back(line.size() > 30 ? line.substr(30) : std::string());
    return texts;
}

std::vector<std::string> LogCapture::Entries() const {
    std::vector<std::string> entries;
    std::string level;
    for (const std::string& line : Lines()) {
        // The level sits in columns 22 to 26, padded on the left: " WARN" becomes "WARN". A line
        // that starts with a space keeps the level of the line before it.
        if (line.size() >= 26 && line[0] != ' ') level = Trim(line.substr(21, 5));
        entries.push_back(level + " " + (line.size() > 30 ? line.substr(30) : std::string()));
    }
    return entries;
}

bool LogCapture::HasText(const std::string& text) const {
    const std::vector<std::string> texts = Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace corvane::test
