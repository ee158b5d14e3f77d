#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "resources/resource_ids.h"
#include "tests/ui/canvas.h"
#include "tests/ui/window_driver.h"
#include "ui/about_dialog.h"

namespace corvane {
namespace {

using test::ControlText;
using test::ModalScript;

// The file version of the running program, which carries the program's own version resource.
std::wstring OwnFileVersion() {
    const std::wstring path = test::RunningProgramPath();
    DWORD ignored = 0;
    // The size is 0 if the program has no version resource. The block is then empty, and the test
    // below returns before its data is used.
    std::vector<char> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    if (block.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
        return {};
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // The root block holds the fixed version numbers. The pointer received points into the block
    // itself, so it is valid only as long as the block and is not freed separately.
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size)) return {};
    // Each DWORD packs two 16-bit parts, the leading one in the high word: 0x00010002 and
    // 0x00030004 give 1.2.3.4.
    return FormatString(L"%i.%i.%i.%i", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                        HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
}

TEST(AboutDialogTest, ShowsNameSubtitleAndTheProgramsVersion) {
    const std::wstring version = OwnFileVersion();
    ASSERT_FALSE(version.empty());
    AboutDialog about;
    HFONT nameFont = nullptr;
    ModalScript script([&](HWND box) {
        EXPECT_EQ(test::WindowTextOf(box), L"About");
        EXPECT_EQ(ControlText(box, IDC_ABOUT_NAME), L"Corvane");
        EXPECT_EQ(ControlText(box, IDC_ABOUT_SUBTITLE), L"For FSX and Prepar3D");
        EXPECT_EQ(ControlText(box, IDC_ABOUT_VERSION), L"Version " + version);
        // The template asks for a minimise box; the box has none.
        EXPECT_EQ(GetWindowLongPtrW(box, GWL_STYLE) & WS_MINIMIZEBOX, 0);
        // GetFocus answers for the calling thread, so the script has to run on the thread that
        // owns the box.
        EXPECT_EQ(GetFocus(), GetDlgItem(box, IDOK));
        EXPECT_NE(SendDlgItemMessageW(box, IDC_ABOUT_ICON, STM_GETICON, 0, 0), 0);
        // The name has a font of its own, the subtitle keeps the dialog's.
        nameFont = reinterpret_cast<HFONT>(SendDlgItemMessageW(box, IDC_ABOUT_NAME, WM_GETFONT, 0, 0));
        const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
        EXPECT_NE(nameFont, nullptr);
        EXPECT_NE(nameFont, dialogFont);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(box, IDC_ABOUT_SUBTITLE, WM_GETFONT, 0, 0)), dialogFont);
        test::SaveScreenshot(box, L"about");
        // The button answers the click with its own IDOK command, so the box ends the way it does
        // for a user.
        SendDlgItemMessageW(box, IDOK, BM_CLICK, 0, 0);
    });
    about.Open(nullptr, IDD_ABOUT, true);
    // Had the script not run, none of the expectations inside it would have been tested.
    EXPECT_EQ(script.Runs(), 1);
    EXPECT_EQ(about.EndCode(), IDOK);
    // The box is closed but its object is still in scope, so the font must still exist: it belongs
    // to the object and not to the window.
    EXPECT_EQ(GetObjectType(nameFont), static_cast<DWORD>(OBJ_FONT));
}

TEST(AboutDialogTest, EachOpeningHasItsOwnFontDeletedWithItsObject) {
    std::vector<HFONT> fonts;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        {
            AboutDialog about;
            ModalScript script([&](HWND box) {
                fonts.push_back(reinterpret_cast<HFONT>(SendDlgItemMessageW(box, IDC_ABOUT_NAME, WM_GETFONT, 0, 0)));
                // Posted rather than sent, so the command is handled after the script has
                // returned.
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            });
            about.Open(nullptr, IDD_ABOUT, true);
            // Stops here if the script added nothing, since back() on an empty vector is
            // undefined. Run 0 expects one font, run 1 two.
            ASSERT_EQ(fonts.size(), static_cast<size_t>(run + 1));
            EXPECT_EQ(GetObjectType(fonts.back()), static_cast<DWORD>(OBJ_FONT));
        }
        // GetObjectType gives 0 for a handle that no longer names a GDI object.
        EXPECT_EQ(GetObjectType(fonts.back()), 0u);
    }
}

// Regression: at 150 % text size the name was smaller than the subtitle, its font made for 96 DPI.
TEST(AboutDialogTest, TheNameIsAtLeastTheBodysSizeAtTheBoxsDpiAndFollowsAChangeOfDpi) {
    AboutDialog about;
    ModalScript script([&](HWND box) {
        const UINT dpi = GetDpiForWindow(box);
        if (test::ExpectedDpi() != 0) {
            EXPECT_EQ(dpi, test::ExpectedDpi());
        }
        const LONG body =
            test::FontHeight(reinterpret_cast<HFONT>(SendDlgItemMessageW(box, IDC_ABOUT_SUBTITLE, WM_GETFONT, 0, 0)));
        EXPECT_EQ(body, -MulDiv(9, static_cast<int>(dpi), 72));
        const auto font = reinterpret_cast<HFONT>(SendDlgItemMessageW(box, IDC_ABOUT_NAME, WM_GETFONT, 0, 0));
        const LONG name = test::FontHeight(font);
        EXPECT_LT(name, 0);
        EXPECT_GE(-name, -body);

        // Moved to a monitor at half as much again: the box goes where it is told, with a new font for the name.
        const UINT next = dpi * 3 / 2;
        const RECT suggested = test::SendDpiChange(box, dpi, next);
        RECT moved{};
        GetWindowRect(box, &moved);
        EXPECT_TRUE(EqualRect(&moved, &suggested));
        const auto changed = reinterpret_cast<HFONT>(SendDlgItemMessageW(box, IDC_ABOUT_NAME, WM_GETFONT, 0, 0));
        EXPECT_NE(changed, font);
        EXPECT_EQ(GetObjectType(font), 0u);
        EXPECT_EQ(test::FontHeight(changed), MulDiv(name, static_cast<int>(next), static_cast<int>(dpi)));
        SendDlgItemMessageW(box, IDOK, BM_CLICK, 0, 0);
    });
    about.Open(nullptr, IDD_ABOUT, true);
    EXPECT_EQ(script.Runs(), 1);
}

TEST(AboutDialogTest, CloseEscapeAndTheCloseBoxAllEndTheBox) {
    struct Row {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        INT_PTR endCode;
    };
    const Row rows[] = {
        {"Close", BM_CLICK, 0, 0, IDOK},
        {"Escape", WM_KEYDOWN, VK_ESCAPE, 0, IDCANCEL},
        {"close box", WM_SYSCOMMAND, SC_CLOSE, 0, IDCANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AboutDialog about;
        ModalScript script([&](HWND box) {
            // Keys go to the focused control and through the dialog manager, as typed keys do.
            HWND target = row.message == BM_CLICK ? GetDlgItem(box, IDOK) : box;
            if (row.message == WM_KEYDOWN) {
                target = GetFocus();
                // Escape becomes an IDCANCEL command in the message loop. A sent key would go
                // straight to the control and skip that loop.
                PostMessageW(target, WM_KEYDOWN, row.wParam, row.lParam);
                return;
            }
            PostMessageW(target, row.message, row.wParam, row.lParam);
        });
        about.Open(nullptr, IDD_ABOUT, true);
        EXPECT_EQ(about.EndCode(), row.endCode);
    }
}

TEST(AboutDialogTest, StaticTextsLieOnTheWindowColourAndOnlyTheNameIsTransparent) {
    AboutDialog about;
    ModalScript script([&](HWND box) {
        struct Row {
            const char* name;
            int id;
            int backgroundMode;
        };
        const Row rows[] = {
            {"name", IDC_ABOUT_NAME, TRANSPARENT},
            {"subtitle", IDC_ABOUT_SUBTITLE, OPAQUE},
            {"icon", IDC_ABOUT_ICON, OPAQUE},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            test::Canvas canvas(4, 4, 0);
            // Known start values make changes visible: the mode must change for the name alone,
            // and the colour must survive for the other two.
            SetBkMode(canvas.Dc(), OPAQUE);
            SetTextColor(canvas.Dc(), RGB(1, 2, 3));
            const LRESULT brush = SendMessageW(box, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(canvas.Dc()),
                                               reinterpret_cast<LPARAM>(GetDlgItem(box, row.id)));
            // System colour brushes are owned by the system, so the handles can be compared
            // directly and are not deleted.
            EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)));
            EXPECT_EQ(GetBkMode(canvas.Dc()), row.backgroundMode);
            // Without visual styles the name's colour falls back to black.
            if (row.id == IDC_ABOUT_NAME) {
                EXPECT_NE(GetTextColor(canvas.Dc()), RGB(1, 2, 3));
            } else {
                EXPECT_EQ(GetTextColor(canvas.Dc()), RGB(1, 2, 3));
            }
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    about.Open(nullptr, IDD_ABOUT, true);
    EXPECT_EQ(script.Runs(), 1);
}

}  // namespace
}  // namespace corvane
