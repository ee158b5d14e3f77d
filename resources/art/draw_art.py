#!/usr/bin/env python3
"""Draws the program's bitmaps and icons into an output folder (run by the build; nothing drawn is committed).

Output: bitmap10.bmp to bitmap16.bmp (32 x 32, 24 bits, bottom-up), corvane.ico (48, 32, 16 pixels at 8 bits,
then the same at 32 bits) and fsx.ico (256, 64, 48, 40, 32, 24, 20, 16 pixels at 32 bits).
Needs Debian's python3-pil and icotool (icoutils).
"""

import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

# Everything is drawn this large and scaled down, which gives the small sizes smooth edges.
CANVAS = 512
FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def scale(points, factor=CANVAS / 100.0):
    return [(x * factor, y * factor) for x, y in points]


def aeroplane(draw, colour):
    """A top view of an aeroplane on a 100 x 100 grid, nose up."""
    draw.polygon(scale([(47, 10), (53, 10), (55, 38), (90, 56), (90, 63), (55, 54), (54, 78), (66, 86), (66, 91),
                        (50, 87), (34, 91), (34, 86), (46, 78), (45, 54), (10, 63), (10, 56), (45, 38)]), fill=colour)
    draw.ellipse(scale([(45, 6), (55, 16)]), fill=colour)


def rounded_square(draw, colour, inset=2, radius=20):
    draw.rounded_rectangle(scale([(inset, inset), (100 - inset, 100 - inset)]), radius=radius * CANVAS / 100.0,
                           fill=colour)


def aeroplane_art(background):
    image = Image.new("RGBA", (CANVAS, CANVAS), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    rounded_square(draw, background)
    aeroplane(draw, (255, 255, 255, 255))
    return image


def font(size):
    try:
        return ImageFont.truetype(FONT_FILE, size)
    except OSError:
        return ImageFont.load_default()


def letters(draw, text, colour, centre_y=50, size=34):
    face = font(int(size * CANVAS / 100))
    left, top, right, bottom = draw.textbbox((0, 0), text, font=face)
    x = (CANVAS - (right - left)) / 2 - left
    y = centre_y * CANVAS / 100 - (bottom - top) / 2 - top
    draw.text((x, y), text, font=face, fill=colour)


def prepar3d_mark(version):
    """The marks of the five versions, told apart by their backgrounds."""
    image = Image.new("RGB", (CANVAS, CANVAS), (255, 255, 255))
    draw = ImageDraw.Draw(image)
    white = (255, 255, 255)
    if version == 1:
        globe = scale([(8, 8), (92, 92)])
        draw.ellipse(globe, fill=(40, 110, 190))
        for box in ([(30, 8), (70, 92)], [(45, 8), (55, 92)]):
            draw.ellipse(scale(box), outline=(150, 200, 240), width=CANVAS // 60)
        for y in (30, 50, 70):
            draw.line(scale([(12, y), (88, y)]), fill=(150, 200, 240), width=CANVAS // 60)
        letters(draw, "P3D", white)
    elif version == 2:
        draw.rectangle([(0, 0), (CANVAS, CANVAS)], fill=(150, 205, 245))
        letters(draw, "P3D", (20, 50, 110))
    elif version == 3:
        draw.rectangle([(0, 0), (CANVAS, CANVAS)], fill=(20, 60, 140))
        letters(draw, "P3D", white)
    elif version == 4:
        draw.rectangle([(0, 0), (CANVAS, CANVAS)], fill=(0, 0, 0))
        letters(draw, "P3D", white)
    else:
        draw.rectangle([(0, 0), (CANVAS, CANVAS)], fill=(0, 0, 0))
        draw.ellipse(scale([(5, 5), (95, 95)]), outline=(245, 130, 20), width=CANVAS // 12)
        letters(draw, "P3D", white, size=28)
    return image


def disabled_art():
    """The placeholder's icon: a grey aeroplane under a red prohibition sign."""
    image = Image.new("RGBA", (CANVAS, CANVAS), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    rounded_square(draw, (90, 100, 115, 255))
    aeroplane(draw, (210, 215, 220, 255))
    red = (215, 30, 30, 255)
    draw.ellipse(scale([(14, 14), (86, 86)]), outline=red, width=CANVAS // 11)
    draw.line(scale([(28, 28), (72, 72)]), fill=red, width=CANVAS // 11)
    return image


def shrink(image, size):
    return image.resize((size, size), Image.LANCZOS)


def save_bitmap(image, path):
    # PIL writes 24-bit BMPs bottom-up, as the resource compiler expects them; corners go white.
    flat = Image.new("RGBA", image.size, (255, 255, 255, 255))
    flat.alpha_composite(image.convert("RGBA"))
    shrink(flat.convert("RGB"), 32).save(path, format="BMP")


def eight_bit(image, size):
    """A paletted image with one transparent entry, which icotool stores as an 8-bit icon image."""
    small = shrink(image, size)
    alpha = small.getchannel("A").point(lambda a: 255 if a >= 128 else 0)
    opaque = Image.new("RGB", small.size, (0, 0, 0))
    opaque.paste(small.convert("RGB"), mask=alpha)
    paletted = opaque.quantize(colors=255, method=Image.MEDIANCUT, dither=Image.NONE)
    palette = paletted.getpalette()[: 255 * 3]
    palette += [0, 0, 0] * (256 - len(palette) // 3)
    paletted.putpalette(palette)
    pixels = paletted.load()
    mask = alpha.load()
    for y in range(size):
        for x in range(size):
            if mask[x, y] == 0:
                pixels[x, y] = 255
    paletted.info["transparency"] = 255
    return paletted


def build_icon(output, images, raw_sizes=()):
    """images: (size, bits, PIL image) in the order the icon file keeps them."""
    command = ["icotool", "-c", "-o", output]
    for index, (size, bits, image) in enumerate(images):
        path = "%s.%d.png" % (output, index)
        image.save(path, format="PNG")
        if size in raw_sizes:
            command.append("--raw=" + path)
        else:
            command += ["--bit-depth=%d" % bits, path]
    subprocess.run(command, check=True)
    for index in range(len(images)):
        os.remove("%s.%d.png" % (output, index))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save_bitmap(aeroplane_art((30, 90, 170, 255)), os.path.join(out, "bitmap10.bmp"))
    save_bitmap(aeroplane_art((20, 120, 215, 255)), os.path.join(out, "bitmap11.bmp"))
    for version in range(1, 6):
        save_bitmap(prepar3d_mark(version), os.path.join(out, "bitmap%d.bmp" % (11 + version)))

    program = aeroplane_art((30, 90, 170, 255))
    build_icon(os.path.join(out, "corvane.ico"),
               [(s, 8, eight_bit(program, s)) for s in (48, 32, 16)] +
               [(s, 32, shrink(program, s)) for s in (48, 32, 16)])

    placeholder = disabled_art()
    build_icon(os.path.join(out, "fsx.ico"),
               [(s, 32, shrink(placeholder, s)) for s in (256, 64, 48, 40, 32, 24, 20, 16)], raw_sizes=(256,))


if __name__ == "__main__":
    main()
