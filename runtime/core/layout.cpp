/*
 * Builds the layout string of a class from its own table entry and its ancestors', caches it per
 * class, and moves field values by walking such strings. Each walker steps through the codes while
 * an offset grows by the width of each code, so a code a walker does not handle must still advance
 * the offset. The object-level calls pick the cached layout and the first field's offset, then
 * hand over to copyFields. The caches are one process-wide block, made on first use and kept.
 */
#include "runtime/core/layout.h"

#include <cstring>

namespace {

// The three caches: composed format, composed element layout and class name, 32 bytes each.
struct LayoutCaches {
    char format[kClassCount][kLayoutCapacity];
    char elements[kClassCount][kLayoutCapacity];
    char names[kClassCount][kLayoutCapacity];
    // An empty layout is a valid result, so a flag and not an empty string tells that a class has
    // been composed.
    bool formatDone[kClassCount];
    bool elementsDone[kClassCount];
};

// Process-wide: worked out from the class tables once per class.
LayoutCaches* gCaches = nullptr;

LayoutCaches& caches() {
    // The braces zero the whole block: the done flags start false and the names start empty, which
    // the lookups below rely on.
    if (!gCaches) gCaches = new LayoutCaches{};
    return *gCaches;
}

const char* ownEntry(ClassId id, const char* key) {
    const char* entry = classRecordEntry(id, key);
    return entry ? entry : "";
}

// Needs a terminated string in a buffer of kLayoutCapacity bytes. Text that does not fit is cut
// without notice: with 30 characters used, room is 1, so one more is copied and the terminator
// lands at index 31.
void append(char* buffer, const char* text) {
    size_t used = std::strlen(buffer);
    size_t room = kLayoutCapacity - 1 - used;
    size_t length = std::strlen(text);
    std::memcpy(buffer + used, text, length < room ? length : room);
    buffer[used + (length < room ? length : room)] = '\0';
}

// Codes that take space in a packed record. Transient and room codes are left out, and so is %,
// although it is a counted reference.
bool isExchanged(char code) {
    switch (code) {
    case 'C': case 'c': case 'S': case 's': case '^': case 'L': case 'l': case 'f': case '*':
    case '@': case 'd':
        return true;
    default:
        return false;
    }
}

}  // namespace

int32_t layoutCodeWidth(char code) {
    switch (code) {
    case 'C': case 'c': case '.': case '$': return 1;
    case 'S': case 's': case '^': case '!': case ':': return 2;
    case 'L': case 'l': case 'f': case '*': case '@': case '%': case '#': case ';': case '>': return 4;
    case 'd': return 8;
    case '+': return 28;
    default: return 0;
    }
}

// Unknown codes add 0. For example, "S@d" gives 2 + 4 + 8 = 14.
int32_t layoutWidth(const char* layout) {
    int32_t total = 0;
    for (const char* p = layout; *p; ++p) total += layoutCodeWidth(*p);
    return total;
}

// Recursing before appending puts the topmost ancestor's codes first, so a subclass's fields
// follow its parent's. The climb ends at the first parent whose id is not above stop, and that
// parent adds nothing. The caller must terminate the buffer beforehand, because append looks for
// its end.
void composeLayout(ClassId id, char* buffer, const char* key, ClassId stop) {
    ClassId parent = parentClassOf(id);
    if (parent > stop && parent.value() < kClassCount) composeLayout(parent, buffer, key, stop);
    append(buffer, ownEntry(id, key));
}

const char* formatOfClass(ClassId id) {
    LayoutCaches& c = caches();
    if (!c.formatDone[id.value()]) {
        c.format[id.value()][0] = '\0';
        composeLayout(id, c.format[id.value()], "format", cls::Atom);
        c.formatDone[id.value()] = true;
    }
    return c.format[id.value()];
}

const char* elementLayoutOfClass(ClassId id) {
    LayoutCaches& c = caches();
    if (!c.elementsDone[id.value()]) {
        c.elements[id.value()][0] = '\0';
        composeLayout(id, c.elements[id.value()], "indexed_format", cls::Atom);
        c.elementsDone[id.value()] = true;
    }
    return c.elements[id.value()];
}

const char* classNameCached(ClassId id) {
    LayoutCaches& c = caches();
    // An empty first character means not fetched yet, so a class without a name is looked up again
    // on each call.
    if (c.names[id.value()][0] == '\0') {
        const char* name = classNameOf(id);
        if (name) {
            std::strncpy(c.names[id.value()], name, kLayoutCapacity - 1);
            c.names[id.value()][kLayoutCapacity - 1] = '\0';
        }
    }
    return c.names[id.value()];
}

int32_t fullLayout(const uint8_t* data, char* buffer) {
    std::strcpy(buffer, elementLayoutOfClass(classOfData(data)));
    return static_cast<int32_t>(std::strlen(buffer)) + 1;
}

void fullFormatOf(const uint8_t* data, char* buffer) {
    std::strcpy(buffer, formatOfClass(classOfData(data)));
}

void fullFormatForClass(ClassId id, char* buffer) { std::strcpy(buffer, formatOfClass(id)); }

void fullElementLayoutForClass(ClassId id, char* buffer) {
    std::strcpy(buffer, elementLayoutOfClass(id));
}

int32_t fieldsOffset(ClassId id) { return isSubclassOf(id, cls::Atom) ? 4 : 2; }

// Words are narrowed to the field's width and packed without gaps. With layout "CL", offset 4 and
// words 0x1FF and 7, the byte 0xFF goes to offset 4 and 7 to offsets 5 to 8.
void setFieldsFromWords(const int32_t* words, const char* layout, ObjRef object, uint32_t offset) {
    for (const char* p = layout; *p; ++p) {
        switch (*p) {
        case 'C': case 'c': case '.':
            writeField<uint8_t>(object, offset, static_cast<uint8_t>(*words++));
            break;
        case 'S': case 's': case '^': case '!':
            writeField<uint16_t>(object, offset, static_cast<uint16_t>(*words++));
            break;
        case 'L': case 'l': case 'f': case '*': case '#':
            writeField<int32_t>(object, offset, *words++);
            break;
        case '@': case '%': {
            ObjRef old = readField<ObjRef>(object, offset);
            const ObjRef fresh{*words++};
            // Retaining before releasing matters when both are the same object: releasing first
            // could drop its last reference.
            writeField<ObjRef>(object, offset, retain(fresh));
            release(old);
            break;
        }
        case 'd':
            writeField<int32_t>(object, offset, words[0]);
            writeField<int32_t>(object, offset + 4, words[1]);
            words += 2;
            break;
        default:
            break;  // room codes take no word
        }
        offset += static_cast<uint32_t>(layoutCodeWidth(*p));
    }
}

void readFieldsToPointers(ObjRef object, uint32_t offset, const char* layout, void* const* destinations) {
    // The address is taken once, which holds because nothing in the loop allocates or sends a
    // message that could move the body.
    const uint8_t* data = derefObject(object);
    for (const char* p = layout; *p; ++p) {
        int32_t width = layoutCodeWidth(*p);
        switch (*p) {
        case 'C': case 'c': case 'S': case 's': case '^': case 'L': case 'l': case 'f': case '*':
        case '@': case 'd':
            std::memcpy(*destinations++, data + offset, static_cast<size_t>(width));
            break;
        default:
            break;
        }
        offset += static_cast<uint32_t>(width);
    }
}

// The record advances for exchanged codes alone, the object offset for every code. With "S%L" at
// offset 4, S goes between offset 4 and record byte 0, % is stepped over, and L goes between
// offset 10 and record byte 2.
void copyFields(uint8_t* record, const char* layout, ObjRef object, uint32_t offset,
                FieldDirection direction) {
    for (const char* p = layout; *p; ++p) {
        int32_t width = layoutCodeWidth(*p);
        if (isExchanged(*p)) {
            if (direction == FieldDirection::ReadFromObject) {
                // References are copied as plain bytes without a retain, so the record does not
                // own them.
                std::memcpy(record, derefObject(object) + offset, static_cast<size_t>(width));
            } else if (*p == '@') {
                ObjRef old = readField<ObjRef>(object, offset);
                ObjRef fresh = readAt<ObjRef>(record);
                writeField<ObjRef>(object, offset, retain(fresh));
                release(old);
            } else {
                std::memcpy(derefObject(object) + offset, record, static_cast<size_t>(width));
            }
            record += width;
        }
        offset += static_cast<uint32_t>(width);
    }
}

void getObjectFields(ObjRef object, const char* layout, void* record) {
    ClassId id = classOf(object);
    // A layout passed in must describe the fields from the first one on, since the offset starts
    // there either way.
    copyFields(static_cast<uint8_t*>(record), layout ? layout : formatOfClass(id), object,
               static_cast<uint32_t>(fieldsOffset(id)), FieldDirection::ReadFromObject);
}

void setObjectFields(ObjRef object, const char* layout, const void* record) {
    ClassId id = classOf(object);
    // Dropping const is sound here because the write direction just reads the record.
    copyFields(static_cast<uint8_t*>(const_cast<void*>(record)), layout ? layout : formatOfClass(id),
               object, static_cast<uint32_t>(fieldsOffset(id)), FieldDirection::WriteToObject);
}

void setFlagsOfReferences(ObjRef object, uint16_t bits, int32_t mode) {
    ClassId id = classOf(object);
    const char* layout = formatOfClass(id);
    // The messages sent below may allocate and so compact the zones; the lock keeps the body in
    // place while its fields are walked.
    ObjectLock lock(object);
    uint32_t offset = static_cast<uint32_t>(fieldsOffset(id));
    for (const char* p = layout; *p; ++p) {
        if (*p == '@') {
            ObjRef ref = readAt<ObjRef>(lock.data() + offset);
            if (ref != kNullObject) {
                send(sel::Atom::SetFlags, ref, bits, mode);
                send(sel::Atom::SetFlagsDeep, ref, bits, mode);
            }
        }
        offset += static_cast<uint32_t>(layoutCodeWidth(*p));
    }
}

uint8_t* elementAddress(uint8_t* data, int32_t index) {
    ClassId id = classOfData(data);
    checkClass(id);
    if (!isDeclaredClass(id)) return data;
    // With a base size of 8 and elements of 4 bytes, index 3 lies 8 + 3 * 4 = 20 bytes in.
    return data + baseSizeOf(id) + static_cast<uint32_t>(index) * static_cast<uint32_t>(elementSizeOf(id));
}

void fillEmptyElements(ObjRef array, ObjRef object) {
    int32_t count = elementCount(array);
    for (int32_t i = count - 1; i >= 0; --i) {
        uint32_t offset = elementOffset(array, i);
        if (readField<ObjRef>(array, offset) == kNullObject) writeField<ObjRef>(array, offset, object);
    }
}

void initAtomClass(SelectorValue, ClassId) { caches(); }
