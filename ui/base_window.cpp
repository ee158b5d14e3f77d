/*
 * Forwards window operations to the handle that Attach stored; the window itself is not destroyed
 * here. Bitmaps loaded without LR_SHARED are kept in ownedObjects_ for as long as the wrapper
 * lives, while icons are loaded shared and stay with the platform.
 */
#include "ui/base_window.h"

#include <string>

namespace corvane {

void BaseWindow::Attach(HWND handle) { handle_ = handle; }

void BaseWindow::Show() { ShowWindow(handle_, SW_SHOW); }

void BaseWindow::Enable() { EnableWindow(handle_, TRUE); }

void BaseWindow::Disable() { EnableWindow(handle_, FALSE); }

void BaseWindow::SetText(const std::wstring& text) { SetWindowTextW(handle_, text.c_str()); }

void BaseWindow::SetIcon(HICON icon) {
    SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void BaseWindow::Move(int x, int y) {
    // SWP_NOSIZE and SWP_NOZORDER make the call ignore the zero size and the null insert position.
    SetWindowPos(handle_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void BaseWindow::Resize(int width, int height) {
    SetWindowPos(handle_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT BaseWindow::ClientRect(HWND other) const {
    RECT rect{};
    GetClientRect(handle_, &rect);
    // Passing a null window on would map to screen coordinates. For a 200 x 100 client area at
    // (30, 40) in the other window the result is {30, 40, 200, 100}: right and bottom still give
    // the size.
    if (other != nullptr) MapWindowPoints(handle_, other, reinterpret_cast<POINT*>(&rect), 1);
    return rect;
}

LONG_PTR BaseWindow::Style() const { return GetWindowLongPtrW(handle_, GWL_STYLE); }

void BaseWindow::SetStyle(LONG_PTR style) {
    SetWindowLongPtrW(handle_, GWL_STYLE, style);
    // The platform caches frame styles until SWP_FRAMECHANGED makes it work out the frame again.
    SetWindowPos(handle_, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

HBITMAP BaseWindow::LoadBitmap(int resourceId, int width, int height, UINT flags) {
    HANDLE image =
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), IMAGE_BITMAP, width, height, flags);
    // The platform frees shared bitmaps itself, so only the others are recorded.
    if (image != nullptr && (flags & LR_SHARED) == 0) ownedObjects_.emplace_back(static_cast<HGDIOBJ>(image));
    return static_cast<HBITMAP>(image);
}

HICON BaseWindow::LoadIcon(int resourceId, int width, int height) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), IMAGE_ICON, width,
                                         height, LR_SHARED | LR_DEFAULTSIZE));
}

}  // namespace corvane
