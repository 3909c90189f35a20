// Field layouts: one code character per stored field of an object, in order, packed with no
// alignment. A class's full layout is the concatenation of its ancestors' own layouts (below
// Atom) and its own; it is composed on first use and cached. One walker per job sets, copies,
// reads, releases and flag-walks the fields of an object by its layout.
//
//   C c . $      1 byte   (unsigned, signed, transient, room)
//   S s ^ ! :    2 bytes  (unsigned, signed, class number, transient, room)
//   L l f * @ % # ; >  4 bytes (unsigned, signed, Fixed, uncounted ref, counted ref,
//                              transient counted ref, transient, room, room)
//   d            8 bytes  (double)
//   +            28 bytes (a transform record in its short form)
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kLayoutCapacity = 32;  // a composed layout is at most 31 codes

// Width in bytes of one code, 0 for an unknown code.
int32_t layoutCodeWidth(char code);
int32_t layoutWidth(const char* layout);

// The composed layouts of a class, cached (never null; empty when the class has none).
const char* formatOfClass(ClassId id);
const char* elementLayoutOfClass(ClassId id);
const char* classNameCached(ClassId id);

// The same copied into a buffer of kLayoutCapacity bytes.
int32_t fullLayout(const uint8_t* data, char* buffer);  // element layout; returns length + 1
void fullFormatOf(const uint8_t* data, char* buffer);
void fullFormatForClass(ClassId id, char* buffer);
void fullElementLayoutForClass(ClassId id, char* buffer);
// Appends the own layouts for key of the ancestors above stop and of the class (uncached).
void composeLayout(ClassId id, char* buffer, const char* key, ClassId stop);

// Offset of the first fixed field: behind the class word and, for atoms, the flag word.
int32_t fieldsOffset(ClassId id);

// Stores one field per code from successive 32-bit words (d takes two); @ and % release the old
// reference and store the new one retained; room codes skip bytes without using a word.
void setFieldsFromWords(const int32_t* words, const char* layout, ObjRef object, uint32_t offset);
// Copies one field per code into the place each successive pointer names; transient and room
// codes are stepped over in the data without using a pointer. Nothing is retained.
void readFieldsToPointers(ObjRef object, uint32_t offset, const char* layout, void* const* destinations);

// Copies between a packed record of the exchanged codes and object data. Direction 0 reads the
// data into the record; 1 writes the record into the data (@ fields retained, old ones released).
enum class FieldDirection { ReadFromObject = 0, WriteToObject = 1 };
void copyFields(uint8_t* record, const char* layout, ObjRef object, uint32_t offset,
                FieldDirection direction);
// copyFields on the fixed fields; a null layout means the class's composed format.
void getObjectFields(ObjRef object, const char* layout, void* record);
void setObjectFields(ObjRef object, const char* layout, const void* record);

// Sends Atom::SetFlags and Atom::SetFlagsDeep (bits, mode) to every non-null @ field.
void setFlagsOfReferences(ObjRef object, uint16_t bits, int32_t mode);

// Offset (from the data start) of element index; checks the class first.
inline uint32_t elementOffset(ObjRef object, int32_t index) {
    const ClassId id = classOf(object);
    if (!isDeclaredClass(id)) checkClass(id);
    return static_cast<uint32_t>(baseSizeOf(id)) +
           static_cast<uint32_t>(index) * static_cast<uint32_t>(elementSizeOf(id));
}
uint8_t* elementAddress(uint8_t* data, int32_t index);

// Stores object (not retained) into every null element of an array of references, last first.
void fillEmptyElements(ObjRef array, ObjRef object);

// Walks the fields of one record (fixed part or element) by its layout, calling visit for each
// counted reference field (@, %): visit(offset of the field, code).
template <typename Visit>
void forEachReferenceField(const char* layout, uint32_t offset, Visit&& visit) {
    for (const char* p = layout; *p; ++p) {
        if (*p == '@' || *p == '%') visit(offset, *p);
        offset += static_cast<uint32_t>(layoutCodeWidth(*p));
    }
}

void initAtomClass(SelectorValue, ClassId);
