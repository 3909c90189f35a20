// Picture playback: the opcodes the recorder writes and the bit-image opcodes, read through one
// bounded cursor and drawn through the current port's procedures, scaled from the picture's frame
// to the destination rectangle.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/base/tbxbytecursor.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxscan.h"

namespace {

// Where the picture's coordinates land: h' = dest.left + (h - frame.left) * dest width / frame
// width, rounded down, the same for v.
struct Mapping {
    TbxRect16 frame, dest;
    // Frame and destination sizes. TbxPictureDraw returns early unless all four are above 0, so
    // the divisions here are defined; 64 bits keep the products from overflowing.
    int64_t fw, fh, dw, dh;
    int16_t h(int32_t x) const {
        // With a frame 100 wide from 0 and a destination 50 wide at 10, x = 25 gives 10 +
        // floor(12.5) = 22.
        return static_cast<int16_t>(dest.left + floorDiv((int64_t{x} - frame.left) * dw, fw));
    }
    int16_t v(int32_t y) const {
        return static_cast<int16_t>(dest.top + floorDiv((int64_t{y} - frame.top) * dh, fh));
    }
    // For sizes rather than positions: a nonzero size does not scale away to nothing. A pen 1 wide
    // stays 1 at half scale, while 0 stays 0.
    int16_t width(int32_t x) const { return x == 0 ? 0 : static_cast<int16_t>(std::max<int64_t>(1, x * dw / fw)); }
    int16_t height(int32_t y) const { return y == 0 ? 0 : static_cast<int16_t>(std::max<int64_t>(1, y * dh / fh)); }
    // True when at most the position differs; callers still have to move by dest minus frame.
    bool identity() const { return dw == fw && dh == fh; }
    TbxRect16 rect(const TbxRect16& r) const { return TbxRect16{v(r.top), h(r.left), v(r.bottom), h(r.right)}; }
    // C++ division truncates toward zero, which would pull points left of or above the frame
    // toward it; -1 over 2 gives -1 here, not 0. d must be positive.
    static int64_t floorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
};

// Does not report short data; callers test failed() before drawing with the result.
TbxRect16 readRect(TbxByteCursor& in) {
    TbxRect16 r;
    r.top = static_cast<int16_t>(in.u16be());
    r.left = static_cast<int16_t>(in.u16be());
    r.bottom = static_cast<int16_t>(in.u16be());
    r.right = static_cast<int16_t>(in.u16be());
    return r;
}

TbxPattern readPattern(TbxByteCursor& in) {
    TbxPattern p{};
    in.read(p.rows, 8);
    return p;
}

TbxRGBColor readColor(TbxByteCursor& in) {
    TbxRGBColor c;
    c.red = in.u16be();
    c.green = in.u16be();
    c.blue = in.u16be();
    return c;
}

// A region record from the picture, checked, mapped into the destination, in a new block (0 when
// the record is bad).
TbxRegion readRegion(TbxByteCursor& in, const Mapping& map) {
    // The size word is part of the record, so it is read through a copy and in still stands at the
    // record's start.
    TbxByteCursor peek = in;
    const uint16_t size = peek.u16be();
    // 10 bytes are the least a record can have: its size and its bounding box.
    if (peek.failed() || size < 10 || size > in.remaining()) return 0;
    TbxByteCursor bytes = in.next(size);
    if (!tbxCheckRegionRecord(bytes.data(), size).empty()) return 0;
    // The caller owns the returned block and must dispose of it.
    const TbxRegion region = TbxBlockNew(size);
    if (region == 0) return 0;
    std::memcpy(TbxBlockPointer(region), bytes.data(), size);
    if (map.identity()) {
        TbxRegionOffset(region, static_cast<int16_t>(map.dest.left - map.frame.left),
                        static_cast<int16_t>(map.dest.top - map.frame.top));
        return region;
    }
    // Scaled: every destination row takes the source row it falls on, every run mapped by its ends.
    const tbxscan::Spans in32 = tbxscan::spansOf(region);
    tbxscan::Spans out;
    const int32_t top = map.v(in32.top), bottom = map.v(in32.bottom());
    out.reset(top);
    // Going by destination rows leaves no gaps when enlarging: at double height, rows 0 and 1 both
    // take source row 0. When shrinking, source rows that no destination row falls on drop out.
    for (int32_t y = top; y < bottom; ++y) {
        const int64_t sy = map.frame.top + Mapping::floorDiv((int64_t{y} - map.dest.top) * map.fh, map.dh);
        if (sy >= in32.top && sy < in32.bottom())
            for (const int32_t* p = in32.rowBegin(static_cast<int32_t>(sy - in32.top));
                 p != in32.rowEnd(static_cast<int32_t>(sy - in32.top)); p += 2)
                out.add(map.h(p[0]), map.h(p[1]));
        out.endRow();
    }
    tbxscan::writeRegion(region, out);
    return region;
}

// A polygon record from the picture, mapped, in a new block (0 when it is bad).
TbxPolygon readPolygon(TbxByteCursor& in, const Mapping& map) {
    TbxByteCursor peek = in;
    const uint16_t size = peek.u16be();
    // After the size and the box come points of 4 bytes each, so three points make 22 bytes and a
    // remainder means bad data.
    if (peek.failed() || size < 10 || size > in.remaining() || (size - 10) % 4 != 0) return 0;
    TbxByteCursor bytes = in.next(size);
    // The stored box is passed over, because mapping moves the points; a new one is computed below
    // from the mapped points.
    bytes.skip(10);
    const TbxPolygon polygon = TbxBlockNew(size);
    if (polygon == 0) return 0;
    std::vector<uint8_t> out(size, 0);
    out[0] = static_cast<uint8_t>(size >> 8);
    out[1] = static_cast<uint8_t>(size & 0xFF);
    int32_t top = 32767, left = 32767, bottom = -32768, right = -32768;
    for (size_t at = 10; at < size; at += 4) {
        const int16_t v = map.v(static_cast<int16_t>(bytes.u16be())), h = map.h(static_cast<int16_t>(bytes.u16be()));
        out[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        out[at + 1] = static_cast<uint8_t>(v & 0xFF);
        out[at + 2] = static_cast<uint8_t>(static_cast<uint16_t>(h) >> 8);
        out[at + 3] = static_cast<uint8_t>(h & 0xFF);
        top = std::min<int32_t>(top, v), bottom = std::max<int32_t>(bottom, v);
        left = std::min<int32_t>(left, h), right = std::max<int32_t>(right, h);
    }
    // Without points the extremes still hold their starting values, so the box is left at zeros.
    if (size > 10)
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t value = k == 0 ? top : k == 1 ? left : k == 2 ? bottom : right;
            out[static_cast<size_t>(2 + 2 * k)] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
            out[static_cast<size_t>(3 + 2 * k)] = static_cast<uint8_t>(value & 0xFF);
        }
    std::memcpy(TbxBlockPointer(polygon), out.data(), size);
    return polygon;
}

// PackBits: a count byte n, then n + 1 literal bytes (n < 128) or one byte repeated 257 - n times
// (n > 128); 128 is skipped.
bool unpackBits(TbxByteCursor in, uint8_t* out, size_t size) {
    // in is a copy, so the caller's cursor does not move. The output has to come out at exactly
    // size bytes: 2, 10, 20, 30 copies three bytes, then 254, 7 writes 7 three times (257 - 254),
    // filling a size of 6. Input left over after that is ignored.
    size_t at = 0;
    while (at < size) {
        if (in.remaining() == 0) return false;
        const uint8_t n = in.u8();
        if (n < 128) {
            const size_t count = size_t{n} + 1;
            if (count > size - at || !in.read(out + at, count)) return false;
            at += count;
        } else if (n > 128) {
            const size_t count = 257 - size_t{n};
            const uint8_t b = in.u8();
            if (in.failed() || count > size - at) return false;
            std::memset(out + at, b, count);
            at += count;
        }
    }
    return true;
}

// A bit image: a bit map (BitsRect 0x90, BitsRgn 0x91, packed 0x98 and 0x99) or a direct 32-bit
// pixel map (0x9A, 0x9B). False when the data is bad or of a kind this layer does not draw.
bool playBits(TbxByteCursor& in, int32_t opcode, const Mapping& map, const TbxDrawingProcs& procs) {
    // The opcode tells the layout: 0x9A and up is direct, an odd one carries a mask region, and
    // 0x98 and up may have packed rows.
    const bool direct = opcode >= 0x9A, withRegion = (opcode & 1) != 0, packed = opcode >= 0x98;
    if (direct) in.skip(4);  // baseAddr
    const uint16_t rowWord = in.u16be();
    const bool pixelMap = (rowWord & 0x8000) != 0;
    const int32_t rowBytes = rowWord & 0x3FFF;
    const TbxRect16 bounds = readRect(in);
    int32_t packType = 0, pixelSize = 1;
    if (pixelMap) {
        in.skip(2);  // version
        packType = in.u16be();
        in.skip(4 + 8);  // packSize, resolutions
        in.skip(2);      // pixelType
        pixelSize = in.u16be();
        in.skip(2 + 2 + 4 + 4 + 4);  // cmpCount, cmpSize, planeBytes, pmTable, pmReserved
        if (!direct || pixelSize != 32) return false;  // indexed pixel maps and their colour tables
    } else if (direct) {
        return false;
    }
    const TbxRect16 sourceRect = readRect(in), destRect = readRect(in);
    const int16_t mode = static_cast<int16_t>(in.u16be());
    TbxRegion mask = 0;
    // The region lies between the mode and the pixels. A return here has no mask to dispose of;
    // past this point there is a single exit, which disposes of it.
    if (withRegion && (mask = readRegion(in, map)) == 0) return false;
    const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    // The least a row must hold: 10 one-bit pixels need 2 bytes. Longer rows are accepted.
    const int32_t needed = direct ? width * 4 : (width + 7) / 8;
    bool ok = !in.failed() && width > 0 && height > 0 && rowBytes >= needed;
    // The rows must be there: unpacked ones byte for byte, packed ones at most 64 times as long as
    // their data (a two-byte run gives 128 bytes). So a bad picture cannot ask for more memory than
    // a fixed multiple of its own size.
    const bool rowsPacked = direct ? !(packType == 1 || rowBytes < 8) : packed && rowBytes >= 8;
    if (ok && int64_t{rowBytes} * height > int64_t(in.remaining()) * (rowsPacked ? 64 : 1)) ok = false;
    std::vector<uint8_t> pixels;
    // Direct rows are laid out tight for the host, whatever padding the picture has; bit rows keep
    // the picture's row length.
    int32_t hostRowBytes = direct ? width * 4 : rowBytes;
    if (ok) pixels.assign(static_cast<size_t>(hostRowBytes) * static_cast<size_t>(height), 0);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int32_t v = 0; ok && v < height; ++v) {
        if (direct ? packType == 1 || rowBytes < 8 : !packed || rowBytes < 8) {
            ok = in.read(row.data(), row.size());
        } else if (!direct) {
            const int32_t count = rowBytes > 250 ? in.u16be() : in.u8();
            // next takes the stated count from in however much of it unpackBits uses, so the
            // following row starts in the right place.
            ok = !in.failed() && unpackBits(in.next(static_cast<size_t>(count)), row.data(), row.size()) && !in.failed();
        } else {
            ok = false;  // planar packing of direct pixels
        }
        if (!ok) break;
        uint8_t* dst = pixels.data() + static_cast<size_t>(v) * static_cast<size_t>(hostRowBytes);
        if (direct) {
            // Stored as alpha, red, green, blue; the host pixel takes the colour.
            TbxByteCursor stored(row.data(), row.size());
            for (int32_t i = 0; i < width; ++i) {
                // The inverse of what the recorder's bits writes: the first byte is dropped and
                // the host value is 0x00RRGGBB, whatever the host's byte order.
                const uint32_t px = stored.u32be() & 0xFFFFFF;
                std::memcpy(dst + i * 4, &px, 4);
            }
        } else {
            std::memcpy(dst, row.data(), row.size());
        }
    }
    if (ok) {
        TbxBitMap source;
        source.baseAddr = pixels.data();
        source.rowBytes = hostRowBytes;
        source.bounds = bounds;
        source.pixelSize = static_cast<int16_t>(direct ? 32 : 1);
        // Only the destination is mapped here, the mask having been mapped when read. The source
        // rectangle and bounds stay in the image's own coordinates, so the two rectangles' sizes
        // carry the scale.
        procs.bits(source, sourceRect, map.rect(destRect), mode, mask);
    }
    if (mask != 0) TbxRegionDispose(mask);
    return ok;
}

// The port state playback changes, put back afterwards.
struct SavedState {
    TbxPenState pen;
    TbxPattern fill, back;
    TbxRGBColor fore, backColor;
    int32_t foreCode, backCode;
    // A block of its own, since playback writes into the port's clip region.
    TbxRegion clip;
    int16_t textFont, textMode, textSize;
    uint8_t textFace;
};

}  // namespace

// Every early return comes before the port is touched. Once its state is saved, all ways out of
// the loop lead through the restoring code at the end; a new return in between would leave the
// port changed and two regions undisposed.
int16_t TbxPictureDraw(TbxPicture picture, const TbxRect16& dest) {
    const uint8_t* p = TbxBlockPointer(picture);
    if (p == nullptr) return kTbxBadData;
    // The bytes are copied first: drawing may move blocks.
    const std::vector<uint8_t> bytes(p, p + TbxBlockGetSize(picture));
    TbxByteCursor in(bytes.data(), bytes.size());
    // The size word holds only the low 16 bits of the size, so the block's own size bounds the
    // reading.
    in.skip(2);
    Mapping map;
    map.frame = readRect(in);
    map.dest = dest;
    map.fw = map.frame.right - map.frame.left;
    map.fh = map.frame.bottom - map.frame.top;
    map.dw = dest.right - dest.left;
    map.dh = dest.bottom - dest.top;
    if (in.failed() || map.fw <= 0 || map.fh <= 0) return kTbxBadData;
    // An empty destination is no error: there is simply nothing to draw.
    if (map.dw <= 0 || map.dh <= 0) return kTbxNoError;
    if (in.u16be() != 0x0011 || in.u16be() != 0x02FF) return kTbxBadData;

    TbxPortRecord& port = *TbxPortRecordOf(TbxPortGetCurrent());
    // A copy of the port's own procedures, or the standard ones when it has none; the opcodes
    // below draw through it.
    TbxDrawingProcs procs;
    if (port.procs != nullptr) procs = *port.procs;
    else TbxGetStandardDrawingProcs(procs);
    SavedState saved{port.pen, port.fillPattern, port.backPattern, port.rgbFore, port.rgbBack,
                     port.foreColor, port.backColor, TbxRegionNew(), port.textFont, port.textMode,
                     port.textSize, port.textFace};
    // From here the port gets the state a new Recording assumes. Settings equal to these are
    // absent from the picture, so a leftover from the port would show up in the drawing.
    port.textFont = 0;
    port.textMode = kTbxSrcOr;
    port.textSize = 0;
    port.textFace = 0;
    TbxRegionCopy(port.clipRegion, saved.clip);
    // The limit for each clip opcode. It is kept apart because port.clipRegion is overwritten by
    // each of them: intersecting with that instead would let the clip shrink but not widen again.
    const TbxRegion clipAtStart = TbxRegionNew();
    TbxRegionCopy(port.clipRegion, clipAtStart);
    TbxPenReset();
    port.fillPattern = kTbxBlackPattern;
    port.backPattern = kTbxWhitePattern;
    TbxSetForeColorCode(kTbxBlackColor);
    TbxSetBackColorCode(kTbxWhiteColor);
    TbxPoint16 pen = TbxPoint16{0, 0};  // in the picture's coordinates
    TbxPoint16 ovalSize{0, 0};
    TbxRect16 lastRect{0, 0, 0, 0};
    int16_t result = kTbxBadData;

    // Keeps two pens in step: the picture's, free of scaling and its rounding, and the port's,
    // where the next line or text starts.
    auto moveTo = [&](TbxPoint16 at) {
        pen = at;
        TbxPenMoveTo(map.h(at.h), map.v(at.v));
    };
    // The line procedure is given only the end and starts from the port's pen, so the location is
    // set after it for the next line.
    auto lineTo = [&](TbxPoint16 to) {
        pen = to;
        const TbxPoint16 mapped{map.v(to.v), map.h(to.h)};
        procs.line(mapped);
        port.pen.location = mapped;
    };
    auto readPoint = [&in]() {
        TbxPoint16 pt;
        pt.v = static_cast<int16_t>(in.u16be());
        pt.h = static_cast<int16_t>(in.u16be());
        return pt;
    };
    // The cast through int8_t extends the sign: 0xFE becomes -2.
    auto delta = [&in]() { return static_cast<int16_t>(static_cast<int8_t>(in.u8())); };
    TbxPoint16 ratioNumer{1, 1}, ratioDenom{1, 1};
    // n / d times w / f as a ratio of 16-bit terms: reduced, then halved until it fits.
    auto scaled = [](int64_t n, int64_t d, int64_t w, int64_t f, int16_t& outN, int16_t& outD) {
        // With a recorded 1/1 and a frame of 100 drawn 50 wide, 50/100 reduces to 1/2. Halving
        // both terms keeps the ratio only roughly, and the floor of 1 keeps either from becoming
        // 0.
        int64_t a = n * w, b = d * f;
        const int64_t g = std::gcd(a, b);
        if (g > 0) a /= g, b /= g;
        while (a > 32767 || b > 32767) a = std::max<int64_t>(1, a / 2), b = std::max<int64_t>(1, b / 2);
        outN = static_cast<int16_t>(a);
        outD = static_cast<int16_t>(b);
    };

    while (!in.failed()) {
        // Opcodes start on even offsets, so the pad byte after odd-length data is skipped here,
        // once for all opcodes.
        if ((in.position() & 1) != 0) in.skip(1);
        const uint16_t opcode = in.u16be();
        // Data that ends before 0x00FF leaves the result at kTbxBadData.
        if (in.failed()) break;
        if (opcode == 0x00FF) {
            result = kTbxNoError;
            break;
        }
        const int32_t verb = opcode & 7;
        // The low three bits are the verb, bit 3 asks for the last rectangle again, and the high
        // digit is the shape: 0x39 is family 0x30, repeated, verb 1, and reads no data.
        if (opcode >= 0x30 && opcode <= 0x64 && (opcode & 0x0F) <= 0x0C && verb <= 4) {
            const int32_t family = opcode & 0xF0;
            const bool same = (opcode & 0x08) != 0;  // the same rectangle again, no data
            // Kept in picture coordinates and shared between the shapes, so an oval can repeat the
            // rectangle of a plain rectangle opcode.
            if (!same) lastRect = readRect(in);
            int16_t start = 0, arc = 0;
            if (family == 0x60 && !same) {
                start = static_cast<int16_t>(in.u16be());
                arc = static_cast<int16_t>(in.u16be());
            }
            if (in.failed()) break;
            const TbxRect16 r = map.rect(lastRect);
            const TbxGrafVerb v = static_cast<TbxGrafVerb>(verb);
            if (family == 0x30) procs.rect(v, r);
            else if (family == 0x40) procs.roundRect(v, r, map.width(ovalSize.h), map.height(ovalSize.v));
            else if (family == 0x50) procs.oval(v, r);
            else procs.arc(v, r, start, arc);
            continue;
        }
        if ((opcode >= 0x70 && opcode <= 0x74) || (opcode >= 0x80 && opcode <= 0x84)) {
            const TbxGrafVerb v = static_cast<TbxGrafVerb>(verb);
            if (opcode < 0x80) {
                const TbxPolygon polygon = readPolygon(in, map);
                // Outside the switch, so this leaves the loop itself, with the result still bad.
                if (polygon == 0) break;
                procs.polygon(v, polygon);
                TbxPolygonDispose(polygon);
            } else {
                const TbxRegion region = readRegion(in, map);
                if (region == 0) break;
                procs.region(v, region);
                TbxRegionDispose(region);
            }
            continue;
        }
        // A break inside a case leaves only the switch. Bad data sets ok to false; short data is
        // caught by the loop's own test of failed().
        bool ok = true;
        switch (opcode) {
            case 0x0000: break;                 // nothing
            case 0x001E: break;                 // default highlight
            case 0x0C00: in.skip(24); break;    // header
            case 0x0001: {                      // clip region
                const TbxRegion region = readRegion(in, map);
                if (region == 0) {
                    ok = false;
                    break;
                }
                // The picture's clip lies within the clip the port had.
                TbxRegionIntersect(region, clipAtStart, port.clipRegion);
                TbxRegionDispose(region);
                break;
            }
            case 0x0002: port.backPattern = readPattern(in); break;
            case 0x0007: {
                const TbxPoint16 size = readPoint();
                TbxSetPenSize(map.width(size.h), map.height(size.v));
                break;
            }
            case 0x0008: TbxSetPenTransferMode(static_cast<int16_t>(in.u16be())); break;
            case 0x0009: TbxSetPenPattern(readPattern(in)); break;
            case 0x000A: port.fillPattern = readPattern(in); break;
            case 0x000B: ovalSize = readPoint(); break;
            case 0x0003: port.textFont = static_cast<int16_t>(in.u16be()); break;
            case 0x0004: port.textFace = in.u8(); break;
            case 0x0005: port.textMode = static_cast<int16_t>(in.u16be()); break;
            case 0x000D: port.textSize = static_cast<int16_t>(in.u16be()); break;
            case 0x0010: {
                const TbxPoint16 n = readPoint(), d = readPoint();
                // scaled works on positive terms, so a ratio with any other is refused here.
                if (n.v <= 0 || n.h <= 0 || d.v <= 0 || d.h <= 0) ok = false;
                else ratioNumer = n, ratioDenom = d;
                break;
            }
            case 0x0028: {  // text at a point: the point, a count byte, the bytes
                const TbxPoint16 at = readPoint();
                const uint8_t count = in.u8();
                uint8_t bytes[255];
                if (!in.read(bytes, count)) {
                    ok = false;
                    break;
                }
                // The text procedure is handed no position, so the port's pen has to be set before
                // the call.
                moveTo(at);
                // The recorded scale times the frame's.
                TbxPoint16 numer, denom;
                scaled(ratioNumer.h, ratioDenom.h, map.dw, map.fw, numer.h, denom.h);
                scaled(ratioNumer.v, ratioDenom.v, map.dh, map.fh, numer.v, denom.v);
                if (count > 0) procs.text(count, bytes, numer, denom);
                break;
            }
            case 0x001A: TbxSetForeColorRGB(readColor(in)); break;
            case 0x001B: TbxSetBackColorRGB(readColor(in)); break;
            case 0x0020: {
                const TbxPoint16 from = readPoint(), to = readPoint();
                if (in.failed()) break;
                moveTo(from);
                lineTo(to);
                break;
            }
            case 0x0021: {
                const TbxPoint16 to = readPoint();
                if (!in.failed()) lineTo(to);
                break;
            }
            case 0x0022: {
                const TbxPoint16 from = readPoint();
                // The deltas come h first, the reverse of the order in a point.
                const int16_t dh = delta(), dv = delta();
                if (in.failed()) break;
                moveTo(from);
                lineTo(TbxPoint16{static_cast<int16_t>(from.v + dv), static_cast<int16_t>(from.h + dh)});
                break;
            }
            case 0x0023: {
                // Added to the unmapped pen and mapped afterwards, so rounding does not pile up
                // over a chain of short lines.
                const int16_t dh = delta(), dv = delta();
                if (!in.failed())
                    lineTo(TbxPoint16{static_cast<int16_t>(pen.v + dv), static_cast<int16_t>(pen.h + dh)});
                break;
            }
            case 0x00A0: {
                const int16_t kind = static_cast<int16_t>(in.u16be());
                if (!in.failed()) procs.comment(kind, 0, 0);
                break;
            }
            case 0x00A1: {
                const int16_t kind = static_cast<int16_t>(in.u16be());
                const uint16_t size = in.u16be();
                // An odd size leaves the cursor on the pad byte, which the start of the loop
                // skips.
                TbxByteCursor data = in.next(size);
                if (in.failed()) break;
                // The procedure takes a block, so the bytes get one that lasts only for the call.
                const TbxHandle block = TbxBlockNew(size);
                if (block != 0 && size > 0) std::memcpy(TbxBlockPointer(block), data.data(), size);
                procs.comment(kind, static_cast<int16_t>(size), block);
                TbxBlockDispose(block);
                break;
            }
            case 0x0090:
            case 0x0091:
            case 0x0098:
            case 0x0099:
            case 0x009A:
            case 0x009B: ok = playBits(in, opcode, map, procs); break;
            default: ok = false; break;  // an opcode this layer does not know: its length is unknown too
        }
        if (!ok) break;
    }

    port.pen = saved.pen;
    port.fillPattern = saved.fill;
    port.backPattern = saved.back;
    port.rgbFore = saved.fore;
    port.rgbBack = saved.backColor;
    port.foreColor = saved.foreCode;
    port.backColor = saved.backCode;
    port.textFont = saved.textFont;
    port.textMode = saved.textMode;
    port.textSize = saved.textSize;
    port.textFace = saved.textFace;
    // Copied back into the port's own region, so the port keeps its handle, and done before the
    // saved copy is disposed of.
    TbxRegionCopy(saved.clip, port.clipRegion);
    TbxRegionDispose(saved.clip);
    TbxRegionDispose(clipAtStart);
    return result;
}
