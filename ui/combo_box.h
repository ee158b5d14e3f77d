#pragma once

#include <windows.h>

#include <string>

#include "ui/base_window.h"

namespace corvane {

// A drop-down list with owner-drawn fixed-height items that keeps its strings. Each item is drawn with its
// picture (the item's bitmap) before the text; with nothing selected the prompt is drawn in italics.
class ComboBox : public BaseWindow {
  public:
    ComboBox() = default;
    // Takes the drawing off the parent window again, so no later message reaches this object.
    ~ComboBox() override;

    // Binds the wrapper and draws the items from now on (the parent window is subclassed).
    void Attach(HWND handle) override;

    // Adds an item, with an optional picture that stays owned by whoever loaded it; gives its index.
    // A picture taller than the list items raises the item height to its own.
    int AddItem(const std::wstring& text, HBITMAP bitmap);
    // Removes every item.
    void Clear();
    // The item's text, or empty for an index that names no item.
    std::wstring ItemText(int index) const;
    // The selected item's text, or empty when nothing is selected.
    std::wstring SelectedText() const;
    // Empty text clears the selection; otherwise selects the first item that begins with the text, in any
    // letter case. When no item matches, the selection stays as it was.
    void Select(const std::wstring& text);
    // The prompt shown while nothing is selected.
    void SetCueBanner(const std::wstring& text);
    // The prompt as this wrapper draws it. Kept here as well because some platforms' combo boxes ignore
    // CB_SETCUEBANNER and answer CB_GETCUEBANNER with nothing.
    const std::wstring& CueBanner() const { return cueBanner_; }
    // Sets the height of the selection field and of every list item.
    void SetItemHeight(int height);

  private:
    static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR data);
    // False when the picture could not be drawn; the message then goes no further.
    bool DrawItem(const DRAWITEMSTRUCT& item) const;
    void NoteTextLength(const std::wstring& text);

    size_t maxTextLength_ = 0;
    std::wstring cueBanner_;
    HWND subclassedParent_ = nullptr;
};

}  // namespace corvane
