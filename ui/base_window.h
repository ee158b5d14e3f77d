#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "base/unique_resource.h"

namespace corvane {

// Binds an object to a window that the platform owns, and owns the bitmaps loaded for it.
class BaseWindow {
  public:
    BaseWindow() = default;
    virtual ~BaseWindow() = default;
    BaseWindow(const BaseWindow&) = delete;
    BaseWindow& operator=(const BaseWindow&) = delete;

    // Binds the wrapper to a window handle.
    virtual void Attach(HWND handle);

    HWND Handle() const { return handle_; }
    void Show();
    void Enable();
    void Disable();
    void SetText(const std::wstring& text);
    // Sets the same icon as the small and the big icon.
    void SetIcon(HICON icon);
    void Move(int x, int y);
    void Resize(int width, int height);
    // The client rectangle; with another window, only its top-left corner is mapped into that window.
    RECT ClientRect(HWND other = nullptr) const;
    LONG_PTR Style() const;
    // Sets the style and redraws the frame.
    void SetStyle(LONG_PTR style);
    // A bitmap of the program's own resources; owned by this wrapper unless loaded with LR_SHARED.
    HBITMAP LoadBitmap(int resourceId, int width, int height, UINT flags);
    // A shared icon of the program's own resources (0 x 0 gives the system's default size).
    HICON LoadIcon(int resourceId, int width, int height);

  protected:
    HWND handle_ = nullptr;

  private:
    std::vector<UniqueGdiObject> ownedObjects_;
};

}  // namespace corvane
