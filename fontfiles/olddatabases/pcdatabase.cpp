/*
 * Reads a little-endian font database from memory into a new font, then hands that font to the
 * document. Data is a chain of records, each an 8-byte head of tag, subtag and length followed by
 * a payload; PCReader walks the chain to the end tag and sends each payload to a method chosen by
 * tag and subtag. The first font record has to come before the others can take effect, since they
 * fill the font it makes through the shared DatabaseBuild. Character records hold chunks for
 * contours, bitmaps and references, and one that runs out of bytes ends alone, while a broken
 * record chain ends the whole read. The document gets its parts in the final commit, after the
 * characters have been refreshed.
 */
#include "fontfiles/olddatabases/pcdatabase.h"
#include "fontfiles/selectors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/olddatabases/olddatabase.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/fonts/fontinfo.h"
#include "geometry/math/transform.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"

namespace {

using olddb::DatabaseBuild;
using olddb::kErrUnreadable;
using olddb::Numbers;
using olddb::paddedTo4;
using olddb::wholeFixed;

constexpr size_t kSmallestFile = 20;
// The file head and the record heads have the same size, so nextStart can step over either with
// one formula.
constexpr size_t kHeadSize = 8;
// Compared with a little-endian number, so the file starts with the bytes 5A 42.
constexpr uint16_t kMagicTag = 0x425A;
constexpr uint16_t kEndTag = 0x2222;
constexpr uint16_t kFontTag = 0x3333;
constexpr uint16_t kCharacterTag = 0x4444;
constexpr uint16_t kNamesTag = 0x7700;
constexpr uint16_t kGlyphNamesTag = 0x7711;

constexpr size_t kFontRecordSize = 37;
constexpr size_t kTaggedTextLimit = 255;
constexpr size_t kNamesLimit = 1023;
constexpr size_t kCharacterHeadSize = 26;
constexpr size_t kContourHeadSize = 22;
// Four skipped bytes and three x/y pairs of 16-bit numbers: 4 + 3 x 4.
constexpr size_t kNodeSize = 16;
constexpr size_t kBitmapHeadSize = 56;
constexpr size_t kReferenceHeadSize = 38;
constexpr int32_t kPCEncodingSlot = 5;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kProgressMessage = 8;
constexpr int32_t kProgressMaximum = 256;
constexpr int32_t kStrokeBit = 0x40;
// When this bit is set in a chunk's flags, the six matrix words are floats; otherwise they are
// Fixed.
constexpr uint16_t kFloatCoefficients = 0x200;
// Compared with the version in a character's head, not with the 100 or 101 of the font record.
// From this version on, the matrix stored with a bitmap is used.
constexpr int32_t kCurrentVersion = 7;

// Ends the whole read, because readCharacterRecord passes this code on.
void unreadable() { raiseError(kErrUnreadable, 0); }
// Ends only the character being read: readCharacterRecord stops this code and the record loop goes
// on.
void pastItsBytes() { raiseError(kErrBeyondResource, 0); }

// A percentage as a 16.16 fraction: 50 gives 0.5, raw 0x8000.
Fixed percent(int32_t value) { return fixedFromRaw(static_cast<int32_t>(wideFromInt(value) / 100)); }

// Takes at most limit bytes and cuts the text at its first zero; without a zero the whole piece is
// the text. The cursor moves over all the bytes taken, not just up to the zero.
std::string textOf(Numbers& bytes, size_t limit) {
    const size_t n = std::min(bytes.remaining(), limit);
    std::string text(reinterpret_cast<const char*>(bytes.here()), n);
    bytes.skip(n);
    return text.substr(0, text.find('\0'));
}

// Holds one read from start to end. The bytes are not copied here, so the caller's buffer must
// outlive the reader.
class PCReader {
public:
    PCReader(ObjRef document, const uint8_t* data, size_t size) : fBuild(document), fFile(TbxByteCursor(data, size), false) {}

    // Answers the committed font, or kNullObject when the end tag comes before any font record.
    // Failures are raised, not answered.
    ObjRef read() {
        if (fFile.size() < kSmallestFile) return unreadable(), kNullObject;
        Numbers head = fFile.part(0, kHeadSize);
        if (head.u16() != kMagicTag) return unreadable(), kNullObject;
        head.skip(2);
        // The length in the file head counts the bytes between that head and the first record: 12
        // puts the first record at 20.
        size_t start = nextStart(0, head.u32());
        beginProgress(kProgressWindow, 1, kProgressMaximum, 0, 0, 0, 0);
        // Pairs beginProgress with endProgress on the early returns as well as at the normal end.
        struct Closer {
            ~Closer() { endProgress(); }
        } closer;
        setProgressMessageId(kProgressMessage);
        for (;;) {
            Numbers record = fFile.part(start, kHeadSize);
            const uint16_t tag = record.u16();
            const uint16_t subtag = record.u16();
            const uint32_t length = record.u32();
            if (record.failed()) return unreadable(), kNullObject;
            if (tag == kEndTag) break;
            // The subtraction can't wrap, because nextStart has already made sure that a whole
            // head fits at start.
            if (length > fFile.size() - start - kHeadSize) return unreadable(), kNullObject;
            Numbers payload = fFile.part(start + kHeadSize, length);
            handleRecord(tag, subtag, payload);
            start = nextStart(start, length);
        }
        // Must come before refreshCharacters and commit, which work on a font that has been made.
        if (fBuild.font() == kNullObject) return kNullObject;
        fBuild.refreshCharacters();
        return fBuild.commit();
    }

private:
    // The start of the record after the one at start: beyond it, with room for a head in the file.
    size_t nextStart(size_t start, uint32_t length) const {
        // Added in 64 bits so that a huge length can't wrap round to an earlier offset. With start
        // 8 and length 20 the next record is at 36, and the file must have at least 44 bytes. A
        // record with no room for another head after it is therefore refused, so the chain has to
        // finish with an end tag.
        const uint64_t next = uint64_t{start} + kHeadSize + length;
        if (next <= start || next + kHeadSize > fFile.size()) return unreadable(), fFile.size();
        return static_cast<size_t>(next);
    }

    // Unknown tags and subtags are passed over, which lets the chain go on past records this
    // reader has no use for.
    void handleRecord(uint16_t tag, uint16_t subtag, Numbers& payload) {
        if (tag == kFontTag && subtag == 0) {
            // Only the first font record counts; making a second font would replace the one that
            // earlier records have filled.
            if (fBuild.font() == kNullObject) readFontRecord(payload);
            return;
        }
        // Everything else fills the font: before the font record there is none to fill.
        if (fBuild.font() == kNullObject) return;
        const ObjRef font = fBuild.font();
        switch (tag) {
            case kFontTag:
                switch (subtag) {
                    case 1: readKerning(payload); break;
                    case 2: setTaggedString(font, tag::Notice, 0, textOf(payload, kTaggedTextLimit).c_str()); break;
                    case 5: readGuides(payload); break;
                    case 12: readZones(payload); break;
                    case 15: setTaggedString(font, tag::FamilyName, 0, textOf(payload, kTaggedTextLimit).c_str()); break;
                    case 16: readStems(payload); break;
                    case 19: readFontInfoA(payload); break;
                    case 20: readFontInfoB(payload); break;
                    default: break;
                }
                break;
            // The subtag is the character id. As a signed number, 0xFFFF becomes -1, which
            // characterFor takes as template character 32767.
            case kCharacterTag: readCharacterRecord(static_cast<int16_t>(subtag), payload); break;
            case kNamesTag: readNames(payload); break;
            case kGlyphNamesTag: readGlyphNames(payload); break;
            default: break;
        }
    }

    // Makes the font and sets its basic measures. Fields are read in file order, and the skips
    // keep the later ones at their offsets.
    void readFontRecord(Numbers& payload) {
        Numbers r = payload.next(kFontRecordSize);
        const int16_t version = r.s16();
        const int16_t codes = r.s16();
        r.skip(4);
        const int32_t unique = r.s32();
        const int16_t unitsPerEm = r.s16();
        const int16_t ascent = r.s16();
        const int16_t descent = r.s16();
        const int16_t lineGap = r.s16();
        const int16_t underlinePosition = r.s16();
        const int16_t underlineThickness = r.s16();
        r.skip(4);
        const uint16_t familyId = r.u16();
        const uint16_t strokeWidth = r.u16();
        // Checked before makeFont, so a refused record makes no font.
        if (r.failed() || (version != 100 && version != 101)) return unreadable();
        fBuild.makeFont(ascent, descent, unitsPerEm, codes, kPCEncodingSlot);
        const ObjRef font = fBuild.font();
        putLong(font, tag::CodeCount, 0, codes);
        putLong(font, tag::UniqueID, 0, unique);
        putFixed(font, tag::LineGap, 0, wholeFixed(lineGap));
        putFixed(font, tag::UnderlinePosition, 0, wholeFixed(underlinePosition));
        putFixed(font, tag::UnderlineThickness, 0, wholeFixed(underlineThickness));
        putFixed(font, tag::StrokeWidth, 0, wholeFixed(strokeWidth));
        fBuild.setFamilyId(familyId);
    }

    // Each pair takes 8 bytes: right code, left code, value and two skipped bytes. The right code
    // comes first in the file, while setKernValue wants the left one first. A count of zero or
    // less means no pairs.
    void readKerning(Numbers& payload) {
        const int16_t count = payload.s16();
        if (count <= 0) return;
        // The size is checked for all pairs up front: 3 pairs need 24 bytes. No value is set from
        // a table that is too short.
        if (size_t(count) * 8 > payload.remaining()) return unreadable();
        for (int16_t i = 0; i < count; ++i) {
            const int16_t right = payload.s16();
            const int16_t left = payload.s16();
            const int16_t value = payload.s16();
            payload.skip(2);
            fBuild.setKernValue(left, right, wholeFixed(value));
        }
    }

    // Two counts, 12 skipped bytes, then the positions of both groups one after the other. A
    // negative count is taken as zero. Positions of the second group change sign on the way in.
    void readGuides(Numbers& payload) {
        const int16_t first = payload.s16();
        const int16_t second = payload.s16();
        payload.skip(12);
        const size_t xs = first > 0 ? size_t(first) : 0, ys = second > 0 ? size_t(second) : 0;
        if (payload.failed() || (xs + ys) * 2 > payload.remaining()) return unreadable();
        for (size_t i = 0; i < xs; ++i) fBuild.addGuide(wholeFixed(payload.s16()), false);
        for (size_t i = 0; i < ys; ++i) fBuild.addGuide(wholeFixed(-payload.s16()), true);
    }

    // Four start/end pairs, the first a baseline zone and the others top zones. The zones are
    // gathered first and set only once all eight numbers have been read, so a short record leaves
    // the font's zones alone.
    void readZones(Numbers& payload) {
        std::vector<BlueZoneRecord> zones;
        for (int i = 0; i < 4; ++i) {
            const int16_t start = payload.s16();
            const int16_t end = payload.s16();
            // INT16_MIN at either end marks an unused pair. Both numbers have been read by then,
            // so the next pair still starts in the right place.
            if (start == INT16_MIN || end == INT16_MIN) continue;
            zones.push_back({i == 0 ? kZoneBaseline : kZoneTop, wholeFixed(start), wholeFixed(end)});
        }
        if (payload.failed()) return unreadable();
        fBuild.setZones(zones, false);
    }

    // The first group has n values, of which the first two are kept, and the second group follows
    // it directly.
    void readStems(Numbers& payload) {
        const int16_t n = payload.s16();
        const int16_t a = payload.s16();
        const int16_t b = payload.s16();
        // Steps over the rest of the first group: with n = 5, three values or 6 bytes. For n below
        // 3 there is nothing to skip, as two values are read whatever n says.
        if (n >= 3) payload.skip(2 * size_t(n - 2));
        const int16_t c = payload.s16();
        const int16_t d = payload.s16();
        if (payload.failed()) return unreadable();
        fBuild.setStemPair(tag::HorizontalStems, wholeFixed(a), wholeFixed(b));
        fBuild.setStemPair(tag::VerticalStems, wholeFixed(c), wholeFixed(d));
    }

    // Font information fields: each read value is kept until the whole block has been read.
    struct InfoValues {
        std::vector<std::pair<int32_t, int32_t>> values;
        // The same cursor as the caller's payload, so direct reads and skips on the payload can be
        // mixed with these calls as long as they follow the file order.
        Numbers& bytes;
        // The order of the codes is the order of the values in the file. Sorting a list would give
        // the values to the wrong fields. The same goes for longs and bytesOf.
        void shorts(std::initializer_list<int32_t> codes) {
            for (int32_t code : codes) values.push_back({code, bytes.s16()});
        }
        void longs(std::initializer_list<int32_t> codes) {
            for (int32_t code : codes) values.push_back({code, bytes.s32()});
        }
        void bytesOf(std::initializer_list<int32_t> codes) {
            for (int32_t code : codes) values.push_back({code, bytes.u8()});
        }
        // One stored number that goes to two fields.
        void doubled(int32_t first, int32_t second) {
            const int16_t v = bytes.s16();
            values.push_back({first, v});
            values.push_back({second, v});
        }
    };

    // The failure check covers every read made so far, so a block that is too short changes none
    // of the fields.
    void storeInfo(const InfoValues& info) {
        if (info.bytes.failed()) return unreadable();
        for (const auto& [code, value] : info.values) setFontInfoValue(fBuild.font(), code, value);
    }

    void readFontInfoA(Numbers& payload) {
        InfoValues info{{}, payload};
        info.shorts({60, 26, 113, 114, 106, 120, 122, 119, 121, 124, 126, 123, 125, 118, 117, 36});
        info.bytesOf({63, 67, 69, 66, 62, 68, 61, 64, 65, 70});
        info.longs({29, 30, 31, 32, 111});
        info.shorts({103, 37, 48, 107, 108, 109, 115, 116});
        storeInfo(info);
    }

    // Works like readFontInfoA, with 8 bytes in the middle that become a text field. They have to
    // be read between codes 79 and 83, where they stand in the file.
    void readFontInfoB(Numbers& payload) {
        InfoValues info{{}, payload};
        info.shorts({27, 28, 51, 50, 54, 59, 104});
        info.longs({39});
        info.shorts({58, 35});
        info.longs({57, 53, 56, 52});
        info.shorts({55, 46});
        info.doubled(41, 81);
        info.doubled(43, 77);
        info.doubled(42, 78);
        info.doubled(45, 76);
        payload.skip(4);
        info.longs({74});
        info.shorts({79});
        // A '$' and two uppercase hex digits per byte, high half first: bytes 0A FF begin the text
        // as "$0AFF". The full text has 17 characters.
        std::string complement = "$";
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < 8; ++i) {
            const uint8_t byte = payload.u8();
            complement.push_back(kHex[byte >> 4]);
            complement.push_back(kHex[byte & 0xF]);
        }
        info.bytesOf({83});
        storeInfo(info);
        // Set after storeInfo, so this field too stays as it was when the block is too short.
        setFontInfo(fBuild.font(), 72, complement.c_str());
    }

    // Zero-terminated strings; a last one without its zero ends with the bytes.
    static std::vector<std::string> strings(Numbers& bytes, size_t limit) {
        const size_t n = std::min(bytes.remaining(), limit);
        const char* text = reinterpret_cast<const char*>(bytes.here());
        std::vector<std::string> out;
        size_t begin = 0;
        for (size_t i = 0; i < n; ++i) {
            // Empty strings are kept, because callers use a string's index: the bytes 'A', 0, 0,
            // 'B' give "A", "" and "B".
            if (text[i] != 0) continue;
            out.emplace_back(text + begin, i - begin);
            begin = i + 1;
        }
        // Nothing is added when the bytes end with a zero, so a closing zero doesn't produce an
        // extra empty string.
        if (begin < n) out.emplace_back(text + begin, n - begin);
        bytes.skip(n);
        return out;
    }

    void readNames(Numbers& payload) {
        const std::vector<std::string> names = strings(payload, kNamesLimit);
        // Indexed by the position of the string in the record. The -1 entries stand for strings
        // that are read but not stored, and strings after the sixth are ignored.
        const int32_t tags[6] = {tag::FontName, tag::FamilyName, -1, -1, tag::Notice, tag::StyleName};
        for (size_t i = 0; i < names.size() && i < 6; ++i)
            if (tags[i] >= 0) setTaggedString(fBuild.font(), tags[i], 0, names[i].substr(0, kTaggedTextLimit).c_str());
    }

    // Names go to consecutive codes, and a further record of this kind goes on where the last one
    // stopped.
    void readGlyphNames(Numbers& payload) {
        const ObjRef font = fBuild.font();
        for (const std::string& name : strings(payload, payload.remaining())) {
            const int32_t code = fNextGlyphCode++;
            // An empty name still uses up its code, because the counter has already moved: "A",
            // "", "B" at the start fill codes 0 and 2.
            if (name.empty()) continue;
            Retained interned(namePoolIntern(cls::MName, name.substr(0, kTaggedTextLimit).c_str()));
            growCharacterTable(font, code + 1);
            // Fetched after growCharacterTable so that the length test below sees the grown table.
            const ObjRef vector = tagObject(font, tag::Encoding);
            if (vector != kNullObject && code < send(sel::Object::Length, vector))
                send(sel::Atom::PutAt, vector, code, interned.get().id());
        }
    }

    // The code's encoding entry: a reference name gives way to the standard code's own name;
    // an entry of its own keeps it, and the character notes the standard code.
    void noteStandardCode(ObjRef character, int32_t code, uint16_t standard) {
        const ObjRef font = fBuild.font();
        const ObjRef reference = referenceGlyphName();
        const ObjRef entry = glyphNameAt(tagObject(font, tag::Encoding), code);
        const ObjRef standardName = glyphNameForCode(kUnicodeEncodingSlot, standard);
        if (entry == reference) {
            // Without a usable standard name the entry stays a reference name and the character
            // gets no code noted.
            if (standardName == kNullObject || standardName == reference) return;
            growCharacterTable(font, code + 1);
            const ObjRef vector = tagObject(font, tag::Encoding);
            if (vector != kNullObject && code < send(sel::Object::Length, vector))
                send(sel::Atom::PutAt, vector, code, standardName.id());
        } else if (entry != standardName) {
            putLong(character, tag::Unicode, 0, standard);
        }
    }

    void readCharacterRecord(int16_t code, Numbers& payload) {
        // A character that runs out of bytes keeps what was read up to that point, and the next
        // record is read as usual. Every other failure is raised again and ends the whole read.
        withFailureFrame([&] { readCharacter(code, payload); },
                         [](const Failure& f) {
                             if (f.code != kErrBeyondResource) raiseError(f.code, f.value);
                         });
    }

    void readCharacter(int16_t code, Numbers& payload) {
        Numbers head = payload.next(kCharacterHeadSize);
        const int16_t version = head.s16();
        const int16_t width = head.s16();
        // The stroke bit is cleared from the stored flags before they reach setPaint.
        const uint32_t paintFlags = head.u32() & ~uint32_t{kStrokeBit};
        const int16_t strokeWidth = head.s16();
        const int16_t fillGrey = head.s16();
        head.skip(2);
        const int16_t strokeGrey = head.s16();
        const int16_t originX = head.s16();
        const int16_t originY = head.s16();
        const uint16_t standard = head.u16();
        head.skip(2);
        const int16_t chunkCount = head.s16();
        // Checked before characterFor, so a head that is cut short doesn't make a character.
        if (head.failed()) return pastItsBytes();
        const ObjRef character = fBuild.characterFor(code);
        if (character == kNullObject) return;
        putFixed(character, tag::Width, 0, wholeFixed(width));
        // A stored stroke width of -1 becomes 0; other widths are passed on as they are.
        DatabaseBuild::setPaint(character, static_cast<int32_t>(paintFlags), wholeFixed(strokeWidth == -1 ? 0 : strokeWidth),
                                percent(fillGrey), percent(strokeGrey));
        // The y value changes sign, as it does for the contour nodes.
        setTaggedPoint(character, tag::Origin, 0, FixedPoint{wholeFixed(originX), wholeFixed(-originY)});
        // Template characters and the guides character are not in the encoding, so they have no
        // entry to update.
        if (code >= 0 && code != 0x7FFF) noteStandardCode(character, code, standard);
        stepProgress(0, 1);
        // A negative count reads no chunks.
        for (int16_t i = 0; i < chunkCount; ++i) readChunk(character, version, payload);
    }

    // The length doesn't count its own 4 bytes or the padding. The payload is moved past the whole
    // chunk before the content is looked at, so an unknown kind, or a reader that leaves bytes
    // unread, doesn't disturb the next chunk.
    void readChunk(ObjRef character, int16_t version, Numbers& payload) {
        const uint32_t length = payload.u32();
        if (payload.failed()) return pastItsBytes();
        if (length == 0) return;
        if (length > payload.remaining()) return pastItsBytes();
        Numbers chunk = payload.next(length);
        // A length of 5 has 3 padding bytes. The skip is limited to what is left, so the last
        // chunk may come without its padding.
        payload.skip(std::min(paddedTo4(length) - length, payload.remaining()));
        const uint8_t kind = chunk.u8();
        // A one-byte chunk has no flag byte; a chunk of a kind read below then ends the character
        // when its head is missing, one of another kind is passed over like any other.
        chunk.skip(std::min<size_t>(1, chunk.remaining()));
        switch (kind) {
            case 20:
            case 21: readContour(character, chunk, kind == 21); break;
            // Needs the payload as well, because the pixel data follows the chunk instead of being
            // inside it.
            case 22: readBitmap(character, version, chunk, payload); break;
            case 23: readReference(character, chunk); break;
            default: break;
        }
    }

    // Only the node count, the last 2 bytes of the 22-byte head, is used.
    void readContour(ObjRef character, Numbers& chunk, bool closed) {
        Numbers head = chunk.next(kContourHeadSize);
        head.skip(kContourHeadSize - 2);
        const int16_t count = head.s16();
        // Tested before the nodes are allocated: a count of 4 needs 64 more bytes.
        if (head.failed() || count < 0 || size_t(count) * kNodeSize > chunk.remaining()) return pastItsBytes();
        std::vector<olddb::StoredNode> nodes(static_cast<size_t>(count));
        for (olddb::StoredNode& n : nodes) {
            chunk.skip(4);
            for (int k = 0; k < 3; ++k) {
                n.x[k] = wholeFixed(chunk.s16());
                n.y[k] = wholeFixed(-chunk.s16());
            }
        }
        DatabaseBuild::appendContour(character, nodes, closed);
    }

    // Takes 24 bytes in either format; floats only decides how the words are understood.
    static TransformRecord coefficients(Numbers& bytes, bool floats) {
        uint32_t words[6];
        for (uint32_t& w : words) w = bytes.u32();
        return olddb::storedMatrix(words, floats);
    }

    // Adds a bitmap scaled to its stored box. Missing bytes end the character, but a bitmap whose
    // size doesn't fit its data is just left out.
    void readBitmap(ObjRef character, int16_t version, Numbers& chunk, Numbers& payload) {
        Numbers head = chunk.next(kBitmapHeadSize);
        const int16_t left = head.s16();
        const int16_t top = head.s16();
        const int16_t right = head.s16();
        const int16_t bottom = head.s16();
        const bool floats = (head.u16() & kFloatCoefficients) != 0;
        TransformRecord matrix = coefficients(head, floats);
        head.skip(8 + 2);
        const int16_t width = head.s16();
        const int16_t height = head.s16();
        const uint32_t dataLength = payload.u32();
        if (head.failed() || payload.failed() || dataLength > payload.remaining()) return pastItsBytes();
        // The data and its padding are consumed before any test that may drop the bitmap;
        // otherwise the next chunk would be read from the middle of the pixels.
        Numbers data = payload.next(dataLength);
        payload.skip(std::min(paddedTo4(dataLength) - dataLength, payload.remaining()));
        if (dataLength == 0 || !DatabaseBuild::keepsImages(character) || width <= 0 || height <= 0) return;
        // The rows must be exactly what a bitmap of that size holds.
        const size_t rowBytes = 2 * ((size_t(width) - 1 + 16) >> 4);
        if (rowBytes * size_t(height) != dataLength) return;
        withFailureFrame(
            [&] {
                const FixedRect bounds{0, 0, wholeFixed(width - 1), wholeFixed(height - 1)};
                NewObject bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &bounds));
                if (!bitmap) return;
                {
                    BitmapBits bits(bitmap.get(), true);
                    // The copy below takes all rows in one go, which works only if the new bitmap
                    // has the same row length as the file.
                    if (!bits.valid() || size_t(bits.map().rowBytes) != rowBytes) return;
                    std::memcpy(bits.map().baseAddr, data.here(), dataLength);
                }
                // Builds up the whole placement: the stored matrix, or identity for older
                // characters, then the move and the scale. A move and a scale can't be swapped
                // freely, so the order of the two concatenations matters.
                TransformRecord place{};
                if (version >= kCurrentVersion) {
                    place = olddb::betweenVerticalFlips(matrix);
                    updateMatrixFlags(place, true);
                } else {
                    place = identityMatrix;
                }
                TransformRecord move{};
                makeTranslateMatrix(move, wholeFixed(left), wholeFixed(-bottom));
                concatMatrix(move, place);
                TransformRecord scale{};
                // Box size over pixel size: a box from 10 to 60 with 100 pixels across gives a
                // horizontal scale of 0.5. The width and height were found to be above zero
                // earlier, so neither division is by zero.
                makeScaleMatrix(scale, fixedDiv(wholeFixed(right - left), wholeFixed(width)),
                                fixedDiv(wholeFixed(bottom - top), wholeFixed(height)));
                concatMatrix(scale, place);
                send(sel::Atom::Transform, bitmap.get(), &place);
                packBitmap(bitmap.get());
                // take gives up the local hold, as the image list takes over the one count.
                DatabaseBuild::appendImage(character, bitmap.take());
            },
            [](const Failure& f) {
                // Cancelling and lack of memory go on up. After any other failure only this bitmap
                // is lost, and the character's remaining chunks are still read.
                if (f.code == kErrCancelled || isMemoryError(f.code)) raiseError(f.code, f.value);
            });
    }

    // Unlike a bitmap's matrix, a reference's stored matrix is used for every character version.
    void readReference(ObjRef character, Numbers& chunk) {
        Numbers head = chunk.next(kReferenceHeadSize);
        head.skip(8);
        const bool floats = (head.u16() & kFloatCoefficients) != 0;
        const TransformRecord stored = coefficients(head, floats);
        const int16_t marker = head.s16();
        // Unsigned, so codes from 0x8000 up stay positive and aren't taken for template ids.
        const uint16_t code = head.u16();
        if (head.failed()) return pastItsBytes();
        // A reference with a positive marker is left out without a failure.
        if (marker > 0) return;
        TransformRecord matrix = olddb::betweenVerticalFlips(stored);
        updateMatrixFlags(matrix, true);
        fBuild.appendReference(character, matrix, code);
    }

    DatabaseBuild fBuild;
    Numbers fFile;
    // Belongs to the reader, not to readGlyphNames, so that the numbering runs on over several
    // name records.
    int32_t fNextGlyphCode = 0;
};

// Slot 80: the file's bytes read whole, then the records.
ObjRef zib3PCOpenFile(SelectorValue, ClassId, ObjRef document, ObjRef file) {
    if (file == kNullObject || document == kNullObject) return kNullObject;
    Retained stream(newFileStream(cls::MFileStream, file));
    if (!stream) return kNullObject;
    streamOpen(stream.get(), kStreamRead);
    std::vector<uint8_t> bytes;
    withFailureFrame(
        [&] {
            const int32_t size = streamSize(stream.get());
            if (size < 0) return unreadable();
            bytes.resize(static_cast<size_t>(size));
            // Goes in as the number of bytes wanted and comes back as the number read; a short
            // read is refused below.
            int32_t count = size;
            if (size > 0) streamRead(stream.get(), &count, bytes.data());
            if (count != size) return unreadable();
        },
        [&](const Failure& f) {
            // Closing has a failure frame of its own, so a failure there can't take the place of
            // the one being passed on.
            tryWithFailureFrame([&] { streamClose(stream.get()); });
            raiseError(f.code, f.value);
        });
    streamClose(stream.get());
    // The stream is already closed here, since the reader works on the bytes in memory. An empty
    // file gets this far and is refused by the smallest-size check.
    return readOlderPCDatabase(document, bytes.data(), bytes.size());
}

}  // namespace

ObjRef readOlderPCDatabase(ObjRef document, const uint8_t* data, size_t size) {
    PCReader reader(document, data, size);
    return reader.read();
}

void registerClass_Zib3PCRW(ClassBuilder& b) { b.method(sel::FontRW::OpenFile, &zib3PCOpenFile); }
