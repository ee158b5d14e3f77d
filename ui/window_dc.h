#pragma once

#include <windows.h>

namespace corvane {

// A window's device context from GetDC, released to that window when the object goes. It cannot be one of the
// owner template's kinds: releasing needs the window as well as the handle.
class WindowDc {
  public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC Get() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

}  // namespace corvane
