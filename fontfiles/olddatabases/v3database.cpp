/*
 * Turns the numbered resources of a font database into a font, with DatabaseBuild collecting the
 * result until commit. readVersion3Database opens the resource stream, tests for 'FINF' 0 and runs
 * one Version3Reader inside a failure frame that closes the stream again. The reader takes the
 * font record first, since it fixes the byte order, creates the font and sets the default stroke
 * width that later records rely on. Kerning follows, then each character through the stream's
 * callback, then hints, zones and stems. Parsers raise on bad data, and the frame around them
 * decides whether a character, an image or the whole reading ends.
 */
#include "fontfiles/olddatabases/v3database.h"
#include "fontfiles/selectors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/olddatabases/olddatabase.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transform.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxtypes.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/stream.h"

namespace {

using olddb::DatabaseBuild;
using olddb::kErrUnreadable;
using olddb::Numbers;
using olddb::paddedTo4;
using olddb::wholeFixed;

// Resource types; the numbers below them are the ids under type 'FINF', while the ids under 'LCHR'
// are character codes.
constexpr uint32_t kFontInfoType = tbxFourCC("FINF");
constexpr uint32_t kCharacterType = tbxFourCC("LCHR");
constexpr int32_t kFontRecord = 0, kKerning = 1, kNotice = 2, kGuides = 5, kHints = 10, kZones = 12, kPostScriptName = 15,
                  kStems = 16;

// The 28 bytes are twelve 16-bit words and one 32-bit word, just what readFontRecord reads or
// skips. The other sizes likewise follow the parsers' reads, so a changed field list needs a
// changed size.
constexpr size_t kFontRecordSize = 28;
constexpr size_t kTextLimit = 255;
constexpr size_t kGuidesHeadSize = 16;
constexpr size_t kCharacterHeadSize = 34;
constexpr size_t kContourHeadSize = 22;
constexpr size_t kNodeSize = 16;
// Enough for the longest layout read below: a reference of the current version ends at 12 + 2 + 2
// + 2 + 24 = 42 bytes.
constexpr size_t kImageHeadRead = 44;
constexpr size_t kPictureHeadSize = 10;
constexpr int32_t kEncodingSlot = 4;
constexpr int32_t kFirstVersion = 6;
constexpr int32_t kCurrentVersion = 7;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kProgressMessage = 8;
constexpr uint16_t kFloatCoefficients = 0x200;
constexpr int16_t kReferenceMarker = -1;
// A template picture is drawn into a bitmap of its frame's size in font units; frames beyond
// this many bytes of pixels are left out.
constexpr int64_t kLargestTemplatePixels = 4 * 1024 * 1024;

// Carries the value 0, which passesOn tells from a user's cancel by kCancelValue, so a short read
// ends the reading quietly.
void shortRead() { raiseError(kErrCancelled, 0); }
void unreadable() { raiseError(kErrUnreadable, 0); }
// Caught in readCharacter, so it costs only the rest of one character; the two failures above end
// the whole reading.
void pastItsBytes() { raiseError(kErrBeyondResource, 0); }

// The failures that must reach the caller: a cancel by the user and a lack of memory. The frames
// that ask here swallow the others.
bool passesOn(const Failure& f) { return (f.code == 0 && f.value == kCancelValue) || isMemoryError(f.code); }

// Divides in the wide type before narrowing, which keeps the fraction: 50 becomes raw 3276800,
// then 32768, which is 0.5.
Fixed percent(int32_t value) { return fixedFromRaw(static_cast<int32_t>(wideFromInt(value) / 100)); }

// Takes at most limit bytes and stops at the first NUL; without one, find answers npos and substr
// keeps all of them. A start at or past the end gives an empty text.
std::string textOf(const std::vector<uint8_t>& bytes, size_t from, size_t limit) {
    const size_t n = from >= bytes.size() ? 0 : std::min(bytes.size() - from, limit);
    std::string text(reinterpret_cast<const char*>(bytes.data()) + from, n);
    return text.substr(0, text.find('\0'));
}

// Serves one file and one call of read. The parsers share fBytes and the byte order, so they
// depend on the sequence in which read calls them.
class Version3Reader {
public:
    Version3Reader(ObjRef document, ObjRef stream, ObjRef file) : fBuild(document), fStream(stream), fFile(file) {}

    // The order matters: the byte order must be known before any parser runs, the font must exist
    // before it is named or kerned, and hints look up characters that the resource loop has
    // already made.
    ObjRef read() {
        std::vector<uint8_t> record;
        if (!load(kFontInfoType, kFontRecord, record)) return kNullObject;
        fBigEndian = bigEndianFor(record);
        const int32_t characters = send(sel::MResStrm::CountResources, fStream, kCharacterType, false);
        beginProgress(kProgressWindow, 1, 3 * std::max(characters, 0), 0, 0, 0, 0);
        // Ends the progress display when read leaves its scope, so that no way out needs its own
        // call.
        struct Closer {
            ~Closer() { endProgress(); }
        } closer;
        setProgressMessageId(kProgressMessage);
        readFontRecord(record);
        olddb::nameFontFromFile(fBuild.font(), fFile);
        if (load(kFontInfoType, kKerning, fBytes)) readKerning();
        send(sel::MResStrm::ForEachResource, fStream, kCharacterType, false, &characterCallback, static_cast<void*>(this));
        if (load(kFontInfoType, kHints, fBytes)) readHints();
        if (load(kFontInfoType, kZones, fBytes)) readZones();
        if (load(kFontInfoType, kStems, fBytes)) readStems();
        fBuild.refreshCharacters();
        return fBuild.commit();
    }

private:
    // The resource's bytes; false when the file has none of that id.
    bool load(uint32_t type, int32_t id, std::vector<uint8_t>& out) {
        // The buffer is emptied first, so a missing resource never leaves the bytes of the
        // previous one behind.
        out.clear();
        if (!send(sel::MResStrm::LoadById, fStream, type, id)) return false;
        const int32_t size = streamSize(fStream);
        out.resize(static_cast<size_t>(std::max(size, 0)));
        // The count goes in as the wanted number of bytes and comes back as the number read.
        int32_t count = size;
        if (size > 0) streamRead(fStream, &count, out.data());
        // The loaded data are discarded before the counts are compared, so a short read does not
        // leave them loaded.
        send(sel::MResStrm::DiscardData, fStream);
        if (count != size) shortRead();
        return true;
    }

    // The record parsers get their reader here, which is how the byte order found in 'FINF' 0
    // reaches each of them.
    Numbers numbers(const std::vector<uint8_t>& bytes) const {
        return Numbers(TbxByteCursor(bytes.data(), bytes.size()), fBigEndian);
    }

    // Little-endian unless the version word is a version (1..255) only the other way round, so
    // that a big-endian file of an old version still reads as that version.
    static bool bigEndianFor(const std::vector<uint8_t>& record) {
        // The bytes 07 00 read as 7 little-endian and stay so; 00 07 read as 1792 that way but as
        // 7 the other way, so the file is big-endian. With 01 01 both orders give 257, and
        // little-endian stands. A record too short for a version is left for readFontRecord to
        // refuse.
        if (record.size() < 2) return false;
        TbxByteCursor version(record.data(), record.size());
        const int32_t little = version.u16le();
        version.seek(0);
        const int32_t big = version.u16be();
        auto plausible = [](int32_t v) { return v >= 1 && v <= 255; };
        return !plausible(little) && plausible(big);
    }

    // Reads the whole head before it touches the build, then loads the notice, the name and the
    // guides into fBytes. The argument is read's own vector, so those loads do not overwrite it.
    void readFontRecord(const std::vector<uint8_t>& bytes) {
        Numbers all = numbers(bytes);
        Numbers r = all.next(kFontRecordSize);
        const int16_t version = r.s16();
        const int16_t unitsPerEm = r.s16();
        const int16_t strokeWidth = r.s16();
        const int16_t ascent = r.s16();
        const int16_t descent = r.s16();
        const int16_t codes = r.s16();
        r.skip(2);
        const int16_t lineGap = r.s16();
        const int16_t underlinePosition = r.s16();
        const int16_t underlineThickness = r.s16();
        const int16_t familyId = r.s16();
        r.skip(2);
        const uint32_t unique = r.u32();
        // One test after the last read covers all the fields above, so no value from a cut record
        // is put into the font.
        if (r.failed()) return shortRead();
        if (version < kFirstVersion) return unreadable();
        fBuild.makeFont(ascent, descent, unitsPerEm, codes, kEncodingSlot);
        const ObjRef font = fBuild.font();
        // Kept for characters whose own stroke width is negative, which stands for the font's
        // default; a negative default itself counts as 0.
        fDefaultStrokeWidth = std::max<int16_t>(strokeWidth, 0);
        putFixed(font, tag::StrokeWidth, 0, wholeFixed(fDefaultStrokeWidth));
        putLong(font, tag::CodeCount, 0, codes);
        putFixed(font, tag::LineGap, 0, wholeFixed(lineGap));
        putFixed(font, tag::UnderlinePosition, 0, wholeFixed(underlinePosition));
        putFixed(font, tag::UnderlineThickness, 0, wholeFixed(underlineThickness));
        putLong(font, tag::UniqueID, 0, static_cast<int32_t>(unique));
        fBuild.setFamilyId(familyId);
        if (load(kFontInfoType, kNotice, fBytes)) setTaggedString(font, tag::Notice, 0, textOf(fBytes, 0, kTextLimit).c_str());
        // The name is a counted string: the first byte is its length and the text starts at index
        // 1. The bytes 5, T, i, m, e, s give "Times".
        if (load(kFontInfoType, kPostScriptName, fBytes) && !fBytes.empty())
            setTaggedString(font, tag::FamilyName, 0, textOf(fBytes, 1, std::min<size_t>(fBytes[0], kTextLimit)).c_str());
        if (load(kFontInfoType, kGuides, fBytes)) readGuides();
    }

    // After a 16-byte head, of which only the two counts are read, come the guide positions in
    // 16-bit words. Those of the second list are negated because the file's vertical axis points
    // down and the font's points up.
    void readGuides() {
        Numbers r = numbers(fBytes);
        Numbers head = r.next(kGuidesHeadSize);
        const int16_t first = head.s16();
        const int16_t second = head.s16();
        if (head.failed()) return shortRead();
        const size_t xs = first > 0 ? size_t(first) : 0, ys = second > 0 ? size_t(second) : 0;
        // Tested before the first guide is added; counts of 3 and 2 need 10 bytes. A negative
        // count was already taken as 0, so it cannot wrap the sum.
        if ((xs + ys) * 2 > r.remaining()) return unreadable();
        for (size_t i = 0; i < xs; ++i) fBuild.addGuide(wholeFixed(r.s16()), false);
        for (size_t i = 0; i < ys; ++i) fBuild.addGuide(wholeFixed(-r.s16()), true);
    }

    // Each pair takes 8 bytes: left code, right code, value and a word that is skipped. A count of
    // 0 or less means no kerning and is no failure.
    void readKerning() {
        Numbers r = numbers(fBytes);
        const int16_t count = r.s16();
        if (r.failed()) return shortRead();
        if (count <= 0) return;
        if (size_t(count) * 8 > r.remaining()) return unreadable();
        for (int16_t i = 0; i < count; ++i) {
            const int16_t left = r.s16();
            const int16_t right = r.s16();
            const int16_t value = r.s16();
            r.skip(2);
            fBuild.setKernValue(left, right, wholeFixed(value));
        }
    }

    // Four pairs of 16-bit edges, the first for the baseline and the other three for tops. They
    // are collected before the failure test, so a short record sets no zones at all.
    void readZones() {
        Numbers r = numbers(fBytes);
        std::vector<BlueZoneRecord> zones;
        for (int i = 0; i < 4; ++i) {
            const int16_t start = r.s16();
            const int16_t end = r.s16();
            zones.push_back({i == 0 ? kZoneBaseline : kZoneTop, wholeFixed(start), wholeFixed(end)});
        }
        if (r.failed()) return shortRead();
        fBuild.setZones(zones, true);
    }

    void readStems() {
        Numbers r = numbers(fBytes);
        const int16_t n = r.s16();
        const int16_t a = r.s16();
        const int16_t b = r.s16();
        // The first list has room for at least two widths and only its first two are kept. With n
        // = 5, three more words (6 bytes) are skipped to reach the second list; with n of 2 or
        // less it follows at once.
        if (n >= 3) r.skip(2 * size_t(n - 2));
        const int16_t c = r.s16();
        const int16_t d = r.s16();
        if (r.failed()) return shortRead();
        fBuild.setStemPair(tag::VerticalStems, wholeFixed(a), wholeFixed(b));
        fBuild.setStemPair(tag::HorizontalStems, wholeFixed(c), wholeFixed(d));
    }

    // ---- Hints ----

    void readHints() {
        // A count and a format are followed by a table of 32-bit offsets, one for each character
        // code, measured from the record's start; offset 0 means no hints. The table is walked
        // with this reader while readCharacterHints opens its own on the same bytes, so the place
        // in the table is kept.
        Numbers r = numbers(fBytes);
        const int16_t count = r.s16();
        const int16_t format = r.s16();
        if (r.failed()) return shortRead();
        // An unknown format leaves the font without these hints instead of ending the reading.
        if ((format != 0 && format != 1) || count <= 0) return;
        if (size_t(count) * 4 > r.remaining()) return unreadable();
        const ObjRef font = fBuild.font();
        for (int16_t index = 0; index < count; ++index) {
            const uint32_t offset = r.u32();
            if (offset == 0) continue;
            const ObjRef character = characterForCode(font, index);
            // The code may have no character, for instance because readCharacter removed it as
            // empty.
            if (character == kNullObject) continue;
            readCharacterHints(character, format, offset);
        }
        updateMaxZoneHeight(font, fontZones(font));
    }

    void readCharacterHints(ObjRef character, int16_t format, uint32_t offset) {
        // Keeps the subtraction below from wrapping. An offset equal to the size gives an empty
        // part, which the reads then find too short.
        if (offset > fBytes.size()) return unreadable();
        Numbers all = numbers(fBytes);
        Numbers r = all.part(offset, fBytes.size() - offset);
        if (format == 1) r.skip(2);
        const int16_t horizontal = r.s16();
        const int16_t vertical = r.s16();
        r.skip(2);
        // Format 1 puts a flag word before each stem's start, end and skipped word, hence 8 bytes
        // against 6. Two horizontal and three vertical stems need 40 bytes in format 1 and 30 in
        // format 0.
        const size_t stemSize = format == 1 ? 8 : 6;
        const size_t stems = size_t(std::max<int16_t>(horizontal, 0)) + size_t(std::max<int16_t>(vertical, 0));
        if (r.failed() || stems * stemSize > r.remaining()) return unreadable();
        const ObjRef hints = tagObject(character, tag::Hints);
        if (hints == kNullObject) return;
        const int32_t settings = hintSettingsOf(hints);
        for (int direction = 0; direction < 2; ++direction) {
            const int16_t n = direction == 0 ? horizontal : vertical;
            std::vector<HintRecord> records;
            for (int16_t i = 0; i < n; ++i) {
                // Format 0 stores no flags. The 3 stands in for them: bit 2 is set and bit 4 is
                // clear, so neither flag is added below.
                const uint16_t stored = format == 1 ? r.u16() : 3;
                const int16_t start = r.s16();
                const int16_t end = r.s16();
                r.skip(2);
                // All words of the stem have been read by now, so leaving out one without width
                // keeps the reader in step.
                if (start == end) continue;
                HintRecord h;
                h.flags = direction == 0 ? kHintEdgesX : kHintEdgesY;
                if ((stored & 2) == 0) h.flags |= kHintNoConflictTest;
                if ((stored & 4) != 0) h.flags |= kHintSelected;
                h.e[0] = wholeFixed(start);
                h.e[1] = wholeFixed(end);
                records.push_back(h);
            }
            if (records.empty()) continue;
            const ObjRef list = hintList(hints, direction, true);
            if (list != kNullObject)
                addStemsOrdered(list, character, settings, records.data(), static_cast<int32_t>(records.size()));
        }
        // ANDing with -3 clears the bit of value 2 and keeps all others.
        putLong(character, tag::StateFlags, kTagOperationAnd, -3);
    }

    // ---- Characters ----

    static int32_t characterCallback(uint32_t, int32_t id, const char*, void* data, ObjRef) {
        // The stream can call only a plain function, so read hands over its own pointer as the
        // untyped data and this turns it back.
        static_cast<Version3Reader*>(data)->readCharacter(id);
        return 0;
    }

    // Reads the head, makes the character with its paint and origin, then appends its chunks. It
    // uses its own byte vector, not fBytes.
    void readCharacter(int32_t id) {
        std::vector<uint8_t> bytes;
        if (!load(kCharacterType, id, bytes)) return;
        Numbers r = numbers(bytes);
        Numbers head = r.next(kCharacterHeadSize);
        const int16_t version = head.s16();
        int32_t paint = head.u16();
        head.skip(4);
        const int16_t width = head.s16();
        const int16_t strokeWidth = head.s16();
        const int16_t fillGrey = head.s16();
        head.skip(2);
        const int16_t strokeGrey = head.s16();
        const int16_t originV = head.s16();
        const int16_t originH = head.s16();
        head.skip(10);
        const int16_t chunkCount = head.s16();
        // This is outside the failure frame below, so a head shorter than 34 bytes ends the whole
        // reading and not just this character.
        if (head.failed()) return shortRead();
        if (version < kFirstVersion) return;
        // Version 6 paint words with 2 in the low two bits get bit 0x40 as well: 0x02 becomes
        // 0x42.
        if (version < kCurrentVersion && (paint & 3) == 2) paint |= 0x40;
        const ObjRef character = fBuild.characterFor(static_cast<int16_t>(id));
        if (character == kNullObject) return;
        putFixed(character, tag::Width, 0, wholeFixed(width));
        DatabaseBuild::setPaint(character, paint, wholeFixed(strokeWidth < 0 ? fDefaultStrokeWidth : strokeWidth),
                                percent(fillGrey), percent(strokeGrey));
        setTaggedPoint(character, tag::Origin, 0, FixedPoint{wholeFixed(originH), wholeFixed(-originV)});
        stepProgress(0, 1);
        // Chunks appended before a -203 stay in the character. Any other failure is raised again
        // and ends the reading.
        withFailureFrame(
            [&] {
                for (int16_t i = 0; i < chunkCount; ++i) readChunk(character, version, r);
            },
            [](const Failure& f) {
                if (f.code != kErrBeyondResource) raiseError(f.code, f.value);
            });
        // Done after the chunks, since only then is it known whether any of them left something in
        // the character.
        if (DatabaseBuild::isEmptyCharacter(character)) fBuild.removeCharacter(static_cast<int16_t>(id));
        stepProgress(0, 1);
    }

    // Each chunk starts with a 32-bit length, then a kind byte and a flag byte that are looked at
    // without moving on. For kinds 20 to 23 the length includes those two bytes; whatever follows
    // the padded chunk, such as nodes or image data, is read from r by the parser of that kind.
    void readChunk(ObjRef character, int16_t version, Numbers& r) {
        const uint32_t length = r.u32();
        if (r.failed()) return pastItsBytes();
        if (length == 0) return;
        if (r.remaining() < 2) return pastItsBytes();
        const uint8_t kind = *r.here();
        if (kind < 20 || kind > 23) {
            // Another kind: its length counts from after the kind and flag bytes.
            const uint64_t skipped = 2 + paddedTo4(length);
            // With a length of 5 this is 2 + 8 = 10 bytes. The sum is kept in 64 bits, so a huge
            // length cannot wrap around and pass the test.
            if (skipped > r.remaining()) return pastItsBytes();
            r.skip(static_cast<size_t>(skipped));
            return;
        }
        if (length < 2 || length > r.remaining()) return pastItsBytes();
        Numbers chunk = r.next(length);
        // The padding must be present too, even after the last chunk: a contour head of 22 bytes
        // takes 24.
        if (paddedTo4(length) - length > r.remaining()) return pastItsBytes();
        r.skip(paddedTo4(length) - length);
        switch (kind) {
            case 20:
            case 21: readContour(character, chunk, r, kind == 21); break;
            case 22: readImage(character, version, chunk, r); break;
            default: readReference(character, version, chunk, r); break;
        }
    }

    // The chunk holds only the head, with the node count at byte 20; the nodes themselves follow
    // in r. A node is 4 skipped bytes and three points, each stored vertical first and pointing
    // down, so y is negated.
    void readContour(ObjRef character, Numbers& chunk, Numbers& r, bool closed) {
        Numbers head = chunk.part(0, kContourHeadSize);
        head.seek(20);
        const int16_t count = head.s16();
        // Tested before the vector is sized; 3 nodes need 48 bytes.
        if (head.failed() || count < 0 || size_t(count) * kNodeSize > r.remaining()) return pastItsBytes();
        std::vector<olddb::StoredNode> nodes(static_cast<size_t>(count));
        for (olddb::StoredNode& n : nodes) {
            r.skip(4);
            for (int k = 0; k < 3; ++k) {
                n.y[k] = wholeFixed(-r.s16());
                n.x[k] = wholeFixed(r.s16());
            }
        }
        DatabaseBuild::appendContour(character, nodes, closed);
    }

    // The head after the kind and flag bytes, of which the first 44 bytes are read.
    static Numbers imageHead(Numbers& chunk) {
        // Offsets used with seek on the result count from after the kind and flag bytes. A shorter
        // chunk gives a shorter head, and the caller's failed test finds the missing fields.
        chunk.skip(2);
        return chunk.next(std::min(chunk.remaining(), kImageHeadRead));
    }

    // The data that follow the chunk: a length D, D bytes and their padding.
    static Numbers trailingData(Numbers& r) {
        const uint32_t length = r.u32();
        if (r.failed()) return pastItsBytes(), Numbers(TbxByteCursor(), false);
        // Data cut off by the end of the character are taken as far as they go. With a length of
        // 10 and 7 bytes left, 7 are kept and the missing padding byte is not asked for.
        const size_t kept = std::min<size_t>(length, r.remaining());
        Numbers data = r.next(kept);
        r.skip(std::min(paddedTo4(kept) - kept, r.remaining()));
        return data;
    }

    // All six words are read in the file's byte order first; only then does storedMatrix take them
    // as floats or as fixed numbers.
    static TransformRecord coefficients(Numbers& head, bool floats) {
        uint32_t words[6];
        for (uint32_t& w : words) w = head.u32();
        return olddb::storedMatrix(words, floats);
    }

    // Turns the vertical shift from the file's downward axis to the font's upward one. The lowest
    // fixed value has no positive counterpart in 32 bits, so it becomes the highest.
    static void negateTy(TransformRecord& m) {
        if (m.isFloatForm()) m.setFloat(5, -m.floatAt(5));
        else m.setFixed(5, m.fixedAt(5) == fixedFromRaw(INT32_MIN) ? fixedFromRaw(INT32_MAX) : -m.fixedAt(5));
    }

    // Draws the stored picture into a bitmap and appends it as a template image. An image that
    // does not qualify is left out and the character goes on.
    void readImage(ObjRef character, int16_t version, Numbers& chunk, Numbers& r) {
        Numbers head = imageHead(chunk);
        head.seek(4);
        const int16_t top = head.s16();
        const int16_t left = head.s16();
        const int16_t bottom = head.s16();
        const int16_t right = head.s16();
        const bool floats = (head.u16() & kFloatCoefficients) != 0;
        TransformRecord matrix = coefficients(head, floats);
        if (head.failed()) return pastItsBytes();
        // Comes before the tests that leave the image out, because r must stand behind the data
        // for the next chunk to be read correctly.
        Numbers data = trailingData(r);
        if (!DatabaseBuild::keepsImages(character)) return;
        // Negating the axis swaps the edges: a top of -700 and a bottom of 0 give ymin 0 and ymax
        // 700.
        const FixedRect frame{wholeFixed(left), wholeFixed(-bottom), wholeFixed(right), wholeFixed(-top)};
        if (frame.xmin >= frame.xmax || frame.ymin >= frame.ymax) return;
        const int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
        // The size is reckoned at one bit per pixel with rows rounded up. A frame of 1000 by 1000
        // needs 127 * 1000 = 127000 bytes and passes; one of 8000 by 8000 needs 8016000 and is
        // left out.
        if (width > INT16_MAX || height > INT16_MAX || (width + 16) / 8 * height > kLargestTemplatePixels) return;
        // The picture's own size word and frame must lie within the bytes there are.
        const size_t size = data.size();
        // The picture's size word is big-endian whatever the file's order, and holds only the low
        // 16 bits: 70000 bytes must show 4464.
        if (size < kPictureHeadSize || TbxByteCursor(data.here(), size).u16be() != static_cast<int>(size & 0xFFFF)) return;
        // Before version 7 the stored coefficients are read but not used.
        if (version < kCurrentVersion) {
            matrix = identityMatrix;
        } else {
            negateTy(matrix);
            updateMatrixFlags(matrix, true);
        }
        const TbxHandle picture = TbxBlockNew(static_cast<int32_t>(size));
        if (picture == 0) return raiseError(kErrOutOfMemory, 0);
        std::memcpy(TbxBlockPointer(picture), data.here(), size);
        struct Disposer {
            TbxHandle picture;
            ~Disposer() { TbxPictureDispose(picture); }
        } disposer{picture};
        // A picture that cannot be drawn costs only this image; a cancel or a lack of memory goes
        // on to the caller.
        withFailureFrame(
            [&] {
                NewObject bitmap(sendClass(sel::Bitmap::NewFromOutline, cls::Bitmap, ObjRef{static_cast<int32_t>(picture)}, &frame));
                if (!bitmap) return;
                send(sel::Atom::Transform, bitmap.get(), &matrix);
                DatabaseBuild::appendImage(character, bitmap.take());
            },
            [](const Failure& f) {
                if (passesOn(f)) raiseError(f.code, f.value);
            });
    }

    // Appends a call of another character by its code, placed by a matrix.
    void readReference(ObjRef character, int16_t version, Numbers& chunk, Numbers& r) {
        Numbers head = imageHead(chunk);
        head.seek(12);
        const int16_t code = head.s16();
        const int16_t marker = head.s16();
        TransformRecord matrix{};
        // Version 7 has a flag word that tells floats from fixed numbers. Other versions have
        // none, so their coefficients start at byte 16 instead of 18; they are floats and are
        // converted to fixed.
        if (version == kCurrentVersion) {
            const bool floats = (head.u16() & kFloatCoefficients) != 0;
            matrix = coefficients(head, floats);
            negateTy(matrix);
        } else {
            matrix = coefficients(head, true);
            convertMatrixToFixed(matrix, false);
        }
        if (head.failed()) return pastItsBytes();
        // The data are not used; this only moves r to the next chunk.
        trailingData(r);
        if (marker != kReferenceMarker) return;
        updateMatrixFlags(matrix, true);
        fBuild.appendReference(character, matrix, static_cast<uint16_t>(code));
    }

    DatabaseBuild fBuild;
    ObjRef fStream;
    ObjRef fFile;
    bool fBigEndian = false;
    int16_t fDefaultStrokeWidth = 0;
    // Scratch space for the font-wide records. Each load overwrites it, so a parser must be done
    // with it before the next load.
    std::vector<uint8_t> fBytes;
};

ObjRef zib3OpenFile(SelectorValue, ClassId, ObjRef document, ObjRef file) {
    if (file == kNullObject || document == kNullObject) return kNullObject;
    return readVersion3Database(document, file);
}

}  // namespace

ObjRef readVersion3Database(ObjRef document, ObjRef file) {
    Retained stream(newFileStream(cls::MResStrm, file));
    if (!stream) return kNullObject;
    ObjRef font = kNullObject;
    // Tells whether a close is due: a failure in streamOpen itself leaves it false.
    bool open = false;
    withFailureFrame(
        [&] {
            streamOpen(stream.get(), kStreamRead);
            open = true;
            if (!send(sel::MResStrm::HasResource, stream.get(), kFontInfoType, int32_t{kFontRecord})) return;
            Version3Reader reader(document, stream.get(), file);
            font = reader.read();
        },
        [&](const Failure& f) {
            font = kNullObject;
            // The close has a frame of its own, so that a failure in it cannot take the place of
            // the one being handled. Clearing the flag afterwards keeps the close below from
            // running twice.
            if (open) tryWithFailureFrame([&] { streamClose(stream.get()); });
            open = false;
            if (passesOn(f)) raiseError(f.code, f.value);
        });
    if (open) tryWithFailureFrame([&] { streamClose(stream.get()); });
    return font;
}

void registerClass_Zib3RW(ClassBuilder& b) { b.method(sel::FontRW::OpenFile, &zib3OpenFile); }
