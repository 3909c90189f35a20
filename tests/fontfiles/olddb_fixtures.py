#!/usr/bin/python3
"""Fixtures of the two older database formats, written from their record tables alone.

pc_database(font) gives the bytes of an older PC database (tagged little-endian records);
the seeds of the readers' fuzz corpora come from here (write_seeds). Every field is named where
it is packed.
"""
import os
import struct
import sys


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


# ---- The older PC database: little-endian, records {tag, subtag, length} + payload ----

def pc_record(tag, subtag, payload):
    return struct.pack("<HHI", tag, subtag, len(payload)) + payload


def pc_font_record(ascent, descent, em, codes=256, version=100, unique=4001234, family=321, stroke=7):
    return struct.pack(
        "<hhIihhhhhhhhHH5s",
        version,        # 0: version, 100 or 101
        codes,          # 2: number of character codes
        0,              # 4: not used
        unique,         # 8: unique number
        em,             # 12: units per em
        ascent,         # 14: ascent
        descent,        # 16: descent (positive below the baseline)
        90,             # 18: line gap
        -100,           # 20: underline position
        50,             # 22: underline thickness
        0, 0,           # 24: two shorts, not used
        family,         # 28: family id (unsigned)
        stroke,         # 30: default stroke width (unsigned)
        b"\0" * 5)      # 32: five bytes, not used


def pc_character(chunks, version=7, width=500, paint=0x41, stroke=-1, standard=0x41):
    head = struct.pack(
        "<hhIhhhhhhHhh",
        version,        # 0: record version
        width,          # 2: advance width
        paint,          # 4: paint flags (0x40 cleared on reading)
        stroke,         # 8: stroke width, -1 reads 0
        50,             # 10: fill grey in per cent
        0,              # 12: not used
        25,             # 14: stroke grey in per cent
        10, 20,         # 16: origin x, y
        standard,       # 20: standard code
        0,              # 22: not used
        len(chunks))    # 24: chunk count
    return head + b"".join(chunks)


def pc_chunk(kind, body, after=b""):
    """A chunk: length L, then L bytes (kind, flag, body) padded to 4, then what follows it."""
    inner = bytes([kind, 0]) + body
    return struct.pack("<I", len(inner)) + pad4(inner) + after


def pc_contour(nodes, closed, count=None):
    head = b"\0" * 20 + struct.pack("<h", len(nodes) if count is None else count)  # 22-byte head
    body = b"".join(b"\0" * 4 + struct.pack("<6h", *node) for node in nodes)  # (x, y) on, in, out
    return pc_chunk(21 if closed else 20, head + body)


def pc_reference(code, marker=0, tx=0, ty=0):
    body = struct.pack("<5h", 0, 0, 0, 0, 0)                               # 5 shorts, flags last
    body += struct.pack("<6i", 0x10000, 0, 0, 0x10000, tx << 16, ty << 16)  # a b c d tx ty
    body += struct.pack("<hH", marker, code)                                # marker, code
    return pc_chunk(23, body)


def pc_bitmap(rect, width, height, rows):
    left, top, right, bottom = rect
    body = struct.pack("<5h", left, top, right, bottom, 0)
    body += struct.pack("<6i", 0x10000, 0, 0, 0x10000, 0, 0) + b"\0" * 8   # coefficients, 2 longs
    body += struct.pack("<4h", 0, width, height, 0) + b"\0" * 6             # sizes, 2 bytes + long
    return pc_chunk(22, body, struct.pack("<I", len(rows)) + pad4(rows))


def pc_database(records):
    return pc_record(0x425A, 0, b"\0" * 4) + b"".join(records) + pc_record(0x2222, 0, b"")


def sample_pc():
    triangle = [(0, 0, 0, 0, 0, 0), (250, -700, 200, -650, 300, -750), (500, 0, 500, 0, 500, 0)]
    return [
        pc_record(0x3333, 0, pc_font_record(800, 200, 2048)),
        pc_record(0x3333, 1, struct.pack("<h4h", 1, ord("V"), ord("A"), -80, 0)),
        pc_record(0x3333, 5, struct.pack("<hh12x3h", 2, 1, 100, 250, 700)),
        pc_record(0x3333, 12, struct.pack("<8h", -15, 0, 700, 715, -32768, 0, 500, 512)),
        pc_record(0x3333, 16, struct.pack("<7h", 4, 80, 90, 1, 2, 70, 75)),
        pc_record(0x7700, 0, b"Test-Bold\0Test\0x\0y\0(c)\0Bold\0"),
        pc_record(0x7711, 0, b"\0alpha\0beta\0"),
        pc_record(0x4444, ord("A"), pc_character([pc_contour(triangle, True), pc_reference(ord("B"), 0, 10, 20)])),
        pc_record(0x4444, ord("B"), pc_character([pc_contour(triangle[:2], False)])),
        pc_record(0x4444, ord("A") - 0x8000 & 0xFFFF,
                  pc_character([pc_bitmap((0, -200, 400, 0), 16, 2, b"\x80\x01\x00\x00")], version=6)),
    ]


# ---- The version-3 database: resources of a resource part, numbers of either order ----

def resource_part(resources):
    """A resource part holding (type, id, bytes) resources, in the classic resource-file layout
    (big-endian whatever the order of the resources' own numbers)."""
    types = {}
    for rtype, rid, data in resources:
        types.setdefault(rtype, []).append((rid, data))
    data_area = b""
    references = {}
    for rtype, entries in types.items():
        for rid, data in entries:
            references.setdefault(rtype, []).append((rid, len(data_area)))
            data_area += struct.pack(">I", len(data)) + data
    type_list = struct.pack(">h", len(types) - 1)
    reference_lists = b""
    offset = 2 + 8 * len(types)  # reference lists follow the type list
    for rtype, refs in references.items():
        type_list += rtype.encode("ascii") + struct.pack(">hH", len(refs) - 1, offset + len(reference_lists))
        for rid, at in refs:
            # id, name offset (-1: none), attributes, data offset (3 bytes), handle
            reference_lists += struct.pack(">hhB", rid, -1, 0) + at.to_bytes(3, "big") + b"\0" * 4
    map_length = 28 + len(type_list) + len(reference_lists)
    data_offset, map_offset = 256, 256 + len(data_area)
    header = struct.pack(">IIII", data_offset, map_offset, len(data_area), map_length)
    resource_map = header + b"\0" * 4 + b"\0" * 2 + b"\0" * 2 + struct.pack(">HH", 28, map_length)
    return header + b"\0" * (256 - 16) + data_area + resource_map + type_list + reference_lists


def v3_font_record(o, ascent=800, descent=200, em=2048, version=6, stroke=-5):
    return struct.pack(
        o + "hhhhhhhhhhhhI",
        version,        # 0: version, 6 or more
        em,             # 2: units per em
        stroke,         # 4: default stroke width (negative reads 0)
        ascent,         # 6: ascent
        descent,        # 8: descent
        256,            # 10: number of character codes
        0,              # 12: not used
        90,             # 14: line gap
        -100,           # 16: underline position
        50,             # 18: underline thickness
        -7,             # 20: family id (signed)
        0,              # 22: not used
        4001234)        # 24: unique number


def v3_character(o, chunks, version=7, paint=2, stroke=-1):
    head = struct.pack(
        o + "hH4xhhhhhhh10xh",
        version,        # 0: version, below 6 skipped
        paint,          # 2: paint flags
        500,            # 8: advance width (4-7 not used)
        stroke,         # 10: stroke width, negative: the default
        50,             # 12: fill grey in per cent
        0,              # 14: not used
        25,             # 16: stroke grey in per cent
        20, 10,         # 18: origin vertical, horizontal
        len(chunks))    # 32: chunk count (22-31 not used)
    return head + b"".join(chunks)


def v3_contour(o, nodes, closed, count=None):
    inner = bytes([21 if closed else 20, 0]) + b"\0" * 18 + struct.pack(o + "h", len(nodes) if count is None else count)
    after = b"".join(b"\0" * 4 + struct.pack(o + "6h", y, x, iy, ix, oy, ox) for x, y, ix, iy, ox, oy in nodes)
    return struct.pack(o + "I", len(inner)) + pad4(inner) + after


def v3_reference(o, code, marker=-1, tx=0, ty=0):
    head = b"\0" * 12 + struct.pack(o + "hhH6i", code, marker, 0, 0x10000, 0, 0, 0x10000, tx << 16, ty << 16) + b"\0" * 2
    inner = bytes([23, 0]) + head
    return struct.pack(o + "I", len(inner)) + pad4(inner) + struct.pack(o + "I", 0)


def v3_image(o, frame, picture):
    top, left, bottom, right = frame
    head = b"\0" * 4 + struct.pack(o + "5h6i", top, left, bottom, right, 0, 0x10000, 0, 0, 0x10000, 0, 0) + b"\0" * 6
    inner = bytes([22, 0]) + head
    return struct.pack(o + "I", len(inner)) + pad4(inner) + struct.pack(o + "I", len(picture)) + pad4(picture)


def small_picture(height, width):
    """A version-2 picture that paints its frame: size, frame, version, header, PaintRect, end."""
    body = struct.pack(">4h", 0, 0, height, width)
    body += struct.pack(">HH", 0x0011, 0x02FF) + struct.pack(">H", 0x0C00) + struct.pack(">i4ii", -1, 0, 0, width << 16, height << 16, 0)
    body += struct.pack(">H4h", 0x0031, 0, 0, height, width // 2) + struct.pack(">H", 0x00FF)
    return struct.pack(">H", (len(body) + 2) & 0xFFFF) + body


def sample_v3(o):
    triangle = [(0, 0, 0, 0, 0, 0), (250, -700, 200, -650, 300, -750), (500, 0, 500, 0, 500, 0)]
    return [
        ("FINF", 0, v3_font_record(o)),
        ("FINF", 1, struct.pack(o + "h4h", 1, ord("A"), ord("V"), -80, 0)),
        ("FINF", 2, b"Copyright"),
        ("FINF", 5, struct.pack(o + "hh12x3h", 2, 1, 100, 250, 700)),
        ("FINF", 12, struct.pack(o + "8h", -15, 0, 700, 715, 500, 512, -250, -240)),
        ("FINF", 16, struct.pack(o + "7h", 4, 80, 90, 1, 2, 70, 75)),
        ("FINF", 10, struct.pack(o + "hh", 66, 1) + struct.pack(o + "66I", *([0] * 65 + [268]))
         + struct.pack(o + "4h", 0, 1, 1, 0) + struct.pack(o + "4h", 0, 100, 180, 0) + struct.pack(o + "4h", 6, 0, 700, 0)),
        ("LCHR", ord("A"), v3_character(o, [v3_contour(o, triangle, True), v3_reference(o, ord("B"), -1, 10, 20)])),
        ("LCHR", ord("B"), v3_character(o, [v3_contour(o, triangle[:2], False)], version=6)),
        ("LCHR", ord("A") - 0x8000, v3_character(o, [v3_image(o, (-20, 0, 0, 20), small_picture(20, 20))])),
    ]


def write_seeds(folder):
    pc = os.path.join(folder, "pcdatabase")
    os.makedirs(pc, exist_ok=True)
    records = sample_pc()
    font = records[0]
    seeds = {
        "whole.pcdb": pc_database(records),
        "nineteen_bytes.pcdb": pc_database(records)[:19],
        "no_magic.pcdb": b"YB" + pc_database(records)[2:],
        "version_99.pcdb": pc_database([pc_record(0x3333, 0, pc_font_record(800, 200, 1000, version=99))]),
        "ascent_descent_zero.pcdb": pc_database([pc_record(0x3333, 0, pc_font_record(300, -300, 1000))]),
        "length_minus_eight.pcdb": pc_database([font, struct.pack("<HHi", 0x5555, 0, -8)]),
        "length_past_end.pcdb": pc_database([font, struct.pack("<HHI", 0x5555, 0, 100000)]),
        "kerning_count_past.pcdb": pc_database([font, pc_record(0x3333, 1, struct.pack("<h4h", 900, 1, 2, 3, 0))]),
        "guides_count_past.pcdb": pc_database([font, pc_record(0x3333, 5, struct.pack("<hh12xh", 2, 30000, 4))]),
        "nodes_past_chunk.pcdb": pc_database([font, pc_record(0x4444, 65, pc_character([pc_contour([(1,) * 6], True, 3000)]))]),
        "bitmap_rows_wrong.pcdb": pc_database([font, pc_record(0x4444, 0xFFFF, pc_character([pc_bitmap((0, -9, 9, 0), 2000, 2000, b"\xff" * 8)]))]),
        "records_before_font.pcdb": pc_database(records[1:] + [font]),
        "chunk_past_record.pcdb": pc_database([font, pc_record(0x4444, 65, pc_character([struct.pack("<I", 1 << 30)]))]),
    }
    for name, data in seeds.items():
        with open(os.path.join(pc, name), "wb") as out:
            out.write(data)
    v3 = os.path.join(folder, "v3database")
    os.makedirs(v3, exist_ok=True)
    font_le = ("FINF", 0, v3_font_record("<"))
    guides = ("FINF", 5, struct.pack("<hh12xh", 1, 0, 40))
    bad_picture = small_picture(20, 20)
    bad_picture = bytes([bad_picture[0], bad_picture[1] ^ 0x40]) + bad_picture[2:]
    v3_seeds = {
        "whole_little.rsrc": resource_part(sample_v3("<")),
        "whole_big.rsrc": resource_part(sample_v3(">")),
        "version_5.rsrc": resource_part([("FINF", 0, v3_font_record("<", version=5))]),
        "font_record_cut.rsrc": resource_part([("FINF", 0, v3_font_record("<")[:27])]),
        "ascent_descent_zero.rsrc": resource_part([("FINF", 0, v3_font_record("<", 300, -300)), guides]),
        "guides_count_past.rsrc": resource_part([font_le, ("FINF", 5, struct.pack("<hh12xh", 9000, 9, 4))]),
        "kerning_count_past.rsrc": resource_part([font_le, ("FINF", 1, struct.pack("<h4h", 800, 1, 2, 3, 0))]),
        "hint_offsets_past.rsrc": resource_part([font_le, ("FINF", 10, struct.pack("<hhI", 9000, 1, 0))]),
        "hint_stems_past.rsrc": resource_part([font_le, ("LCHR", 0, v3_character("<", [v3_contour("<", [(1,) * 6], True)])),
                                               ("FINF", 10, struct.pack("<hhI4h", 1, 1, 8, 0, 9000, 9000, 0))]),
        "nodes_past.rsrc": resource_part([font_le, ("LCHR", 65, v3_character("<", [v3_contour("<", [(1,) * 6], True, 5000)]))]),
        "chunk_past.rsrc": resource_part([font_le, ("LCHR", 65, v3_character("<", [struct.pack("<I", 1 << 30)]))]),
        "picture_size_wrong.rsrc": resource_part([font_le, ("LCHR", -1, v3_character("<", [v3_image("<", (-20, 0, 0, 20), bad_picture)]))]),
        "picture_frame_huge.rsrc": resource_part([font_le, ("LCHR", -1, v3_character("<", [v3_image("<", (-32000, -32000, 32000, 32000), small_picture(20, 20))]))]),
        "other_kind_past.rsrc": resource_part([font_le, ("LCHR", 65, v3_character("<", [struct.pack("<IBB", 0xFFFFFFF0, 99, 0)]))]),
    }
    for name, data in v3_seeds.items():
        with open(os.path.join(v3, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    write_seeds(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus")
