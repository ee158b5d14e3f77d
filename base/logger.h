#pragma once

#include <windows.h>
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_resource.h"

namespace corvane {

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

class LogDiversion;

// The program's one log. The application-wide instance owns the file, the threshold and the layout;
// components own an instance of their own only to carry a channel name.
class Logger {
  public:
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The application-wide instance, created at first use.
    static Logger& Instance();

    // Names this object's channel.
    void SetChannel(const std::wstring& name);
    const std::wstring& Channel() const { return channel_; }

    // Opens the log file of the application-wide instance for appending, shared for reading and writing.
    // Lines go to standard output while no file is open or after a write to it failed. A file that is a link or
    // has more than one name (a hard link to another file) is refused, never written: the reason goes to *refusal
    // when given, and stays empty otherwise.
    static void OpenFile(const std::wstring& path, std::wstring* refusal = nullptr);

    // Sets the threshold of the application-wide instance from a level name (any letter case);
    // a name that is no level leaves it unchanged.
    static void SetLevel(const std::wstring& name);

    // The current threshold of the application-wide instance.
    static LogLevel Level();

    // Writes one message (one line per line feed) when its level is at or above the threshold.
    static void Log(LogLevel level, const std::wstring& channel, const std::wstring& message);

    void Debug(const std::wstring& message) const { Log(LogLevel::Debug, channel_, message); }
    void Info(const std::wstring& message) const { Log(LogLevel::Info, channel_, message); }
    void Warn(const std::wstring& message) const { Log(LogLevel::Warn, channel_, message); }
    void Error(const std::wstring& message) const { Log(LogLevel::Error, channel_, message); }
    void Fatal(const std::wstring& message) const { Log(LogLevel::Fatal, channel_, message); }

  private:
    friend class LogDiversion;
    void Write(LogLevel level, const std::wstring& message);
    // Called with the lock held.
    void WriteLine(const std::wstring& line);

    // Held while the file, the threshold or the layout is read or changed: the run's worker, the update check's and
    // the window's thread all write lines.
    SRWLOCK lock_ = SRWLOCK_INIT;
    UniqueFile file_;
    bool fileOk_ = false;
    std::wstring separator_ = L"  ";
    size_t timestampWidth_ = 0;
    size_t levelColumnWidth_ = 0;
    size_t levelNameWidth_ = 0;
    std::wstring channel_;
    LogLevel threshold_ = LogLevel::Info;
    std::array<const wchar_t*, 6> levelNames_{L"TRACE", L"DEBUG", L"INFO", L"WARN", L"ERROR", L"FATAL"};
    // Read by every thread that logs, set only by the one a diversion lives on.
    std::atomic<LogDiversion*> diversion_{nullptr};
};

// While one lives, the application-wide log's messages are kept here, every level, instead of written: a preview
// runs the code that acts, whose lines would otherwise read in the log as if the run had happened. Only the messages of
// the thread that made it are kept; another thread's (the update check's) are written as ever. The one made last keeps
// them while several live.
class LogDiversion {
  public:
    LogDiversion();
    ~LogDiversion();
    LogDiversion(const LogDiversion&) = delete;
    LogDiversion& operator=(const LogDiversion&) = delete;

    // Each message kept, with its level, in the order logged.
    const std::vector<std::pair<LogLevel, std::wstring>>& Messages() const { return messages_; }

  private:
    friend class Logger;
    LogDiversion* outer_;
    DWORD thread_;
    std::vector<std::pair<LogLevel, std::wstring>> messages_;
};

// Writes one message of the application-wide instance without a channel name.
inline void Log(LogLevel level, const std::wstring& text) { Logger::Log(level, L"", text); }

}  // namespace corvane
