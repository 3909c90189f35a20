/*
 * Deepens an Object::Copy of an array by one level: it lists the reference slots of every element,
 * then swaps each named object for its own copy.
 */
#include "geometry/paths/deepcopy.h"

#include <vector>

#include "runtime/containers/array.h"

ObjRef deepCopyArray(ObjRef array) {
    NewObject copy(send(sel::Object::Copy, array));
    if (!copy) return kNullObject;
    ClassId id = classOf(copy.get());
    const char* layout = elementLayoutOfClass(id);
    // The offsets of the reference fields, taken before any copy moves the data.
    std::vector<uint32_t> fields;
    int32_t count = arrayCount(copy.get());
    for (int32_t i = 0; i < count; ++i)
        forEachReferenceField(layout, elementOffset(copy.get(), i), [&](uint32_t offset, char) { fields.push_back(offset); });
    for (uint32_t offset : fields) {
        ObjRef original = readField<ObjRef>(copy.get(), offset);
        if (original == kNullObject) continue;
        // An object named by two slots is copied twice, so the slots no longer share it.
        NewObject duplicate(send(sel::Object::Copy, original));
        if (!duplicate) return kNullObject;
        // The slot names the duplicate before the original is released, so it never holds a
        // released reference.
        writeField<ObjRef>(copy.get(), offset, retain(duplicate.take()));
        release(original);
    }
    return copy.take();
}
