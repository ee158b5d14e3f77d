/*
 * Checks the window classes the program's dialogs are built on: the dialog base, the combo box,
 * list view and button wrappers, the base window and the theme helper. RecordingDialog opens a
 * real template and notes the messages that get through to its handler. ControlsFixture builds on
 * it, opening the main template afresh for each of its tests and attaching the wrappers to the
 * controls. Drawing is tested without the screen, by sending the messages the platform would send
 * with a Canvas as the target and then reading its pixels or its text colour.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/support/scratch.h"
#include "tests/ui/canvas.h"
#include "tests/ui/window_driver.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/dialog.h"
#include "ui/list_view.h"
#include "ui/theme_helper.h"

namespace corvane {
namespace {

using test::Canvas;
using test::ModalScript;

// A dialog on one of the program's templates that records what reaches its handler.
class RecordingDialog : public Dialog {
  public:
    explicit RecordingDialog(const std::vector<UINT>& messages) { RegisterMessages(messages); }

    // The two special answers let a test see that a result comes through the dialog procedure
    // unaltered. Zero for the rest leaves the message to the default handling.
    INT_PTR HandleMessage(HWND, UINT message, WPARAM, LPARAM lParam) override {
        seen.push_back(message);
        if (message == WM_INITDIALOG) initParam = lParam;
        if (message == WM_CTLCOLORDLG) return reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
        if (message == WM_APP + 2) return 0x1234;
        return 0;
    }

    bool Saw(UINT message) const {
        for (UINT m : seen) {
            if (m == message) return true;
        }
        return false;
    }

    // In order of arrival and never cleared by the class itself, so a test interested in one
    // message empties it first.
    std::vector<UINT> seen;
    LPARAM initParam = 0;
};

// Calls the dialog procedure itself. SendMessage would go through the system's dialog window
// procedure, which for most messages gives its own result instead of the one returned here.
INT_PTR CallDialogProc(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC));
    return proc(window, message, wParam, lParam);
}

// Without a registered WM_COMMAND the base class ends the dialog on OK and Cancel. Once it is
// registered the handler gets them all and the dialog stays open until something ends it.
TEST(DialogTest, OkAndCancelEndTheDialogUnlessCommandsAreRegistered) {
    struct Row {
        const char* name;
        std::vector<UINT> registered;
        WORD command;
        bool openAfterCommand;
        INT_PTR endCode;  // 2 when the script's clean-up had to cancel it
    };
    // The code -99 is neither IDOK nor IDCANCEL, so it can only come from the script's own
    // EndDialog.
    const Row rows[] = {
        {"OK ends with 1", {}, IDOK, false, IDOK},
        {"Cancel ends with 2", {}, IDCANCEL, false, IDCANCEL},
        {"another command leaves it open", {}, 805, true, IDCANCEL},
        {"registered commands reach the handler, OK too", {WM_COMMAND}, IDOK, true, -99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDialog dialog(row.registered);
        bool openAfterCommand = false;
        ModalScript script([&](HWND window) {
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(row.command, BN_CLICKED), 0);
            // Noted before the script ends the dialog itself, as that would hide the window as
            // well.
            openAfterCommand = IsWindowVisible(window) != FALSE;
            // A dialog that takes its commands must end itself.
            if (!row.registered.empty()) EndDialog(window, -99);
        });
        dialog.Open(nullptr, IDD_ABOUT, true);
        EXPECT_EQ(script.Runs(), 1);
        EXPECT_EQ(openAfterCommand, row.openAfterCommand);
        EXPECT_EQ(dialog.EndCode(), row.endCode);
        EXPECT_EQ(dialog.Saw(WM_COMMAND), !row.registered.empty());
    }
}

TEST(DialogTest, TheDialogProcedureHandsOnOnlyRegisteredMessagesAndTheirResults) {
    RecordingDialog dialog({WM_CTLCOLORDLG, WM_APP + 2});
    // Opened modeless, so Open returns and the test can call the procedure while the window
    // exists.
    ASSERT_NE(dialog.Open(nullptr, IDD_ABOUT, false), nullptr);
    struct Row {
        const char* name;
        UINT message;
        INT_PTR result;
        bool reachesHandler;
    };
    // The row with the OK command has to stay last, since it ends the dialog that the other rows
    // use.
    const Row rows[] = {
        {"a brush passes through unchanged", WM_CTLCOLORDLG, reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH)),
         true},
        {"any other result passes through unchanged", WM_APP + 2, 0x1234, true},
        {"an unregistered message is answered FALSE", WM_APP + 3, FALSE, false},
        {"an unregistered OK ends the dialog and is answered FALSE", WM_COMMAND, FALSE, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Messages from the opening and from earlier rows would otherwise count as this row's.
        dialog.seen.clear();
        const WPARAM wParam = row.message == WM_COMMAND ? IDOK : 0;
        EXPECT_EQ(CallDialogProc(dialog.Handle(), row.message, wParam), row.result);
        EXPECT_EQ(dialog.Saw(row.message), row.reachesHandler);
    }
}

TEST(DialogTest, InitialisationBindsTheWindowWhetherOrNotTheHandlerWantsIt) {
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "WM_INITDIALOG registered" : "WM_INITDIALOG not registered");
        // The second case registers some other message, so the handler is in use and WM_INITDIALOG
        // alone is what it did not ask for.
        RecordingDialog dialog(registered ? std::vector<UINT>{WM_INITDIALOG} : std::vector<UINT>{WM_COMMAND});
        const HWND window = dialog.Open(nullptr, IDD_ABOUT, false);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(dialog.Handle(), window);
        // The window carries a pointer to its object. It must be set even if the handler never
        // sees WM_INITDIALOG, and the same pointer arrives there as the message's parameter.
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&dialog));
        EXPECT_EQ(dialog.Saw(WM_INITDIALOG), registered);
        if (registered) {
            EXPECT_EQ(dialog.initParam, reinterpret_cast<LPARAM>(&dialog));
        }
    }
}

TEST(DialogTest, NoMessageReachesADialogObjectThatIsGone) {
    // Guards against a window outliving its object and calling into freed memory.
    auto dialog = std::make_unique<RecordingDialog>(std::vector<UINT>{WM_APP + 2});
    const HWND window = dialog->Open(nullptr, IDD_ABOUT, false);
    ASSERT_NE(window, nullptr);
    // Destroying the object must destroy its modeless window too. The window keeps the object's
    // address, and the next message would use it.
    dialog.reset();
    EXPECT_FALSE(IsWindow(window));
}

// The main dialog's template on a dialog that handles nothing, with wrappers for its controls.
class ControlsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so the tests can rely on a
        // window being there.
        ASSERT_NE(dialog_.Open(nullptr, IDD_MAIN, false), nullptr);
        combo_.Attach(GetDlgItem(dialog_.Handle(), IDC_TARGET_COMBO));
        list_.Attach(GetDlgItem(dialog_.Handle(), IDC_SIMULATOR_LIST));
        button_.Attach(GetDlgItem(dialog_.Handle(), IDC_ACTIVATE_BUTTON));
    }

    HWND Combo() const { return combo_.Handle(); }
    // The index -1 asks for the selection field, whose height is kept apart from that of the list
    // items.
    int FieldHeight() const { return static_cast<int>(SendMessageW(Combo(), CB_GETITEMHEIGHT, -1, 0)); }
    // What the selection field reads back after being set to a height; some platforms add their padding.
    int FieldHeightReadFor(int height) const {
        // This changes the real control, so a test must take the reading before it sets the
        // heights it wants to check.
        SendMessageW(Combo(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height);
        return FieldHeight();
    }
    int ListItemHeight() const { return static_cast<int>(SendMessageW(Combo(), CB_GETITEMHEIGHT, 0, 0)); }
    HFONT DialogFont() const { return reinterpret_cast<HFONT>(SendMessageW(dialog_.Handle(), WM_GETFONT, 0, 0)); }

    // Lets the wrapper draw one item of the combo box onto the canvas, as the platform would ask it to.
    void DrawComboItem(Canvas& canvas, int index, UINT state, const RECT& area) {
        // A new memory context does not have the dialog's font selected, and the text's width and
        // height depend on it.
        SelectObject(canvas.Dc(), DialogFont());
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_COMBOBOX;
        item.CtlID = IDC_TARGET_COMBO;
        // For the index -1 the cast gives the largest UINT, which is how the platform says that no
        // item is selected.
        item.itemID = static_cast<UINT>(index);
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = state;
        item.hwndItem = Combo();
        item.hDC = canvas.Dc();
        item.rcItem = area;
        // No data is asked for without an item: the control would answer CB_ERR, which is -1, and
        // the drawing could take that for a bitmap handle.
        item.itemData = index < 0 ? 0 : static_cast<ULONG_PTR>(SendMessageW(Combo(), CB_GETITEMDATA, index, 0));
        // Goes to the dialog, since a control's owner gets its drawing requests. The send returns
        // when the drawing is done, so the structure on the stack lives long enough.
        SendMessageW(dialog_.Handle(), WM_DRAWITEM, IDC_TARGET_COMBO, reinterpret_cast<LPARAM>(&item));
    }

    // The quarter of the dialog font's average character width that the item layout counts in.
    int Unit() const {
        // The single pixel is never looked at. The canvas only lends a device context to measure
        // the font in.
        Canvas canvas(1, 1, 0);
        SelectObject(canvas.Dc(), DialogFont());
        TEXTMETRICW metrics{};
        GetTextMetricsW(canvas.Dc(), &metrics);
        // Whole-number division: an average width of 8 gives 2, and 7 gives 1. A width below 4
        // would give 0, and the layout checks would then say nothing.
        return metrics.tmAveCharWidth / 4;
    }

    // Declared before the wrappers and so destroyed after them: members go in reverse order, and
    // the wrappers let go of their controls while the window still exists.
    RecordingDialog dialog_{{}};
    ComboBox combo_;
    ListView list_;
    Button button_;
};

using ComboBoxTest = ControlsFixture;

TEST_F(ComboBoxTest, SelectFollowsItsRules) {
    // Added out of order on purpose. The box sorts them to v3, v4, v5, which is why the bare
    // prefix "PREPAR3D" in the rows below finds v3 and not v4, the first one added.
    for (const wchar_t* title : {L"Prepar3D v4", L"Prepar3D v5", L"Prepar3D v3"}) combo_.AddItem(title, nullptr);
    struct Row {
        const char* name;
        std::wstring before;
        std::wstring select;
        std::wstring after;
    };
    const Row rows[] = {
        {"empty text clears the selection", L"Prepar3D v4", L"", L""},
        {"a prefix in other letter case selects its item", L"Prepar3D v5", L"prepar3d V4", L"Prepar3D v4"},
        {"the first matching item in sorted order wins", L"", L"PREPAR3D", L"Prepar3D v3"},
        {"a text that begins no item keeps the selection", L"Prepar3D v5", L"Flight Simulator X", L"Prepar3D v5"},
        {"a text that begins no item keeps no selection", L"", L"Prepar3D v6", L""},
        {"a longer text is no prefix", L"", L"Prepar3D v4 Academic", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared first because a text that matches nothing keeps the old selection, and the last
        // row's choice could then leak into this one.
        combo_.Select(L"");
        combo_.Select(row.before);
        // The starting selection must really be there, or a row that expects it to be kept would
        // prove nothing.
        ASSERT_EQ(combo_.SelectedText(), row.before);
        combo_.Select(row.select);
        EXPECT_EQ(combo_.SelectedText(), row.after);
    }
}

TEST_F(ComboBoxTest, TextsComeBackWholeAndUnknownIndexesAreEmpty) {
    // Longer than a small fixed read buffer. The first letters a, x and y keep the sorted order
    // the same as the order of adding, so the indexes 0 to 2 below are known.
    const std::wstring longText(700, L'x');
    combo_.AddItem(L"a", nullptr);
    combo_.AddItem(longText, nullptr);
    // A text that reaches the control past the wrapper must not overrun the read buffer either.
    const std::wstring foreign = L"y" + std::wstring(900, L'z');
    SendMessageW(Combo(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(foreign.c_str()));
    EXPECT_EQ(combo_.ItemText(0), L"a");
    EXPECT_EQ(combo_.ItemText(1), longText);
    EXPECT_EQ(combo_.ItemText(2), foreign);
    // Three items were added, so index 3 is just past the end. It and -1 have to give an empty
    // text, not an error.
    EXPECT_EQ(combo_.ItemText(3), L"");
    EXPECT_EQ(combo_.ItemText(-1), L"");
    // Adding items selects none of them.
    EXPECT_EQ(combo_.SelectedText(), L"");
    combo_.Clear();
    EXPECT_EQ(SendMessageW(Combo(), CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(combo_.ItemText(0), L"");
}

// Each row sets a list height, adds an item with a picture and reads both heights. A height of 16
// with a picture of 32 gives 32, and 20 with a picture of 8 stays 20.
TEST_F(ComboBoxTest, PicturesRaiseTheItemHeightButNeverLowerIt) {
    struct Row {
        const char* name;
        int startHeight;
        int pictureHeight;
        int fieldHeight;
        int listItemHeight;
    };
    const Row rows[] = {
        {"a taller picture raises field and list items", 16, 32, 32, 32},
        {"a lower picture keeps the list items and gives the field their height", 20, 8, 20, 20},
        {"a lower picture after a taller one keeps the taller height", 32, 16, 32, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Read first, since it changes the field. The lines below then set the real starting
        // point.
        const int expectedField = FieldHeightReadFor(row.fieldHeight);
        combo_.Clear();
        combo_.SetItemHeight(row.startHeight);
        // The field starts 5 above the list items, at 25 against 20 in the second row. It can
        // reach the expected 20 only if adding the item brings it into line.
        SendMessageW(Combo(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), row.startHeight + 5);
        UniqueGdiObject picture = test::SolidBitmap(row.pictureHeight, row.pictureHeight, RGB(255, 0, 0));
        const int index = combo_.AddItem(L"Prepar3D v4", static_cast<HBITMAP>(picture.Get()));
        // The item's data is the bitmap handle itself, which is where the drawing finds the
        // picture.
        EXPECT_EQ(SendMessageW(Combo(), CB_GETITEMDATA, index, 0), reinterpret_cast<LRESULT>(picture.Get()));
        EXPECT_EQ(FieldHeight(), expectedField);
        EXPECT_EQ(ListItemHeight(), row.listItemHeight);
        // Takes the item out while its picture still exists. The bitmap is deleted at the end of
        // this turn, and an item left behind would hold a dead handle.
        combo_.Clear();
    }
    // Without a picture the heights stay as they are.
    combo_.SetItemHeight(18);
    const int field = FieldHeightReadFor(25);
    combo_.AddItem(L"Prepar3D v5", nullptr);
    EXPECT_EQ(FieldHeight(), field);
    EXPECT_EQ(ListItemHeight(), 18);
}

// With a unit of 2 the picture covers columns 2 to 33 and the text starts at 32 + 8 = 40, so 6
// columns or three units lie between them.
TEST_F(ComboBoxTest, AnItemShowsItsPictureAtOneUnitAndItsTextAfterFourMore) {
    const COLORREF red = RGB(255, 0, 0);
    // Has to outlive the drawing calls below, since the item refers to the bitmap by its handle.
    UniqueGdiObject picture = test::SolidBitmap(32, 32, red);
    const int index = combo_.AddItem(L"Prepar3D v4", static_cast<HBITMAP>(picture.Get()));
    const int unit = Unit();
    ASSERT_GT(unit, 0);
    const RECT area{0, 0, 240, 32};

    struct Row {
        const char* name;
        UINT state;
        COLORREF text;
        COLORREF background;
    };
    // A disabled item keeps the ordinary text colour and only its background changes.
    const Row rows[] = {
        {"plain", 0, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW)},
        {"selected", ODS_SELECTED, GetSysColor(COLOR_HIGHLIGHTTEXT), GetSysColor(COLOR_HIGHLIGHT)},
        {"disabled", ODS_DISABLED, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNFACE)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fill is a colour none of the drawing should use, so what is left of it at the end
        // shows places that were not painted.
        Canvas canvas(240, 32, RGB(1, 2, 3));
        DrawComboItem(canvas, index, row.state, area);
        // The picture: a 32 x 32 square from one unit on.
        EXPECT_EQ(canvas.Pixel(unit, 0), red);
        EXPECT_EQ(canvas.Pixel(unit + 31, 31), red);
        EXPECT_EQ(canvas.Pixel(unit - 1, 0), row.background);
        EXPECT_EQ(canvas.Pixel(unit + 32, 0), row.background);
        EXPECT_EQ(canvas.Count(red, area), 32 * 32);
        // The text begins at 32 pixels plus four units, three units clear of the picture: where the same text
        // drawn from that point begins.
        Canvas expected(240, 32, row.background);
        test::DrawReferenceText(expected, DialogFont(), false, row.text, row.background, area, 32 + 4 * unit,
                                L"Prepar3D v4");
        // Starts one column beyond the first one after the picture, so the comparison looks at the
        // text alone.
        const RECT textArea{32 + unit + 1, 0, 240, 32};
        EXPECT_EQ(canvas.FirstColumnWith(row.text, textArea), expected.FirstColumnWith(row.text, textArea));
        EXPECT_EQ(canvas.Count(row.text, textArea), expected.Count(row.text, textArea));
        // Guards the comparisons above, which would also hold if neither canvas had any text on
        // it.
        EXPECT_GT(canvas.Count(row.text, area), 10);
        // The whole item is painted: nothing of the canvas shows through.
        EXPECT_EQ(canvas.Count(RGB(1, 2, 3), area), 0);
    }
}

TEST_F(ComboBoxTest, WithNothingSelectedThePromptIsDrawnInGreyItalics) {
    combo_.SetCueBanner(L"Select simulator...");
    EXPECT_EQ(combo_.CueBanner(), L"Select simulator...");
    const RECT area{0, 0, 240, 24};
    const int unit = Unit();

    // Gives a pointer because a Canvas cannot be copied. The prompt has no picture beside it, so
    // it starts four units from the left edge.
    auto reference = [&](bool italic, COLORREF text, COLORREF background) {
        auto canvas = std::make_unique<Canvas>(240, 24, background);
        test::DrawReferenceText(*canvas, DialogFont(), italic, text, background, area, 4 * unit,
                                L"Select simulator...");
        return canvas;
    };

    struct Row {
        const char* name;
        UINT state;
        COLORREF text;
        COLORREF background;
    };
    const Row rows[] = {
        {"plain: grey on the window colour", 0, GetSysColor(COLOR_GRAYTEXT), GetSysColor(COLOR_WINDOW)},
        {"highlighted field: highlight text colour", ODS_SELECTED, GetSysColor(COLOR_HIGHLIGHTTEXT),
         GetSysColor(COLOR_HIGHLIGHT)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas drawn(240, 24, RGB(1, 2, 3));
        // The index -1 makes this the request for an empty selection, the case in which the prompt
        // stands in for an item.
        DrawComboItem(drawn, -1, row.state, area);
        EXPECT_GT(drawn.Count(row.text, area), 10);
        EXPECT_TRUE(drawn.SameAs(*reference(true, row.text, row.background)));
        // The upright version must differ. Without this check, a platform that gives no real
        // italics would let the line above pass whatever the wrapper did.
        EXPECT_FALSE(drawn.SameAs(*reference(false, row.text, row.background)));
    }
}

// The same item is drawn twice with only the focus state changed, so any difference between the
// canvases comes from the rectangle.
TEST_F(ComboBoxTest, TheFocusedItemGetsAFocusRectangle) {
    combo_.AddItem(L"Prepar3D v4", nullptr);
    const RECT area{0, 0, 240, 24};
    Canvas plain(240, 24, 0);
    Canvas focused(240, 24, 0);
    DrawComboItem(plain, 0, 0, area);
    DrawComboItem(focused, 0, ODS_FOCUS, area);
    EXPECT_EQ(plain.Pixel(0, 0), GetSysColor(COLOR_WINDOW));
    EXPECT_FALSE(plain.SameAs(focused));
    // The rectangle runs along the item's edge only.
    EXPECT_EQ(plain.Pixel(120, 12), focused.Pixel(120, 12));
}

TEST_F(ComboBoxTest, DrawingForOtherControlsIsLeftAlone) {
    combo_.AddItem(L"Prepar3D v4", nullptr);
    Canvas canvas(100, 20, RGB(1, 2, 3));
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_COMBOBOX;
    // Only the id and the window tell this request from one for the combo box: the control type is
    // the same and item 0 exists there. All 100 * 20 = 2000 pixels must keep the fill.
    item.CtlID = 999;
    item.itemID = 0;
    item.hwndItem = button_.Handle();
    item.hDC = canvas.Dc();
    item.rcItem = RECT{0, 0, 100, 20};
    SendMessageW(dialog_.Handle(), WM_DRAWITEM, 999, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(canvas.Count(RGB(1, 2, 3), item.rcItem), 100 * 20);
}

TEST(WrapperLifetimeTest, AWrapperThatIsGoneTakesItsDrawingWithIt) {
    // Guards against the parent's or the list's subclass calling into a destroyed wrapper.
    RecordingDialog dialog({});
    ASSERT_NE(dialog.Open(nullptr, IDD_MAIN, false), nullptr);
    const HWND comboWindow = GetDlgItem(dialog.Handle(), IDC_TARGET_COMBO);
    const HWND listWindow = GetDlgItem(dialog.Handle(), IDC_SIMULATOR_LIST);
    const COLORREF chosen = RGB(12, 34, 56);
    {
        // Both wrappers are set up to the point where they would draw, then go at the end of the
        // block while their controls live on.
        ComboBox combo;
        combo.Attach(comboWindow);
        combo.AddItem(L"Prepar3D v4", nullptr);
        ListView list;
        list.Attach(listWindow);
        list.SetHeaderTextColor(chosen);
    }
    Canvas canvas(100, 20, RGB(1, 2, 3));
    // The request carries the combo box's own id and window, so a wrapper still hooked in would
    // answer it and paint over the fill.
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_COMBOBOX;
    item.CtlID = IDC_TARGET_COMBO;
    item.itemID = 0;
    item.hwndItem = comboWindow;
    item.hDC = canvas.Dc();
    item.rcItem = RECT{0, 0, 100, 20};
    SendMessageW(dialog.Handle(), WM_DRAWITEM, IDC_TARGET_COMBO, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(canvas.Count(RGB(1, 2, 3), item.rcItem), 100 * 20);

    NMCUSTOMDRAW draw{};
    draw.hdr.hwndFrom = reinterpret_cast<HWND>(SendMessageW(listWindow, LVM_GETHEADER, 0, 0));
    draw.hdr.code = NM_CUSTOMDRAW;
    // At this stage a living wrapper would set its colour for the header item. The grey put into
    // the context beforehand has to survive.
    draw.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.hdc = canvas.Dc();
    SetTextColor(canvas.Dc(), RGB(200, 200, 200));
    SendMessageW(listWindow, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
    EXPECT_EQ(GetTextColor(canvas.Dc()), RGB(200, 200, 200));
}

using ListViewTest = ControlsFixture;

// Reads a title by position from the left, not by the wrapper's column key. The result is a copy,
// so the local buffer may go.
std::wstring ColumnTitle(HWND list, int position) {
    wchar_t buffer[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = buffer;
    column.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, position, reinterpret_cast<LPARAM>(&column));
    return buffer;
}

int ColumnWidth(HWND list, int position) {
    return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, position, 0));
}

TEST_F(ListViewTest, SetColumnsLeavesExactlyTheNewColumns) {
    // The first number of a column is its key, which has nothing to do with its position. Three
    // columns go first so that the second call has to remove old ones and not merely overwrite
    // two.
    list_.SetColumns({{7, L"A", LVCFMT_LEFT, 50}, {8, L"B", LVCFMT_LEFT, 60}, {9, L"C", LVCFMT_LEFT, 70}});
    ASSERT_EQ(list_.ColumnCount(), 3);
    list_.SetColumns({{1, L"Location", LVCFMT_RIGHT, 120}, {0, L"Title", LVCFMT_LEFT, 80}});
    ASSERT_EQ(list_.ColumnCount(), 2);
    EXPECT_EQ(ColumnTitle(list_.Handle(), 0), L"Location");
    EXPECT_EQ(ColumnTitle(list_.Handle(), 1), L"Title");
    EXPECT_EQ(ColumnWidth(list_.Handle(), 0), 120);
    EXPECT_EQ(ColumnWidth(list_.Handle(), 1), 80);
    LVCOLUMNW format{};
    format.mask = LVCF_FMT;
    SendMessageW(list_.Handle(), LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&format));
    // The mask drops the other format flags. The platform left-aligns a column inserted at index
    // 0, so a right-aligned first column does not come about by a plain insert.
    EXPECT_EQ(format.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_RIGHT);
    // Key and position are crossed here: key 1 stands at 0 and key 0 at 1. Key 7 went with the
    // first set and gives -1.
    EXPECT_EQ(list_.ColumnIndex(1), 0);
    EXPECT_EQ(list_.ColumnIndex(0), 1);
    EXPECT_EQ(list_.ColumnIndex(7), -1);
}

TEST_F(ListViewTest, RowsAreMadeAndReadByColumnKey) {
    list_.SetColumns({{1, L"Location", LVCFMT_LEFT, 120}, {0, L"Title", LVCFMT_LEFT, 80}});
    // The value for key 5 is dropped without an error, as no column has that key. The text for key
    // 1 lands in position 0 because Location is the first column.
    const int first = list_.AddRow({{0, L"Prepar3D v4"}, {1, L"C:\\P3D"}, {5, L"no such column"}});
    const int second = list_.AddRow({{0, L"FSX"}});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(list_.ItemText(first, 0), L"C:\\P3D");
    EXPECT_EQ(list_.ItemText(first, 1), L"Prepar3D v4");
    EXPECT_EQ(list_.RowValues(first), (std::map<int, std::wstring>{{0, L"Prepar3D v4"}, {1, L"C:\\P3D"}}));
    // A column that got no text is still in the map, with an empty string, so a caller can look up
    // each column's key.
    EXPECT_EQ(list_.RowValues(second), (std::map<int, std::wstring>{{0, L"FSX"}, {1, L""}}));

    // SetItemText and ItemText count columns by position, so a key has to go through ColumnIndex
    // first.
    list_.SetItemText(second, list_.ColumnIndex(1), L"(not installed)");
    EXPECT_EQ(list_.RowValues(second).at(1), L"(not installed)");

    // Texts are read back cut to 511 characters.
    const std::wstring longText(600, L'p');
    list_.SetItemText(first, 0, longText);
    EXPECT_EQ(list_.ItemText(first, 0), longText.substr(0, 511));
    // Row 9 does not exist and reads as empty.
    EXPECT_EQ(list_.ItemText(9, 0), L"");
}

TEST_F(ListViewTest, RowsCarryTheirSimulator) {
    list_.SetColumns({{0, L"Title", LVCFMT_LEFT, 80}});
    const int row = list_.AddRow({{0, L"FSX"}});
    // A made-up address that is never followed. The row only stores the pointer and gives it back,
    // so no object is needed.
    auto* simulator = reinterpret_cast<GenericSimulator*>(0x4242);
    EXPECT_EQ(list_.ItemData(row), nullptr);
    list_.SetItemData(row, simulator);
    EXPECT_EQ(list_.ItemData(row), simulator);
    // A row that does not exist gives null, the same as a row without a simulator.
    EXPECT_EQ(list_.ItemData(row + 1), nullptr);

    // Given with the row, the simulator is there at once, and the row's texts as well.
    auto* other = reinterpret_cast<GenericSimulator*>(0x4343);
    const int second = list_.AddRow({{0, L"Prepar3D v5"}}, other);
    EXPECT_EQ(list_.ItemData(second), other);
    EXPECT_EQ(list_.ItemText(second, 0), L"Prepar3D v5");
    // Adding another row with its own pointer must leave the earlier row's in place.
    EXPECT_EQ(list_.ItemData(row), simulator);
}

TEST_F(ListViewTest, FittingAColumnAddsTheExtraWidthAfterwards) {
    list_.SetColumns({{0, L"Title", LVCFMT_LEFT, 200}, {1, L"Location", LVCFMT_LEFT, 500}});
    list_.AddRow({{0, L"Prepar3D v4"}, {1, L"C:\\Program Files\\Lockheed Martin\\Prepar3D v4"}});
    list_.SetColumnWidth(0, LVSCW_AUTOSIZE, 0);
    const int fitted = ColumnWidth(list_.Handle(), 0);
    EXPECT_GT(fitted, 0);
    EXPECT_LT(fitted, 200);
    // The special width is negative, so the extra must be added to the fitted result. Added to the
    // constant before the call, -1 + 30 would set a width of 29.
    list_.SetColumnWidth(0, LVSCW_AUTOSIZE, 30);
    EXPECT_EQ(ColumnWidth(list_.Handle(), 0), fitted + 30);
    list_.SetColumnWidth(1, 90, 0);
    EXPECT_EQ(ColumnWidth(list_.Handle(), 1), 90);
    // A key without a column changes nothing.
    list_.SetColumnWidth(4, 10, 5);
    // Neither column may change: a missing key must not be passed on as a position or fall back to
    // the first column.
    EXPECT_EQ(ColumnWidth(list_.Handle(), 0), fitted + 30);
    EXPECT_EQ(ColumnWidth(list_.Handle(), 1), 90);
}

TEST_F(ListViewTest, TheHeaderTextTakesTheChosenColour) {
    list_.SetColumns({{0, L"Title", LVCFMT_LEFT, 80}});
    const COLORREF chosen = RGB(12, 34, 56);
    list_.SetHeaderTextColor(chosen);
    // The header is a child window of the list and sends its notifications there. That is why the
    // messages below go to the list and not to the dialog.
    const auto header = reinterpret_cast<HWND>(SendMessageW(list_.Handle(), LVM_GETHEADER, 0, 0));
    struct Row {
        const char* name;
        HWND from;
        DWORD stage;
        LRESULT result;
        bool coloured;
    };
    // The first answer matters for the second row: unless the header is told to ask for each item,
    // the stage in which the colour is set does not come. The last row has the right stage but the
    // wrong sender.
    const Row rows[] = {
        {"the header's painting asks for each item", header, CDDS_PREPAINT, CDRF_NOTIFYITEMDRAW, false},
        {"each header item takes the colour", header, CDDS_ITEMPREPAINT, CDRF_NEWFONT, true},
        {"later stages are the platform's", header, CDDS_ITEMPOSTPAINT, CDRF_DODEFAULT, false},
        {"other windows' drawing is not touched", button_.Handle(), CDDS_ITEMPREPAINT, CDRF_DODEFAULT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(10, 10, 0);
        // A known grey goes in first, so that a colour left alone can be told from one set by the
        // wrapper.
        SetTextColor(canvas.Dc(), RGB(200, 200, 200));
        NMCUSTOMDRAW draw{};
        draw.hdr.hwndFrom = row.from;
        draw.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(row.from));
        draw.hdr.code = NM_CUSTOMDRAW;
        draw.dwDrawStage = row.stage;
        draw.hdc = canvas.Dc();
        EXPECT_EQ(SendMessageW(list_.Handle(), WM_NOTIFY, draw.hdr.idFrom, reinterpret_cast<LPARAM>(&draw)),
                  row.result);
        EXPECT_EQ(GetTextColor(canvas.Dc()), row.coloured ? chosen : RGB(200, 200, 200));
    }
}

TEST_F(ControlsFixture, ClientRectMapsOnlyItsCornerIntoAnotherWindow) {
    RECT onScreen{};
    GetWindowRect(button_.Handle(), &onScreen);
    POINT corner{onScreen.left, onScreen.top};
    ScreenToClient(dialog_.Handle(), &corner);
    // The result mixes two things: left and top are a position while right and bottom stay the
    // width and height. A button of 75 by 23 at (10, 20) gives {10, 20, 75, 23} for the dialog, so
    // right minus left is not its width.
    const RECT own = button_.ClientRect();
    const RECT mapped = button_.ClientRect(dialog_.Handle());
    EXPECT_EQ(own.left, 0);
    EXPECT_EQ(own.top, 0);
    EXPECT_EQ(mapped.left, corner.x);
    EXPECT_EQ(mapped.top, corner.y);
    EXPECT_EQ(mapped.right, own.right);
    EXPECT_EQ(mapped.bottom, own.bottom);

    // Move takes the same coordinates as the mapped corner and keeps the size. Resize below does
    // the reverse.
    button_.Move(mapped.left + 3, mapped.top + 4);
    const RECT moved = button_.ClientRect(dialog_.Handle());
    EXPECT_EQ(moved.left, mapped.left + 3);
    EXPECT_EQ(moved.top, mapped.top + 4);
    EXPECT_EQ(moved.right, own.right);
    button_.Resize(own.right + 10, own.bottom + 2);
    const RECT resized = button_.ClientRect(dialog_.Handle());
    EXPECT_EQ(resized.left, moved.left);
    EXPECT_EQ(resized.top, moved.top);
    EXPECT_EQ(resized.right, own.right + 10);
    EXPECT_EQ(resized.bottom, own.bottom + 2);
}

TEST_F(ControlsFixture, StyleChangesAndIconsReachTheWindow) {
    BaseWindow window;
    window.Attach(dialog_.Handle());
    // The template must have the box to begin with, or its absence afterwards would prove nothing.
    ASSERT_NE(window.Style() & WS_MINIMIZEBOX, 0);
    window.SetStyle(window.Style() & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX));
    EXPECT_EQ(GetWindowLongPtrW(dialog_.Handle(), GWL_STYLE) & WS_MINIMIZEBOX, 0);

    // A system icon, which is shared and so is not destroyed by the test.
    const HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    window.SetIcon(icon);
    // One call has to set both icons, which the window keeps apart as the small and the big one.
    EXPECT_EQ(SendMessageW(dialog_.Handle(), WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));
    EXPECT_EQ(SendMessageW(dialog_.Handle(), WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));

    button_.Disable();
    EXPECT_FALSE(IsWindowEnabled(button_.Handle()));
    button_.Enable();
    EXPECT_TRUE(IsWindowEnabled(button_.Handle()));
    button_.SetText(L"Deactivate");
    EXPECT_EQ(test::ControlText(dialog_.Handle(), IDC_ACTIVATE_BUTTON), L"Deactivate");
}

// Regression: without a theme the font was the platform's default, smaller than the body text at 150 %.
TEST(ThemeHelperTest, FallsBackToBlackAndTheDialogsFontAtTheDpiAndGivesTheCallerEachFont) {
    RecordingDialog dialog({});
    ASSERT_NE(dialog.Open(nullptr, IDD_ABOUT, false), nullptr);
    LOGFONTW body{};
    ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog.Handle(), WM_GETFONT, 0, 0)), sizeof(body), &body),
              0);
    // A negative height is the height of the characters, not of the whole cell. The scaling below
    // compares values of this kind.
    ASSERT_LT(body.lfHeight, 0);
    const UINT windowDpi = GetDpiForWindow(dialog.Handle());
    ThemeHelper theme;
    // A class list the platform has no theme for stands for a system without visual styles.
    theme.Open(dialog.Handle(), L"NoSuchThemeClass");
    EXPECT_FALSE(theme.IsOpen());
    // The DPI is taken from the window even when no theme opens, since the fallback font is scaled
    // by it.
    EXPECT_EQ(theme.Dpi(), windowDpi);
    EXPECT_EQ(theme.Color(9, 0, 3803), RGB(0, 0, 0));

    struct Row {
        const char* name;
        UINT dpi;
    };
    // With the window at 96 the rows are 96, 144 and 192. A body height of -12 then becomes -12,
    // -18 and -24, each worked out from the dialog's font and not from the row before, so no
    // rounding adds up.
    const Row rows[] = {
        {"the window's DPI", windowDpi}, {"half as much again", windowDpi * 3 / 2}, {"twice", windowDpi * 2}};
    HFONT earlier = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        theme.ChangeDpi(row.dpi);
        EXPECT_EQ(theme.Dpi(), row.dpi);
        UniqueFont first = theme.Font(3, 0, 210);
        UniqueFont second = theme.Font(3, 0, 210);
        ASSERT_TRUE(first);
        // Two equal requests must give two fonts. Each caller deletes its own, and a shared handle
        // would be deleted twice or be gone while still in use.
        EXPECT_NE(first.Get(), second.Get());
        LOGFONTW description{};
        ASSERT_NE(GetObjectW(first.Get(), sizeof(description), &description), 0);
        EXPECT_EQ(description.lfHeight, MulDiv(body.lfHeight, static_cast<int>(row.dpi), static_cast<int>(windowDpi)));
        EXPECT_EQ(std::wstring(description.lfFaceName), std::wstring(body.lfFaceName));
        EXPECT_EQ(description.lfItalic, 0);
        // The bare handle outlives its owner on purpose. After the loop the system must no longer
        // know it, which shows that the helper kept no font of its own behind it.
        earlier = first.Get();
    }
    // The caller owned the last row's fonts, which went with it.
    EXPECT_EQ(GetObjectType(earlier), 0u);
}

TEST(ThemeHelperTest, OpenKeepsTheFirstTheme) {
    RecordingDialog dialog({});
    ASSERT_NE(dialog.Open(nullptr, IDD_ABOUT, false), nullptr);
    ThemeHelper theme;
    theme.Open(dialog.Handle(), L"BUTTON");
    // The test needs a real theme first, so it is skipped where there is none.
    if (!theme.IsOpen()) GTEST_SKIP() << "this platform gives no theme data (no visual styles)";
    const COLORREF before = theme.Color(1, 1, 3803);
    // This class name opens no theme. Had the second call replaced the first, the helper would be
    // closed now and give its fallback colour.
    theme.Open(dialog.Handle(), L"NoSuchThemeClass");
    EXPECT_TRUE(theme.IsOpen());
    EXPECT_EQ(theme.Color(1, 1, 3803), before);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(BaseWindowTest, OwnedBitmapsGoWithTheWrapperAndSharedOnesStay) {
    struct Row {
        const char* name;
        UINT flags;
        bool survives;
    };
    // The flag decides who owns the picture: without LR_SHARED the wrapper deletes it, with it the
    // system keeps it.
    const Row rows[] = {{"owned", 0, false}, {"shared", LR_SHARED, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Kept outside the block so that the handle can be checked once the wrapper is gone.
        HBITMAP bitmap = nullptr;
        {
            BaseWindow window;
            bitmap = window.LoadBitmap(IDB_PREPAR3D_V4, 24, 24, row.flags);
            ASSERT_NE(bitmap, nullptr);
            BITMAP size{};
            GetObjectW(bitmap, sizeof(size), &size);
            // Only the wrapper's own copy is sure to have the size asked for, as a shared load can
            // hand back a picture loaded earlier.
            if (row.flags == 0) {
                EXPECT_EQ(size.bmWidth, 24);
                EXPECT_EQ(size.bmHeight, 24);
            }
        }
        EXPECT_EQ(GetObjectType(bitmap) == OBJ_BITMAP, row.survives);
    }
}

TEST(BaseWindowTest, IconsAreSharedAtTheSystemSizeByDefault) {
    HICON icon = nullptr;
    {
        BaseWindow window;
        icon = window.LoadIcon(IDI_CORVANE, 0, 0);
        ASSERT_NE(icon, nullptr);
        // The same handle twice shows that the icon is shared. A second copy would have a handle
        // of its own.
        EXPECT_EQ(window.LoadIcon(IDI_CORVANE, 0, 0), icon);
    }
    ICONINFO info{};
    // Asked after the wrapper has gone, so it also shows that the icon does not go with it.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    // GetIconInfo makes new bitmaps for the caller, and these two owners delete them. The icon
    // itself is not touched.
    UniqueGdiObject colour(info.hbmColor);
    UniqueGdiObject mask(info.hbmMask);
    BITMAP size{};
    GetObjectW(info.hbmMask, sizeof(size), &size);
    // Zero for both sizes stands for the system's icon size. The width is compared because a mask
    // can be twice as high as its icon, but not wider.
    EXPECT_EQ(size.bmWidth, GetSystemMetrics(SM_CXICON));
}

}  // namespace
}  // namespace corvane
