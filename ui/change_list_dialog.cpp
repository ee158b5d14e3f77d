#include "ui/change_list_dialog.h"

#include <commctrl.h>

#include <cstring>

#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "ui/dialog_dpi.h"

namespace corvane {

namespace {

constexpr wchar_t kNotesTitle[] = L"Left as it is";
constexpr wchar_t kRefusedTitle[] = L"Activation would not start";

// Memory for the clipboard: the clipboard owns it once SetClipboardData took it, the caller until then.
struct GlobalMemoryTraits {
    using Handle = HGLOBAL;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::GlobalFree(h); }
};
using UniqueGlobalMemory = UniqueResource<GlobalMemoryTraits>;

// Closes the clipboard opened by this thread.
class OpenedClipboard {
  public:
    explicit OpenedClipboard(HWND owner) : open_(OpenClipboard(owner) != FALSE) {}
    ~OpenedClipboard() {
        if (open_) CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    bool IsOpen() const { return open_; }

  private:
    bool open_;
};

HTREEITEM InsertNode(HWND tree, HTREEITEM parent, const std::wstring& text) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void Expand(HWND tree, HTREEITEM node) { SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node)); }

RECT ChildRect(HWND window, int id) {
    RECT area{};
    const HWND child = GetDlgItem(window, id);
    GetWindowRect(child, &area);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

void PlaceChild(HWND window, int id, const RECT& area) {
    SetWindowPos(GetDlgItem(window, id), nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT Shifted(RECT area, int dx, int dy) {
    OffsetRect(&area, dx, dy);
    return area;
}

}  // namespace

ChangeListDialog::ChangeListDialog(const ChangeList& list, Form form) : list_(list), form_(form) {
    Log.SetChannel(L"CHANGES");
    RegisterMessages({WM_INITDIALOG, WM_COMMAND, WM_SIZE, WM_GETMINMAXINFO, WM_DPICHANGED});
}

// The window goes while the list it shows is still referenced.
ChangeListDialog::~ChangeListDialog() { Destroy(); }

INT_PTR ChangeListDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitDialog(window);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // A posted IDOK reaches here even while the button is disabled or hidden: a refused run never
                    // starts from this window, and the other form has nothing to confirm.
                    if (form_ == Form::Preview && !list_.refused) EndDialog(window, IDOK);
                    break;
                case IDCANCEL:
                    EndDialog(window, IDCANCEL);
                    break;
                case IDC_CHANGE_COPY:
                    if (!CopyToClipboard()) {
                        MessageBoxW(window, L"The list could not be copied to the clipboard.", L"Copy",
                                    MB_OK | MB_ICONERROR);
                    }
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) Layout(LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_GETMINMAXINFO:
            // Sent before WM_INITDIALOG too, when no size is known yet.
            if (minimumSize_.cx > 0) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
                limits->ptMinTrackSize = POINT{minimumSize_.cx, minimumSize_.cy};
            }
            return 0;
        case WM_DPICHANGED: {
            if (InDialogDpiDefault(window)) return FALSE;
            // The dialog manager scales the controls where they stand; the layout, made for the old DPI, waits and
            // is then read again from where they stand at the new one.
            RECT before{};
            GetClientRect(window, &before);
            templateClient_ = SIZE{};
            ScaleDialogForDpi(window, wParam, lParam);
            RECT after{};
            GetClientRect(window, &after);
            if (before.right > 0 && before.bottom > 0) {
                minimumSize_.cx = MulDiv(minimumSize_.cx, after.right, before.right);
                minimumSize_.cy = MulDiv(minimumSize_.cy, after.bottom, before.bottom);
            }
            templateClient_ = SIZE{after.right, after.bottom};
            treeRect_ = ChildRect(window, IDC_CHANGE_TREE);
            copyRect_ = ChildRect(window, IDC_CHANGE_COPY);
            activateRect_ = ChildRect(window, IDOK);
            cancelRect_ = ChildRect(window, IDCANCEL);
            return TRUE;
        }
        default:
            return 0;
    }
}

void ChangeListDialog::InitDialog(HWND window) {
    SetText(list_.heading);
    RECT outer{};
    GetWindowRect(window, &outer);
    minimumSize_ = SIZE{outer.right - outer.left, outer.bottom - outer.top};
    RECT client{};
    GetClientRect(window, &client);
    templateClient_ = SIZE{client.right, client.bottom};
    treeRect_ = ChildRect(window, IDC_CHANGE_TREE);
    copyRect_ = ChildRect(window, IDC_CHANGE_COPY);
    activateRect_ = ChildRect(window, IDOK);
    cancelRect_ = ChildRect(window, IDCANCEL);

    if (form_ == Form::CurrentChanges) {
        const HWND activate = GetDlgItem(window, IDOK);
        ShowWindow(activate, SW_HIDE);
        EnableWindow(activate, FALSE);
        SetDlgItemTextW(window, IDCANCEL, L"C&lose");
    } else if (list_.refused) {
        EnableWindow(GetDlgItem(window, IDOK), FALSE);
    }
    if (form_ == Form::CurrentChanges || list_.refused) {
        // Enter then presses Close or Cancel: the default button must be one that can be pressed.
        SendMessageW(window, DM_SETDEFID, IDCANCEL, 0);
        SendDlgItemMessageW(window, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendDlgItemMessageW(window, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
    FillTree();
}

void ChangeListDialog::FillTree() {
    const HWND tree = GetDlgItem(handle_, IDC_CHANGE_TREE);
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    for (const ChangeGroup& group : list_.groups) {
        const HTREEITEM root = InsertNode(tree, TVI_ROOT, group.title);
        if (group.items.empty()) InsertNode(tree, root, kNothingToChange);
        for (const ChangeItem& item : group.items) {
            const HTREEITEM node = InsertNode(tree, root, item.text);
            // Details stay closed: an item of many uninstall entries would push the rest out of sight.
            for (const std::wstring& detail : item.details) InsertNode(tree, node, detail);
        }
        Expand(tree, root);
    }
    if (!list_.notes.empty() || list_.refused) {
        const HTREEITEM root = InsertNode(tree, TVI_ROOT, list_.refused ? kRefusedTitle : kNotesTitle);
        for (const std::wstring& note : list_.notes) InsertNode(tree, root, note);
        Expand(tree, root);
    }
    // An empty tree would look like a window that failed to fill.
    if (list_.groups.empty() && list_.notes.empty() && !list_.refused) InsertNode(tree, TVI_ROOT, kNothingToChange);
    const auto first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (first != nullptr) {
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
        SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(first));
    }
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(tree, nullptr, TRUE);
}

void ChangeListDialog::Layout(int width, int height) {
    // WM_SIZE comes during creation too, before the template's layout has been read.
    if (templateClient_.cx == 0) return;
    const int dx = width - templateClient_.cx;
    const int dy = height - templateClient_.cy;
    RECT tree = treeRect_;
    tree.right += dx;
    tree.bottom += dy;
    PlaceChild(handle_, IDC_CHANGE_TREE, tree);
    PlaceChild(handle_, IDC_CHANGE_COPY, Shifted(copyRect_, 0, dy));
    PlaceChild(handle_, IDOK, Shifted(activateRect_, dx, dy));
    PlaceChild(handle_, IDCANCEL, Shifted(cancelRect_, dx, dy));
    InvalidateRect(handle_, nullptr, TRUE);
}

bool ChangeListDialog::CopyToClipboard() {
    const std::wstring text = ChangeListText(list_);
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    UniqueGlobalMemory memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory) {
        const DWORD error = GetLastError();
        Log.Warn(L"Could not copy the list: no memory for it (error " + std::to_wstring(error) + L")");
        return false;
    }
    void* target = GlobalLock(memory.Get());
    if (target == nullptr) {
        const DWORD error = GetLastError();
        Log.Warn(L"Could not copy the list: its memory would not lock (error " + std::to_wstring(error) + L")");
        return false;
    }
    std::memcpy(target, text.c_str(), bytes);
    GlobalUnlock(memory.Get());

    const OpenedClipboard clipboard(handle_);
    if (!clipboard.IsOpen()) {
        const DWORD error = GetLastError();
        Log.Warn(L"Could not copy the list: the clipboard would not open (error " + std::to_wstring(error) + L")");
        return false;
    }
    if (!EmptyClipboard()) {
        const DWORD error = GetLastError();
        Log.Warn(L"Could not copy the list: the clipboard would not empty (error " + std::to_wstring(error) + L")");
        return false;
    }
    if (SetClipboardData(CF_UNICODETEXT, memory.Get()) == nullptr) {
        const DWORD error = GetLastError();
        Log.Warn(L"Could not copy the list: the clipboard did not take it (error " + std::to_wstring(error) + L")");
        return false;
    }
    // The clipboard owns the memory now.
    memory.Release();
    return true;
}

namespace {

INT_PTR Show(HWND owner, const ChangeList& list, ChangeListDialog::Form form) {
    ChangeListDialog dialog(list, form);
    dialog.Open(owner, IDD_CHANGE_LIST, true);
    if (dialog.EndCode() == -1) {
        const DWORD error = GetLastError();
        Log(LogLevel::Error,
            L"The window \"" + list.heading + L"\" could not be opened (error " + std::to_wstring(error) + L")");
    }
    return dialog.EndCode();
}

}  // namespace

bool ShowActivationPreview(HWND owner, const ChangeList& preview) {
    return Show(owner, preview, ChangeListDialog::Form::Preview) == IDOK;
}

void ShowCurrentChanges(HWND owner, const ChangeList& changes) {
    Show(owner, changes, ChangeListDialog::Form::CurrentChanges);
}

}  // namespace corvane
