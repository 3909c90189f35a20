#!/usr/bin/env python3
"""Draws the program's desktop icon from its own art: "Aa" in the baked bold strike of the
resource file's fonts (resources/fonts), black on a white page with a folded corner, as a PNG.

Usage: makeicon.py STRIKE.bdf OUTPUT.png [SIZE]
"""
import os
import struct
import sys
import zlib


def read_bdf(path):
    """The strike's glyphs by character code: (width, height, x offset, y offset, advance, rows)."""
    glyphs = {}
    ascent = 0
    with open(path, encoding="ascii") as f:
        lines = iter(f.read().splitlines())
    for line in lines:
        if line.startswith("FONT_ASCENT"):
            ascent = int(line.split()[1])
        if not line.startswith("STARTCHAR"):
            continue
        code = advance = None
        box = None
        for line in lines:
            word = line.split()
            if word[0] == "ENCODING":
                code = int(word[1])
            elif word[0] == "DWIDTH":
                advance = int(word[1])
            elif word[0] == "BBX":
                box = [int(v) for v in word[1:5]]
            elif word[0] == "BITMAP":
                break
        width, height, dx, dy = box
        bits = []
        for line in lines:
            if line == "ENDCHAR":
                break
            value, count = int(line, 16), len(line) * 4  # each row is left-aligned in whole bytes
            bits.append([(value >> (count - 1 - c)) & 1 for c in range(width)])
        glyphs[code] = (width, height, dx, dy, advance, bits)
    return glyphs, ascent


def png(width, height, pixels):
    """RGBA rows as a PNG file's bytes."""
    raw = b"".join(b"\0" + bytes(row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    strike, output = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    glyphs, ascent = read_bdf(strike)
    clear, white, black = (0, 0, 0, 0), (255, 255, 255, 255), (0, 0, 0, 255)
    image = [[clear] * size for _ in range(size)]
    # The page: a frame one pixel wide with its top right corner folded over.
    left, top, right, bottom = 4, 2, size - 5, size - 3
    fold = size // 6
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - left + (top + fold) - y > right - left:  # beyond the fold's diagonal
                continue
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            image[y][x] = black if edge else white
    for k in range(fold + 1):  # the folded corner's edges
        image[top + fold][right - fold + k] = black
        image[top + k][right - fold] = black
    # "Aa", centred on the page, its baseline below the middle.
    text = [glyphs[ord(c)] for c in "Aa"]
    span = sum(g[4] for g in text[:-1]) + text[-1][0] + text[-1][2]
    pen = (size - span) // 2
    baseline = size // 2 + ascent // 3
    for width, height, dx, dy, advance, bits in text:
        for r in range(height):
            for c in range(width):
                x, y = pen + dx + c, baseline - dy - height + r
                if bits[r][c] and 0 <= x < size and 0 <= y < size:
                    image[y][x] = black
        pen += advance
    pixels = [[v for p in row for v in p] for row in image]
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "wb") as f:
        f.write(png(size, size, pixels))


if __name__ == "__main__":
    main()
