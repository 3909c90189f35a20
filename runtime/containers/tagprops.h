// Tagged property access. Fonts, characters, styles and documents keep points, rectangles and
// texts under their tags as small value objects (a TrellPoint, a TrellRect, a PSString); the
// functions here read and write such values in one call, store a fresh object into a dictionary
// without leaking it, copy a number out of a PostScript dictionary and map a tagged value through
// a transform.
//
// The readers answer a neutral value when the tag is absent or holds something else (a number,
// or an object of another class): zeros for a point, the empty rectangle {32767, 32767, -32767,
// -32767} for a rectangle, an empty text for a string. The writers make the value object and
// store it with the hold request, so the dictionary ends up its only owner and an object the
// store does not keep is freed.
#pragma once
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

#include <string>

// Buffer size for getTaggedString: at most 254 characters and the terminating zero.
inline constexpr int32_t kTaggedStringCapacity = 255;

// The empty rectangle, the start of every bounds accumulation.
inline constexpr FixedRect kEmptyTaggedRect{fixedFromInt(32767), fixedFromInt(32767), fixedFromInt(-32767),
                                            fixedFromInt(-32767)};

// The object under tag when it is one of class id (or a subclass); null otherwise, and for a
// null object. Only a kind-4 value is an object: a number under the tag is never taken for a
// handle. Read every tagged value that gets a class-specific send through this.
ObjRef taggedObjectOf(ObjRef object, int32_t tag, ClassId id);

void getTaggedPoint(ObjRef object, int32_t tag, FixedPoint* out);
void getTaggedRect(ObjRef object, int32_t tag, FixedRect* out);
// buffer holds kTaggedStringCapacity bytes.
void getTaggedString(ObjRef object, int32_t tag, char* buffer);
// The whole text of the string under tag, byte for byte, whatever its length (a font's notice may
// run to hundreds of characters); empty like getTaggedString.
std::string taggedWholeText(ObjRef object, int32_t tag);

void setTaggedPoint(ObjRef object, int32_t tag, int32_t flags, const FixedPoint& point);
void setTaggedRect(ObjRef object, int32_t tag, int32_t flags, const FixedRect& rect);
void setTaggedString(ObjRef object, int32_t tag, int32_t flags, const char* text);

// Stores the object under key (LODict::SetValueForKey); an object nobody else holds is freed
// when the store fails.
void storeInDictionary(ObjRef dictionary, int32_t key, ObjRef object);

// When the PostScript dictionary holds a number under key, stores its Fixed value under tag.
void copyNumberFromDict(ObjRef dictionary, ObjRef key, ObjRef target, int32_t tag);

// Maps the value under tag through the transform: an object that transforms itself is sent
// Atom::Transform, a point is replaced by its mapped copy, a number (an integer taken times
// 65536, a Fixed, a number object) is mapped as the point (v, 0) and stored back as Fixed, with
// negative results made 0 under clamp. True when the stored value changed.
bool transformTaggedValue(ObjRef object, int32_t tag, const TransformRecord* matrix, bool clamp);
