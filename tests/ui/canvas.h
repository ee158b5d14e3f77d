#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/unique_resource.h"

namespace corvane::test {

// A memory device context drawing into a top-down 32-bit bitmap whose pixels a test can read.
class Canvas {
  public:
    Canvas(int width, int height, COLORREF fill);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC Dc() const { return dc_.Get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The pixel's colour as a COLORREF.
    COLORREF Pixel(int x, int y) const;
    // How many pixels of the rectangle have exactly this colour.
    int Count(COLORREF color, const RECT& area) const;
    // The leftmost column of the rectangle holding a pixel of the colour, or -1.
    int FirstColumnWith(COLORREF color, const RECT& area) const;
    bool SameAs(const Canvas& other) const;

  private:
    int width_;
    int height_;
    std::uint32_t* bits_ = nullptr;
    UniqueMemoryDc dc_;
    UniqueGdiObject bitmap_;
    HGDIOBJ previous_ = nullptr;
};

// Draws a text as an owner-drawn item's prompt would look: in a copy of the font (italic or upright) at x, centred
// vertically by the base font's height, opaque over the area.
void DrawReferenceText(Canvas& canvas, HFONT base, bool italic, COLORREF text, COLORREF background, const RECT& area,
                       int x, const std::wstring& words);

// A solid bitmap of the given size and colour, owned by the caller.
UniqueGdiObject SolidBitmap(int width, int height, COLORREF color);

}  // namespace corvane::test
