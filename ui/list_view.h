#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "ui/base_window.h"

namespace corvane {

class GenericSimulator;

// One column of a list: the caller's key for it, its title, alignment (LVCFMT_*, 0 = left) and width in pixels.
struct ColumnSpec {
    int key = 0;
    std::wstring title;
    int format = 0;
    int width = 0;
};

// A report-view list whose columns are addressed by key and whose header text has a colour of its own.
class ListView : public BaseWindow {
  public:
    ListView() = default;
    // Takes the header colouring off the list again, so no later message reaches this object.
    ~ListView() override;

    // Binds the wrapper and colours the header from now on (the list is subclassed).
    void Attach(HWND handle) override;

    // Sets exactly these extended styles.
    void SetExtendedStyle(DWORD style);
    // Gives the header the font, which this object owns from now on; a font it had before is deleted once the header
    // no longer uses it.
    void SetHeaderFont(UniqueFont font);
    // The header's font as given, or nullptr.
    HFONT HeaderFont() const { return headerFont_.Get(); }
    // Takes effect from the header's next painting.
    void SetHeaderTextColor(COLORREF color);
    // Replaces every column with the given ones, in order.
    void SetColumns(const std::vector<ColumnSpec>& columns);
    int ColumnCount() const;
    // The position of the first column with that key, or -1.
    int ColumnIndex(int key) const;
    // Sets a column's width (-1 fits its contents, -2 its header); a non-zero extra is added after fitting.
    void SetColumnWidth(int key, int width, int extra);
    // Stops the list's drawing (false) while many changes go in, or resumes it (true) and redraws it whole.
    void SetRedraw(bool redraw);
    // Appends a row carrying its simulator (or none); a cell whose key has no column is dropped. Gives the row's
    // index.
    int AddRow(const std::map<int, std::wstring>& cells, GenericSimulator* simulator = nullptr);
    void SetItemText(int row, int column, const std::wstring& text);
    void SetItemData(int row, GenericSimulator* simulator);
    // The row's simulator, or nullptr.
    GenericSimulator* ItemData(int row) const;
    // One cell's text, cut to 511 characters; empty when there is no such cell.
    std::wstring ItemText(int row, int column) const;
    // Every cell of the row, by column key.
    std::map<int, std::wstring> RowValues(int row) const;

  private:
    static LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);

    static constexpr int kMaxTextLength = 512;
    COLORREF headerTextColor_ = 0;
    UniqueFont headerFont_;
    std::vector<ColumnSpec> columns_;
    bool subclassed_ = false;
};

}  // namespace corvane
