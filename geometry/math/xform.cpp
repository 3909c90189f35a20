// The Xform class: a value object holding a matrix and its inverse, both in the short form.
#include "geometry/math/transform.h"
#include "runtime/core/atom.h"
#include "geometry/selectors.h"

namespace {

// Field offsets: the class word, Atom's flag word, then the two 28-byte records.
constexpr uint32_t kMatrixOffset = kAtomFlagsOffset + 2;
constexpr uint32_t kInverseOffset = kMatrixOffset + kShortTransformSize;

// Stores the matrix (reduced to the short form) and its inverse; a matrix that cannot be
// inverted gets the identity as its inverse.
void storeMatrixAndInverse(ObjRef self, const TransformRecord& matrix) {
    TransformRecord inverse = identityMatrix;
    if (!invertMatrix(matrix, inverse)) inverse = identityMatrix;
    TransformRecord forwardShort, inverseShort;
    toShortTransform(matrix, forwardShort);
    toShortTransform(inverse, inverseShort);
    ObjectLock lock(self);
    writeShortTransform(forwardShort, lock.data() + kMatrixOffset);
    writeShortTransform(inverseShort, lock.data() + kInverseOffset);
}

void readRecord(ObjRef self, uint32_t offset, TransformRecord& out) {
    ObjectLock lock(self);
    readShortTransform(lock.data() + offset, out);
}

ObjRef xformNew(SelectorValue, ClassId classId) {
    return sendClass(sel::Xform::NewWithMatrix, classId, &identityMatrix);
}

// Object's own creation: Object::New of an Xform class comes back here.
ObjRef xformNewWithMatrix(SelectorValue, ClassId classId, const TransformRecord* matrix) {
    const ObjRef made = newObject(classId, 0);
    if (made == kNullObject) return kNullObject;
    send(sel::Xform::SetMatrix, made, matrix);
    return made;
}

void xformGetInverse(SelectorValue, ObjRef self, TransformRecord* out) { readRecord(self, kInverseOffset, *out); }

void xformGetMatrix(SelectorValue, ObjRef self, TransformRecord* out) { readRecord(self, kMatrixOffset, *out); }

void xformSetMatrix(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    storeMatrixAndInverse(self, matrix ? *matrix : identityMatrix);
}

// matrix = matrix x m: the stored matrix applies first, then m.
void xformTransform(SelectorValue, ObjRef self, const TransformRecord* m) {
    if (!m) return;
    TransformRecord current;
    readRecord(self, kMatrixOffset, current);
    TransformRecord product;
    copyTransformRecord(*m, product);
    concatMatrix(current, product);
    storeMatrixAndInverse(self, product);
}

}  // namespace

void registerClass_Xform(ClassBuilder& b) {
    b.method(sel::Object::New, &xformNew)
        .method(sel::Xform::NewWithMatrix, &xformNewWithMatrix)
        .method(sel::Xform::GetInverse, &xformGetInverse)
        .method(sel::Xform::GetMatrix, &xformGetMatrix)
        .method(sel::Xform::SetMatrix, &xformSetMatrix)
        .method(sel::Atom::Transform, &xformTransform);
}
