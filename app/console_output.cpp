#include "app/console_output.h"

#include <algorithm>

#include "base/logger.h"
#include "base/text.h"

namespace corvane {

namespace {

// A program of the window subsystem started from a console without redirection may hold copies of its parent's
// console handle values, which are not handles of its own: only a handle whose type can be asked counts.
bool IsValidOutput(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    const DWORD error = GetLastError();
    return type != FILE_TYPE_UNKNOWN || error == NO_ERROR;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != FALSE;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                            nullptr);
    }
    return bytes;
}

}  // namespace

ConsoleOutput::ConsoleOutput(bool attachParentConsole) {
    const HANDLE inherited = GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsValidOutput(inherited)) {
        out_ = inherited;
        console_ = IsConsole(inherited);
        return;
    }
    if (!attachParentConsole || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    attached_ = true;
    opened_.Reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!opened_) {
        failure_ = GetLastError();
        return;
    }
    out_ = opened_.Get();
    console_ = IsConsole(out_);
}

ConsoleOutput::~ConsoleOutput() {
    opened_.Reset();
    if (attached_) FreeConsole();
}

void ConsoleOutput::Print(const std::wstring& text) {
    // One line end of the console's kind, whatever the text came with.
    std::wstring lines;
    lines.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        if (text[i] == L'\n' || text[i] == L'\r') {
            lines += L"\r\n";
        } else {
            lines += text[i];
        }
    }
    if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, L"\r\n") != 0) lines += L"\r\n";

    if (log_ != nullptr) {
        std::wstring logged = lines.substr(0, lines.size() - 2);
        for (size_t at = logged.find(L'\r'); at != std::wstring::npos; at = logged.find(L'\r', at)) logged.erase(at, 1);
        log_->Info(logged);
    }
    if (out_ == nullptr || failure_ != ERROR_SUCCESS) return;
    if (!Write(lines)) LogFailure();
}

void ConsoleOutput::LogTo(const Logger& channel) {
    log_ = &channel;
    if (failure_ != ERROR_SUCCESS) LogFailure();
}

bool ConsoleOutput::Write(const std::wstring& text) {
    if (console_) {
        for (size_t done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
            if (!WriteConsoleW(out_, text.data() + done, chunk, &written, nullptr) || written == 0) {
                failure_ = GetLastError();
                if (failure_ == ERROR_SUCCESS) failure_ = ERROR_WRITE_FAULT;
                return false;
            }
            done += written;
        }
        return true;
    }
    const std::string bytes = Utf8(text);
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
        if (!WriteFile(out_, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            failure_ = GetLastError();
            if (failure_ == ERROR_SUCCESS) failure_ = ERROR_WRITE_FAULT;
            return false;
        }
        done += written;
    }
    return true;
}

void ConsoleOutput::LogFailure() {
    if (log_ == nullptr || failureLogged_) return;
    failureLogged_ = true;
    log_->Warn(L"Nothing more is printed to the console: " + ErrorText(failure_));
}

}  // namespace corvane
