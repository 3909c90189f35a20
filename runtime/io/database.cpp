#include "runtime/io/database.h"

#include "runtime/core/forward.h"
#include "runtime/core/invariants.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/services.h"
#include "runtime/io/serializer.h"
#include "runtime/containers/tagdict.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr char kPackedTag1[] = "Cff1";
constexpr char kPackedTag2[] = "Cff2";
constexpr int16_t kClassUnknown = -2;
constexpr int16_t kTagUnknown = -1;
constexpr int32_t kMaskBytes = kDatabaseBlockSize / 8;

// The objects a write has written in full, a bit for each handle id. The bits are kept in pages of
// 4,096 ids, each made when an id in its range is first written, so that a write touches memory in
// proportion to what it writes and not to the size of the handle table, which a long editing
// session makes large.
class WrittenSet {
public:
    bool contains(ObjRef object) const {
        const auto id = static_cast<size_t>(object.id());
        const size_t page = id >> kPageShift;
        if (page >= fPages.size() || fPages[page] == nullptr) return false;
        const size_t bit = id & kPageMask;
        return ((*fPages[page])[bit >> 6] >> (bit & 63)) & 1;
    }
    void insert(ObjRef object) {
        const auto id = static_cast<size_t>(object.id());
        const size_t page = id >> kPageShift;
        if (page >= fPages.size()) fPages.resize(page + 1);
        if (fPages[page] == nullptr) fPages[page] = std::make_unique<Page>();
        const size_t bit = id & kPageMask;
        (*fPages[page])[bit >> 6] |= uint64_t{1} << (bit & 63);
    }

private:
    static constexpr size_t kPageShift = 12;
    static constexpr size_t kPageMask = (size_t{1} << kPageShift) - 1;
    using Page = std::array<uint64_t, (size_t{1} << kPageShift) / 64>;
    std::vector<std::unique_ptr<Page>> fPages;
};

// A read's object table: stored id to the object made for it (each entry one count). A file
// written by this program numbers its objects by their handles, which lie close together from 1
// up: those ids are kept in pages of 4,096 entries, each made when an id in its range is first
// entered, and found with two loads; any other id (a file may say anything) goes to a hash table.
class ObjectTable {
public:
    // The object entered for the id, null when there is none.
    ObjRef find(int32_t id) const {
        if (isPaged(id)) {
            const auto page = static_cast<size_t>(id) >> kPageShift;
            return page < fPages.size() && fPages[page] ? (*fPages[page])[static_cast<size_t>(id) & kPageMask]
                                                        : ObjRef{};
        }
        const auto found = fOthers.find(id);
        return found != fOthers.end() ? found->second : ObjRef{};
    }
    // The entry for the id, made empty (null) when there was none.
    ObjRef& entry(int32_t id) {
        if (!isPaged(id)) return fOthers[id];
        const auto page = static_cast<size_t>(id) >> kPageShift;
        if (page >= fPages.size()) fPages.resize(page + 1);
        if (!fPages[page]) fPages[page] = std::make_unique<Page>();
        return (*fPages[page])[static_cast<size_t>(id) & kPageMask];
    }
    // Calls visit(object) for every entry.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (const auto& page : fPages)
            if (page)
                for (const ObjRef object : *page)
                    if (object != kNullObject) visit(object);
        for (const auto& [id, object] : fOthers)
            if (object != kNullObject) visit(object);
    }
    void swap(ObjectTable& other) noexcept {
        fPages.swap(other.fPages);
        fOthers.swap(other.fOthers);
    }

private:
    static constexpr size_t kPageShift = 12;
    static constexpr size_t kPageMask = (size_t{1} << kPageShift) - 1;
    // Ids from 1 below this are paged: at most 4,096 pages.
    static constexpr int32_t kPagedLimit = int32_t{1} << 24;
    using Page = std::array<ObjRef, size_t{1} << kPageShift>;
    static bool isPaged(int32_t id) { return id > 0 && id < kPagedLimit; }
    std::vector<std::unique_ptr<Page>> fPages;
    std::unordered_map<int32_t, ObjRef> fOthers;
};

}  // namespace

// The state of one database read or write, made by ReadRoot or WriteRoot for that read or write
// alone. The filter's operations find it through the serializer scope its session opens, so a
// read or write started while another is under way (from a progress poll, or from a class's read
// method) runs beside it with its own tables and buffers, on the same filter or another.
struct DatabaseRun {
    DatabaseRun() {
        std::fill(std::begin(classNumbers), std::end(classNumbers), kClassUnknown);
        std::fill(std::begin(tags), std::end(tags), kTagUnknown);
    }
    DatabaseRun(const DatabaseRun&) = delete;
    DatabaseRun& operator=(const DatabaseRun&) = delete;

    // Reading: stored class number to class id, stored tag to tag, the object table (stored id to
    // object, one count each), the uncounted references to check at the end, the nesting depth.
    int16_t classNumbers[kStoredNumberLimit];
    int16_t tags[kStoredNumberLimit];
    ObjectTable table;
    // The objects this read made, in the order made, less those gone since (a name replaced by
    // its interned instance); an object made after an earlier one with its handle went is listed
    // again. Kept as a list: a set would cost an allocation for every object read.
    std::vector<ObjRef> created;
    std::unordered_set<ObjRef> gone;
    std::vector<ObjRef> uncounted;
    int32_t depth = 0;
    int64_t total = 0;   // plain bytes of the data
    int64_t loaded = 0;  // plain bytes brought into the buffer so far
    // Writing: the objects written in full, the classes and tags named so far.
    WrittenSet written;
    std::bitset<2048> writtenClasses;
    std::bitset<kStoredNumberLimit> writtenTags;
    // Both: the format version (0 plain, 1 "Cff1", 2 "Cff2"), the block routines and the buffer.
    int32_t version = 0;
    bool packed = false;
    int32_t count = 0;
    int32_t position = 0;
    uint8_t buffer[kDatabaseBlockSize];
    uint8_t block[4 + kMaskBytes + kDatabaseBlockSize];  // one packed block as it is written
    // Reading packed data: the source's bytes read ahead in pieces of kReadAhead, so that a
    // block's header, mask and bytes do not each cost a read of the file; [aheadAt, aheadEnd) of
    // ahead is what the source gave and the blocks have not used yet.
    std::vector<uint8_t> ahead;
    int32_t aheadAt = 0;
    int32_t aheadEnd = 0;
};

namespace {

// The run of the read or write under way on a filter: the innermost one when reads and writes
// nest on it. Null outside ReadRoot and WriteRoot, where the filter has no source and is not open.
DatabaseRun* runOf(ObjRef filter) { return databaseRunServing(filter); }

// The run of a filter, raising -38 when no read or write is under way on it.
DatabaseRun* openRunOf(ObjRef filter) {
    DatabaseRun* run = runOf(filter);
    if (run == nullptr) raiseError(kErrStreamNotOpen, 0);
    return run;
}

void noteMade(DatabaseRun& d, ObjRef object) {
    if (!d.gone.empty()) d.gone.erase(object);  // its handle was reused
    d.created.push_back(object);
}

void disposeTable(DatabaseRun& d) {
    ObjectTable table;
    table.swap(d.table);
    d.created.clear();
    d.gone.clear();
    table.forEach([](ObjRef object) { release(object); });
}

// A read that fails leaves objects whose stored fields hold whatever the file said, perhaps
// half read or refused by their invariant checks. Before they are freed their stored numbers
// are cleared, as a new object's are: a free then walks only what the object really holds. The
// counted references stay, to be released.
void clearStoredNumbers(ObjRef object) {
    ClassId id = classOf(object);
    uint32_t offset = static_cast<uint32_t>(fieldsOffset(id));
    for (const char* p = formatOfClass(id); *p; ++p) {
        int32_t width = layoutCodeWidth(*p);
        switch (*p) {
        case 'C': case 'c': case 'S': case 's': case 'L': case 'l': case 'f': case '+': case '^':
        case '*':
            std::memset(derefObject(object) + offset, 0, static_cast<size_t>(width));
            break;
        default:
            break;
        }
        offset += static_cast<uint32_t>(width);
    }
}

// Calls visit(offset, target) for each counted reference the object holds: its @ and % fields
// and elements, and a tagged dictionary's counted values.
template <typename Visit>
void forEachHeldReference(ObjRef object, Visit&& visit) {
    ClassId id = classOf(object);
    auto field = [&](uint32_t offset, char) {
        if (ObjRef target = readField<ObjRef>(object, offset); target != kNullObject) visit(offset, target);
    };
    forEachReferenceField(formatOfClass(id), static_cast<uint32_t>(fieldsOffset(id)), field);
    int32_t count = elementCount(object);
    if (count == 0) return;
    if (isKindOf(object, cls::TagDict)) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t at = elementOffset(object, i);
            if (taggedValueCounts(readField<uint16_t>(object, at + 2))) field(at + 4, '@');
        }
        return;
    }
    const char* layout = elementLayoutOfClass(id);
    for (int32_t i = 0; i < count; ++i) forEachReferenceField(layout, elementOffset(object, i), field);
}

// A read that fails frees all it made, cycles too. An object made by the read goes unless a
// count from elsewhere holds it (counted beyond what the table and the other objects made hold):
// such an object stays, and with it all it reaches.
void disposeTableAfterFailure(DatabaseRun& d) {
    std::unordered_set<ObjRef> made;
    for (ObjRef object : d.created)
        if (!d.gone.count(object)) made.insert(object);
    d.created.clear();
    d.gone.clear();
    d.uncounted.clear();
    for (ObjRef object : made) clearStoredNumbers(object);
    std::unordered_map<ObjRef, int64_t> inside;
    d.table.forEach([&](ObjRef object) {
        if (made.count(object)) ++inside[object];
    });
    for (ObjRef object : made)
        forEachHeldReference(object, [&](uint32_t, ObjRef target) {
            if (made.count(target)) ++inside[target];
        });
    std::vector<ObjRef> reached;
    for (ObjRef object : made)
        if (!isCounted(object) || getReferenceCount(object) > inside[object]) reached.push_back(object);
    std::unordered_set<ObjRef> kept;
    while (!reached.empty()) {
        ObjRef object = reached.back();
        reached.pop_back();
        if (!kept.insert(object).second) continue;
        forEachHeldReference(object, [&](uint32_t, ObjRef target) {
            if (made.count(target) && !kept.count(target)) reached.push_back(target);
        });
    }
    auto goes = [&](ObjRef object) { return made.count(object) && !kept.count(object); };
    // What goes lets go of everything it holds, then is freed whatever its count.
    for (ObjRef object : made) {
        if (!goes(object)) continue;
        forEachHeldReference(object, [&](uint32_t offset, ObjRef target) {
            writeField<ObjRef>(object, offset, kNullObject);
            if (!goes(target)) release(target);
        });
    }
    ObjectTable table;
    table.swap(d.table);
    table.forEach([&](ObjRef object) {
        if (!goes(object)) release(object);
    });
    for (ObjRef object : made)
        if (goes(object)) dispose(object);
}

void tagWithComplement(const char* tag, uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(tag[i]);
        out[4 + i] = static_cast<uint8_t>(~out[i]);
    }
}

void fileTagWithComplement(ObjRef filter, uint8_t* out) {
    char tag[4];
    std::memcpy(tag, derefObject(filter) + kObjectFilterTagOffset, 4);
    tagWithComplement(tag, out);
}

void writeChecked(ObjRef stream, int32_t count, const void* bytes) {
    int32_t n = count;
    streamWrite(stream, &n, bytes);
    if (n < count) raiseError(kErrShortWrite, 0);
}

ObjRef sourceOf(ObjRef filter) {
    ObjRef source = filterSource(filter);
    if (source == kNullObject) raiseError(kErrStreamNotOpen, 0);
    return source;
}

// ---- Buffer routines ----

void fillPlainBlock(DatabaseRun& d, ObjRef filter) {
    d.count = d.position = 0;
    ObjRef source = sourceOf(filter);
    if (source == kNullObject) return;
    int32_t n = kDatabaseBlockSize;
    streamRead(source, &n, d.buffer);
    if (n <= 0) {
        raiseError(kErrShortRead, 0);
        return;
    }
    d.count = n;
    d.loaded += n;
    frameworkServices().stepProgress(0, n);
}

void flushPlainBlock(DatabaseRun& d, ObjRef filter) {
    if (d.count > 0) writeChecked(sourceOf(filter), d.count, d.buffer);
    d.count = d.position = 0;
    frameworkServices().pollProgress();
}

constexpr int32_t kReadAhead = 65536;

// Reads count bytes of the source through the run's read-ahead; raises -201 as readBytesExactly
// does when the source ends first.
void readAhead(DatabaseRun& d, ObjRef source, int32_t count, uint8_t* out) {
    while (count > 0) {
        if (d.aheadAt == d.aheadEnd) {
            if (d.ahead.empty()) d.ahead.resize(kReadAhead);
            int32_t n = kReadAhead;
            streamRead(source, &n, d.ahead.data());
            d.aheadAt = 0;
            d.aheadEnd = std::max(n, 0);
            if (n <= 0) {
                raiseError(kErrShortRead, 0);
                return;
            }
        }
        const int32_t n = std::min(count, d.aheadEnd - d.aheadAt);
        std::memcpy(out, d.ahead.data() + d.aheadAt, static_cast<size_t>(n));
        d.aheadAt += n;
        out += n;
        count -= n;
    }
}

int32_t readAheadWord(DatabaseRun& d, ObjRef source) {
    uint8_t b[2] = {};
    readAhead(d, source, 2, b);
    return static_cast<int16_t>(b[0] << 8 | b[1]);
}

void fillPackedBlock(DatabaseRun& d, ObjRef filter) {
    d.count = d.position = 0;
    ObjRef source = sourceOf(filter);
    if (source == kNullObject) return;
    int32_t raw = readAheadWord(d, source);
    int32_t packed = readAheadWord(d, source);
    if (raw <= 0 || raw > kDatabaseBlockSize || packed < 0 || packed > raw) {
        raiseError(kErrShortRead, raw);
        return;
    }
    uint8_t* mask = d.block;
    uint8_t* bytes = d.block + kMaskBytes;
    readAhead(d, source, (raw + 7) / 8, mask);
    int32_t marked = 0;
    const int32_t fullMaskBytes = raw / 8;
    int32_t at = 0;
    for (; at + 8 <= fullMaskBytes; at += 8) marked += std::popcount(readAt<uint64_t>(mask + at));
    for (; at < fullMaskBytes; ++at) marked += std::popcount(mask[at]);
    if (raw % 8) marked += std::popcount(static_cast<uint8_t>(mask[raw / 8] & (0xFF00 >> (raw % 8))));
    if (marked != packed) {  // the mask must account for every packed byte, no more, no less
        raiseError(kErrNotADatabase, packed);
        return;
    }
    readAhead(d, source, packed, bytes);
    int32_t k = 0;
    for (int32_t i = 0; i < raw; i += 8) {
        const uint8_t bits = mask[i >> 3];
        const int32_t n = std::min(8, raw - i);
        uint8_t* out = d.buffer + i;
        if (n == 8 && bits == 0) {
            std::memset(out, 0, 8);
        } else if (n == 8 && bits == 0xFF) {
            std::memcpy(out, bytes + k, 8);
            k += 8;
        } else if (n == 8) {
            // k never passes packed and the block has room past the packed bytes, so the byte at k
            // is read whether or not it is taken.
            for (int32_t j = 0; j < 8; ++j) {
                const int32_t taken = (bits >> (7 - j)) & 1;
                out[j] = taken ? bytes[k] : 0;
                k += taken;
            }
        } else {
            for (int32_t j = 0; j < n; ++j) out[j] = (bits >> (7 - j)) & 1 ? bytes[k++] : 0;
        }
    }
    d.count = raw;
    d.loaded += raw;
    frameworkServices().stepProgress(0, raw);
}

void flushPackedBlock(DatabaseRun& d, ObjRef filter) {
    int32_t raw = d.count;
    if (raw > 0) {
        uint8_t* out = d.block;
        int32_t maskBytes = (raw + 7) / 8;
        uint8_t* mask = out + 4;
        uint8_t* bytes = mask + maskBytes;
        std::memset(mask, 0, static_cast<size_t>(maskBytes));
        int32_t packed = 0;
        for (int32_t i = 0; i < raw; i += 8) {
            int32_t n = std::min(8, raw - i);
            if (n == 8 && readAt<uint64_t>(d.buffer + i) == 0) continue;  // eight zero bytes: one mask byte
            uint8_t bits = 0;
            for (int32_t j = 0; j < n; ++j) {
                uint8_t byte = d.buffer[i + j];
                if (byte == 0) continue;
                bits |= static_cast<uint8_t>(0x80 >> j);
                bytes[packed++] = byte;
            }
            mask[i >> 3] = bits;
        }
        out[0] = static_cast<uint8_t>(raw >> 8);
        out[1] = static_cast<uint8_t>(raw);
        out[2] = static_cast<uint8_t>(packed >> 8);
        out[3] = static_cast<uint8_t>(packed);
        writeChecked(sourceOf(filter), 4 + maskBytes + packed, out);
    }
    d.count = d.position = 0;
    frameworkServices().pollProgress();
}

void fillBlock(DatabaseRun& d, ObjRef filter) {
    if (d.packed) fillPackedBlock(d, filter);
    else fillPlainBlock(d, filter);
}

void flushBlock(DatabaseRun& d, ObjRef filter) {
    if (d.packed) flushPackedBlock(d, filter);
    else flushPlainBlock(d, filter);
}

// ---- Names ----

// A class name (length byte, characters) mapped to this program's class id; 0 when no class has
// that name. Kept out of line: its buffer stays off the stack of nested reads.
[[gnu::noinline]] ClassId readClassName(ObjRef filter) {
    uint8_t length = 0;
    readBytesExactly(filter, 1, &length);
    char name[256];
    readBytesExactly(filter, length, name);
    if (std::memchr(name, 0, length) != nullptr) return cls::Object;
    name[length] = '\0';
    return classIdForName(name);
}

// Nesting depth of the object being read or written, for one scope.
class Nesting {
public:
    explicit Nesting(DatabaseRun& run) : fRun(run) { ++fRun.depth; }
    ~Nesting() { --fRun.depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool tooDeep() const { return fRun.depth > kMaxObjectNesting; }

private:
    DatabaseRun& fRun;
};

// A class whose objects a file may hold: an atom that reads itself.
bool isStoredClass(ClassId id) {
    return id.value() >= 0 && id.value() < kClassCount && isDeclaredClass(id) &&
           classImplementsSelector(id, cls::Atom, sel::Atom::ReadFromStream.value) &&
           !slotIsStub(id, sel::Atom::ReadFromStream.value);
}

// ---- ObjectFilter's operations ----

void objectFilterClose(SelectorValue, ObjRef self) {
    DatabaseRun* run = openRunOf(self);
    if (run == nullptr) return;
    flushBlock(*run, self);
    if (ObjRef source = sourceOf(self)) streamClose(source);
}

int32_t objectFilterPosition(SelectorValue, ObjRef self) {
    DatabaseRun* run = openRunOf(self);
    if (run == nullptr) return 0;
    ObjRef source = sourceOf(self);
    if (source == kNullObject) return 0;
    // What the source gave ahead of the blocks is not read yet.
    return streamPosition(source) - (run->aheadEnd - run->aheadAt) + run->position - run->count;
}

// Copies from the buffer, refilling it as it runs dry: the count is not changed and the answer is
// always false, since running out of data raises -201.
bool objectFilterRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    DatabaseRun* run = openRunOf(self);
    if (run == nullptr) {
        *count = 0;
        return false;
    }
    DatabaseRun& d = *run;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t wanted = *count;
    if (wanted > 0 && wanted <= d.count - d.position) {  // the usual case: a field from the buffer
        std::memcpy(out, d.buffer + d.position, static_cast<size_t>(wanted));
        d.position += wanted;
        return false;
    }
    int32_t done = 0;
    while (done < wanted) {
        if (d.position >= d.count) {
            fillBlock(d, self);
            if (d.count == 0) {  // no data and no frame to raise to
                *count = done;
                return false;
            }
        }
        int32_t n = std::min(wanted - done, d.count - d.position);
        std::memcpy(out + done, d.buffer + d.position, static_cast<size_t>(n));
        d.position += n;
        done += n;
    }
    return false;
}

// The fields of a record are read straight from the buffer while it holds them; anything else (a
// field across the end of a block, no read under way) goes through Read as any filter's does.
int16_t objectFilterReadShort(SelectorValue, ObjRef self) {
    DatabaseRun* run = runOf(self);
    if (run != nullptr && run->count - run->position >= 2) {
        const uint8_t* at = run->buffer + run->position;
        run->position += 2;
        return static_cast<int16_t>(at[0] << 8 | at[1]);
    }
    return readWordBigEndian(self);
}

int32_t objectFilterReadLong(SelectorValue, ObjRef self) {
    DatabaseRun* run = runOf(self);
    if (run != nullptr && run->count - run->position >= 4) {
        const uint8_t* at = run->buffer + run->position;
        run->position += 4;
        return static_cast<int32_t>(uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3]);
    }
    return readLongBigEndian(self);
}

void objectFilterWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    DatabaseRun* run = openRunOf(self);
    if (run == nullptr) {
        *count = 0;
        return;
    }
    DatabaseRun& d = *run;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t n = std::max(*count, 0);
    if (n <= kDatabaseBlockSize - d.count) {  // the usual case: a field into the buffer
        std::memcpy(d.buffer + d.count, in, static_cast<size_t>(n));
        d.count += n;
        return;
    }
    int32_t done = 0;
    while (done < n) {
        if (d.count >= kDatabaseBlockSize) {
            flushBlock(d, self);
            if (d.count != 0) return;  // the flush failed without a frame
        }
        int32_t piece = std::min(n - done, kDatabaseBlockSize - d.count);
        std::memcpy(d.buffer + d.count, in + done, static_cast<size_t>(piece));
        d.count += piece;
        done += piece;
    }
}

ObjRef objectFilterReadObject(SelectorValue, ObjRef self) {
    DatabaseRun* run = openRunOf(self);
    if (run == nullptr) return kNullObject;
    DatabaseRun& d = *run;
    int32_t id = send(sel::Filter::ReadLong, self);
    if (id == 0) return kNullObject;
    if (const ObjRef found = d.table.find(id)) return found;
    uint16_t number = static_cast<uint16_t>(send(sel::Filter::ReadShort, self));
    if (number >= kStoredNumberLimit) {
        raiseError(kErrNotADatabase, number);
        return kNullObject;
    }
    if (d.classNumbers[number] == kClassUnknown)
        d.classNumbers[number] = static_cast<int16_t>(readClassName(self).value());
    const ClassId classId{d.classNumbers[number]};
    if (!isStoredClass(classId)) {
        raiseError(kErrNotADatabase, classId.value());
        return kNullObject;
    }
    Nesting nesting(d);
    if (nesting.tooDeep()) {
        raiseError(kErrNotADatabase, d.depth);
        return kNullObject;
    }
    // Uncounted references to the object being read are noted from here on: it does not exist yet.
    const size_t uncountedBefore = d.uncounted.size();
    ReadCallbackRecord record{&registerReadObject, &d, id};
    ObjRef object = sendClass(sel::Atom::ReadFromStream, classId, self, &record);
    if (object == kNullObject) return kNullObject;
    // A reader that did not run the callback still hands its object to the table.
    if (ObjRef& entry = d.table.entry(id); entry == kNullObject) {
        entry = retain(object);
        noteMade(d, object);
    }
    if (!checkInvariants(object)) {
        raiseError(kErrNotADatabase, classId.value());
        return kNullObject;
    }
    ObjRef canonical = send(sel::Atom::Canonical, object);
    if (canonical != object && canonical != kNullObject) {
        ObjRef& entry = d.table.entry(id);
        ObjRef replaced = entry;
        entry = retain(canonical);
        if (getReferenceCount(replaced) == 1) {  // it goes now: nothing may name it any more
            d.gone.insert(replaced);
            const auto first =
                d.uncounted.begin() + static_cast<std::ptrdiff_t>(std::min(uncountedBefore, d.uncounted.size()));
            d.uncounted.erase(std::remove(first, d.uncounted.end(), replaced), d.uncounted.end());
        }
        release(replaced);
        return canonical;
    }
    return object;
}

bool isWritten(const DatabaseRun& d, ObjRef object) { return d.written.contains(object); }

void markWritten(DatabaseRun& d, ObjRef object) { d.written.insert(object); }

// Writes the object's id; on its first occurrence in this write also its class and its record.
// The written set belongs to this write alone, so every object is written in full exactly once
// whatever its lock or flag state, and a cycle ends at the first object met again.
void objectFilterWriteObject(SelectorValue, ObjRef self, ObjRef object) {
    DatabaseRun* run = openRunOf(self);
    if (run == nullptr) return;
    DatabaseRun& d = *run;
    send(sel::Filter::WriteLong, self, object.id());
    if (object == kNullObject || isWritten(d, object)) return;
    if (!isKindOf(object, cls::Atom)) {
        raiseError(kErrAbstract, classOf(object).value());
        return;
    }
    Nesting nesting(d);
    if (nesting.tooDeep()) {  // a graph this deep would be refused when read back
        raiseError(kErrOutOfMemory, d.depth);
        return;
    }
    send(sel::Atom::PrepareForWrite, object);
    ClassId id = classOf(object);
    send(sel::Filter::WriteShort, self, id.value());
    if (!d.writtenClasses[static_cast<size_t>(id.value())]) {
        const char* name = classNameOf(id);
        int32_t length = static_cast<int32_t>(std::strlen(name));
        writeByteChecked(self, static_cast<uint8_t>(length));
        writeChecked(self, length, name);
        d.writtenClasses.set(static_cast<size_t>(id.value()));
    }
    markWritten(d, object);
    send(sel::Atom::WriteToStream, object, self);
}

void objectFilterGetFileTag(SelectorValue, ObjRef self, char* tag) {
    std::memcpy(tag, derefObject(self) + kObjectFilterTagOffset, 4);
}

void objectFilterSetFileTag(SelectorValue, ObjRef self, const char* tag) {
    std::memcpy(derefObject(self) + kObjectFilterTagOffset, tag, 4);
}

// What the serializer asks of the filter while it reads or writes a database: class numbers
// mapped by the file's class names, names written on first use, uncounted references checked at
// the end, the plain bytes left.
int32_t readClassNumber(ObjRef filter, int32_t value);
void writeClassName(ObjRef filter, ClassId id);
void noteUncountedReference(ObjRef stream, ObjRef object);
int64_t databaseBytesLeft(ObjRef filter);
constexpr SerializerCalls kDatabaseCalls{&readClassNumber, &writeClassName, &noteUncountedReference,
                                         &databaseBytesLeft};

// One database read or write: the filter reads or writes the stream for the run, and the
// serializer asks the run about the filter's class numbers. The stream is the filter's source
// while the session lasts; then the source it had before comes back (none, or the stream of a
// read or write this one runs inside), however the session ends. On a failed read the run's
// object table goes too, releasing every object read.
class Session {
public:
    Session(DatabaseRun& run, ObjRef filter, ObjRef stream, bool reading)
        : fRun(run), fFilter(filter), fOuterSource(retain(filterSource(filter))), fReading(reading),
          fCalls(filter, kDatabaseCalls, &run) {
        send(sel::Filter::SetSource, filter, stream);
    }
    ~Session() {
        if (fFilter != kNullObject) {
            restoreSource();
            if (fReading) disposeTableAfterFailure(fRun);
        }
        release(fOuterSource);
    }
    // The normal end: the source is put back, the table left to the caller.
    void detach() {
        restoreSource();
        fFilter = kNullObject;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    void restoreSource() { send(sel::Filter::SetSource, fFilter, fOuterSource); }

    DatabaseRun& fRun;
    ObjRef fFilter;
    ObjRef fOuterSource;
    bool fReading;
    SerializerCallsScope fCalls;
};

// Walks the packed block headers from offset 8; answers the sum of their raw lengths, or -1 when
// the data is to be read as plain (the walk ended on a raw length of 0 or less, or found none).
// The headers are read from pieces of the file of kReadAhead bytes, each read once.
int64_t walkBlocks(ObjRef stream, int32_t size) {
    std::vector<uint8_t> piece;
    int64_t pieceStart = 0, pieceEnd = 0;  // the file's bytes [pieceStart, pieceEnd) are in piece
    int64_t at = 8;
    int64_t sum = 0;
    int32_t last = 0;
    while (at < size) {
        if (at < pieceStart || at + 4 > pieceEnd) {
            if (piece.empty()) piece.resize(kReadAhead);
            streamSetPosition(stream, static_cast<int32_t>(at));
            int32_t n = kReadAhead;
            streamRead(stream, &n, piece.data());
            pieceStart = at;
            pieceEnd = at + std::max(n, 0);
            if (n < 4) {  // a header cut short
                raiseError(kErrShortRead, 0);
                return -1;
            }
        }
        const uint8_t* header = piece.data() + (at - pieceStart);
        int32_t raw = static_cast<int16_t>(header[0] << 8 | header[1]);
        int32_t packed = static_cast<int16_t>(header[2] << 8 | header[3]);
        last = raw;
        if (raw <= 0) break;
        if (raw > kDatabaseBlockSize || packed < 0 || packed > raw) {
            raiseError(kErrShortRead, raw);
            return -1;
        }
        sum += raw;
        at += 4 + (raw + 7) / 8 + packed;
    }
    return last > 0 ? sum : -1;
}

// Releases the table and checks that every uncounted reference read still names a live object:
// false when one's target went with the table.
bool disposeTableKeepingReferences(DatabaseRun& d) {
    std::vector<ObjRef> held;
    held.swap(d.uncounted);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    for (ObjRef target : held) retain(target);
    disposeTable(d);
    bool survived = true;
    for (ObjRef target : held)
        if (isCounted(target) && getReferenceCount(target) == 1) survived = false;
    d.uncounted.swap(held);  // released by the caller once the root is settled
    return survived;
}

void releaseHeldReferences(DatabaseRun& d) {
    std::vector<ObjRef> held;
    held.swap(d.uncounted);
    for (ObjRef target : held) release(target);
}

ObjRef objectFilterReadRoot(SelectorValue, ObjRef self, ObjRef stream) {
    uint8_t tag[8];
    fileTagWithComplement(self, tag);
    auto run = std::make_unique<DatabaseRun>();
    DatabaseRun& d = *run;
    ObjRef root = kNullObject;
    {
        Session session(d, self, stream, true);
        uint8_t head[8] = {};
        int32_t got = 8;
        streamRead(stream, &got, head);
        int32_t size = streamSize(stream);
        int64_t dataStart = 0;
        uint8_t outer[8];
        for (int32_t version : {1, 2}) {
            tagWithComplement(version == 1 ? kPackedTag1 : kPackedTag2, outer);
            if (got != 8 || std::memcmp(head, outer, 8) != 0) continue;
            d.version = version;
            int64_t sum = walkBlocks(stream, size);
            if (sum > 0) {
                dataStart = 8;
                d.packed = true;
                d.total = sum;
            }
        }
        if (!d.packed) d.total = size;
        frameworkServices().setProgressMaximum(0, static_cast<int32_t>(std::min<int64_t>(d.total, INT32_MAX)), false);
        streamSetPosition(stream, static_cast<int32_t>(dataStart));
        uint8_t inner[8] = {};
        readBytesExactly(self, 8, inner);
        if (std::memcmp(inner, tag, 8) != 0) {
            raiseError(kErrNotADatabase, 0);
            return kNullObject;
        }
        root = send(sel::Filter::ReadObject, self);
        session.detach();
    }
    retain(root);
    bool survived = disposeTableKeepingReferences(d);
    if (!survived) {
        release(root);
        releaseHeldReferences(d);
        raiseError(kErrNotADatabase, 0);
        return kNullObject;
    }
    releaseHeldReferences(d);
    return root;
}

void objectFilterWriteRoot(SelectorValue, ObjRef self, ObjRef root, ObjRef stream) {
    uint8_t tag[8];
    fileTagWithComplement(self, tag);
    auto run = std::make_unique<DatabaseRun>();
    DatabaseRun& d = *run;
    d.version = 1;
    int32_t start = streamPosition(stream);
    d.packed = true;
    uint8_t outer[8];
    tagWithComplement(kPackedTag2, outer);
    writeChecked(stream, 8, outer);
    {
        Session session(d, self, stream, false);
        writeChecked(self, 8, tag);
        send(sel::Filter::WriteObject, self, root);
        flushBlock(d, self);
    }
    int32_t end = streamPosition(stream);
    if (d.version == 1) {  // no class-number field carried a name
        streamSetPosition(stream, start);
        tagWithComplement(kPackedTag1, outer);
        writeChecked(stream, 8, outer);
    }
    // Written over a longer file, the old tail goes.
    streamCutAt(stream, end);
}

}  // namespace

ObjRef newObjectFilter(const char* fileTag) {
    ObjRef filter = newFilterOnStream(cls::ObjectFilter, kNullObject);
    if (filter != kNullObject) objectFilterSetFileTag(0, filter, fileTag);
    return filter;
}

bool isDatabaseStream(ObjRef stream) { return isKindOf(stream, cls::ObjectFilter); }

void registerReadObject(ObjRef, ObjRef object, ReadCallbackRecord* record) {
    DatabaseRun& d = *static_cast<DatabaseRun*>(record->table);
    ObjRef& entry = d.table.entry(record->id);
    if (entry != kNullObject) return;
    entry = retain(object);
    noteMade(d, object);
}

namespace {

// The calls of kDatabaseCalls serve a filter only inside a session, which gives it its run.
DatabaseRun& sessionRunOf(ObjRef filter) { return *runOf(filter); }

int64_t databaseBytesLeft(ObjRef filter) {
    const DatabaseRun& d = sessionRunOf(filter);
    return std::max<int64_t>(0, d.total - d.loaded + (d.count - d.position));
}

void noteUncountedReference(ObjRef filter, ObjRef object) {
    if (object != kNullObject) sessionRunOf(filter).uncounted.push_back(object);
}

int32_t readClassNumber(ObjRef filter, int32_t value) {
    int16_t stored = static_cast<int16_t>(value);
    bool marker = stored == -2;
    uint32_t number = static_cast<uint16_t>(stored);
    DatabaseRun& d = sessionRunOf(filter);
    if (marker) number = static_cast<uint16_t>(send(sel::Filter::ReadShort, filter));
    if (number >= static_cast<uint32_t>(kStoredNumberLimit)) {
        raiseError(kErrNotADatabase, static_cast<int32_t>(number));
        return 0;
    }
    if (d.classNumbers[number] == kClassUnknown && (marker || d.version > 1))
        d.classNumbers[number] = static_cast<int16_t>(readClassName(filter).value());
    // Without a name the stored number is this program's own class id (a "Cff1" file).
    int32_t result = d.classNumbers[number] != kClassUnknown ? d.classNumbers[number]
                                                             : static_cast<int32_t>(number);
    if (result >= kClassCount) {
        raiseError(kErrNotADatabase, result);
        return 0;
    }
    return result;
}

void writeClassName(ObjRef filter, ClassId id) {
    if (!isDeclaredClass(id)) {
        raiseError(kErrParameter, id.value());
        return;
    }
    DatabaseRun& d = sessionRunOf(filter);
    if (d.writtenClasses[static_cast<size_t>(id.value())]) return;
    const char* name = classNameOf(id);
    int32_t length = static_cast<int32_t>(std::strlen(name));
    writeByteChecked(filter, static_cast<uint8_t>(length));
    writeChecked(filter, length, name);
    d.writtenClasses.set(static_cast<size_t>(id.value()));
    d.version = 2;
}

// The tag a stored tag's name object names; tag::Count for a name this program lacks, -1 when
// the object is no name. Kept out of line: its buffer stays off the stack of nested reads.
[[gnu::noinline]] int32_t readTagName(ObjRef filter, uint16_t stored) {
    Retained name(send(sel::Filter::ReadObject, filter));
    if (!isKindOf(name.get(), cls::MName)) {
        raiseError(kErrNotADatabase, stored);
        return -1;
    }
    int32_t tag = forwardCalls().getTagForName(name.get());
    // A name this program lacks is remembered too: its later entries are dropped as well.
    return tag >= 0 && tag < tag::Count ? tag : tag::Count;
}

}  // namespace

int32_t readTagNumber(ObjRef filter) {
    uint16_t stored = static_cast<uint16_t>(send(sel::Filter::ReadShort, filter));
    if (stored >= kStoredNumberLimit) {
        raiseError(kErrNotADatabase, stored);
        return tag::Count;
    }
    if (!isDatabaseStream(filter)) return stored;
    DatabaseRun* run = runOf(filter);
    if (run == nullptr) return tag::Count;  // the filter is not open: its read raised -38
    DatabaseRun& d = *run;
    if (d.tags[stored] == kTagUnknown) {
        int32_t tag = readTagName(filter, stored);
        if (tag < 0) return tag::Count;
        d.tags[stored] = static_cast<int16_t>(tag);
    }
    return d.tags[stored];
}

void writeTagNumber(ObjRef filter, int32_t tag) {
    if (tag < 0 || tag >= kStoredNumberLimit) {
        raiseError(kErrParameter, tag);
        return;
    }
    send(sel::Filter::WriteShort, filter, tag);
    if (!isDatabaseStream(filter)) return;
    DatabaseRun* run = runOf(filter);
    if (run == nullptr) return;  // the filter is not open: its write raised -38
    DatabaseRun& d = *run;
    if (d.writtenTags[static_cast<size_t>(tag)]) return;
    send(sel::Filter::WriteObject, filter, forwardCalls().getTagName(tag));
    d.writtenTags.set(static_cast<size_t>(tag));
}

// ---- TagDict's database form ----

namespace {
constexpr int32_t kStoredEntryBytes = 8;  // tag 2, flags 2, value 4 at least

TaggedValue entryAt(ObjRef dict, int32_t index) {
    TaggedValue entry;
    std::memcpy(&entry, derefObject(dict) + elementOffset(dict, index), sizeof entry);
    return entry;
}
}  // namespace

void tagDictWriteToStream(SelectorValue, ObjRef self, ObjRef stream) {
    int32_t count = send(sel::Atom::ElementCount, self);
    int32_t stored = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!(entryAt(self, i).flags & kTagTransient)) ++stored;
    send(sel::Filter::WriteLong, stream, stored);
    writeObjectFields(stream, self);
    for (int32_t i = 0; i < count; ++i) {
        TaggedValue entry = entryAt(self, i);
        if (entry.flags & kTagTransient) continue;
        writeTagNumber(stream, entry.tag);
        send(sel::Filter::WriteShort, stream, entry.flags);
        int32_t kind = entry.flags & kTagKindMask;
        if (kind == kTagKindObject) {
            send(sel::Filter::WriteObject, stream, entry.object());
        } else {
            send(sel::Filter::WriteLong, stream, entry.value);
            // A class id: its name goes with it on its first use.
            uint16_t number = static_cast<uint16_t>(entry.value);
            if (kind == kTagKindClass && number != 0) serializerCalls(stream).writeClassName(stream, ClassId{number});
        }
    }
}

ObjRef tagDictReadFromStream(SelectorValue, ClassId classId, ObjRef stream, ReadCallbackRecord* record) {
    int32_t n = readElementCount(stream, classId, kStoredEntryBytes);
    ObjRef made = sendClass(sel::Object::NewWithCount, classId, n);
    if (made == kNullObject) return kNullObject;
    NewObject pending(made);
    if (record != nullptr) {
        runReadCallback(stream, made, record);
        pending.take();
    }
    readObjectFields(stream, made);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t tag = readTagNumber(stream);
        uint16_t flags = static_cast<uint16_t>(send(sel::Filter::ReadShort, stream));
        int32_t kind = flags & kTagKindMask;
        int32_t value;
        if (kind == kTagKindObject) {
            value = send(sel::Filter::ReadObject, stream).id();
        } else {
            value = send(sel::Filter::ReadLong, stream);
            int16_t number = static_cast<int16_t>(value);
            if (kind == kTagKindClass && number != 0)
                value = serializerCalls(stream).readClassNumber(stream, number);
        }
        if (tag == tag::Count) continue;  // a tag this program does not know: the entry is dropped
        if (kind == kTagKindObject && (flags & kTagUncounted))
            serializerCalls(stream).noteUncountedReference(stream, ObjRef{value});
        TaggedValue entry{static_cast<uint16_t>(tag), flags, value};
        send(sel::Array::SetElement, made, kept++, static_cast<const void*>(&entry));
    }
    if (kept < n) send(sel::Atom::SetElementCount, made, kept);
    send(sel::Object::Initialize, made);
    pending.take();
    return made;
}

// ---- Registration ----

void registerDatabaseInvariantChecks() {
    registerInvariantCheck(cls::MString, &mstringLengthIsValid);
    registerInvariantCheck(cls::MList, &listInvariantsHold);
    registerInvariantCheck(cls::Shared, &sharedFieldsAreValid);
}

void registerClass_ObjectFilter(ClassBuilder& b) {
    b.method(sel::MStream::Close, &objectFilterClose)
        .method(sel::MStream::Position, &objectFilterPosition)
        .method(sel::MStream::Read, &objectFilterRead)
        .method(sel::Filter::ReadShort, &objectFilterReadShort)
        .method(sel::Filter::ReadLong, &objectFilterReadLong)
        .method(sel::MStream::Write, &objectFilterWrite)
        .method(sel::Filter::ReadObject, &objectFilterReadObject)
        .method(sel::Filter::WriteObject, &objectFilterWriteObject)
        .method(sel::ObjectFilter::GetFileTag, &objectFilterGetFileTag)
        .method(sel::ObjectFilter::ReadRoot, &objectFilterReadRoot)
        .method(sel::ObjectFilter::SetFileTag, &objectFilterSetFileTag)
        .method(sel::ObjectFilter::WriteRoot, &objectFilterWriteRoot);
    // The stored forms of lower classes, which the runtime's core and containers cannot see.
    ClassBuilder(cls::Atom)
        .method(sel::Atom::ReadFromStream, &atomReadFromStream)
        .method(sel::Atom::WriteToStream, &atomWriteToStream);
    ClassBuilder(cls::TagDict)
        .method(sel::Atom::ReadFromStream, &tagDictReadFromStream)
        .method(sel::Atom::WriteToStream, &tagDictWriteToStream);
}
