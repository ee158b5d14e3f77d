#include "ui/list_view.h"

#include <commctrl.h>

#include <exception>
#include <utility>

#include "base/pending_exception.h"

namespace corvane {

ListView::~ListView() {
    // ListProc clears the flag when the window goes, so a handle reused by another window is left
    // alone.
    if (subclassed_ && IsWindow(handle_)) RemoveWindowSubclass(handle_, &ListView::ListProc, 0);
}

void ListView::Attach(HWND handle) {
    handle_ = handle;
    // The header reports its custom drawing to its parent, the list itself.
    subclassed_ = SetWindowSubclass(handle, &ListView::ListProc, 0, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

// The zero mask applies the whole value: extended styles absent from it are switched off.
void ListView::SetExtendedStyle(DWORD style) { SendMessageW(handle_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, style); }

void ListView::SetHeaderFont(UniqueFont font) {
    const auto header = reinterpret_cast<HWND>(SendMessageW(handle_, LVM_GETHEADER, 0, 0));
    SendMessageW(header, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
    // The old font goes only now, when the header has let go of it.
    headerFont_ = std::move(font);
}

// Only stores the colour; ListProc applies it the next time the header is drawn.
void ListView::SetHeaderTextColor(COLORREF color) { headerTextColor_ = color; }

void ListView::SetColumns(const std::vector<ColumnSpec>& columns) {
    // Runs from the last column to the first, so a deletion does not shift the indices still to
    // come.
    for (int index = ColumnCount() - 1; index >= 0; --index) {
        SendMessageW(handle_, LVM_DELETECOLUMN, index, 0);
    }
    for (size_t position = 0; position < columns.size(); ++position) {
        // A local copy, because pszText is not const; the list takes its own copy of the text on
        // insertion.
        std::wstring title = columns[position].title;
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        column.fmt = columns[position].format;
        column.cx = columns[position].width;
        column.pszText = title.data();
        SendMessageW(handle_, LVM_INSERTCOLUMNW, position, reinterpret_cast<LPARAM>(&column));
    }
    columns_ = columns;
}

int ListView::ColumnCount() const {
    const auto header = reinterpret_cast<HWND>(SendMessageW(handle_, LVM_GETHEADER, 0, 0));
    // A list without a header counts as having no columns, and so does a failed query, which gives
    // -1.
    if (header == nullptr) return 0;
    const auto count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    return count < 0 ? 0 : count;
}

// Turns a key into a position: with keys 7, 3, 9 in that order, key 3 gives 1. An unknown key
// gives -1, and of equal keys the first one counts.
int ListView::ColumnIndex(int key) const {
    for (size_t position = 0; position < columns_.size(); ++position) {
        if (columns_[position].key == key) return static_cast<int>(position);
    }
    return -1;
}

void ListView::SetColumnWidth(int key, int width, int extra) {
    const int column = ColumnIndex(key);
    if (column < 0) return;
    // The width travels in the low word, as the platform's own macro sends it, so the special
    // negative values such as LVSCW_AUTOSIZE can be passed too.
    SendMessageW(handle_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(static_cast<WORD>(width), 0));
    if (extra != 0) {
        // The fitted width is known only once the list has laid itself out.
        UpdateWindow(handle_);
        const auto fitted = static_cast<int>(SendMessageW(handle_, LVM_GETCOLUMNWIDTH, column, 0));
        // Adds the extra space to the width the list settled on: 80 fitted and 12 extra give 92.
        SendMessageW(handle_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(static_cast<WORD>(fitted + extra), 0));
    }
}

void ListView::SetRedraw(bool redraw) {
    SendMessageW(handle_, WM_SETREDRAW, redraw ? TRUE : FALSE, 0);
    // Changes made while drawing was off were not painted, so the whole list is drawn again.
    if (redraw) InvalidateRect(handle_, nullptr, TRUE);
}

int ListView::AddRow(const std::map<int, std::wstring>& cells, GenericSimulator* simulator) {
    // The first column's text and the simulator go in with the row itself: each message to the list costs, and a
    // change to an item also notifies the dialog twice.
    std::wstring first;
    if (!columns_.empty()) {
        const auto cell = cells.find(columns_.front().key);
        if (cell != cells.end()) first = cell->second;
    }
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    // The current count as the index asks for a place after the last row; the index that comes
    // back is the one used from here on.
    item.iItem = static_cast<int>(SendMessageW(handle_, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = first.data();
    item.lParam = reinterpret_cast<LPARAM>(simulator);
    const auto row = static_cast<int>(SendMessageW(handle_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) return row;
    for (const auto& [key, text] : cells) {
        const int column = ColumnIndex(key);
        // Column 0 went in with the row, and -1 means the key has no column. With column keys 7
        // and 3, cells for 3, 7 and 9 lead to one further message, for key 3 in column 1.
        if (column > 0) SetItemText(row, column, text);
    }
    return row;
}

void ListView::SetItemText(int row, int column, const std::wstring& text) {
    std::wstring copy = text;
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = copy.data();
    SendMessageW(handle_, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void ListView::SetItemData(int row, GenericSimulator* simulator) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // The list stores the bare pointer, so the simulator must outlive the row or be replaced here
    // first.
    item.lParam = reinterpret_cast<LPARAM>(simulator);
    SendMessageW(handle_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

GenericSimulator* ListView::ItemData(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // A row that does not exist and a row stored without a simulator both give nullptr.
    if (!SendMessageW(handle_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<GenericSimulator*>(item.lParam);
}

std::wstring ListView::ItemText(int row, int column) const {
    wchar_t buffer[kMaxTextLength] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = kMaxTextLength;
    const auto length = static_cast<int>(SendMessageW(handle_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item)));
    if (length <= 0) return {};
    // Longer text is cut to kMaxTextLength - 1 characters, since the buffer's last place holds the
    // terminator.
    return std::wstring(buffer, length < kMaxTextLength ? static_cast<size_t>(length) : kMaxTextLength - 1);
}

std::map<int, std::wstring> ListView::RowValues(int row) const {
    std::map<int, std::wstring> values;
    const int count = ColumnCount();
    // Bounded by both counts, so neither a column missing from the control nor one missing from
    // columns_ is read.
    for (int column = 0; column < count && column < static_cast<int>(columns_.size()); ++column) {
        values[columns_[column].key] = ItemText(row, column);
    }
    return values;
}

LRESULT CALLBACK ListView::ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data) {
    try {
        auto* self = reinterpret_cast<ListView*>(data);
        if (message == WM_NOTIFY) {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            const auto ownHeader = reinterpret_cast<HWND>(SendMessageW(window, LVM_GETHEADER, 0, 0));
            if (header != nullptr && header->code == NM_CUSTOMDRAW && header->hwndFrom == ownHeader) {
                auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(lParam);
                // Custom drawing goes in two steps: this answer to the header's first notification
                // asks for one more per item, and the text colour is set there. Both answers
                // return at once, so these notifications do not reach the list's own procedure.
                if (draw->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
                if (draw->dwDrawStage == CDDS_ITEMPREPAINT) {
                    SetTextColor(draw->hdc, self->headerTextColor_);
                    // Tells the header that the device context was changed; it then draws the item
                    // itself with the new colour.
                    return CDRF_NEWFONT;
                }
            }
        } else if (message == WM_NCDESTROY) {
            RemoveWindowSubclass(window, &ListView::ListProc, id);
            self->subclassed_ = false;
        }
        return DefSubclassProc(window, message, wParam, lParam);
    } catch (...) {
        // Stored because an exception must not pass through the platform's calling frames; the
        // quit message then ends the loop.
        SetPendingException(std::current_exception());
        PostQuitMessage(1);
        return 0;
    }
}

}  // namespace corvane
