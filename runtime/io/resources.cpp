/*
 * Finds resources by type and id or by name, reads single entries out of string lists, and turns
 * region bounds into fixed-point rectangles, mapped to a canvas when a hook is set. Most lookups
 * report a missing resource through a zero handle or a result code; loadResourceOrRaise raises
 * instead. The string position cache and the canvas hook are process-wide state shared by all
 * callers. It also supplies the methods of StoredClass, an object that carries a 16-bit number.
 */
#include "runtime/io/resources.h"

#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

#include <algorithm>
#include <cstring>

namespace {

// The position cache of getIndexedString: the list and block it was taken from, and one entry
// of it: its index and its byte offset from the first entry.
struct StringCache {
    int32_t listId = -1;
    TbxHandle block = 0;
    int32_t index = -1;
    int32_t offset = 0;
};
// Process-wide: strings of the program's resource file, kept once loaded.
StringCache gCache;

// Process-wide seam, filled at start-up.
PortToCanvasFn gPortToCanvas = nullptr;

constexpr uint32_t kStoredClassNumberOffset = 4;

int32_t storedClassNumberMethod(SelectorValue, ObjRef self) {
    // Read back unsigned: a number stored as -1 comes out as 65535.
    return readField<uint16_t>(self, kStoredClassNumberOffset);
}

ObjRef storedClassNewForClass(SelectorValue, ClassId classId, int32_t classNumber) {
    ObjRef made = sendClass(sel::Object::New, classId);
    if (made == kNullObject) return kNullObject;
    writeField<uint16_t>(made, kStoredClassNumberOffset, static_cast<uint16_t>(classNumber));
    return made;
}

// Puts two opposite corners in order, whichever way round they come: (10, 50) and (30, 20) give x
// from 10 to 30 and y from 20 to 50.
FixedRect rectFromPoints(FixedPoint a, FixedPoint b) {
    return FixedRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

}  // namespace

void registerClass_StoredClass(ClassBuilder& b) {
    b.method(sel::StoredClass::ClassNumber, &storedClassNumberMethod)
        .method(sel::StoredClass::NewForClass, &storedClassNewForClass);
}

TbxHandle loadResource(const char* typeText, int16_t id, int16_t* result) {
    TbxHandle resource = 0;
    // Only the first four characters count, the first one as the highest byte, so "STR#" becomes
    // 0x53545223. A null or shorter text is answered as not found without a lookup.
    if (typeText && std::strlen(typeText) >= 4) {
        resource = TbxResourceByTypeAndId(TbxByteCursor(typeText, 4).u32be(), id);
    }
    if (result) *result = resource == 0 ? kLookupNotFound : 0;
    return resource;
}

TbxHandle getNamedResource(const TbxFourCC* type, const char* name, int16_t* result) {
    TbxPStr pascal[256];
    // The length has to fit the single length byte of a Pascal string, so a longer name is looked
    // up by its first 255 bytes.
    size_t length = name ? std::min<size_t>(std::strlen(name), 255) : 0;
    pascal[0] = static_cast<uint8_t>(length);
    if (length) std::memcpy(pascal + 1, name, length);
    TbxHandle resource = type ? TbxResourceByName(*type, pascal) : 0;
    int16_t answer = TbxResourceResult();
    // The lookup can find nothing and still report result 0; callers must see that as a failure
    // too.
    if (answer == 0 && resource == 0) answer = kLookupNotFound;
    if (result) *result = answer;
    return answer == 0 ? resource : 0;
}

// The list is a big-endian 16-bit count followed by entries of one length byte and their text. The
// buffer needs 256 bytes for the longest entry and is emptied before the lookup, so a failure
// leaves an empty string. steps receives the number of entries passed over. With "ab" and "cde",
// index 2 starts at byte 2, skips three bytes, finds its entry at byte 5 and reports one step.
int16_t getIndexedString(char* buffer, int16_t listId, int16_t index, int32_t* steps) {
    int32_t stepped = 0;
    if (steps) *steps = 0;
    if (!buffer) return kLookupNotFound;
    buffer[0] = 0;
    TbxHandle list = TbxResourceByTypeAndId(tbxFourCC("STR#"), listId);
    if (list == 0) return kLookupNotFound;
    int32_t size = TbxBlockGetSize(list);
    const uint8_t* data = TbxBlockPointer(list);
    TbxByteCursor in(data, static_cast<size_t>(std::max<int32_t>(size, 0)));
    const int32_t count = in.u16be();
    // An index below 1 names no entry: without this test the walk would run past the list.
    if (index < 1 || count < index) return kLookupNotFound;
    constexpr int32_t kFirstEntry = 2;
    int32_t i = 1, offset = 0;
    // The walk only goes forward, so the cached position helps only when it is at or before the
    // wanted entry. Asking for the same index twice starts over, because the cache then points one
    // entry further.
    if (gCache.listId == listId && gCache.block == list && gCache.index >= 1 && index >= gCache.index) {
        i = gCache.index;
        offset = gCache.offset;
    }
    bool found = false;
    for (;;) {
        int32_t at = kFirstEntry + offset;
        if (i > count || at >= size) break;  // the data ends before the entry
        in.seek(static_cast<size_t>(at));
        const int32_t length = in.u8();
        if (length == 0) break;              // an empty entry ends every walk
        TbxByteCursor entry = in.next(static_cast<size_t>(length));
        if (in.failed()) break;              // an entry cut short by the end of the data
        if (i == index) {
            entry.read(buffer, static_cast<size_t>(length));
            buffer[length] = 0;
            found = true;
            ++i;
            offset += 1 + length;
            break;
        }
        ++i;
        offset += 1 + length;
        ++stepped;
    }
    // Keeps the entry after the one found, so reading a list in rising order takes no steps per
    // call. In the example above, index 3 and offset 7 are stored. A failed walk stores the place
    // where it stopped.
    gCache = StringCache{listId, list, i, offset};
    TbxBlockSetPurgeable(list);
    if (steps) *steps = stepped;
    return found ? 0 : kLookupNotFound;
}

// Needed when a list changes under the same id and handle, since the cache compares only those two
// and would resume at a stale offset.
void resetIndexedStringCache() { gCache = StringCache{}; }

uint8_t* resourceData(TbxHandle resource) {
    return TbxBlockPointer(resource);
}

// Nothing to undo: resourceData hands out the pointer without locking the block.
void unlockResource(TbxHandle) {}

void releaseResource(TbxHandle resource) { TbxBlockSetPurgeable(resource); }

int32_t regionBoundsToFixedRects(TbxRegion region, FixedRect* rects) {
    if (rects == nullptr) return 0;
    // The box of the record, read as the layer writes it (big-endian).
    const TbxRect16 box = TbxRegionBounds(region);
    // An all-zero box counts as an empty region and yields no rectangle.
    if (box.top == 0 && box.left == 0 && box.bottom == 0 && box.right == 0) return 0;
    rects[0] = rectFromPoints(FixedPoint{fixedFromInt(box.left), fixedFromInt(box.top)},
                              FixedPoint{fixedFromInt(box.right), fixedFromInt(box.bottom)});
    return 1;
}

int32_t getRegionBoundsInCanvas(TbxRegion region, FixedRect* rects, ObjRef canvas) {
    int32_t count = regionBoundsToFixedRects(region, rects);
    if (!gPortToCanvas) return count;
    for (int32_t i = 0; i < count; ++i) {
        // The hook maps each corner by itself and may turn an axis round, so the corners are
        // ordered again afterwards. Without a hook the rectangles stay in port coordinates.
        FixedPoint a{rects[i].xmin, rects[i].ymin}, b{rects[i].xmax, rects[i].ymax};
        gPortToCanvas(canvas, &a);
        gPortToCanvas(canvas, &b);
        rects[i] = rectFromPoints(a, b);
    }
    return count;
}

void setPortToCanvasHook(PortToCanvasFn hook) { gPortToCanvas = hook; }

ObjRef newStoredClass(int32_t classNumber) {
    return sendClass(sel::StoredClass::NewForClass, cls::StoredClass, classNumber);
}

TbxHandle loadResourceOrRaise(TbxFourCC type, int16_t id) {
    const TbxHandle resource = TbxResourceByTypeAndId(type, id);
    if (resource == 0) {
        // Read straight after the failed lookup, before another resource call can replace it. A
        // result of 0 falls back to kErrResourceNotFound, so the raised code is not 0 for want of
        // a reported reason.
        const int16_t result = TbxResourceResult();
        raiseError(result != 0 ? result : static_cast<int16_t>(kErrResourceNotFound), 0);
        return 0;
    }
    return resource;
}
