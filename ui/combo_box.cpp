/*
 * Draws a combo box's items and works its list through window messages. Attach subclasses the
 * parent window, and ParentProc picks out the WM_DRAWITEM messages meant for this control and
 * hands them to DrawItem. AddItem stores the picture's handle as item data, where DrawItem finds
 * it; the text stays in the control and is read back with ItemText. The subclass holds a plain
 * pointer to this object, so it is taken off by the destructor or, if the parent goes first, at
 * WM_NCDESTROY.
 */
#include "ui/combo_box.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "base/pending_exception.h"
#include "base/unique_resource.h"

namespace corvane {

ComboBox::~ComboBox() {
    // Null when subclassing failed or the parent has already gone; then there is nothing to undo.
    if (subclassedParent_ != nullptr && IsWindow(subclassedParent_)) {
        RemoveWindowSubclass(subclassedParent_, &ComboBox::ParentProc, 0);
    }
}

void ComboBox::Attach(HWND handle) {
    handle_ = handle;
    // The items are drawn in answer to WM_DRAWITEM, which the platform sends to the combo box's parent.
    const HWND parent = GetParent(handle);
    if (parent != nullptr && SetWindowSubclass(parent, &ComboBox::ParentProc, 0, reinterpret_cast<DWORD_PTR>(this))) {
        subclassedParent_ = parent;
    }
}

int ComboBox::AddItem(const std::wstring& text, HBITMAP bitmap) {
    const int index = static_cast<int>(SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    if (bitmap != nullptr) {
        SendMessageW(handle_, CB_SETITEMDATA, index, reinterpret_cast<LPARAM>(bitmap));
        BITMAP picture{};
        if (GetObjectW(bitmap, sizeof(picture), &picture) != 0 && picture.bmHeight > 0) {
            const int listItemHeight = static_cast<int>(SendMessageW(handle_, CB_GETITEMHEIGHT, 0, 0));
            // The list's own height is the lower limit. With list items of 18, a picture of 32
            // raises both heights to 32, while one of 16 leaves the list at 18 and at most brings
            // the selection field to 18.
            const int height = std::max<int>(picture.bmHeight, listItemHeight);
            // Setting the selection field's height lays the control out again, even at the height it has.
            const int fieldHeight =
                static_cast<int>(SendMessageW(handle_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
            if (height != listItemHeight || height != fieldHeight) SetItemHeight(height);
        }
    }
    NoteTextLength(text);
    return index;
}

// The pictures survive this: the item data holds only their handles.
void ComboBox::Clear() { SendMessageW(handle_, CB_RESETCONTENT, 0, 0); }

std::wstring ComboBox::ItemText(int index) const {
    // The length is asked as well: CB_GETLBTEXT writes the whole text whatever the buffer's size, and a text
    // may have reached the control without passing through this wrapper.
    const LRESULT length = SendMessageW(handle_, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR) return {};
    // Room for the longer of the two lengths plus the terminator: a reported length of 3 with a
    // longest known text of 10 gives 11 characters.
    std::vector<wchar_t> buffer(std::max<size_t>(static_cast<size_t>(length), maxTextLength_) + 1, L'\0');
    const LRESULT copied = SendMessageW(handle_, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer.data()));
    if (copied == CB_ERR) return {};
    return std::wstring(buffer.data(), static_cast<size_t>(copied));
}

std::wstring ComboBox::SelectedText() const {
    const int selected = static_cast<int>(SendMessageW(handle_, CB_GETCURSEL, 0, 0));
    if (selected == CB_ERR) return {};
    return ItemText(selected);
}

void ComboBox::Select(const std::wstring& text) {
    if (text.empty()) {
        // With no selection the field is drawn with item -1, which DrawItem takes as the sign to
        // show the prompt.
        SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        return;
    }
    // Index -1 starts the search at the first item.
    SendMessageW(handle_, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
}

void ComboBox::SetCueBanner(const std::wstring& text) {
    // DrawItem uses this copy, so the prompt appears whether or not the control accepts the
    // message below.
    cueBanner_ = text;
    SendMessageW(handle_, CB_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(text.c_str()));
    NoteTextLength(text);
}

void ComboBox::SetItemHeight(int height) {
    SendMessageW(handle_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height);
    // For a fixed-height owner-drawn list any index but -1 sets the height of all list items.
    SendMessageW(handle_, CB_SETITEMHEIGHT, 1, height);
}

// The length only grows. Clear does not reset it, which merely leaves ItemText with a larger
// buffer than it needs.
void ComboBox::NoteTextLength(const std::wstring& text) { maxTextLength_ = std::max(maxTextLength_, text.size()); }

LRESULT CALLBACK ComboBox::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR data) {
    try {
        auto* self = reinterpret_cast<ComboBox*>(data);
        if (message == WM_DRAWITEM) {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // The parent gets WM_DRAWITEM for its other owner-drawn controls too; those pass on to
            // the next procedure untouched.
            if (item != nullptr && item->CtlType == ODT_COMBOBOX && item->hwndItem == self->handle_) {
                if (!self->DrawItem(*item)) return 0;
            }
        } else if (message == WM_NCDESTROY) {
            RemoveWindowSubclass(window, &ComboBox::ParentProc, id);
            // Keeps the destructor from using the handle of a window that is gone.
            self->subclassedParent_ = nullptr;
        }
        return DefSubclassProc(window, message, wParam, lParam);
    } catch (...) {
        // An exception must not unwind through the platform's frames that called this procedure.
        // It is stored instead, and the quit message ends the message loop.
        SetPendingException(std::current_exception());
        PostQuitMessage(1);
        return 0;
    }
}

bool ComboBox::DrawItem(const DRAWITEMSTRUCT& item) const {
    const HDC dc = item.hDC;
    const RECT& area = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool prompt = item.itemID == static_cast<UINT>(-1);

    // The device context is the control's, so the old colours are kept and put back after the text
    // is drawn, ahead of the early return below.
    const COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const COLORREF oldBack =
        SetBkColor(dc, GetSysColor(disabled ? COLOR_BTNFACE : (selected ? COLOR_HIGHLIGHT : COLOR_WINDOW)));

    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int y = (area.top + area.bottom - metrics.tmHeight) / 2;
    // Horizontal spacing follows the font. With an average character width of 8 the unit is 2: a
    // picture 16 wide starts at x = 2 and its text at 16 + 8 = 24, while the prompt starts at 8.
    const int unit = metrics.tmAveCharWidth / 4;

    // The selection field with nothing selected has no item, so no picture either.
    HBITMAP picture = prompt ? nullptr : reinterpret_cast<HBITMAP>(item.itemData);
    int width = 0;
    BITMAP pictureInfo{};
    if (picture != nullptr && GetObjectW(picture, sizeof(pictureInfo), &pictureInfo) != 0) {
        width = pictureInfo.bmWidth;
    } else {
        // A handle that does not name a readable bitmap is treated as no picture, so width stays 0
        // and the text moves left.
        picture = nullptr;
    }

    if (prompt) {
        LOGFONTW description{};
        const auto parentFont = reinterpret_cast<HFONT>(SendMessageW(GetParent(handle_), WM_GETFONT, 0, 0));
        // The prompt is an italic form of the parent's font; a parent that reports none gets the
        // stock GUI font as the base.
        if (parentFont == nullptr || GetObjectW(parentFont, sizeof(description), &description) == 0) {
            GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(description), &description);
        }
        description.lfItalic = TRUE;
        UniqueFont italic(CreateFontIndirectW(&description));
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT));
        const HGDIOBJ oldFont = SelectObject(dc, italic.Get());
        ExtTextOutW(dc, 4 * unit, y, ETO_OPAQUE | ETO_CLIPPED, &area, cueBanner_.c_str(),
                    static_cast<UINT>(cueBanner_.size()), nullptr);
        // A font cannot be deleted while it is selected, so the old one goes back before italic
        // leaves its scope.
        SelectObject(dc, oldFont);
    } else {
        const std::wstring text = ItemText(static_cast<int>(item.itemID));
        ExtTextOutW(dc, width + 4 * unit, y, ETO_OPAQUE | ETO_CLIPPED, &area, text.c_str(),
                    static_cast<UINT>(text.size()), nullptr);
    }

    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);

    // Copied after the text because ETO_OPAQUE fills the whole item area and would paint over the
    // picture.
    if (picture != nullptr) {
        UniqueMemoryDc memory(CreateCompatibleDC(dc));
        if (!memory) return false;
        const HGDIOBJ oldBitmap = SelectObject(memory.Get(), picture);
        BitBlt(dc, unit, area.top, width, width, memory.Get(), 0, 0, SRCCOPY);
        // A bitmap can be selected into only one device context at a time, so it is released for
        // the next item that uses it.
        SelectObject(memory.Get(), oldBitmap);
    }

    // Comes last so that neither the background fill nor the picture covers it.
    if ((item.itemState & ODS_FOCUS) != 0) DrawFocusRect(dc, &area);
    return true;
}

}  // namespace corvane
