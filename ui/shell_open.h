#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace corvane {

// Opens the file or folder with the program Windows associates with it ("open"). A missing path or a shell that
// fails gives a box owned by the owner that names the path and what to do, and a WARN line; a path that is not
// absolute is refused with a log line. True when the shell took the request.
bool OpenWithShell(HWND owner, const std::wstring& path);

// Opens Explorer on the folder that holds the path, with the path selected. The calling thread must have a
// single-threaded COM apartment. Failures as OpenWithShell's.
bool ShowInExplorer(HWND owner, const std::wstring& path);

// While one lives, the requests of OpenWithShell and ShowInExplorer come here instead of reaching the shell, so a
// test can see what would open without starting a program. The one made last receives them.
class ShellRequests {
  public:
    struct Request {
        std::wstring verb;  // "open" from OpenWithShell, "select" from ShowInExplorer
        std::wstring path;
        HWND owner;
    };

    ShellRequests();
    ~ShellRequests();
    ShellRequests(const ShellRequests&) = delete;
    ShellRequests& operator=(const ShellRequests&) = delete;

    // Each request received, in order.
    const std::vector<Request>& Requests() const { return requests_; }
    // Answers later requests as a shell failing with this system error would; ERROR_SUCCESS answers as one that
    // did what it was asked (the default).
    void SetError(DWORD error) { error_ = error; }
    // Records a request in place of the shell and gives the error it is answered with.
    DWORD Receive(Request request);

  private:
    ShellRequests* outer_;
    DWORD error_ = ERROR_SUCCESS;
    std::vector<Request> requests_;
};

}  // namespace corvane
