#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Text screens of the simulated PC as PNG pictures, the way a VGA shows them.

  screen_png.py render DUMP FONTS OUT.png  a kestrivo-sim --screens dump -> PNG;
                                           FONTS: PSF files separated by ':',
                                           the first with a glyph draws it
  screen_png.py tmux CAPTURE DUMP          tmux capture-pane -p -e -N output of
                                           kestrivo-sim on the terminal (256
                                           colours) -> a dump of the same format

A cell is 9 x 16 pixels of an 8 x 16 console font (PSF): the ninth column is
blank, except for the line-graphics codes C0h-DFh, which repeat their eighth
column so that frames join. The picture is drawn at twice that size
(1440 x 800). Blinking cells are drawn in their visible phase; the adapter is
in blink mode, so bit 7 is blink and backgrounds are 0-7.
"""
import gzip
import struct
import sys
import zlib

COLS, ROWS = 80, 25
CELL_W, CELL_H = 9, 16
SCALE = 2

# The 16 colours of the adapter; 6 is brown, not dark yellow.
PALETTE = [
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
]

# The terminal's 256-colour numbers of the 16 colours (kestrivo-sim shows the
# adapter's palette itself on a 256-colour terminal).
XTERM_TO_CGA = {
    16: 0, 19: 1, 34: 2, 37: 3, 124: 4, 127: 5, 130: 6, 248: 7,
    240: 8, 63: 9, 83: 10, 87: 11, 203: 12, 207: 13, 227: 14, 231: 15,
}


# Console fonts draw these code page 437 glyphs under their neighbours' names.
ALIASES = {"\u25ba": "\u25b6", "\u25c4": "\u25c0"}


def fail(message):
    sys.exit("screen_png: " + message)


def read_dump(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if len(lines) < 1 + 2 * ROWS or not lines[0].startswith("t="):
        fail(f"{path}: not a screen dump")
    text = lines[1:1 + ROWS]
    attrs = []
    for n, line in enumerate(lines[1 + ROWS:1 + 2 * ROWS]):
        row = [int(h, 16) for h in line.split()]
        if len(row) != COLS or len(text[n]) != COLS:
            fail(f"{path}: row {n + 1} is not {COLS} cells")
        attrs.append(row)
    return text, attrs


def read_psf(path):
    """The font's glyphs (lists of row bytes) by the characters they show."""
    with gzip.open(path) if path.endswith(".gz") else open(path, "rb") as f:
        data = f.read()
    glyphs = {}
    if data[:2] == b"\x36\x04":  # PSF1: 256 or 512 glyphs, UCS-2 table
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        bitmaps = [data[4 + i * height:4 + (i + 1) * height] for i in range(count)]
        if not mode & 6:
            fail(f"{path}: the font has no character table")
        pos, glyph, in_sequence = 4 + count * height, 0, False
        while glyph < count and pos + 2 <= len(data):
            (u,) = struct.unpack_from("<H", data, pos)
            pos += 2
            if u == 0xFFFF:
                glyph, in_sequence = glyph + 1, False
            elif u == 0xFFFE:
                in_sequence = True
            elif not in_sequence:
                glyphs.setdefault(chr(u), bitmaps[glyph])
        width = 8
    elif data[:4] == b"\x72\xb5\x4a\x86":  # PSF2: UTF-8 table
        _, header, flags, count, size, height, width = struct.unpack_from("<7I", data, 4)
        if width != 8:
            fail(f"{path}: glyphs are {width} pixels wide, not 8")
        bitmaps = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
        if not flags & 1:
            fail(f"{path}: the font has no character table")
        table = data[header + count * size:].split(b"\xff")
        for glyph, entry in enumerate(table[:count]):
            for ch in entry.split(b"\xfe")[0].decode("utf-8", "replace"):
                glyphs.setdefault(ch, bitmaps[glyph])
    else:
        fail(f"{path}: not a PSF font")
    if height != CELL_H or width != 8:
        fail(f"{path}: glyphs are not 8 x 16")
    return glyphs


def is_line_graphics(ch):
    try:
        code = ch.encode("cp437")[0]
    except UnicodeEncodeError:
        return False
    return 0xC0 <= code <= 0xDF


def png(width, height, rows, palette):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    plte = b"".join(struct.pack(">I", c)[1:] for c in palette)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", plte) +
            chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def render(dump_path, font_path, out_path):
    text, attrs = read_dump(dump_path)
    glyphs = {}
    for path in font_path.split(":"):  # the first font that has a character draws it
        for ch, bitmap in read_psf(path).items():
            glyphs.setdefault(ch, bitmap)
    for ch, alias in ALIASES.items():
        if ch not in glyphs and alias in glyphs:
            glyphs[ch] = glyphs[alias]
    blank = bytes(CELL_H)
    pixels = [[0] * (COLS * CELL_W) for _ in range(ROWS * CELL_H)]
    for r in range(ROWS):
        for c in range(COLS):
            ch, attr = text[r][c], attrs[r][c]
            fg, bg = attr & 0x0F, (attr >> 4) & 0x07
            bitmap = glyphs.get(ch)
            if bitmap is None:
                if ch != " ":
                    fail(f"{dump_path}: the font has no glyph for U+{ord(ch):04X}")
                bitmap = blank
            ninth = is_line_graphics(ch)
            for y in range(CELL_H):
                bits = bitmap[y]
                line = pixels[r * CELL_H + y]
                x0 = c * CELL_W
                for x in range(8):
                    line[x0 + x] = fg if bits & (0x80 >> x) else bg
                line[x0 + 8] = fg if ninth and bits & 1 else bg
    rows = []
    for line in pixels:
        wide = [p for p in line for _ in range(SCALE)]
        rows.extend([wide] * SCALE)
    with open(out_path, "wb") as f:
        f.write(png(COLS * CELL_W * SCALE, ROWS * CELL_H * SCALE, rows, PALETTE))


def from_tmux(capture_path, dump_path):
    with open(capture_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if len(lines) < ROWS:
        fail(f"{capture_path}: fewer than {ROWS} rows")
    text, attrs = [], []
    fg, bg, blink = 7, 0, False
    for n, line in enumerate(lines[:ROWS]):
        cells, colours = [], []
        i = 0
        while i < len(line):
            if line[i] == "\x1b" and line[i + 1:i + 2] == "[":
                end = line.index("m", i)
                params = [int(p) if p else 0 for p in line[i + 2:end].split(";")]
                i = end + 1
                k = 0
                while k < len(params):
                    p = params[k]
                    if p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                        if params[k + 2] not in XTERM_TO_CGA:
                            fail(f"{capture_path}: row {n + 1}: colour {params[k + 2]} is none of the adapter's")
                        if p == 38:
                            fg = XTERM_TO_CGA[params[k + 2]]
                        else:
                            bg = XTERM_TO_CGA[params[k + 2]]
                        k += 3
                        continue
                    if p == 0:
                        fg, bg, blink = 7, 0, False
                    elif p == 5:
                        blink = True
                    elif p == 25:
                        blink = False
                    elif p == 39:
                        fg = 7
                    elif p == 49:
                        bg = 0
                    else:
                        fail(f"{capture_path}: row {n + 1}: unexpected attribute {p}")
                    k += 1
                continue
            cells.append(line[i])
            colours.append((0x80 if blink else 0) | (bg & 7) << 4 | fg)
            i += 1
        if len(cells) > COLS:
            fail(f"{capture_path}: row {n + 1} is wider than {COLS} cells")
        while len(cells) < COLS:  # tmux leaves out trailing blanks of the default colours
            cells.append(" ")
            colours.append(0x07)
        text.append("".join(cells))
        attrs.append(colours)
    with open(dump_path, "w", encoding="utf-8") as f:
        f.write("t=? cursor=? from-terminal\n")
        for row in text:
            f.write(row + "\n")
        for row in attrs:
            f.write(" ".join(f"{a:02X}" for a in row) + "\n")


def main(argv):
    if len(argv) == 5 and argv[1] == "render":
        render(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "tmux":
        from_tmux(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
