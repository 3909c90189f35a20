// Hand-made files of the older database formats for the tests: byte builders in either order with
// every field named where it is written.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/tbxtypes.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"

namespace olddbtesting {

class Bytes {
public:
    explicit Bytes(bool bigEndian = false) : fBig(bigEndian) {}
    Bytes& u8(uint32_t v) {
        fData.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& s16(int32_t v) { return word(static_cast<uint32_t>(v) & 0xFFFF, 2); }
    Bytes& s32(int64_t v) { return word(static_cast<uint32_t>(v), 4); }
    Bytes& f32(float v) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        return word(w, 4);
    }
    Bytes& shorts(std::initializer_list<int32_t> values) {
        for (int32_t v : values) s16(v);
        return *this;
    }
    Bytes& text(const std::string& t, bool terminated = true) {
        fData.insert(fData.end(), t.begin(), t.end());
        if (terminated) fData.push_back(0);
        return *this;
    }
    Bytes& zeros(size_t n) {
        fData.insert(fData.end(), n, 0);
        return *this;
    }
    Bytes& append(const std::vector<uint8_t>& more) {
        fData.insert(fData.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& padTo4() {
        while (fData.size() % 4 != 0) fData.push_back(0);
        return *this;
    }
    size_t size() const { return fData.size(); }
    const std::vector<uint8_t>& data() const { return fData; }
    std::vector<uint8_t>& data() { return fData; }
    bool bigEndian() const { return fBig; }

private:
    Bytes& word(uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = fBig ? 8 * (width - 1 - i) : 8 * i;
            fData.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    std::vector<uint8_t> fData;
    bool fBig;
};

// One stored node: on-curve point, incoming and outgoing control, in file units (y down).
struct Node {
    int16_t x, y, inX, inY, outX, outY;
};

// ---- The older PC database ----

class PCFile {
public:
    PCFile() { record(0x425A, 0, Bytes().zeros(4)); }
    PCFile& record(uint16_t tag, uint16_t subtag, const Bytes& payload) {
        fFile.s16(tag).s16(subtag).s32(static_cast<int64_t>(payload.size())).append(payload.data());
        return *this;
    }
    // Font record: version, codes, unique id, em, ascent, descent, line gap, underline position
    // and thickness, family id, default stroke width.
    PCFile& font(int32_t ascent = 800, int32_t descent = 200, int32_t em = 1000, int32_t version = 100) {
        Bytes r;
        r.s16(version).s16(256).s32(0).s32(4001234);  // version, codes, unused, unique number
        r.shorts({em, ascent, descent, 90, -100, 50});  // em, ascent, descent, gap, underline
        r.shorts({0, 0}).s16(321).s16(7).zeros(5);       // unused, family id, stroke width, unused
        return record(0x3333, 0, r);
    }
    PCFile& end() {
        fFile.s16(0x2222).s16(0).s32(0);
        return *this;
    }
    std::vector<uint8_t> bytes() const { return fFile.data(); }
    Bytes& raw() { return fFile; }

private:
    Bytes fFile;
};

// A character record's head: version, width, paint flags, stroke width, fill and stroke grey,
// origin, standard code, chunk count.
inline Bytes pcCharacterHead(int32_t chunks, int32_t version = 7, int32_t width = 500, uint32_t paint = 0x41,
                             int32_t strokeWidth = -1) {
    Bytes b;
    b.s16(version).s16(width).s32(paint).s16(strokeWidth).s16(50).s16(0).s16(25);  // greys in per cent
    b.s16(10).s16(20).s16(0x41).s16(0).s16(chunks);  // origin x, y; standard code; unused; chunks
    return b;
}

// A contour chunk: length, kind, flag, 22-byte head with the node count last, then the nodes.
inline Bytes pcContour(const std::vector<Node>& nodes, bool closed, int32_t countOverride = -1) {
    Bytes body;
    body.u8(closed ? 21 : 20).u8(0).zeros(20).s16(countOverride >= 0 ? countOverride : static_cast<int32_t>(nodes.size()));
    for (const Node& n : nodes) body.zeros(4).shorts({n.x, n.y, n.inX, n.inY, n.outX, n.outY});
    Bytes chunk;
    chunk.s32(static_cast<int64_t>(body.size())).append(body.data()).padTo4();
    return chunk;
}

// A reference chunk: kind, flag, 5 shorts (the fifth the flags), six 16.16 coefficients, marker,
// code.
inline Bytes pcReference(int32_t code, int32_t marker, int32_t tx, int32_t ty) {
    Bytes body;
    body.u8(23).u8(0).shorts({0, 0, 0, 0, 0});
    body.s32(0x10000).s32(0).s32(0).s32(0x10000).s32(int64_t{tx} << 16).s32(int64_t{ty} << 16);
    body.s16(marker).s16(code);
    Bytes chunk;
    chunk.s32(static_cast<int64_t>(body.size())).append(body.data()).padTo4();
    return chunk;
}

// A template bitmap chunk: the rectangle, identity coefficients, width and height in pixels, then
// after the chunk the data length and the rows.
inline Bytes pcBitmap(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height,
                      const std::vector<uint8_t>& rows) {
    Bytes body;
    body.u8(22).u8(0).shorts({left, top, right, bottom, 0});
    body.s32(0x10000).s32(0).s32(0).s32(0x10000).s32(0).s32(0).s32(0).s32(0);
    body.shorts({0, width, height, 0}).zeros(6);
    Bytes chunk;
    chunk.s32(static_cast<int64_t>(body.size())).append(body.data()).padTo4();
    chunk.s32(static_cast<int64_t>(rows.size())).append(rows).padTo4();
    return chunk;
}

}  // namespace olddbtesting

namespace olddbtesting {

// ---- The version-3 database: resources in either byte order ----

struct Resource {
    const char* type;
    int32_t id;
    std::vector<uint8_t> bytes;
};

// 'FINF' 0: version, em, default stroke width, ascent, descent, codes, unused, line gap, underline
// position and thickness, family id, unused, unique number.
inline Bytes v3FontRecord(bool big, int32_t ascent = 800, int32_t descent = 200, int32_t em = 2048,
                          int32_t version = 6, int32_t strokeWidth = -5) {
    Bytes b(big);
    b.shorts({version, em, strokeWidth, ascent, descent, 256, 0, 90, -100, 50, -7, 0}).s32(4001234);
    return b;
}

// An 'LCHR' head: version, paint flags, unused, width, stroke width, fill and stroke grey, origin
// (vertical, horizontal), unused, chunk count.
inline Bytes v3CharacterHead(bool big, int32_t chunks, int32_t version = 7, int32_t paint = 2, int32_t strokeWidth = -1) {
    Bytes b(big);
    b.s16(version).s16(paint).zeros(4).s16(500).s16(strokeWidth).s16(50).s16(0).s16(25);
    b.s16(20).s16(10).zeros(10).s16(chunks);
    return b;
}

// A contour: length 22, kind, flag, the node count at 20; after the padding the nodes, each
// (vertical, horizontal) of the on-curve point and the two controls.
inline Bytes v3Contour(bool big, const std::vector<Node>& nodes, bool closed, int32_t countOverride = -1) {
    Bytes b(big);
    b.s32(22).u8(closed ? 21 : 20).u8(0).zeros(18).s16(countOverride >= 0 ? countOverride : static_cast<int32_t>(nodes.size()));
    b.padTo4();
    for (const Node& n : nodes) b.zeros(4).shorts({n.y, n.x, n.inY, n.inX, n.outY, n.outX});
    return b;
}

// A reference of a version-7 character: a head of 44 bytes (code at 12, marker at 14, flags at
// 16, 16.16 coefficients from 18), then no data.
inline Bytes v3Reference(bool big, int32_t code, int32_t marker, int32_t tx, int32_t ty) {
    Bytes b(big);
    b.s32(46).u8(23).u8(0).zeros(12).s16(code).s16(marker).s16(0);
    b.s32(0x10000).s32(0).s32(0).s32(0x10000).s32(int64_t{tx} << 16).s32(int64_t{ty} << 16).zeros(2);
    b.padTo4().s32(0);
    return b;
}

// A template picture: the frame (top, left, bottom, right) in a 44-byte head with identity
// coefficients, then the picture's length, bytes and padding.
inline Bytes v3Image(bool big, int32_t top, int32_t left, int32_t bottom, int32_t right, const std::vector<uint8_t>& picture) {
    Bytes b(big);
    b.s32(46).u8(22).u8(0).zeros(4).shorts({top, left, bottom, right, 0});
    b.s32(0x10000).s32(0).s32(0).s32(0x10000).s32(0).s32(0).zeros(6);
    b.padTo4().s32(static_cast<int64_t>(picture.size())).append(picture).padTo4();
    return b;
}

// Writes the resources as the resource part of the file at path (its data part stays empty) and
// answers the file.
inline Retained writeResourceFile(const std::string& path, const std::vector<Resource>& resources) {
    Retained file(newFileFromHostPath(path.c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    streamOpen(stream.get(), kStreamReadWrite);
    for (const Resource& r : resources) {
        int32_t count = static_cast<int32_t>(r.bytes.size());
        streamWrite(stream.get(), &count, r.bytes.data());
        const uint32_t type = (uint32_t(uint8_t(r.type[0])) << 24) | (uint32_t(uint8_t(r.type[1])) << 16) |
                              (uint32_t(uint8_t(r.type[2])) << 8) | uint8_t(r.type[3]);
        send(sel::MResStrm::SaveAsResource, stream.get(), type, r.id, static_cast<const char*>(nullptr), -1);
    }
    streamClose(stream.get());
    return file;
}

}  // namespace olddbtesting
