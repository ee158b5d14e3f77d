#include "ui/result_dialog.h"

#include <algorithm>
#include <utility>

#include "base/logger.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "ui/dialog.h"
#include "ui/dialog_dpi.h"
#include "ui/shell_open.h"
#include "ui/window_dc.h"

namespace corvane {

namespace {

constexpr wchar_t kCaption[] = L"Corvane";
// The text's static: a message box keeps its text in this control, and tools that read boxes look there.
constexpr int kTextId = 0xFFFF;
// The widest the text grows before it wraps, in dialog units.
constexpr int kWidestTextUnits = 320;
// Drawn as a static of style SS_LEFT | SS_NOPREFIX draws its text.
constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;

// An icon loaded as a copy of its own; shared icons are never destroyed.
struct IconTraits {
    using Handle = HICON;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::DestroyIcon(h); }
};
using UniqueIcon = UniqueResource<IconTraits>;

int Width(const RECT& area) { return area.right - area.left; }
int Height(const RECT& area) { return area.bottom - area.top; }

RECT ChildRect(HWND window, HWND child) {
    RECT area{};
    GetWindowRect(child, &area);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

void MoveChild(HWND window, int id, int dx, int dy) {
    const HWND child = GetDlgItem(window, id);
    const RECT area = ChildRect(window, child);
    SetWindowPos(child, nullptr, area.left + dx, area.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

class ResultDialog : public Dialog {
  public:
    // The dialog keeps references to the result and the path, which must outlive it.
    ResultDialog(const RunResult& result, const std::wstring& logPath) : result_(result), logPath_(logPath) {
        Log.SetChannel(L"RESULT");
        RegisterMessages({WM_INITDIALOG, WM_COMMAND, WM_DPICHANGED});
    }
    // The window goes before the icon its static shows.
    ~ResultDialog() override { Destroy(); }

    INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_INITDIALOG:
                InitDialog(window);
                // The focus was set to OK: Open log comes first in the tab order, and the focused button is the one
                // Enter presses.
                return FALSE;
            case WM_COMMAND:
                switch (LOWORD(wParam)) {
                    case IDOK:
                    case IDCANCEL:
                        EndDialog(window, LOWORD(wParam));
                        break;
                    case IDC_RESULT_OPEN_LOG:
                        // OpenWithShell tells the user itself when the log will not open.
                        OpenWithShell(window, logPath_);
                        break;
                    default:
                        break;
                }
                return 0;
            case WM_DPICHANGED:
                if (InDialogDpiDefault(window)) return FALSE;
                ScaleDialogForDpi(window, wParam, lParam);
                // The icon at the new DPI, and the text fitted again in the dialog manager's new font.
                ShowIcon(window, !result_.warnings.empty(), HIWORD(wParam));
                FitText(window);
                return TRUE;
            default:
                return 0;
        }
    }

  private:
    void InitDialog(HWND window) {
        const bool warned = !result_.warnings.empty();
        SetText(kCaption);
        SetDlgItemTextW(window, kTextId, RunResultText(result_).c_str());
        ShowIcon(window, warned, GetDpiForWindow(window));
        const HWND openLog = GetDlgItem(window, IDC_RESULT_OPEN_LOG);
        ShowWindow(openLog, warned ? SW_SHOW : SW_HIDE);
        EnableWindow(openLog, warned ? TRUE : FALSE);
        FitText(window);
        SendMessageW(window, DM_SETDEFID, IDOK, 0);
        SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window, IDOK)), TRUE);
    }

    void ShowIcon(HWND window, bool warned, UINT dpi) {
        const wchar_t* const name = warned ? IDI_WARNING : IDI_INFORMATION;
        const int size = GetSystemMetricsForDpi(SM_CXICON, dpi);
        // Not shared: a shared image keeps the size it was first loaded at, whatever the dialog's DPI is now.
        UniqueIcon icon(static_cast<HICON>(LoadImageW(nullptr, name, IMAGE_ICON, size, size, 0)));
        HICON shown = icon.Get();
        if (shown == nullptr) {
            const DWORD error = GetLastError();
            Log.Warn(L"The system icon at " + std::to_wstring(size) + L" pixels would not load (error " +
                     std::to_wstring(error) + L"); the shared one stands in");
            // Shared: the system keeps it, nothing destroys it.
            shown = ::LoadIconW(nullptr, name);
        }
        SendDlgItemMessageW(window, IDC_RESULT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(shown), 0);
        // The icon shown before (at another DPI) goes only now, when the static no longer shows it.
        icon_ = std::move(icon);
    }

    // Widens the text up to its longest line, within a sensible width and the work area, then makes it as tall as
    // the wrapped text; the buttons move by as much and the box grows around them.
    void FitText(HWND window) {
        const HWND text = GetDlgItem(window, kTextId);
        const RECT textArea = ChildRect(window, text);
        RECT outer{};
        GetWindowRect(window, &outer);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& work = monitor.rcWork;
        // What of the box is not the text: frame, margins, icon and buttons.
        const int aroundWidth = Width(outer) - Width(textArea);
        const int aroundHeight = Height(outer) - Height(textArea);
        RECT widest{0, 0, kWidestTextUnits, 0};
        MapDialogRect(window, &widest);
        const int widestText = std::min<int>(widest.right, Width(work) - aroundWidth);

        const std::wstring content = RunResultText(result_);
        const WindowDc dc(text);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0));
        const HGDIOBJ previous = SelectObject(dc.Get(), font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
        RECT lines{};
        DrawTextW(dc.Get(), content.c_str(), -1, &lines, (kTextFormat & ~DT_WORDBREAK) | DT_CALCRECT);
        const int width = std::min(std::max<int>(Width(lines), Width(textArea)), widestText);
        RECT wrapped{0, 0, width, 0};
        DrawTextW(dc.Get(), content.c_str(), -1, &wrapped, kTextFormat | DT_CALCRECT);
        SelectObject(dc.Get(), previous);
        const int height = std::min(std::max<int>(Height(wrapped), Height(textArea)), Height(work) - aroundHeight);

        const int dx = width - Width(textArea);
        const int dy = height - Height(textArea);
        if (dx == 0 && dy == 0) return;
        SetWindowPos(text, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        MoveChild(window, IDC_RESULT_OPEN_LOG, dx, dy);
        MoveChild(window, IDOK, dx, dy);
        // Grown about its centre, where it was placed, and kept inside the work area.
        const int boxWidth = Width(outer) + dx;
        const int boxHeight = Height(outer) + dy;
        int left = outer.left - dx / 2;
        int top = outer.top - dy / 2;
        left = std::max<int>(work.left, std::min<int>(left, work.right - boxWidth));
        top = std::max<int>(work.top, std::min<int>(top, work.bottom - boxHeight));
        SetWindowPos(window, nullptr, left, top, boxWidth, boxHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    const RunResult& result_;
    const std::wstring& logPath_;
    Logger Log;
    UniqueIcon icon_;
};

}  // namespace

void ShowRunResult(HWND owner, const RunResult& result, const std::wstring& logPath) {
    ResultDialog dialog(result, logPath);
    dialog.Open(owner, IDD_RUN_RESULT, true);
    // DialogBoxParamW gives -1 when the window could not be made and 0 for an owner that is no window; the box
    // itself ends only with OK or Cancel.
    if (dialog.EndCode() > 0) return;
    const DWORD error = GetLastError();
    const std::wstring text = RunResultText(result);
    Log(LogLevel::Error, L"The run's result box could not be opened (error " + std::to_wstring(error) +
                             L"); a plain message box tells the result");
    const UINT icon = result.warnings.empty() ? MB_ICONINFORMATION : MB_ICONWARNING;
    if (MessageBoxW(IsWindow(owner) ? owner : nullptr, text.c_str(), kCaption, MB_OK | icon) == 0) {
        const DWORD boxError = GetLastError();
        Log(LogLevel::Error,
            L"Nor could the message box be shown (error " + std::to_wstring(boxError) + L"); the result: " + text);
    }
}

}  // namespace corvane
