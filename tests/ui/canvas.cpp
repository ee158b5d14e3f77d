/*
 * Gives tests a drawing surface whose pixels can be read straight from memory, and draws reference
 * pictures to compare with. GDI and this code share the memory of one DIB section, so batched GDI
 * drawing is flushed before the pixels are read. Pixels lie row by row from the top, and colours
 * are converted between COLORREF and pixel order on the way in and out.
 */
#include "tests/ui/canvas.h"

#include <cstring>

namespace corvane::test {

namespace {

UniqueGdiObject TopDownSection(int width, int height, std::uint32_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first, so pixel (x, y) is at y * width + x.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    UniqueGdiObject section(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0));
    *bits = static_cast<std::uint32_t*>(memory);
    return section;
}

// DIB pixels are 0x00RRGGBB; COLORREF is 0x00BBGGRR.
std::uint32_t ToPixel(COLORREF color) { return (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color); }

}  // namespace

Canvas::Canvas(int width, int height, COLORREF fill) : width_(width), height_(height) {
    bitmap_ = TopDownSection(width, height, &bits_);
    dc_.Reset(CreateCompatibleDC(nullptr));
    previous_ = SelectObject(dc_.Get(), bitmap_.Get());
    for (int i = 0; i < width * height; ++i) bits_[i] = ToPixel(fill);
}

// A bitmap cannot be deleted while it is selected. The old one goes back in first, because bitmap_
// is destroyed before dc_.
Canvas::~Canvas() { SelectObject(dc_.Get(), previous_); }

COLORREF Canvas::Pixel(int x, int y) const {
    GdiFlush();
    const std::uint32_t pixel = bits_[y * width_ + x];
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

// Right and bottom are exclusive. The area must lie within the canvas, since Pixel does not check
// its coordinates.
int Canvas::Count(COLORREF color, const RECT& area) const {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) count += Pixel(x, y) == color ? 1 : 0;
    }
    return count;
}

int Canvas::FirstColumnWith(COLORREF color, const RECT& area) const {
    for (int x = area.left; x < area.right; ++x) {
        for (int y = area.top; y < area.bottom; ++y) {
            if (Pixel(x, y) == color) return x;
        }
    }
    return -1;
}

bool Canvas::SameAs(const Canvas& other) const {
    GdiFlush();
    // The sizes are compared first, so memcmp runs only over two blocks of equal length.
    return width_ == other.width_ && height_ == other.height_ &&
           std::memcmp(bits_, other.bits_, static_cast<size_t>(width_) * height_ * 4) == 0;
}

void DrawReferenceText(Canvas& canvas, HFONT base, bool italic, COLORREF text, COLORREF background, const RECT& area,
                       int x, const std::wstring& words) {
    LOGFONTW description{};
    GetObjectW(base, sizeof(description), &description);
    description.lfItalic = italic ? TRUE : FALSE;
    UniqueFont font(CreateFontIndirectW(&description));
    const HGDIOBJ previous = SelectObject(canvas.Dc(), base);
    TEXTMETRICW metrics{};
    // Measured while the base font is selected, so an italic copy sits at the same height. An area
    // from 0 to 24 and a text height of 16 give y = 4.
    GetTextMetricsW(canvas.Dc(), &metrics);
    SelectObject(canvas.Dc(), font.Get());
    SetTextColor(canvas.Dc(), text);
    SetBkColor(canvas.Dc(), background);
    ExtTextOutW(canvas.Dc(), x, (area.top + area.bottom - metrics.tmHeight) / 2, ETO_OPAQUE | ETO_CLIPPED, &area,
                words.c_str(), static_cast<UINT>(words.size()), nullptr);
    // The copy has to leave the device context before its owner deletes it on return.
    SelectObject(canvas.Dc(), previous);
}

UniqueGdiObject SolidBitmap(int width, int height, COLORREF color) {
    std::uint32_t* bits = nullptr;
    UniqueGdiObject section = TopDownSection(width, height, &bits);
    for (int i = 0; i < width * height; ++i) bits[i] = ToPixel(color);
    GdiFlush();
    return section;
}

}  // namespace corvane::test
