#include "base/logger.h"

#include <cwctype>

#include "base/text.h"

namespace corvane {

namespace {

std::wstring Timestamp(const SYSTEMTIME& t, const std::wstring& separator) {
    return FormatString(L"%02i.%02i.%04i %02i:%02i:%02i%s", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond,
                        separator.c_str());
}

// The log is 8-bit text: U+0000 to U+00FF are written as one byte of the same value. A character
// above U+00FF has no such byte and becomes '?', so the rest of the line and the run's later lines
// still reach the file.
std::string ToLogBytes(const std::wstring& line) {
    std::string bytes;
    bytes.reserve(line.size() + 2);
    for (wchar_t c : line) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    bytes += "\r\n";
    return bytes;
}

bool WriteAll(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
           written == bytes.size();
}

// Holds a logger's lock for a scope.
class LockHeld {
  public:
    explicit LockHeld(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~LockHeld() { ReleaseSRWLockExclusive(&lock_); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

  private:
    SRWLOCK& lock_;
};

}  // namespace

Logger::Logger() = default;

Logger& Logger::Instance() {
    static Logger instance;
    return instance;
}

void Logger::SetChannel(const std::wstring& name) { channel_ = name; }

void Logger::OpenFile(const std::wstring& path, std::wstring* refusal) {
    Logger& self = Instance();
    const LockHeld held(self.lock_);
    self.file_.Reset();
    self.fileOk_ = false;
    if (refusal != nullptr) refusal->clear();
    // The link itself is opened, never what it points at: lines appended through a link planted at the log's
    // path would land in someone else's file. A device (NUL) has no attributes to read and is taken as it is.
    UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file.Get(), &information)) {
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (refusal != nullptr) *refusal = L"it is a link";
            return;
        }
        // Another name of the same file may be anyone's: appended to, the log would write into it.
        if (information.nNumberOfLinks > 1) {
            if (refusal != nullptr) *refusal = L"it has more than one name (a hard link to another file)";
            return;
        }
    }
    self.file_ = std::move(file);
    self.fileOk_ = true;
}

void Logger::SetLevel(const std::wstring& name) {
    Logger& self = Instance();
    const LockHeld held(self.lock_);
    for (size_t i = 0; i < self.levelNames_.size(); ++i) {
        if (_wcsicmp(name.c_str(), self.levelNames_[i]) == 0) {
            self.threshold_ = static_cast<LogLevel>(i);
            return;
        }
    }
}

LogLevel Logger::Level() {
    Logger& self = Instance();
    const LockHeld held(self.lock_);
    return self.threshold_;
}

void Logger::Log(LogLevel level, const std::wstring& /*channel: not part of the line layout*/,
                 const std::wstring& message) {
    Instance().Write(level, message);
}

LogDiversion::LogDiversion() : outer_(Logger::Instance().diversion_.load()), thread_(GetCurrentThreadId()) {
    Logger::Instance().diversion_.store(this);
}

LogDiversion::~LogDiversion() { Logger::Instance().diversion_.store(outer_); }

void Logger::Write(LogLevel level, const std::wstring& message) {
    LogDiversion* diversion = diversion_.load();
    if (diversion != nullptr && diversion->thread_ == GetCurrentThreadId()) {
        diversion->messages_.emplace_back(level, message);
        return;
    }
    const LockHeld held(lock_);
    if (static_cast<int>(level) < static_cast<int>(threshold_)) return;
    const int index = static_cast<int>(level);
    if (index < 0 || index >= static_cast<int>(levelNames_.size())) return;

    SYSTEMTIME now;
    GetLocalTime(&now);
    if (timestampWidth_ == 0 && levelColumnWidth_ == 0) {
        for (const wchar_t* name : levelNames_) levelNameWidth_ = std::max(levelNameWidth_, wcslen(name));
        timestampWidth_ = Timestamp(now, separator_).size();
        levelColumnWidth_ =
            FormatString(L"%*s%s", static_cast<int>(levelNameWidth_), levelNames_[2], separator_.c_str()).size();
    }

    const std::wstring prefix = Timestamp(now, separator_) + FormatString(L"%*s%s", static_cast<int>(levelNameWidth_),
                                                                          levelNames_[index], separator_.c_str());
    bool first = true;
    for (const std::wstring& piece : SplitString(message, L'\n')) {
        const std::wstring& linePrefix = first ? prefix : std::wstring();
        first = false;
        WriteLine(FormatString(L"%*s%-*s%s", static_cast<int>(timestampWidth_ + levelColumnWidth_), linePrefix.c_str(),
                               static_cast<int>(separator_.size()), separator_.c_str(), piece.c_str()));
    }
}

void Logger::WriteLine(const std::wstring& line) {
    const std::string bytes = ToLogBytes(line);
    if (fileOk_) {
        if (WriteAll(file_.Get(), bytes)) return;
        fileOk_ = false;
    }
    // Discarded when the process has no console and its output is not redirected.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteAll(out, bytes);
}

}  // namespace corvane
