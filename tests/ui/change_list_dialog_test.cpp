/*
 * Runs the change list dialog for real and checks its tree, buttons, end codes, clipboard copy,
 * resizing and DPI handling. Most tests go through RunDialog, which opens the dialog modally, lets
 * a script act on the live window and hands back the end code. SampleList supplies the usual input
 * and Outline turns the resulting tree into text that can be compared in one step. The copy tests
 * share the system clipboard, so they first put a known text on it and judge the outcome against
 * that.
 */
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "activation/activation_preview.h"
#include "activation/change_list.h"
#include "activation/current_changes.h"
#include "resources/resource_ids.h"
#include "tests/support/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_box_hook.h"
#include "tests/ui/window_driver.h"
#include "ui/change_list_dialog.h"

namespace corvane {
namespace {

using test::ControlText;
using test::ModalScript;
using Form = ChangeListDialog::Form;

// A preview as a machine with two simulators beside the target gives one.
ChangeList SampleList() {
    // The sample covers the shapes the tree has to show: an item without details, an item with
    // three details, and a group without items. The paths in an item's last field do not appear in
    // the outline the tests expect from the tree.
    ChangeList list;
    list.heading = kPreviewHeading;
    list.groups = {
        {L"Flight Simulator X",
         {{L"Its registry location points at Prepar3D v4", {}, {L"HKLM (32-bit)\\Software\\Sims\\FSX"}},
          {L"3 add-on uninstall entries move aside",
           {L"Alpine Scenery Pack", L"Harbour Airport", L"Glider Collection"},
           {L"HKLM (32-bit)\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1}"}}}},
        {L"Prepar3D v4", {}},
    };
    list.notes = {L"Prepar3D v3 is not installed."};
    return list;
}

// The tree as an outline, a line a node indented four spaces a level: "- " before an open node with children,
// "+ " before a closed one.
std::wstring Outline(HWND tree) {
    std::wstring outline;
    // Siblings are walked in the loop and only children by recursion. A std::function is needed
    // because the lambda calls itself by name, and a plain auto lambda cannot do that.
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM node, int depth) {
        for (; node != nullptr; node = TreeView_GetNextSibling(tree, node)) {
            wchar_t text[512] = {};
            TVITEMW item{};
            item.mask = TVIF_TEXT | TVIF_STATE | TVIF_CHILDREN;
            item.hItem = node;
            item.stateMask = TVIS_EXPANDED;
            item.pszText = text;
            // The count includes the terminating null, so up to 511 characters are read. The
            // buffer starts zeroed, so a node whose text cannot be read gives an empty line
            // instead of stray characters.
            item.cchTextMax = 512;
            SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            const HTREEITEM child = TreeView_GetChild(tree, node);
            std::wstring mark;
            // The mark depends on a real child node being there, not on the state bit alone, so a
            // leaf gets no mark whatever its expanded state is.
            if (child != nullptr) mark = (item.state & TVIS_EXPANDED) != 0 ? L"- " : L"+ ";
            // A detail at depth 2 is indented by 8 spaces, as "        Harbour Airport" in the
            // expected outlines.
            outline += std::wstring(static_cast<size_t>(depth) * 4, L' ') + mark + text + L"\n";
            // Children are walked even below a closed node, so an outline shows what a user would
            // see only after opening it. For a leaf the child is null and the inner loop ends at
            // once.
            walk(child, depth + 1);
        }
    };
    walk(TreeView_GetRoot(tree), 0);
    return outline;
}

// Runs the script against the dialog shown for the list in the form; the dialog's end code.
INT_PTR RunDialog(const ChangeList& list, Form form, const std::function<void(HWND)>& script) {
    ChangeListDialog dialog(list, form);
    // The script has to exist before Open, because a modal Open returns only when the dialog has
    // ended and nothing could act on the window after that.
    ModalScript driver(script);
    dialog.Open(nullptr, IDD_CHANGE_LIST, true);
    // The checks of a test sit inside its script. If the dialog did not open they would not run at
    // all and the test would pass, so the count is checked here for each caller.
    EXPECT_EQ(driver.Runs(), 1);
    return dialog.EndCode();
}

// A key pressed on the focused control, through the dialog manager as the dialog's own loop would.
void PressKey(HWND dialog, WPARAM key) {
    // GetFocus sees only this thread's focus and is null when none of its windows has it. The
    // dialog then stands in, since the dialog manager takes a message only for the dialog or one
    // of its children. It turns Enter into the default button's command and Escape into IDCANCEL.
    MSG message{GetFocus(), WM_KEYDOWN, key, 0, 0, {}};
    if (message.hwnd == nullptr) message.hwnd = dialog;
    IsDialogMessageW(dialog, &message);
}

// Replaces the clipboard's content with the text. The ASSERT macros return from this helper only,
// so the calling test goes on after a failure here.
void SetClipboardText(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The terminating null is part of the data: "before" has 6 characters and takes 7 * 2 = 14
    // bytes. The format CF_UNICODETEXT marks its end by that null.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    ASSERT_NE(memory, nullptr);
    memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    // On success the system owns the memory and it must not be freed here. It stays this
    // function's to free only when the call fails.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    CloseClipboard();
}

// Opens the dialog once for each row and compares what it shows. The rows cover a preview, a
// refused preview, the current changes, and a list with neither groups nor notes, which still gets
// one line saying so.
TEST(ChangeListDialogTest, TheTreeShowsGroupsItemsDetailsAndNotesAndTheButtonsSuitTheForm) {
    ChangeList refused;
    refused.heading = kPreviewHeading;
    refused.groups = {{L"Flight Simulator X", {}}};
    refused.notes = {L"Flight Simulator X is in use."};
    refused.refused = true;
    ChangeList current = SampleList();
    current.heading = kCurrentChangesHeading;
    ChangeList empty;
    empty.heading = kCurrentChangesHeading;

    struct Row {
        const char* name;
        ChangeList list;
        Form form;
        std::wstring outline;
        // Shown and enabled are kept apart because a refused preview still shows Activate but
        // greys it, while the current changes hide it.
        bool activateShown;
        bool activateEnabled;
        std::wstring cancelText;
        int defaultButton;
    };
    // Used for both forms, so the form must not influence the tree. Groups start open and an item
    // with details starts closed. A group without items gets the line "Nothing to change.", and
    // the notes come last under a heading of their own.
    const std::wstring sampleOutline =
        L"- Flight Simulator X\n"
        L"    Its registry location points at Prepar3D v4\n"
        L"    + 3 add-on uninstall entries move aside\n"
        L"        Alpine Scenery Pack\n"
        L"        Harbour Airport\n"
        L"        Glider Collection\n"
        L"- Prepar3D v4\n"
        L"    Nothing to change.\n"
        L"- Left as it is\n"
        L"    Prepar3D v3 is not installed.\n";
    const Row rows[] = {
        {"preview", SampleList(), Form::Preview, sampleOutline, true, true, L"Ca&ncel", IDOK},
        {"refused preview", refused, Form::Preview,
         L"- Flight Simulator X\n    Nothing to change.\n- Activation would not start\n    Flight Simulator X is in "
         L"use.\n",
         true, false, L"Ca&ncel", IDCANCEL},
        {"current changes", current, Form::CurrentChanges, sampleOutline, false, false, L"C&lose", IDCANCEL},
        {"nothing changed at all", empty, Form::CurrentChanges, L"Nothing to change.\n", false, false, L"C&lose",
         IDCANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunDialog(row.list, row.form, [&](HWND dialog) {
            EXPECT_EQ(test::WindowTextOf(dialog), row.list.heading);
            const HWND tree = GetDlgItem(dialog, IDC_CHANGE_TREE);
            EXPECT_EQ(Outline(tree), row.outline);
            // Read-only: no label editing.
            EXPECT_EQ(GetWindowLongPtrW(tree, GWL_STYLE) & TVS_EDITLABELS, 0);
            const HWND activate = GetDlgItem(dialog, IDOK);
            // IsWindowVisible also asks for visible parents, so this holds only while the dialog
            // itself is on the screen, as it is while the script runs.
            EXPECT_EQ(IsWindowVisible(activate) != FALSE, row.activateShown);
            EXPECT_EQ(IsWindowEnabled(activate) != FALSE, row.activateEnabled);
            EXPECT_EQ(ControlText(dialog, IDOK), L"&Activate");
            EXPECT_EQ(ControlText(dialog, IDCANCEL), row.cancelText);
            EXPECT_EQ(ControlText(dialog, IDC_CHANGE_COPY), L"&Copy");
            // The answer carries the button's id in the low word and DC_HASDEFID in the high word,
            // so a dialog without a default button fails here too. The default has to move to
            // Cancel when Activate is greyed or hidden, or Enter would lead to a button that
            // cannot be used.
            EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(row.defaultButton, DC_HASDEFID));
            EXPECT_NE(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_THICKFRAME, 0);
        });
    }
}

// Each row does one thing to the dialog and checks both whether it closed and how it ended. Both
// are needed: a Cancel and a dialog left open for the clean-up give the same end code, IDCANCEL.
TEST(ChangeListDialogTest, OnlyActivateOrEnterInAPreviewThatWouldStartGoesAhead) {
    ChangeList refused = SampleList();
    refused.refused = true;
    const auto click = [](int id) { return [id](HWND dialog) { SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0); }; };
    const auto key = [](WPARAM pressed) { return [pressed](HWND dialog) { PressKey(dialog, pressed); }; };
    // Sends the command straight to the dialog, past the button. A greyed or hidden button does
    // not stop it, so the dialog's own handling has to turn down an OK that does not suit the form
    // or the list.
    const auto post = [](int id) {
        return [id](HWND dialog) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); };
    };
    struct Row {
        const char* name;
        ChangeList list;
        Form form;
        std::function<void(HWND)> act;
        bool closes;
        INT_PTR endCode;  // IDCANCEL also when the test's clean-up had to cancel it
    };
    const Row rows[] = {
        {"Activate", SampleList(), Form::Preview, click(IDOK), true, IDOK},
        {"Enter", SampleList(), Form::Preview, key(VK_RETURN), true, IDOK},
        {"Cancel", SampleList(), Form::Preview, click(IDCANCEL), true, IDCANCEL},
        {"Escape", SampleList(), Form::Preview, key(VK_ESCAPE), true, IDCANCEL},
        {"Copy leaves it open", SampleList(), Form::Preview, click(IDC_CHANGE_COPY), false, IDCANCEL},
        {"an OK command to a refused preview", refused, Form::Preview, post(IDOK), false, IDCANCEL},
        {"Enter in a refused preview cancels", refused, Form::Preview, key(VK_RETURN), true, IDCANCEL},
        {"an OK command to the current changes", SampleList(), Form::CurrentChanges, post(IDOK), false, IDCANCEL},
        {"Enter closes the current changes", SampleList(), Form::CurrentChanges, key(VK_RETURN), true, IDCANCEL},
        {"Escape closes the current changes", SampleList(), Form::CurrentChanges, key(VK_ESCAPE), true, IDCANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool closed = false;
        const INT_PTR endCode = RunDialog(row.list, row.form, [&](HWND dialog) {
            row.act(dialog);
            // EndDialog hides the window at once but it is destroyed only when the modal loop
            // ends, after the script. Visibility therefore tells whether the action closed it,
            // while IsWindow would still say yes.
            closed = IsWindowVisible(dialog) == FALSE;
        });
        EXPECT_EQ(closed, row.closes);
        EXPECT_EQ(endCode, row.endCode);
    }

    // The typed functions give the user's choice.
    for (const bool activate : {true, false}) {
        SCOPED_TRACE(activate ? "Activate" : "Cancel");
        HWND owner = nullptr;
        ModalScript script([&](HWND dialog) {
            // Read while the dialog is open, because a destroyed window can no longer be asked for
            // its owner.
            owner = GetWindow(dialog, GW_OWNER);
            SendDlgItemMessageW(dialog, activate ? IDOK : IDCANCEL, BM_CLICK, 0, 0);
        });
        // An unshown popup of a system class is enough as an owner, and needs no window class of
        // the test's own.
        const HWND main = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                          GetModuleHandleW(nullptr), nullptr);
        EXPECT_EQ(ShowActivationPreview(main, SampleList()), activate);
        EXPECT_EQ(owner, main);
        DestroyWindow(main);
    }
}

TEST(ChangeListDialogTest, CopyPutsTheWholeListOnTheClipboard) {
    const ChangeList list = SampleList();
    // A known text goes first, so that a list left on the clipboard by an earlier run cannot pass
    // for a copy made here.
    SetClipboardText(L"before");
    std::wstring copied;
    RunDialog(list, Form::Preview, [&](HWND dialog) {
        SendDlgItemMessageW(dialog, IDC_CHANGE_COPY, BM_CLICK, 0, 0);
        copied = test::ClipboardText();
    });
    EXPECT_EQ(copied, ChangeListText(list));
    // The text is the clipboard's: it stays after the window went.
    EXPECT_EQ(test::ClipboardText(), ChangeListText(list));
    // Checked against a literal as well, since the comparisons above would also hold if
    // ChangeListText itself lost the details. It fixes the indent of 8 spaces and the CR LF line
    // end.
    EXPECT_NE(copied.find(L"        Harbour Airport\r\n"), std::wstring::npos);
}

TEST(ChangeListDialogTest, ACopyTheClipboardRefusesIsReportedAndChangesNothing) {
    SetClipboardText(L"before");
    // Another thread holds the clipboard open, as another program may.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset and start unset. The first tells the test that the holder has
    // tried the clipboard, the second tells the holder to let go.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool held = false;
    std::thread holder([&] {
        held = OpenClipboard(nullptr) != FALSE;
        SetEvent(opened);
        // The limit keeps the thread from waiting for ever if the release is never signalled. The
        // clipboard must be closed by the thread that opened it, so the holder does it itself.
        WaitForSingleObject(release, 30000);
        if (held) CloseClipboard();
    });
    WaitForSingleObject(opened, 30000);
    test::LogCapture log(L"INFO");
    test::MessageBoxHook boxes;
    // Starts as true so that a script that never ran cannot look like a refused copy.
    bool copied = true;
    {
        const ChangeList list = SampleList();
        ChangeListDialog dialog(list, Form::Preview);
        ModalScript script([&](HWND window) {
            // The copy is tried twice, by calling the method for its result and by pressing the
            // button as a user would. Together the two tries must leave two log entries but only
            // one message box.
            copied = dialog.CopyToClipboard();
            SendDlgItemMessageW(window, IDC_CHANGE_COPY, BM_CLICK, 0, 0);
        });
        dialog.Open(nullptr, IDD_CHANGE_LIST, true);
    }
    // The signal goes before the join, or the join would last until the holder's wait runs out
    // after 30 seconds.
    SetEvent(release);
    holder.join();
    CloseHandle(opened);
    CloseHandle(release);
    // Asserted only after the join: an ASSERT returns from the test, and destroying a std::thread
    // that was not joined ends the whole program. Without the clipboard held, the checks below
    // would mean nothing.
    ASSERT_TRUE(held);
    EXPECT_FALSE(copied);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Copy");
    EXPECT_EQ(boxes.Boxes()[0].text, L"The list could not be copied to the clipboard.");
    ASSERT_EQ(log.Entries().size(), 2u);
    // A search from the back limited to position 0 finds the text only at the start, so whatever
    // the entry says after these words is left open.
    EXPECT_EQ(log.Entries()[0].rfind("WARN Could not copy the list: the clipboard would not open", 0), 0u);
    // Needs the holder to have let go. The old text must still be there, so a refused copy may not
    // empty the clipboard first.
    EXPECT_EQ(test::ClipboardText(), L"before");
}

TEST(ChangeListDialogTest, TheTreeAndTheButtonsFollowTheWindowsSizeAndItKeepsItsOwnAsTheLeast) {
    RunDialog(SampleList(), Form::Preview, [&](HWND dialog) {
        // Gives a control's place in the dialog's client coordinates. The rectangle is mapped as
        // two points, so the figures do not depend on where the dialog stands on the screen.
        const auto placed = [&](int id) {
            RECT area{};
            GetWindowRect(GetDlgItem(dialog, id), &area);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
            return area;
        };
        // Taken before the first resize: it is the base for the new size and also the least size
        // expected further down.
        RECT outer{};
        GetWindowRect(dialog, &outer);
        const RECT tree = placed(IDC_CHANGE_TREE);
        const RECT copy = placed(IDC_CHANGE_COPY);
        const RECT activate = placed(IDOK);
        const RECT cancel = placed(IDCANCEL);

        // The two amounts differ so that a mix-up of width and height would show. The tree has to
        // stretch by both, Copy only moves down, and Activate and Cancel move right and down.
        SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left + 200, outer.bottom - outer.top + 100,
                     SWP_NOMOVE | SWP_NOZORDER);
        const RECT bigTree = placed(IDC_CHANGE_TREE);
        EXPECT_EQ(bigTree.left, tree.left);
        EXPECT_EQ(bigTree.top, tree.top);
        EXPECT_EQ(bigTree.right, tree.right + 200);
        EXPECT_EQ(bigTree.bottom, tree.bottom + 100);
        EXPECT_EQ(placed(IDC_CHANGE_COPY).left, copy.left);
        EXPECT_EQ(placed(IDC_CHANGE_COPY).top, copy.top + 100);
        EXPECT_EQ(placed(IDOK).left, activate.left + 200);
        EXPECT_EQ(placed(IDOK).top, activate.top + 100);
        EXPECT_EQ(placed(IDCANCEL).left, cancel.left + 200);
        EXPECT_EQ(placed(IDCANCEL).top, cancel.top + 100);

        // Asked after the window has grown, so the answer must be the size it opened with and not
        // its present one.
        MINMAXINFO limits{};
        SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        EXPECT_EQ(limits.ptMinTrackSize.x, outer.right - outer.left);
        EXPECT_EQ(limits.ptMinTrackSize.y, outer.bottom - outer.top);
    });
}

TEST(ChangeListDialogTest, AfterAChangeOfDpiTheLayoutFollowsTheSizeFromWhereTheControlsStandAndTheLeastGrows) {
    RunDialog(SampleList(), Form::Preview, [&](HWND dialog) {
        const auto placed = [&](int id) {
            RECT area{};
            GetWindowRect(GetDlgItem(dialog, id), &area);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
            return area;
        };
        RECT outer{};
        GetWindowRect(dialog, &outer);
        const int width = outer.right - outer.left;
        const int height = outer.bottom - outer.top;
        const UINT dpi = GetDpiForWindow(dialog);
        // Half as much again: 96 becomes 144. The window has to take the suggested rectangle
        // exactly.
        const RECT suggested = test::SendDpiChange(dialog, dpi, dpi * 3 / 2);
        RECT moved{};
        GetWindowRect(dialog, &moved);
        EXPECT_TRUE(EqualRect(&moved, &suggested));
        MINMAXINFO limits{};
        SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        // Only growth is asked for, not an exact factor. The limits of the old DPI would let the
        // user shrink the window below what the enlarged controls need.
        EXPECT_GT(limits.ptMinTrackSize.x, width);
        EXPECT_GT(limits.ptMinTrackSize.y, height);

        // Growing the window now moves the controls by as much from where they stand.
        const RECT tree = placed(IDC_CHANGE_TREE);
        const RECT cancel = placed(IDCANCEL);
        // The places are read after the DPI change. A layout still counting from the places it
        // noted on opening would put the controls back by those and miss these sums.
        SetWindowPos(dialog, nullptr, 0, 0, moved.right - moved.left + 40, moved.bottom - moved.top + 30,
                     SWP_NOMOVE | SWP_NOZORDER);
        const RECT bigTree = placed(IDC_CHANGE_TREE);
        EXPECT_EQ(bigTree.left, tree.left);
        EXPECT_EQ(bigTree.right, tree.right + 40);
        EXPECT_EQ(bigTree.bottom, tree.bottom + 30);
        EXPECT_EQ(placed(IDCANCEL).left, cancel.left + 40);
        EXPECT_EQ(placed(IDCANCEL).top, cancel.top + 30);
    });
}

}  // namespace
}  // namespace corvane
