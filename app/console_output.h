#pragma once

#include <windows.h>

#include <string>

#include "base/unique_resource.h"

namespace corvane {

class Logger;

// Where the program prints: the standard output it inherited when that is a valid handle (a pipe or a file gets
// UTF-8, a console the characters themselves); otherwise, when allowed, the console of the process that started it;
// nowhere when there is neither. Once given the log, every printed text goes there too.
class ConsoleOutput {
  public:
    // Finds where to print; attaches to the parent's console only when allowed and nothing valid was inherited.
    explicit ConsoleOutput(bool attachParentConsole);
    // Detaches from the parent's console when it attached.
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    // Prints the text, each of its lines ended by CR LF (an empty text prints an empty line); logs it at INFO once
    // LogTo was called. A failed write is logged at WARN once, and nothing more is printed.
    void Print(const std::wstring& text);
    // From now on every printed text is also logged on the channel, which must outlive this object's printing. A
    // write that failed before is logged now.
    void LogTo(const Logger& channel);
    // True when printed text reaches a handle.
    bool HasOutput() const { return out_ != nullptr; }

  private:
    bool Write(const std::wstring& text);
    void LogFailure();

    // The inherited handle (the process owns it) or opened_'s; none when there is nowhere to print.
    HANDLE out_ = nullptr;
    // The console output opened after attaching to the parent's console.
    UniqueFile opened_;
    bool console_ = false;
    bool attached_ = false;
    DWORD failure_ = ERROR_SUCCESS;
    bool failureLogged_ = false;
    const Logger* log_ = nullptr;
};

}  // namespace corvane
