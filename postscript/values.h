// The interpreter's value objects: numbers, literal names, points and rectangles, and the storage
// of strings and arrays.
//
// What kind of PostScript object a value is follows from its class alone:
//   XInteger    integer (one object per value while anyone holds it)
//   XLiteral    literal name, holding a counted reference to its MName
//   TrellPoint  a point of two Fixed values; TrellRect a FixedRect
//   PSString    string storage: an MString whose characters the interpreter reaches through
//               SharedString views
//   PSArray     array storage: an OidArray of counted references (0 is the null reference),
//               reached through SharedArray views
//   Object      the null object: one shared plain instance (runtime/nullobject.h)
//
// Data after the Atom flag word (offset 4): XInteger value i32; XLiteral name; TrellPoint x, y;
// TrellRect xmin, ymin, xmax, ymax. Points and rectangles are passed to their slots as records
// (FixedPoint, FixedRect).
//
// Index checks of the storage classes refuse a negative index or count and an interval that
// reaches past the end (error 1000); a negative string length raises -103.
#pragma once
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kXIntegerValueOffset = 4;
inline constexpr uint32_t kXLiteralNameOffset = 4;
inline constexpr uint32_t kTrellPointOffset = 4;
inline constexpr uint32_t kTrellRectOffset = 4;

// A PSString grows to at most this many characters.
inline constexpr int32_t kPSStringMaxLength = 65535;

// The integer object for a value (the one that exists, else a new one), not retained.
ObjRef newXInteger(int32_t value);
inline int32_t xIntegerValue(ObjRef integer) { return readField<int32_t>(integer, kXIntegerValueOffset); }
// An integer as 16.16, saturating beyond the range (40000 would otherwise wrap to -25536).
inline Fixed integerToFixed(int32_t value) {
    const int64_t scaled = int64_t{value} * 65536;
    if (scaled > INT32_MAX) return fixedFromRaw(INT32_MAX);
    if (scaled < INT32_MIN) return kFixedNegativeSaturation;
    return fixedFromRaw(static_cast<int32_t>(scaled));
}
// The integer table's object for a value, or 0 when there is none.
ObjRef findXInteger(int32_t value);
// A word about to be given the value's integer object in place of the integer it holds: when that
// integer is of the class XInteger itself and nothing else holds it (its count is 1, unlocked), it
// takes the value instead (and becomes the table's object for it), so that nothing is made or
// freed. True when it did, or already had the value; false, nothing changed, when it is held
// elsewhere too or the value has its object already (the word takes that one).
bool reuseSoleXInteger(ObjRef integer, int32_t value);

ObjRef newTrellPoint(const FixedPoint& point);
FixedPoint trellPointValue(ObjRef point);
ObjRef newTrellRect(const FixedRect& rect);
FixedRect trellRectValue(ObjRef rect);

// Bytes of string and array storage alive now (what the interpreter's memory bound counts).
int64_t interpreterStorageBytes();

// Makes the integer table and the null object.
void initXIntegerClass(SelectorValue, ClassId);
