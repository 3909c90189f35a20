/*
 * Keeps a process-wide table of encoding slots, each pairing a vector that gives glyph names by
 * code with a lazily built map from name back to code. Start-up fills the slots from resource
 * lists and then from a text file. Look-ups first settle which slot really answers, with the
 * standard one standing in for an empty one, then read the vector or the map; translating between
 * encodings chains the two. The map is derived from the vector, so whatever changes a slot's
 * vector has to drop its map. Other functions compare vectors with slots and resize the encoding
 * vector held by a font.
 */
#include "fontmodel/encodings/encodings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/tbxresources.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/textutil.h"
#include "runtime/containers/tagdict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/containers/sharedview.h"
#include "fontmodel/model/tagnames.h"
#include "runtime/core/nullobject.h"
#include "runtime/io/file.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"

namespace {

// A slot counts as empty when vector is null. nameMap is a cache of vector, null until a look-up
// by name needs it.
struct EncodingSlot {
    ObjRef name;     // MName, counted
    ObjRef vector;   // counted
    ObjRef nameMap;  // OLDict, counted
    int32_t flag;
};

// Process-wide: the encodings, loaded from the resource file once.
EncodingSlot gSlots[kEncodingSlotCount];
// Both the number of loaded encodings and the index of the next slot to fill, as loading takes
// slots from 0 upwards without gaps.
int32_t gLoaded = 0;
int32_t gCurrent = 0;
// Stands for every empty entry. Much of the code compares names with it by handle, so it has to be
// the interned name.
ObjRef gNotdef = kNullObject;          // counted
ObjRef gNotdefLiteral = kNullObject;   // counted
ObjRef gStandardLiterals = kNullObject;  // counted

// Unicode values that code lines of an encodings file added to the Unicode table, each with the
// slot its encoding was read into: unloading the encoding takes them out again.
struct AddedUnicode {
    int32_t slot;
    int32_t unicode;
};
// Process-wide, with the encodings.
std::vector<AddedUnicode> gAddedUnicodes;

// The glyph list: every name it knows -> its primary Unicode value, and the few names it gives a
// second value -> that value (OLDicts, counted). Process-wide, loaded with the encodings.
ObjRef gGlyphListPrimary = kNullObject;
ObjRef gGlyphListSecond = kNullObject;
constexpr int16_t kGlyphList = 402;

// Limits the size of a dense vector and also the length of a single run of codes in a sparse list.
constexpr int32_t kMaxEncodingSize = 65536;
constexpr int32_t kLineCapacity = 255;

bool validSlot(int32_t slot) { return slot >= 0 && slot < kEncodingSlotCount; }
int32_t resolveSlot(int32_t slot) { return slot == kCurrentEncodingSlot ? gCurrent : slot; }

void loadGlyphList();
bool gGlyphListWanted = false;  // process-wide: the glyph list is read on the first look-up in slot 10

// The slot whose vector a look-up uses: the slot itself, or slot 0 when it is empty.
int32_t effectiveSlot(int32_t slot) {
    slot = resolveSlot(slot);
    // The flag is cleared before loading, so the glyph list is tried once even if loading gives
    // up.
    if (slot == kUnicodeEncodingSlot && gGlyphListWanted) {
        gGlyphListWanted = false;
        loadGlyphList();
    }
    if (validSlot(slot) && gSlots[slot].vector != kNullObject) return slot;
    return kStandardEncodingSlot;
}

// An entry can be empty in two ways, as a null handle or as the null object, and both must be
// tested.
bool isEmptyEntry(ObjRef entry) { return entry == kNullObject || entry == nullObject(); }
bool isSparse(ObjRef vector) { return vector != kNullObject && isKindOf(vector, cls::LODict); }
bool isDenseKind(ObjRef vector) {
    return vector != kNullObject && (isKindOf(vector, cls::PSArray) || isKindOf(vector, cls::SharedArray));
}

int32_t vectorLength(ObjRef vector) { return vector == kNullObject ? 0 : send(sel::Object::Length, vector); }

// Needed after any change to the names in a slot's vector; the next look-up by name builds the map
// afresh.
void dropNameMap(EncodingSlot& s) { releaseAndClear(&s.nameMap); }

// Stores a vector into a slot as it is (loading builds sparse ones too).
void putSlotVector(int32_t slot, ObjRef vector) {
    EncodingSlot& s = gSlots[slot];
    // Storing the same vector again keeps its map, so names changed inside that vector need a
    // dropNameMap of their own.
    if (s.vector == vector) return;
    dropNameMap(s);
    ObjRef old = s.vector;
    // The new vector is retained before the old one is released, so an object reachable only
    // through the old vector survives the exchange.
    s.vector = retain(vector);
    release(old);
}

// ---- Name maps ----

struct MapBuild {
    ObjRef map;
};

// Has the shape of a ForEach callback, and the dense loop below calls it directly as well. Empty
// entries are entered under .notdef. Dense codes come in rising order, so a name at both 32 and
// 160 ends up with 160.
int32_t enterName(int32_t code, int32_t name, void* data, ObjRef) {
    ObjRef n = unwrapLiteralName(ObjRef{name});
    if (isEmptyEntry(n)) n = gNotdef;
    if (n != kNullObject) send(sel::OLDict::SetValueForKey, static_cast<MapBuild*>(data)->map, n, code);
    return 0;
}

ObjRef buildNameMap(ObjRef vector) {
    Retained map(sendClass(sel::Dict::NewWithGranularity, cls::OLDict, kDictGranularity));
    if (!map) return kNullObject;
    MapBuild build{map.get()};
    if (isSparse(vector)) {
        send(sel::LODict::ForEach, vector, &enterName, &build, true);
    } else {
        const int32_t n = vectorLength(vector);
        for (int32_t code = 0; code < n; ++code) enterName(code, send(sel::Atom::GetAt, vector, code), &build, vector);
    }
    return map.leak();
}

// The Unicode table's map: every name of the glyph list with its primary value, then each name
// of the table the list does not know with its highest value.
int32_t enterUnlistedName(int32_t code, int32_t name, void* data, ObjRef) {
    const ObjRef n = unwrapLiteralName(ObjRef{name});
    if (isEmptyEntry(n) || send(sel::OLDict::HasKey, gGlyphListPrimary, n)) return 0;
    // Compares with the value already entered, so the highest one wins whatever the order of the
    // visit: a name at 0x00A0 and 0x2007 gets 0x2007.
    const ObjRef map = static_cast<MapBuild*>(data)->map;
    if (!send(sel::OLDict::HasKey, map, n) || send(sel::OLDict::ValueForKey, map, n) < code)
        send(sel::OLDict::SetValueForKey, map, n, code);
    return 0;
}

ObjRef buildUnicodeNameMap(ObjRef vector) {
    // Without a glyph list the table is mapped like any other vector. With one, the map starts as
    // a copy, so the names added here do not leak into the list itself.
    if (gGlyphListPrimary == kNullObject || !isSparse(vector)) return buildNameMap(vector);
    Retained map(send(sel::Object::Copy, gGlyphListPrimary));
    if (!map) return kNullObject;
    MapBuild build{map.get()};
    send(sel::LODict::ForEach, vector, &enterUnlistedName, &build, true);
    return map.leak();
}

// The name map of the slot a look-up uses, built when missing; null when there is no vector.
ObjRef nameMapOf(int32_t slot) {
    // Must come before the map is looked at, because settling the slot may load the glyph list,
    // which drops the Unicode map. The map is cached in the slot that answers, so empty slots
    // share the standard slot's.
    const int32_t effective = effectiveSlot(slot);
    EncodingSlot& s = gSlots[effective];
    if (s.vector == kNullObject) return kNullObject;
    if (s.nameMap == kNullObject)
        s.nameMap = retain(effective == kUnicodeEncodingSlot ? buildUnicodeNameMap(s.vector) : buildNameMap(s.vector));
    return s.nameMap;
}

// The value a name of the forms uniXXXX (four digits, no surrogate) or uXXXX to uXXXXXX (four to
// six digits, up to 0x10FFFF) stands for, upper-case hexadecimal digits only; -1 for any other
// name, among them uniXXXXYYYY..., which names a sequence of characters and so no single code.
int32_t unicodeOfSpelledName(ObjRef name) {
    if (name == kNullObject || !isKindOf(name, cls::MName)) return -1;
    char text[256] = "";
    copyObjectText(name, text);
    const size_t n = std::strlen(text);
    size_t digits = 0, from = 0;
    // The "uni" form is tested first because a seven-character name also fits the "u" form, where
    // the "n" would then fail as a digit. "u1F600" has six characters and so five digits.
    if (n == 7 && std::strncmp(text, "uni", 3) == 0) {
        from = 3, digits = 4;
    } else if (n >= 5 && n <= 7 && text[0] == 'u') {
        from = 1, digits = n - 1;
    } else {
        return -1;
    }
    int32_t value = 0;
    for (size_t k = from; k < from + digits; ++k) {
        const char c = text[k];
        // Digits are checked by hand because strtol would also take lower case, signs and a 0x
        // prefix. For "uni20AC" the value runs 2, 32, 522, 8364.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return -1;
        value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    // Six digits give at most 0xFFFFFF, so the value cannot overflow before this range check.
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return -1;
    return value;
}

// ---- Loading from the resource lists ----

std::string indexedString(int16_t list, int32_t index, bool* found) {
    char buffer[256];
    *found = getIndexedString(buffer, list, static_cast<int16_t>(index)) == 0;
    return buffer;
}

// Text without digits gives 0, so found is what tells a missing item from a real zero.
int32_t indexedNumber(int16_t list, int32_t index, bool* found, int base = 10) {
    std::string text = indexedString(list, index, found);
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, base));
}

bool nameIsLoaded(const std::string& name) {
    char text[256];
    for (int32_t i = 0; i < gLoaded; ++i) {
        copyObjectText(gSlots[i].name, text);
        if (name == text) return true;
    }
    return false;
}

// Enters a loaded encoding into the next free slot.
bool addLoadedEncoding(const std::string& name, ObjRef vector, int32_t flag) {
    // Once the loaded slots are used up, nothing is changed and false comes back. Otherwise the
    // slot takes its own count on the vector, so the caller can let go of its own.
    if (gLoaded >= kMaxLoadedEncodings) return false;
    EncodingSlot& s = gSlots[gLoaded];
    putSlotVector(gLoaded, vector);
    releaseAndClear(&s.name);
    s.name = internName(name, cls::MName);
    s.flag = flag;
    ++gLoaded;
    return true;
}

ObjRef newDenseVector(int32_t size) { return sendClass(sel::Atom::NewArray, cls::PSArray, size); }

void putName(ObjRef vector, int32_t code, const std::string& text) {
    Retained name(namePoolIntern(cls::MName, text));
    send(sel::Atom::PutAt, vector, code, name.get().id());
}

// Item 1 of the list holds the number of encodings, and each one takes four items: the list of its
// glyph names, its name, its size and its flag. Encoding k = 1 is thus read from items 6 to 9.
void loadPlainEncodings(int16_t list) {
    bool found = false;
    const int32_t n = indexedNumber(list, 1, &found);
    for (int32_t k = 0; found && k < n && gLoaded < kMaxLoadedEncodings; ++k) {
        bool ok[4];
        const int32_t names = indexedNumber(list, 4 * k + 2, &ok[0]);
        const std::string name = indexedString(list, 4 * k + 3, &ok[1]);
        const int32_t size = indexedNumber(list, 4 * k + 4, &ok[2]);
        const int32_t flag = indexedNumber(list, 4 * k + 5, &ok[3]);
        // A missing item or a size out of range ends the whole list; encodings entered before it
        // stay loaded.
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || size < 0 || size > kMaxEncodingSize) return;
        Retained vector(newDenseVector(size));
        if (!vector) return;
        for (int32_t code = 0; code < size; ++code) {
            bool present = false;
            // Item numbers start at 1, so code 0 is item 1. Running out of names leaves the
            // remaining codes empty, but the vector keeps its declared size.
            const std::string glyph = indexedString(static_cast<int16_t>(names), code + 1, &present);
            if (!present) break;
            if (!glyph.empty()) putName(vector.get(), code, glyph);
        }
        addLoadedEncoding(name, vector.get(), flag);
    }
}

// The new table comes back with count 0.
ObjRef readSparseEncoding(int16_t list) {
    Retained table(sendClass(sel::Dict::NewWithGranularity, cls::SparseDict, 7));
    if (!table) return kNullObject;
    // The list is a series of runs: first code and last code in hexadecimal, then one name for
    // each code. Items "20" and "22" are followed by three names in items 3 to 5, and the next run
    // begins at item 6. A missing or negative start ends the list.
    int32_t item = 1;
    for (;;) {
        bool found = false;
        const int32_t start = indexedNumber(list, item++, &found, 16);
        if (!found || start < 0) break;
        const int32_t end = indexedNumber(list, item++, &found, 16);
        if (!found || end < start || end - start >= kMaxEncodingSize) break;
        for (int32_t code = start; code <= end; ++code) {
            const std::string glyph = indexedString(list, item++, &found);
            // A list that ends in the middle of a run still yields the names read so far.
            if (!found) return table.leak();
            // "undef" leaves its code without an entry but still uses up an item, which keeps the
            // names after it in step.
            if (glyph != "undef" && !glyph.empty()) putName(table.get(), code, glyph);
        }
    }
    return table.leak();
}

// A dense array of the sparse encoding's names in key order.
int32_t appendEntry(int32_t, int32_t name, void* data, ObjRef) {
    // The code is ignored and the name goes to the end, so gaps close up: names at 0x20 and 0x30
    // land at indexes 0 and 1.
    send(sel::Atom::Append, *static_cast<ObjRef*>(data), ObjRef{name});
    return 0;
}

ObjRef denseFromSparse(ObjRef sparse) {
    Retained vector(newDenseVector(0));
    if (!vector) return kNullObject;
    ObjRef target = vector.get();
    send(sel::LODict::ForEach, sparse, &appendEntry, &target, true);
    return vector.leak();
}

// Entries take turns: one is read as a sparse table from its own list, and the next is the dense
// packing of that table under another name and flag. Of entries A, B and C, A is read, B is A
// packed, and C is read again.
void loadSparseEncodings(int16_t list) {
    bool found = false;
    const int32_t n = indexedNumber(list, 1, &found);
    int32_t item = 2;
    Retained previousSparse;
    for (int32_t k = 0; found && k < n && gLoaded < kMaxLoadedEncodings; ++k) {
        const int32_t t = indexedNumber(list, item++, &found);
        if (!found) return;
        // A -1 takes a single item, with no name or flag after it, but still counts as one of the
        // n entries. It leaves a sparse table waiting to be packed for the next entry.
        if (t == -1) continue;
        const std::string name = indexedString(list, item++, &found);
        const int32_t flag = indexedNumber(list, item++, &found);
        if (!found) return;
        if (previousSparse) {
            Retained dense(denseFromSparse(previousSparse.get()));
            if (!dense) return;
            addLoadedEncoding(name, dense.get(), flag);
            previousSparse = Retained();
        } else {
            previousSparse = Retained(readSparseEncoding(static_cast<int16_t>(t)));
            if (!previousSparse) return;
            addLoadedEncoding(name, previousSparse.get(), flag);
        }
    }
}

// Reads the glyph list: each item a name and its values (hexadecimal), the primary first. A value
// the Unicode table has no name for gets the first name read for it.
void loadGlyphList() {
    ObjRef table = gSlots[kUnicodeEncodingSlot].vector;
    // The glyph list adds names to the Unicode table, so without a sparse table in that slot
    // nothing is loaded.
    if (!isSparse(table)) return;
    Retained primary(sendClass(sel::Dict::NewWithGranularity, cls::OLDict, 255));
    Retained second(sendClass(sel::Dict::NewWithGranularity, cls::OLDict, kDictGranularity));
    if (!primary || !second) return;
    for (int32_t item = 1;; ++item) {
        bool found = false;
        const std::string text = indexedString(kGlyphList, item, &found);
        if (!found) break;
        const size_t blank = text.find(' ');
        // An item without a blank, or beginning with one, has no usable name; it is skipped and
        // reading goes on.
        if (blank == std::string::npos || blank == 0) continue;
        char* end = nullptr;
        // An item "Delta 2206 0394" gives 0x2206 as first and 0x0394 as other. end stops behind
        // the first number, and only a blank there means that a second follows; otherwise other is
        // -1.
        const long first = std::strtol(text.c_str() + blank + 1, &end, 16);
        const long other = *end == ' ' ? std::strtol(end + 1, nullptr, 16) : -1;
        Retained name(namePoolIntern(cls::MName, text.substr(0, blank)));
        if (!name) continue;
        send(sel::OLDict::SetValueForKey, primary.get(), name.get(), static_cast<int32_t>(first));
        if (other >= 0) send(sel::OLDict::SetValueForKey, second.get(), name.get(), static_cast<int32_t>(other));
        // The table is filled only where it has no name yet, so names from the resources or the
        // encodings file keep their places.
        if (!send(sel::LODict::HasKey, table, static_cast<int32_t>(first)))
            send(sel::Atom::PutAt, table, static_cast<int32_t>(first), name.get().id());
    }
    gGlyphListPrimary = primary.leak();
    gGlyphListSecond = second.leak();
    // The table may have gained names and the list now takes precedence in the map, so a map built
    // earlier no longer holds.
    dropNameMap(gSlots[kUnicodeEncodingSlot]);
}

// ---- The encodings text file ----

// Lines as a text-mode read gives them: CR LF becomes "\n", at most 255 characters each.
class LineReader {
public:
    explicit LineReader(ObjRef stream) : fStream(stream) {}
    bool next(std::string& line) {
        line.clear();
        // A longer line is handed out in pieces: 300 characters come as 255 and then 45, the
        // second piece looking like a line of its own.
        while (static_cast<int32_t>(line.size()) < kLineCapacity) {
            int c = peek();
            if (c < 0) break;
            ++fAt;
            // Only a CR directly before an LF is dropped. fAt has already moved on, so peek may
            // refill the buffer and the pair is recognised even across two reads.
            if (c == '\r' && peek() == '\n') continue;
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        // An empty line still holds its "\n", so false means that the stream has nothing left. A
        // last line without a line end is still delivered.
        return !line.empty();
    }

private:
    int peek() {
        if (fAt == fEnd) {
            // count passes the room in the buffer in and the number of bytes read out. A read that
            // gives nothing reports the end as -1.
            int32_t count = sizeof fBuffer;
            streamRead(fStream, &count, fBuffer);
            fAt = 0;
            fEnd = count > 0 ? count : 0;
            if (fEnd == 0) return -1;
        }
        // Taken as unsigned, so a byte 0xFF comes back as 255 and is not mistaken for the end mark
        // -1.
        return static_cast<uint8_t>(fBuffer[fAt]);
    }
    ObjRef fStream;
    char fBuffer[1024];
    int32_t fAt = 0, fEnd = 0;
};

// Columns [from, from + n) of the line, only as far as the line goes.
std::string columns(const std::string& line, size_t from, size_t n) {
    // substr throws when it starts beyond the end of the string, so a short line gives an empty
    // column instead.
    if (from >= line.size()) return {};
    return line.substr(from, n);
}

bool isHex4(const std::string& text) {
    if (text.size() != 4) return false;
    for (char c : text)
        if (hexDigitValue(static_cast<uint8_t>(c)) > 15) return false;
    return true;
}

// What has to be remembered between lines. An "Encoding:" line sets named, a "Size:" line opens
// vector, and a code line of -1 enters the encoding into a slot and clears both. loaded counts the
// encodings finished that way.
struct FileReading {
    std::string name;
    bool named = false;
    Retained vector;
    int32_t size = 0;
    int32_t loaded = 0;
};

// One line; false ends reading.
bool readEncodingLine(FileReading& r, const std::string& line) {
    // The length counts the line end, so the closing -1 line also needs at least six characters,
    // for example through trailing blanks; a shorter one is passed over.
    if (line.size() < 6 || line[0] == '/') return true;
    if (size_t at = line.find("Encoding:"); at != std::string::npos) {
        if (r.vector) return false;  // the previous encoding is still open
        // Skips the nine characters of "Encoding:" and one separator. A name that is already
        // loaded gets "$" added until it is new, so a second "Foo" becomes "Foo$".
        std::string name = columns(line, at + 10, std::string::npos);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        while (nameIsLoaded(name)) name += '$';
        r.name = name;
        r.named = true;
        return true;
    }
    if (size_t at = line.find("Size:"); at != std::string::npos) {
        const long size = std::strtol(line.c_str() + at + 5, nullptr, 10);
        // A size without a name before it, without a free slot or outside 1 to 65536 ends reading
        // altogether instead of skipping this encoding.
        if (!r.named || gLoaded >= kMaxLoadedEncodings || size < 1 || size > kMaxEncodingSize) return false;
        Retained vector(newDenseVector(static_cast<int32_t>(size)));
        if (!vector) return false;
        // Every code starts as .notdef, so codes the file does not list are never left empty.
        for (int32_t code = 0; code < size; ++code) send(sel::Atom::PutAt, vector.get(), code, gNotdef.id());
        r.vector = std::move(vector);
        r.size = static_cast<int32_t>(size);
        return true;
    }
    const long code = std::strtol(columns(line, 0, 5).c_str(), nullptr, 10);
    if (!r.vector) return true;  // no vector to store into
    if (code == -1) {
        // Encodings from the file get flag 1. The slot holds its own count on the vector, so the
        // reading state can drop its handle and wait for the next name.
        if (!addLoadedEncoding(r.name, r.vector.get(), 1)) return false;
        r.vector = Retained();
        r.named = false;
        ++r.loaded;
        return true;
    }
    // Codes beyond the declared size are skipped without ending the encoding.
    if (code < 0 || code >= r.size) return true;
    // The columns are fixed: code in 0 to 4, Unicode value in 6 to 9, glyph name from 11 up to a
    // blank or the line end. In "   65 0041 A" they give 65, 0x0041 and "A".
    const std::string unicode = columns(line, 6, 4);
    std::string glyph = columns(line, 11, std::string::npos);
    glyph = glyph.substr(0, glyph.find_first_of(" \n"));
    if (glyph.empty()) return true;
    Retained name(namePoolIntern(cls::MName, glyph));
    ObjRef unicodeTable = gSlots[kUnicodeEncodingSlot].vector;
    if (isHex4(unicode) && isSparse(unicodeTable)) {
        const int32_t u = static_cast<int32_t>(std::strtol(unicode.c_str(), nullptr, 16));
        // A value that already has a name keeps it and is not recorded, so unloading takes out
        // only what the file put in.
        if (!send(sel::LODict::HasKey, unicodeTable, u)) {
            send(sel::Atom::PutAt, unicodeTable, u, name.get().id());
            dropNameMap(gSlots[kUnicodeEncodingSlot]);
            // gLoaded is still the number of the slot this encoding will take when its -1 line
            // comes.
            gAddedUnicodes.push_back({gLoaded, u});
        }
    }
    send(sel::Atom::PutAt, r.vector.get(), static_cast<int32_t>(code), name.get().id());
    return true;
}

// ---- Comparing encodings ----

ObjRef nameAtForCompare(ObjRef vector, int32_t code) {
    ObjRef n = unwrapLiteralName(ObjRef{send(sel::Atom::GetAt, vector, code)});
    return isEmptyEntry(n) ? gNotdef : n;
}

// Empty entries and .notdef count as equal, and literals are compared by the name inside them.
// Equal handles settle it at once; different ones are compared through the object's own Compare.
bool sameName(ObjRef a, ObjRef b) {
    a = isEmptyEntry(a) ? gNotdef : unwrapLiteralName(a);
    b = isEmptyEntry(b) ? gNotdef : unwrapLiteralName(b);
    if (a == b) return true;
    if (a == kNullObject || b == kNullObject) return false;
    return send(sel::Object::Compare, a, b) == 0;
}

// An empty dense vector gives -1, so the loops and comparisons that use it see no entries.
int32_t lastIndexOf(ObjRef vector) {
    if (isSparse(vector)) return send(sel::Atom::LastIndex, vector);
    return vectorLength(vector) - 1;
}

}  // namespace

// ---- Slots ----

void setEncodingSlot(ObjRef vector, int32_t slot) {
    slot = resolveSlot(slot);
    if (!validSlot(slot)) return;
    // Only dense vectors are accepted here. Null or any other kind empties the slot, after which
    // look-ups in it are answered by the standard encoding.
    putSlotVector(slot, isDenseKind(vector) ? vector : kNullObject);
}

void setCurrentEncodingSlot(int32_t slot) {
    if (validSlot(slot)) gCurrent = slot;
}
int32_t getCurrentEncoding() { return gCurrent; }

// No count is added to the result, so a caller that keeps it beyond the next change of the slot
// must retain it.
ObjRef encodingBySlot(int32_t slot) { return gSlots[effectiveSlot(slot)].vector; }

// Gives the caller a vector of its own; changes to its entries do not reach the slot.
ObjRef copyEncodingVector(int32_t slot) {
    ObjRef vector = encodingBySlot(slot);
    return vector == kNullObject ? kNullObject : send(sel::Object::Copy, vector);
}

// Each view lies over its own copy of the literals and spans it fully, so changing one view's
// entries leaves gStandardLiterals and the other views alone.
ObjRef newStandardEncodingView() {
    if (gStandardLiterals == kNullObject) return kNullObject;
    Retained copy(send(sel::Object::Copy, gStandardLiterals));
    if (!copy) return kNullObject;
    return sendClass(sel::Shared::NewShared, cls::SharedArray, copy.get(), 0, vectorLength(copy.get()));
}

ObjRef unwrapLiteralName(ObjRef object) {
    if (object != kNullObject && isKindOf(object, cls::XLiteral)) return send(sel::XLiteral::GetName, object);
    return object;
}

int32_t loadedEncodingCount() { return gLoaded; }
// The slot number is taken as given: unlike the look-ups, this neither resolves
// kCurrentEncodingSlot nor falls back to the standard slot.
ObjRef encodingSlotName(int32_t slot) { return validSlot(slot) ? gSlots[slot].name : kNullObject; }
int32_t encodingSlotFlag(int32_t slot) { return validSlot(slot) ? gSlots[slot].flag : 0; }
ObjRef notdefGlyphName() { return gNotdef; }

ObjRef referenceGlyphName() { return gNotdef; }

// ---- Look-ups ----

ObjRef glyphNameAt(ObjRef vector, int32_t code) {
    // A code out of range, or a null vector, answers .notdef, so callers need no range check of
    // their own. The name may still be wrapped as a literal.
    if (vector == kNullObject || code < 0 || code >= vectorLength(vector)) return gNotdef;
    ObjRef name{send(sel::Atom::GetAt, vector, code)};
    if (!isEmptyEntry(name)) return name;
    // This look-up writes: an empty entry of a dense vector is replaced by .notdef in the caller's
    // own object. Sparse vectors are left as they are, since filling gaps would add keys.
    if (!isSparse(vector) && gNotdef != kNullObject) send(sel::Atom::PutAt, vector, code, gNotdef.id());
    return gNotdef;
}

ObjRef glyphNameForCode(int32_t slot, int32_t code) { return glyphNameAt(encodingBySlot(slot), code); }

int32_t codeForGlyphName(ObjRef name, int32_t slot) {
    name = unwrapLiteralName(name);
    ObjRef map = nameMapOf(slot);
    if (map == kNullObject || name == kNullObject) return -1;
    // The fallback tests the slot that really answers, so it also works when the current slot is
    // the Unicode one. There "uni0041" gives 0x41 although no table lists it; in other slots an
    // unknown name gives -1.
    if (!send(sel::OLDict::HasKey, map, name))
        return effectiveSlot(slot) == kUnicodeEncodingSlot ? unicodeOfSpelledName(name) : -1;
    return send(sel::OLDict::ValueForKey, map, name);
}

// The map is an OLDict in key order: a name that compares by handle finds only the entry of that
// very name, so the codes of the pooled names among its keys (each asked of codeForGlyphName
// once) answer for every such name, and any other name has none. A name of another kind, or a
// map kept otherwise, is asked of codeForGlyphName every time.
GlyphNameCodes::GlyphNameCodes(int32_t slot) : fSlot(slot) {
    // The codes are collected once, so changes made to the slot later are not seen by names that
    // compare by handle.
    const ObjRef map = nameMapOf(slot);
    if (map == kNullObject) {
        fNoMap = true;
        return;
    }
    if (classOf(map) != cls::OLDict || sortableOrder(map) != kOrderKeyAscending) return;
    const int32_t count = arrayCount(map);
    // A power of two and at least twice the number of names: 229 names give 512 places. That lets
    // a mask replace the division and guarantees a free place, which is what ends each search.
    size_t places = 16;
    while (places < 2 * static_cast<size_t>(count)) places *= 2;
    std::vector<Known> known(places);
    for (int32_t i = 0; i < count; ++i) {
        const ObjRef name{dictKeyAt(map, i)};
        // A name of 0 marks a free place, so a null key must not be entered.
        if (name == kNullObject || !nameComparesByHandle(name)) continue;
        const int32_t code = codeForGlyphName(name, slot);
        // codeFor repeats this same calculation and the same step to the next place; the two must
        // stay alike or entered names are no longer found.
        size_t at = static_cast<uint32_t>(name.id()) * 0x9E3779B1u & (places - 1);
        while (known[at].name != 0 && known[at].name != name.id()) at = (at + 1) & (places - 1);
        known[at] = {name.id(), code};
    }
    fKnown = std::move(known);
    fByHandle = true;
}

int32_t GlyphNameCodes::codeFor(ObjRef name) const {
    name = unwrapLiteralName(name);
    if (fNoMap || name == kNullObject) return -1;
    if (!fByHandle || !nameComparesByHandle(name)) return codeForGlyphName(name, fSlot);
    const size_t mask = fKnown.size() - 1;
    // Reaching a free place proves that the name was not among the keys, and the line after the
    // loop then answers as codeForGlyphName does for an unlisted name.
    for (size_t at = static_cast<uint32_t>(name.id()) * 0x9E3779B1u & mask; fKnown[at].name != 0; at = (at + 1) & mask)
        if (fKnown[at].name == name.id()) return fKnown[at].code;
    return effectiveSlot(fSlot) == kUnicodeEncodingSlot ? unicodeOfSpelledName(name) : -1;
}

// Goes through the glyph's name, and gives -1 when the target has no such name. A code without a
// name is looked up as .notdef.
int32_t translateCode(int32_t fromSlot, int32_t toSlot, int32_t code) {
    return codeForGlyphName(glyphNameForCode(fromSlot, code), toSlot);
}

// With install, the vector is first put into slot and stays there after the call. Without it, slot
// and vector are not used and kSmallFontEncodingSlot supplies the name. A code that is .notdef or
// has no counterpart comes back unchanged.
int32_t translateCodeToSlot9(int32_t code, int32_t slot, ObjRef vector, bool install) {
    if (install && vector != kNullObject) setEncodingSlot(vector, slot);
    ObjRef name = unwrapLiteralName(glyphNameForCode(install ? slot : kSmallFontEncodingSlot, code));
    if (name == gNotdef) return code;
    const int32_t mapped = codeForGlyphName(name, kReferenceEncodingSlot);
    return mapped < 0 ? code : mapped;
}

// The opposite direction: the name comes from kReferenceEncodingSlot and is looked up in slot, or
// in kSmallFontEncodingSlot without install. Codes that cannot be mapped again come back as they
// are.
int32_t mapCodeToSlot(int32_t code, int32_t slot, ObjRef vector, bool install) {
    if (install && vector != kNullObject) setEncodingSlot(vector, slot);
    ObjRef name = unwrapLiteralName(glyphNameForCode(kReferenceEncodingSlot, code));
    if (name == gNotdef) return code;
    const int32_t mapped = codeForGlyphName(name, install ? slot : kSmallFontEncodingSlot);
    return mapped < 0 ? code : mapped;
}

// Maps each code of one slot to the code of the same name in the other. Codes that are .notdef or
// whose name the target lacks get no entry. The highest target starts at 0, so 0 is also reported
// for an empty map.
ObjRef buildRecodeMap(int32_t fromSlot, int32_t toSlot, int32_t* maxOut, int32_t) {
    Retained map(sendClass(sel::Object::New, cls::LLDict));
    if (!map) return kNullObject;
    int32_t highest = 0;
    ObjRef from = encodingBySlot(fromSlot);
    const int32_t n = vectorLength(from);
    for (int32_t code = 0; code < n; ++code) {
        ObjRef name = unwrapLiteralName(glyphNameAt(from, code));
        if (name == gNotdef) continue;
        const int32_t target = codeForGlyphName(name, toSlot);
        if (target < 0) continue;
        send(sel::Dict::SetValueForKey, map.get(), code, target);
        if (target > highest) highest = target;
    }
    if (maxOut) *maxOut = highest;
    return map.leak();
}

// Gives each code of the table that has no entry yet the next number after *count, and leaves the
// last one used in *count. With 255 on entry, the first such code maps to 256. Starting at the
// highest target already in the map keeps the new numbers distinct.
void addUnmappedCodes(ObjRef recodeMap, ObjRef characterTable, int32_t* count) {
    struct Data {
        ObjRef map;
        int32_t count;
    } data{recodeMap, *count};
    send(sel::LODict::ForEach, characterTable,
         [](int32_t code, int32_t, void* p, ObjRef) -> int32_t {
             Data* d = static_cast<Data*>(p);
             if (!send(sel::Dict::HasKey, d->map, code)) send(sel::Dict::SetValueForKey, d->map, code, ++d->count);
             return 0;
         },
         &data, true);
    *count = data.count;
}

bool encodingStartsWithSlot(ObjRef vector, int32_t slot) {
    ObjRef reference = encodingBySlot(slot);
    if (vector == kNullObject || reference == kNullObject) return false;
    if (lastIndexOf(reference) > lastIndexOf(vector)) return false;
    // Two sparse vectors are walked side by side, and the codes must agree as well as the names. A
    // gap on one side against an explicit .notdef on the other is therefore a difference, unlike
    // in the comparison by code below.
    if (isSparse(reference) && isSparse(vector)) {
        int32_t keyA = 0, keyB = 0;
        ObjRef nameA = kNullObject, nameB = kNullObject;
        bool moreA = send(sel::LODict::FindNeighbour, reference, &keyA, &nameA, kNeighbourFirst);
        bool moreB = send(sel::LODict::FindNeighbour, vector, &keyB, &nameB, kNeighbourFirst);
        for (; moreA; moreA = send(sel::LODict::FindNeighbour, reference, &keyA, &nameA, kNeighbourNext),
                      moreB = send(sel::LODict::FindNeighbour, vector, &keyB, &nameB, kNeighbourNext)) {
            // The walk ends with the reference, so further entries of the vector after that point
            // do not matter.
            if (!moreB || keyA != keyB || !sameName(nameA, nameB)) return false;
        }
        return true;
    }
    const int32_t n = lastIndexOf(reference) + 1;
    for (int32_t code = 0; code < n; ++code)
        if (!sameName(nameAtForCompare(reference, code), nameAtForCompare(vector, code))) return false;
    return true;
}

// With equal last indexes the prefix test covers the whole of both vectors.
bool encodingMatchesSlot(ObjRef vector, int32_t slot) {
    ObjRef reference = encodingBySlot(slot);
    if (vector == kNullObject || reference == kNullObject) return false;
    if (lastIndexOf(reference) != lastIndexOf(vector)) return false;
    return encodingStartsWithSlot(vector, slot);
}

// ---- Glyph names of a font ----

ObjRef glyphNameInFont(ObjRef font, int32_t code) {
    if (font == kNullObject || code < 0) return kNullObject;
    // The font's encoding is a dense vector: a PostScript array or a shared array.
    ObjRef encoding = taggedObjectOf(font, tag::Encoding, cls::PSArray);
    if (encoding == kNullObject) encoding = taggedObjectOf(font, tag::Encoding, cls::SharedArray);
    // Each call puts this font's encoding into kFontEncodingSlot, or empties the slot when the
    // font has none, so later look-ups there follow the font asked about last.
    setEncodingSlot(encoding, kFontEncodingSlot);
    if (encoding == kNullObject || code > send(sel::Atom::LastIndex, encoding)) return kNullObject;
    if (code >= vectorLength(encoding)) return kNullObject;  // an empty encoding's last index is 0
    return ObjRef{send(sel::Atom::GetAt, encoding, code)};
}

// Both writers are given a limit of 255, so the buffer must be at least that large. A glyph
// without a name gives an empty text, or with makeDefault one made from the code, such as "c65".
void glyphNameTextInFont(ObjRef font, int32_t code, bool makeDefault, char* buffer) {
    buffer[0] = '\0';
    ObjRef name = unwrapLiteralName(glyphNameInFont(font, code));
    if (!isEmptyEntry(name)) send(sel::Atom::GetCString, name, buffer, 255);
    else if (makeDefault) std::snprintf(buffer, 255, "c%ld", static_cast<long>(code));
}

int32_t unicodeForGlyphName(ObjRef name) { return codeForGlyphName(name, kUnicodeEncodingSlot); }

// The second values arrive with the glyph list, and nothing here starts loading it: before the
// first look-up in the Unicode slot the answer is -1.
int32_t secondUnicodeForGlyphName(ObjRef name) {
    name = unwrapLiteralName(name);
    if (name == kNullObject || gGlyphListSecond == kNullObject || !send(sel::OLDict::HasKey, gGlyphListSecond, name))
        return -1;
    return send(sel::OLDict::ValueForKey, gGlyphListSecond, name);
}

UnicodeCodes::UnicodeCodes(int32_t slot) : fNames(slot) {
    const ObjRef vector = encodingBySlot(slot);
    const int32_t n = vectorLength(vector);
    std::vector<std::pair<int32_t, int32_t>> second;
    for (int32_t code = 0; code < n; ++code) {
        const ObjRef name = unwrapLiteralName(ObjRef{send(sel::Atom::GetAt, vector, code)});
        if (isEmptyEntry(name) || name == gNotdef) continue;
        // Comes before the request for the second value, because this look-up is what loads the
        // glyph list when needed.
        const int32_t u = unicodeForGlyphName(name);
        // emplace keeps an entry that is already there, so of several codes with the same Unicode
        // value the lowest is used. Second values wait until all first ones are in: if code 70 has
        // 0x0394 as second and code 200 has it as first, 0x0394 leads to 200.
        if (u >= 0) fByValue.emplace(u, code);
        const int32_t other = secondUnicodeForGlyphName(name);
        if (other >= 0) second.emplace_back(other, code);
    }
    // A second value only where no name has it as its first.
    for (const auto& [u, code] : second) fByValue.emplace(u, code);
}

int32_t UnicodeCodes::codeFor(ObjRef name) const {
    name = unwrapLiteralName(name);
    if (name == kNullObject || name == gNotdef) return -1;
    // The name itself is tried first; only then does a differently named glyph with the same
    // Unicode value count, the first value before the second.
    const int32_t code = fNames.codeFor(name);
    if (code >= 0) return code;
    for (const int32_t u : {unicodeForGlyphName(name), secondUnicodeForGlyphName(name)}) {
        if (u < 0) continue;
        const auto it = fByValue.find(u);
        if (it != fByValue.end()) return it->second;
    }
    return -1;
}

namespace {

// Grows a PostScript array to count entries with the name, or shrinks it to count from its end
// while the last entry is that name.
void resizeNameArray(ObjRef array, int32_t count, ObjRef name) {
    while (arrayCount(array) < count) {
        // An append that leaves the count unchanged means the array cannot grow, and without this
        // test the loop would not end.
        const int32_t before = arrayCount(array);
        appendObjectRef(array, name);
        if (arrayCount(array) == before) return;  // no room
    }
    if (arrayCount(array) <= count) return;
    ObjectLock lock(array);
    // Only trailing entries with the given name are given up. Shrinking 260 entries to 256 with
    // another name at index 257 removes 259 and 258 and stops at a count of 258.
    for (int32_t last = arrayCount(array) - 1; last >= count; --last) {
        ObjRef entry = kNullObject;
        getObjectRef(array, last, &entry);
        if (entry != name) break;
        // The entry is cleared while it still lies within the count.
        putObjectRef(array, last, kNullObject);
        setArrayCount(array, last);
    }
}

}  // namespace

// Brings the font's encoding to count entries, padding with .notdef. The encoding may be an array
// of its own or a view into a shared one, and a font without either is left alone.
void resizeEncodingVector(ObjRef font, int32_t count) {
    if (font == kNullObject || count < 0) return;
    const ObjRef name = getTagName(tag::Notdef);
    ObjRef array = taggedObjectOf(font, tag::Encoding, cls::PSArray);
    const ObjRef view = array == kNullObject ? taggedObjectOf(font, tag::Encoding, cls::SharedArray) : kNullObject;
    const ObjRef encoding = array != kNullObject ? array : view;
    if (encoding == kNullObject) return;
    const int32_t length = vectorLength(encoding);
    // Before shrinking, the source encoding is consulted: if it has more than count entries,
    // nothing is changed. A font without one has length 0 here and so does not prevent it.
    if (length > count) {
        const ObjRef source = taggedObjectOf(font, tag::SourceEncoding, cls::Atom);
        if (vectorLength(source) > count) return;
    }
    if (length == count) return;
    if (array != kNullObject) {
        resizeNameArray(array, count, name);
        return;
    }
    const ObjRef shared = sharedObject(view);
    const int32_t start = sharedStart(view);
    // The last test keeps start + count within 32 bits for the sums below.
    if (shared == kNullObject || !isKindOf(shared, cls::PSArray) || count > INT32_MAX - start) return;
    writeField<int32_t>(view, kSharedLengthOffset, count);
    // The view's own length is already set; the array behind it is touched only when shrinking or
    // when it is too short. With start 10, count 20 and 25 entries behind the view, it grows to
    // 30; with 40 entries the view just uncovers more of them.
    if (count < length || start + count > arrayCount(shared)) resizeNameArray(shared, start + count, name);
}

// ---- The encodings text file ----

int32_t readEncodingStream(ObjRef stream) {
    // Returns the number of encodings that reached their -1 line. One still open at the end is
    // released with the reading state and takes no slot.
    FileReading reading;
    withFailureFrame(
        [&] {
            LineReader lines(stream);
            std::string line;
            while (lines.next(line))
                if (!readEncodingLine(reading, line)) break;
        },
        [](const Failure&) {});  // a fault ends reading; what was loaded stays
    return reading.loaded;
}

void unloadEncodingsFrom(int32_t count) {
    for (int32_t slot = std::max(count, 0); slot < gLoaded; ++slot) {
        EncodingSlot& s = gSlots[slot];
        dropNameMap(s);
        releaseAndClear(&s.vector);
        releaseAndClear(&s.name);
        s.flag = 0;
    }
    if (count >= 0 && count < gLoaded) gLoaded = count;
    const int32_t from = std::max(count, 0);
    // Fetched after the loop, since the loop may have emptied the Unicode slot itself; there is
    // then no table to take values out of.
    const ObjRef unicodeTable = gSlots[kUnicodeEncodingSlot].vector;
    const size_t removed = std::erase_if(gAddedUnicodes, [&](const AddedUnicode& added) {
        // Values from encodings that stay loaded are kept. For the others, the value leaves the
        // table and its record leaves the list in the same step.
        if (added.slot < from) return false;
        if (isSparse(unicodeTable)) send(sel::LODict::RemoveKey, unicodeTable, added.unicode);
        return true;
    });
    if (removed > 0) dropNameMap(gSlots[kUnicodeEncodingSlot]);
}

int32_t readEncodingFile() {
    char name[256];
    getIndexedString(name, kEncodingFileList, 1);
    char folder[1024];
    if (name[0] == '\0' || !TbxProgramDataFolder(folder, sizeof folder)) return 0;
    // Folder and name are joined as they stand, so the folder text has to end with its separator.
    const std::string path = std::string(folder) + name;
    int32_t loaded = 0;
    withFailureFrame(
        [&] {
            Retained file(newFileFromHostPath(path.c_str()));
            if (!file || !send(sel::MFile::Exists, file.get())) return;
            Retained stream(newFileStream(cls::MFileStream, file.get()));
            streamOpen(stream.get(), kStreamRead);
            // Stored before the stream is closed, so a failure while closing still reports the
            // encodings that were loaded.
            loaded = readEncodingStream(stream.get());
            streamClose(stream.get());
        },
        [](const Failure&) {});  // an unreadable file loads nothing
    return loaded;
}

void initEncmgrClass(SelectorValue, ClassId) {
    // Class start-up runs once.
    static bool done = false;
    if (done) return;
    done = true;
    // Comes first because the file reader fills new vectors with this name and building the maps
    // relies on it.
    gNotdef = internName(".notdef", cls::MName);
    gLoaded = 0;
    gCurrent = 0;
    // Slots are given out in reading order, so fixed numbers such as kUnicodeEncodingSlot depend
    // on the order of these four calls. The text file follows them because its lines add to the
    // Unicode table they load.
    loadPlainEncodings(384);
    loadSparseEncodings(385);
    loadPlainEncodings(386);
    loadSparseEncodings(387);
    gGlyphListWanted = true;
    readEncodingFile();
    gNotdefLiteral = retain(sendClass(sel::XLiteral::NewWithName, cls::XLiteral, gNotdef));
    // Prepares the standard encoding with its names wrapped as literals, the form
    // newStandardEncodingView copies. All .notdef entries share one literal, and glyphNameAt fills
    // empty entries of slot 0 along the way.
    if (gLoaded > 0 && isDenseKind(gSlots[0].vector)) {
        const int32_t n = vectorLength(gSlots[0].vector);
        Retained literals(newDenseVector(n));
        if (literals) {
            for (int32_t code = 0; code < n; ++code) {
                ObjRef name = glyphNameAt(gSlots[0].vector, code);
                if (name == gNotdef) {
                    send(sel::Atom::PutAt, literals.get(), code, gNotdefLiteral.id());
                } else {
                    Retained literal(sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name));
                    send(sel::Atom::PutAt, literals.get(), code, literal.get().id());
                }
            }
            gStandardLiterals = retain(literals.get());
        }
    }
    // Built ahead of use, since this map also answers for empty slots.
    nameMapOf(kStandardEncodingSlot);
}

void registerClass_encmgr(ClassBuilder&) {}

// Only ever lengthens: an encoding that already has count entries or more is left as it is.
void growCharacterTable(ObjRef font, int32_t count) {
    const ObjRef vector = taggedObjectOf(font, tag::Encoding, cls::Object);
    if (vector != kNullObject && vectorLength(vector) >= count) return;
    resizeEncodingVector(font, count);
}
