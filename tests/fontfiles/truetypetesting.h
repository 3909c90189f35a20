// A small font for the TrueType writer's tests (an internal em of 125, font units of a 1000-unit
// em) and a reader of the table directory of what the writer made.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fontfiles/truetype/ttwriter.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "tests/support/runtimetesting.h"
#include "fontmodel/selectors.h"

namespace truetypetesting {

struct TableRecord {
    uint32_t checkSum = 0, offset = 0, length = 0;
};

// Keeps the directory in two forms: order holds a tag for each record as read, while tables is for
// lookup by tag. A tag that occurred twice would appear twice in order but once in tables, with
// the later record.
struct ParsedFont {
    uint32_t version = 0;
    uint16_t numTables = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
    std::vector<std::string> order;  // tags in record order
    std::map<std::string, TableRecord> tables;
    std::vector<uint8_t> bytes;

    // Offsets count from the start of the whole file, so the cursor is built over all of bytes and
    // then narrowed to the record's range. An absent tag gives a default-constructed cursor, so a
    // test that must tell absence from an empty table should look in tables.
    TbxByteCursor table(const std::string& tag) const {
        const auto it = tables.find(tag);
        if (it == tables.end()) return TbxByteCursor();
        TbxByteCursor file(bytes.data(), bytes.size());
        return file.part(it->second.offset, it->second.length).detached();
    }
};

// The reads must stay in file order, because each one moves the cursor on. The header takes 12
// bytes and each record 16, so with two tables the records start at bytes 12 and 28. Checksums are
// stored as found and not recomputed here.
inline ParsedFont parseFont(const std::vector<uint8_t>& bytes) {
    ParsedFont f;
    f.bytes = bytes;
    TbxByteCursor in(bytes.data(), bytes.size());
    f.version = in.u32be();
    f.numTables = in.u16be();
    f.searchRange = in.u16be();
    f.entrySelector = in.u16be();
    f.rangeShift = in.u16be();
    for (uint16_t i = 0; i < f.numTables; ++i) {
        const uint32_t t = in.u32be();
        // The highest byte is the first letter: 0x68656164 becomes "head".
        std::string tag{char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
        TableRecord r;
        r.checkSum = in.u32be();
        r.offset = in.u32be();
        r.length = in.u32be();
        f.order.push_back(tag);
        f.tables[tag] = r;
    }
    return f;
}

// A font of the tests: internal em 125 at a user em of 1000, ascent 800, descent 200, its own
// encoding installed in slot 100 and chosen as the output encoding.
class TrueTypeFont : public ::testing::Test {
protected:
    // The unit and encoding settings are global, so they are read before the font is set up and
    // kept for TearDown.
    void SetUp() override {
        savedUser = userUnitsPerEm();
        savedInternal = internalUnitsPerEm();
        savedCurrent = getCurrentEncoding();
        font = Retained(sendClass(sel::Object::New, cls::OutlineFont));
        putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(125));
        send(sel::Object::SetLong, font.get(), tag::UserUnitsPerEm, 0, 1000);
        putFixed(font.get(), tag::Ascent, 0, U(800));
        putFixed(font.get(), tag::Descent, 0, U(200));
        setTaggedString(font.get(), tag::FamilyName, 0, "Sans");
        setTaggedString(font.get(), tag::FontName, 0, "Sans-Regular");
        names = Retained(sendClass(sel::Atom::NewArray, cls::PSArray, 256));
        // Gives all 256 codes a name before the array is installed; a test then overrides just the
        // codes it uses.
        for (int32_t code = 0; code < 256; ++code) name(code, ".notdef");
        send(sel::Object::SetObject, font.get(), tag::Encoding, 0, names.get());
        setEncodingSlot(names.get(), kFontEncodingSlot);
        setCurrentEncodingSlot(kFontEncodingSlot);
    }
    // Undoes the global changes so that the next test does not inherit this font's encoding or
    // units. The test framework also runs it after a failed assertion in the test body.
    void TearDown() override {
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setCurrentEncodingSlot(savedCurrent);
        setUserUnitsPerEm(savedUser);
        setInternalUnitsPerEm(savedInternal);
    }
    void name(int32_t code, const char* glyph) {
        send(sel::Atom::PutAt, names.get(), code, namePoolIntern(cls::MName, glyph).id());
    }
    // Font units (1000 to the em) to internal units.
    static Fixed U(double v) { return doubleToFixed(v / 8.0); }
    // The code is named before the font is asked for its character, so the encoding array already
    // holds the glyph name at that point. The code must lie in 0 to 255, the range of that array.
    ObjRef character(int32_t code, const char* glyph, double width) {
        name(code, glyph);
        ObjRef ch = send(sel::GenericFont::CharacterForCode, font.get(), code, nullptr, true);
        putFixed(ch, tag::Width, 0, U(width));
        return ch;
    }
    // A closed polygon contour of the character.
    void polygon(ObjRef ch, std::initializer_list<std::pair<double, double>> points) {
        NewObject path(sendClass(sel::Object::New, cls::CubicPath));
        bool first = true;
        for (auto [x, y] : points) {
            // The first point starts the contour and the others add lines to it. The edge back to
            // the start is left to SetClosed, so callers don't repeat the first point.
            if (first) send(sel::PointArray::AddCornerPoint, path.get(), U(x), U(y));
            else send(sel::PointArray::AddLineTo, path.get(), U(x), U(y));
            first = false;
        }
        send(sel::GenericPath::SetClosed, path.get(), true);
        send(sel::GenericPath::Normalize, path.get());
        send(sel::Atom::Append, compositeMembers(characterOutline(ch)), path.get());
        // Ownership is given up only after the path has been appended to the outline's members;
        // until then the holder keeps it.
        path.take();
    }
    // The scale is a plain ratio and is not divided by 8, but the offsets are distances and go
    // through U: (100, -20) becomes (12.5, -2.5).
    void reference(ObjRef ch, int32_t code, double dx, double dy, double scale = 1.0) {
        TransformRecord m = identityMatrix;
        m.setFixed(kCoefA, doubleToFixed(scale));
        m.setFixed(kCoefD, doubleToFixed(scale));
        m.setFixed(kCoefTx, U(dx));
        m.setFixed(kCoefTy, U(dy));
        // The matrix began as a copy of the identity, so its flags are brought up to date once the
        // coefficients are changed.
        updateMatrixFlags(m, true);
        NewObject ref(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &m, code));
        send(sel::Atom::Append, compositeMembers(characterOutline(ch)), ref.get());
        ref.take();
    }
    // space, A (a triangle), B (a square), acute, and Aacute made of A and the acute moved.
    void addLatinCharacters() {
        // The space has a width but no contour, which gives the writer an empty glyph to handle.
        character(32, "space", 250);
        ObjRef a = character('A', "A", 600);
        // The points run clockwise with y upwards, as do those of the other polygons here, which
        // is the TrueType direction for filled outer contours.
        polygon(a, {{0, 0}, {300, 700}, {600, 0}});
        ObjRef b = character('B', "B", 600);
        polygon(b, {{100, 0}, {100, 700}, {500, 700}, {500, 0}});
        ObjRef acute = character(0xAB, "acute", 300);
        polygon(acute, {{100, 500}, {200, 600}, {200, 500}});
        ObjRef aacute = character(0xE7, "Aacute", 600);
        // Components are named by code, so A and the acute are made first. The shift puts the
        // acute's corners at (200, 480), (300, 580) and (300, 480).
        reference(aacute, 'A', 0, 0);
        reference(aacute, 0xAB, 100, -20);
    }
    // Each call starts from a fresh writer state, so a test can write the same font again with
    // other flags. Passing keep gives the caller a copy of the state after writing, output
    // included.
    std::vector<uint8_t> write(uint32_t flags, TrueTypeWriterState* keep = nullptr) {
        TrueTypeWriterState state;
        writeTrueTypeFont(font.get(), flags, state);
        if (keep != nullptr) *keep = state;
        return state.output;
    }

    Retained font;
    Retained names;
    Fixed savedUser = 0, savedInternal = 0;
    int32_t savedCurrent = 0;
};

}  // namespace truetypetesting
