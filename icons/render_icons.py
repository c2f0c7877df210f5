#!/usr/bin/python3
"""Render the application icon set into this directory.

Output: 16, 24, 32, 48, 64, 128 and 256 px PNGs, 128x128@2x.png, icon.ico and icon.icns.
Every pixel is black-backed and nearly opaque (alpha 242..255) so the icon reads the same
on light and dark panels. Sizes of 32 px and up are drawn as vector shapes at 16x and box
filtered down; 16 and 24 px come from hand-placed pixel grids, where filtering would smear
the letters. No system fonts are used, so the output depends only on this file and Pillow.

Run with Debian's interpreter and python3-pil: /usr/bin/python3 icons/render_icons.py
"""

import io
import pathlib
import struct
import sys

from PIL import Image, ImageDraw

OUT_DIR = pathlib.Path(__file__).resolve().parent
SUPERSAMPLE = 16
DESIGN = 32.0  # the vector layout is laid out on a 32-unit grid

ALPHA_BODY = 248  # the tile
ALPHA_CORNER = 242  # outside the rounded tile edge; never lower
BLACK = (0, 0, 0)
GOLD = (242, 191, 75)
GOLD_TOP = (250, 209, 112)
GOLD_BOTTOM = (233, 172, 52)
GREEN = (46, 196, 113)
RED = (232, 72, 77)
RIM = (52, 42, 20)
GRID_LINE = (22, 22, 22)

# Candles on the design grid: (left x, wick top, body top, body bottom, wick bottom, colour).
# Bodies are 3 units wide with a 1-unit wick in the middle; three below the letters on the
# left and three above them on the right, so the run climbs behind the initials.
CANDLES = (
    (3, 25, 26, 29, 30, GREEN),
    (7, 23, 24, 27, 28, RED),
    (11, 22, 23, 26, 27, GREEN),
    (18, 5, 6, 9, 10, GREEN),
    (22, 3, 4, 7, 8, RED),
    (26, 2, 3, 6, 7, GREEN),
)
LETTER_TOP, LETTER_BOTTOM, STROKE = 11, 21, 2


def _solid(size, rgb, alpha=255):
    return Image.new("RGBA", (size, size), rgb + (alpha,))


def _vertical_gradient(size, top, bottom):
    """An RGBA image fading from `top` to `bottom` colour, fully opaque."""
    ramp = Image.linear_gradient("L").resize((size, size), Image.BILINEAR)
    return Image.composite(_solid(size, bottom), _solid(size, top), ramp)


def render_vector(size):
    """Draw the icon at `size` px from vector shapes, supersampled and box filtered."""
    px = size * SUPERSAMPLE
    unit = px / DESIGN

    # Snap edges to the target pixel grid below 128 px so strokes stay crisp.
    if size < 128:
        step = SUPERSAMPLE

        def snap(v):
            return round(v * size / DESIGN) * step

    else:

        def snap(v):
            return round(v * unit)

    def box(x0, y0, x1, y1):
        return [snap(x0), snap(y0), snap(x1) - 1, snap(y1) - 1]

    def pts(points):
        return [(x * unit, y * unit) for x, y in points]

    detailed = size >= 64

    # Tile: near-opaque black, a faint lift in the middle and a dark gold rim on large sizes.
    img = _solid(px, BLACK, ALPHA_CORNER)
    tile_mask = Image.new("L", (px, px), 0)
    ImageDraw.Draw(tile_mask).rounded_rectangle([0, 0, px - 1, px - 1], radius=snap(6), fill=255)
    if detailed:
        glow = Image.radial_gradient("L").resize((px, px), Image.BILINEAR)
        tile = Image.composite(_solid(px, BLACK, ALPHA_BODY), _solid(px, (18, 18, 18), ALPHA_BODY),
                               glow)
    else:
        tile = _solid(px, BLACK, ALPHA_BODY)
    img.paste(tile, (0, 0), tile_mask)
    draw = ImageDraw.Draw(img)
    if detailed:
        inset = 0.6 * unit
        draw.rounded_rectangle(
            [inset, inset, px - 1 - inset, px - 1 - inset],
            radius=round(5.4 * unit),
            outline=RIM + (ALPHA_BODY,),
            width=max(1, round(0.3 * unit)),
        )
        # A quiet chart grid behind everything.
        line = max(1, round(0.12 * unit))
        for gy in (8, 24):
            draw.rectangle([2 * unit, gy * unit, px - 2 * unit, gy * unit + line - 1],
                           fill=GRID_LINE + (ALPHA_BODY,))

    # Candles.
    for x, wick_top, body_top, body_bottom, wick_bottom, colour in CANDLES:
        draw.rectangle(box(x + 1, wick_top, x + 2, wick_bottom), fill=colour + (255,))
        draw.rectangle(box(x, body_top, x + 3, body_bottom), fill=colour + (255,))

    # Initials: drawn into a mask, then filled with gold (a gentle gradient on large sizes).
    letters = Image.new("L", (px, px), 0)
    ld = ImageDraw.Draw(letters)
    top, bottom, s = LETTER_TOP, LETTER_BOTTOM, STROKE
    # O: a rounded ring.
    ld.rounded_rectangle(box(2, top, 10, bottom), radius=round(3.5 * unit), fill=255)
    ld.rounded_rectangle(box(2 + s, top + s, 10 - s, bottom - s), radius=round(1.5 * unit), fill=0)
    # V: one polygon, both arms meeting in a flat foot.
    ld.polygon(pts([(12, top), (14.4, top), (16, bottom - 3.2), (17.6, top), (20, top),
                    (17.3, bottom), (14.7, bottom)]), fill=255)
    # N: two stems and the diagonal.
    ld.rectangle(box(22, top, 22 + s, bottom), fill=255)
    ld.rectangle(box(30 - s, top, 30, bottom), fill=255)
    ld.polygon(pts([(22, top), (24.4, top), (30, bottom), (27.6, bottom)]), fill=255)
    gold = _solid(px, GOLD)
    if detailed:
        # The gradient spans just the letter band, light at the top edge, deep at the foot.
        span = snap(bottom) - snap(top)
        gold.paste(_vertical_gradient(px, GOLD_TOP, GOLD_BOTTOM).resize((px, span)), (0, snap(top)))
    img.paste(gold, (0, 0), letters)

    return img.resize((size, size), Image.BOX)


# Hand-placed pixels for the sizes where a filtered drawing turns to mush.
# '.' tile, 'G' gold, 'g'/'h' gold blended into black, 'E' green, 'R' red.
SMALL_PALETTE = {
    "G": GOLD + (255,),
    "g": (130, 103, 42, 255),
    "h": (70, 56, 24, 255),
    "E": GREEN + (255,),
    "R": RED + (255,),
}

GRID_16 = (
    ".............E..",
    ".........E..EEE.",
    "........EEE.EEE.",
    "........EEE..E..",
    "................",
    ".gGGg.G..G.G..G.",
    ".G..G.G..G.GG.G.",
    ".G..G.G..G.GG.G.",
    ".G..G.gGGg.G.GG.",
    ".G..G..GG..G.GG.",
    ".gGGg..GG..G..G.",
    "................",
    "......R.........",
    "..E..RRR........",
    ".EEE.RRR........",
    ".EEE..R.........",
)

GRID_24 = (
    "....................E...",
    "................R..EEE..",
    "............E..RRR.EEE..",
    "...........EEE.RRR.EEE..",
    "...........EEE.RRR..E...",
    "...........EEE..R.......",
    "............E...........",
    "........................",
    "..gGGg...GG..GG..GGh.GG.",
    ".gGGGGg..GG..GG..GGG.GG.",
    ".GG..GG..GG..GG..GGGhGG.",
    ".GG..GG..gG..Gg..GGgGGG.",
    ".GG..GG...GggG...GG.gGG.",
    ".GG..GG...gGGg...GG.GGG.",
    ".gGGGGg....GG....GG.hGG.",
    "..gGGg.....gg....GG..GG.",
    "........................",
    "...........E............",
    "..........EEE...........",
    ".......R..EEE...........",
    "...E..RRR.EEE...........",
    "..EEE.RRR..E............",
    "..EEE.RRR...............",
    "...E...R................",
)


def render_grid(rows):
    size = len(rows)
    # The tile pixels (and their rounded-corner alpha) come from the vector drawing's tile.
    base = _solid(size * SUPERSAMPLE, BLACK, ALPHA_CORNER)
    mask = Image.new("L", base.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(
        [0, 0, base.size[0] - 1, base.size[1] - 1],
        radius=round(6 * size / DESIGN) * SUPERSAMPLE,
        fill=255,
    )
    base.paste(_solid(base.size[0], BLACK, ALPHA_BODY), (0, 0), mask)
    img = base.resize((size, size), Image.BOX)
    for y, row in enumerate(rows):
        if len(row) != size:
            raise ValueError(f"{size}px grid row {y} has {len(row)} cells")
        for x, cell in enumerate(row):
            if cell != ".":
                img.putpixel((x, y), SMALL_PALETTE[cell])
    return img


def render(size):
    if size == 16:
        return render_grid(GRID_16)
    if size == 24:
        return render_grid(GRID_24)
    return render_vector(size)


def png_bytes(img):
    if img.mode != "RGBA":
        raise ValueError("icons are stored as 8-bit RGBA")
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=False, compress_level=9)
    return buf.getvalue()


def ico_bytes(entries):
    """An ICO container of PNG images, kept in the order given."""
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(header) + 16 * len(entries)
    directory, payload = b"", b""
    for size, data in entries:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        payload += data
        offset += len(data)
    return header + directory + payload


def icns_bytes(entries):
    """An ICNS container of PNG-encoded elements, kept in the order given."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def check_alpha(size, img):
    low, high = img.getchannel("A").getextrema()
    if low < ALPHA_CORNER or high > 255:
        raise SystemExit(f"{size}px: alpha {low}..{high} leaves the 242..255 range")


def main():
    sizes = (16, 24, 32, 48, 64, 128, 256, 512)
    pngs = {}
    for size in sizes:
        img = render(size)
        check_alpha(size, img)
        pngs[size] = png_bytes(img)

    files = {f"{s}x{s}.png": pngs[s] for s in (16, 24, 32, 48, 64, 128, 256)}
    files["128x128@2x.png"] = pngs[256]
    files["icon.ico"] = ico_bytes([(s, pngs[s]) for s in (32, 16, 24, 48, 64, 256)])
    files["icon.icns"] = icns_bytes([
        (b"icp4", pngs[16]),
        (b"icp5", pngs[32]),
        (b"icp6", pngs[64]),
        (b"ic07", pngs[128]),
        (b"ic08", pngs[256]),
        (b"ic09", pngs[512]),
        (b"ic11", pngs[32]),  # 16@2x
        (b"ic12", pngs[64]),  # 32@2x
        (b"ic13", pngs[256]),  # 128@2x
        (b"ic14", pngs[512]),  # 256@2x
    ])
    for name, data in files.items():
        (OUT_DIR / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
