#include "postscript/interpreter/numbers.h"
#include "postscript/selectors.h"

#include "postscript/values.h"
#include "runtime/containers/dict.h"
#include "runtime/core/fixed.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

void putText(char* buffer, int32_t capacity, const char* text) {
    if (buffer == nullptr || capacity <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", text);
}

void putDouble(char* buffer, int32_t capacity, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    putText(buffer, capacity, text);
}

// Lives for the whole run: never counted.
ObjRef keepForRun(ObjRef object) {
    if (object != kNullObject) handleRecord(object)->countWord = kUncounted;
    return object;
}

// ---- XNumber ----

bool bothIntegers(ObjRef a, ObjRef b) { return isMemberOf(a, cls::XInteger) && isMemberOf(b, cls::XInteger); }

// Refuses an argument that is not a number.
bool checkNumber(ObjRef other) {
    if (isKindOf(other, cls::XNumber)) return true;
    raiseError(kErrTypeCheck, 0);
    return false;
}

// Integer results wrap in 32 bits, computed unsigned.
ObjRef xnumberAdd(SelectorValue, ObjRef self, ObjRef other) {
    if (!checkNumber(other)) return kNullObject;
    if (bothIntegers(self, other))
        return newXInteger(static_cast<int32_t>(static_cast<uint32_t>(xIntegerValue(self)) +
                                                static_cast<uint32_t>(xIntegerValue(other))));
    return newXReal(numberDouble(self) + numberDouble(other));
}

ObjRef xnumberSubtract(SelectorValue, ObjRef self, ObjRef other) {
    if (!checkNumber(other)) return kNullObject;
    if (bothIntegers(self, other))
        return newXInteger(static_cast<int32_t>(static_cast<uint32_t>(xIntegerValue(self)) -
                                                static_cast<uint32_t>(xIntegerValue(other))));
    return newXReal(numberDouble(self) - numberDouble(other));
}

ObjRef xnumberMultiply(SelectorValue, ObjRef self, ObjRef other) {
    if (!checkNumber(other)) return kNullObject;
    if (bothIntegers(self, other))
        return newXInteger(static_cast<int32_t>(static_cast<uint32_t>(xIntegerValue(self)) *
                                                static_cast<uint32_t>(xIntegerValue(other))));
    return newXReal(numberDouble(self) * numberDouble(other));
}

ObjRef xnumberDivide(SelectorValue, ObjRef self, ObjRef other) {
    if (!checkNumber(other)) return kNullObject;
    return newXReal(numberDouble(self) / numberDouble(other));
}

// Numbers order by value, a NaN after every other number and equal only to a NaN, so the order
// stays a total one for sorted containers. Against anything else the handles decide.
int32_t xnumberCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (bothIntegers(self, other)) {
        int32_t a = xIntegerValue(self);
        int32_t b = xIntegerValue(other);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (!isKindOf(other, cls::XNumber)) return handleOrder(self, other);
    double a = numberDouble(self);
    double b = numberDouble(other);
    bool nanA = std::isnan(a);
    bool nanB = std::isnan(b);
    if (nanA || nanB) return nanA == nanB ? 0 : nanA ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- TrellReal ----

// Process-wide, with the object memory: value -> object, not counted.
ObjRef gFixedTable = kNullObject;

ObjRef findTrellReal(Fixed value) {
    if (gFixedTable == kNullObject) return kNullObject;
    return ObjRef{send(sel::Dict::ValueForKey, gFixedTable, fixedRaw(value))};
}

ObjRef trellRealNewWithFixed(SelectorValue, ClassId classId, Fixed value) {
    ObjRef found = findTrellReal(value);
    if (found != kNullObject) return found;
    NewObject real(newObject(classId, 0));
    if (!real) return kNullObject;
    writeField<Fixed>(real.get(), kTrellRealValueOffset, value);
    if (gFixedTable != kNullObject) send(sel::Dict::SetValueForKey, gFixedTable, fixedRaw(value), real.get().id());
    return real.take();
}

ObjRef trellRealNew(SelectorValue, ClassId classId) { return sendClass(sel::TrellReal::NewWithFixed, classId, 0); }

void trellRealFree(SelectorValue, ObjRef self) {
    Fixed value = trellRealValue(self);
    if (gFixedTable != kNullObject && findTrellReal(value) == self) send(sel::Dict::RemoveKey, gFixedTable, fixedRaw(value));
    sendInherited(cls::TrellReal, sel::Object::Free, self);
}

Fixed saturate(int64_t value) {
    if (value > INT32_MAX) return fixedFromRaw(INT32_MAX);
    if (value < INT32_MIN) return fixedFromRaw(INT32_MIN);
    return fixedFromRaw(static_cast<int32_t>(value));
}

constexpr Fixed kLargestWholeFixed = fixedFromRaw(0x7FFF0000);

// Nearest integer, halves away from zero.
int32_t trellRealIntegerValue(SelectorValue, ObjRef self) {
    const int64_t f = fixedRaw(trellRealValue(self));
    return static_cast<int32_t>(wideRoundToInt(f));
}

Fixed trellRealFixedValue(SelectorValue, ObjRef self) { return trellRealValue(self); }
double trellRealDoubleValue(SelectorValue, ObjRef self) { return fixedToDouble(trellRealValue(self)); }

ObjRef trellRealAbs(SelectorValue, ObjRef self) {
    Fixed f = trellRealValue(self);
    return f >= 0 ? self : newTrellReal(saturate(-int64_t{fixedRaw(f)}));
}

ObjRef trellRealNegate(SelectorValue, ObjRef self) { return newTrellReal(saturate(-int64_t{fixedRaw(trellRealValue(self))})); }

ObjRef trellRealCeiling(SelectorValue, ObjRef self) {
    Fixed f = trellRealValue(self);
    if ((fixedRaw(f) & 0xFFFF) == 0) return self;
    const int64_t whole = (int64_t{fixedRaw(f)} & ~int64_t{0xFFFF}) + fixedRaw(kFixedOne);
    return newTrellReal(whole > fixedRaw(kLargestWholeFixed) ? kLargestWholeFixed
                                                             : fixedFromRaw(static_cast<int32_t>(whole)));
}

ObjRef trellRealFloor(SelectorValue, ObjRef self) {
    Fixed f = trellRealValue(self);
    if ((fixedRaw(f) & 0xFFFF) == 0) return self;
    return newTrellReal(fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(f)) & 0xFFFF0000u)));
}

ObjRef trellRealRound(SelectorValue, ObjRef self) { return newTrellReal(fixedRoundWhole(trellRealValue(self))); }
ObjRef trellRealTruncate(SelectorValue, ObjRef self) { return newTrellReal(fixedIntPart(trellRealValue(self))); }

void trellRealPrintString(SelectorValue, ObjRef self, int32_t, char* buffer, int32_t capacity) {
    putDouble(buffer, capacity, fixedToDouble(trellRealValue(self)));
}

// ---- XReal ----

// Process-wide: the shared zero, made once by the class's initialiser.
ObjRef gRealZero = kNullObject;

ObjRef xrealNewWithDouble(SelectorValue, ClassId classId, double value) {
    if (value == 0.0 && gRealZero != kNullObject && classId == cls::XReal) return gRealZero;
    ObjRef real = newObject(classId, 0);
    if (real == kNullObject) return kNullObject;
    writeField<double>(real, kXRealValueOffset, value);
    return real;
}

ObjRef xrealNew(SelectorValue, ClassId classId) { return sendClass(sel::XReal::NewWithDouble, classId, 0.0); }

int32_t xrealIntegerValue(SelectorValue, ObjRef self) { return saturatingTruncate(xRealValue(self)); }
Fixed xrealFixedValue(SelectorValue, ObjRef self) { return saturatingFixed(xRealValue(self)); }
double xrealDoubleValue(SelectorValue, ObjRef self) { return xRealValue(self); }
ObjRef xrealAbs(SelectorValue, ObjRef self) { return newXReal(std::fabs(xRealValue(self))); }
ObjRef xrealNegate(SelectorValue, ObjRef self) { return newXReal(-xRealValue(self)); }
ObjRef xrealCeiling(SelectorValue, ObjRef self) { return newXReal(std::ceil(xRealValue(self))); }
ObjRef xrealFloor(SelectorValue, ObjRef self) { return newXReal(std::floor(xRealValue(self))); }
ObjRef xrealRound(SelectorValue, ObjRef self) { return newXReal(std::floor(xRealValue(self) + 0.5)); }
ObjRef xrealTruncate(SelectorValue, ObjRef self) { return newXReal(std::trunc(xRealValue(self))); }

void xrealPrintString(SelectorValue, ObjRef self, int32_t, char* buffer, int32_t capacity) {
    putDouble(buffer, capacity, xRealValue(self));
}

// ---- XBoolean and XMark ----

// Process-wide: the shared instances, made once by the classes' initialisers.
ObjRef gTrue = kNullObject;
ObjRef gFalse = kNullObject;
ObjRef gMark = kNullObject;

ObjRef xbooleanShared(SelectorValue, ClassId, int32_t flag) { return flag != 0 ? gTrue : gFalse; }
bool xbooleanBoolValue(SelectorValue, ObjRef self) { return xBooleanValue(self); }
int32_t xbooleanIntegerValue(SelectorValue, ObjRef self) { return xBooleanValue(self) ? 1 : 0; }

void xbooleanPrintString(SelectorValue, ObjRef self, int32_t, char* buffer, int32_t capacity) {
    putText(buffer, capacity, xBooleanValue(self) ? "true" : "false");
}

ObjRef xmarkShared(SelectorValue, ClassId) { return gMark; }

void xmarkPrintString(SelectorValue, ObjRef, int32_t, char* buffer, int32_t capacity) {
    putText(buffer, capacity, "mark");
}

}  // namespace

double numberDouble(ObjRef number) {
    switch (classOf(number).value()) {
    case cls::XInteger.value(): return xIntegerValue(number);
    case cls::XReal.value(): return xRealValue(number);
    case cls::TrellReal.value(): return fixedToDouble(trellRealValue(number));
    default: return send(sel::XNumber::DoubleValue, number);
    }
}

int32_t saturatingTruncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

Fixed saturatingFixed(double value) {
    if (std::isnan(value)) return 0;
    const double scaled = value * 65536.0;
    if (scaled >= 2147483647.0) return fixedFromRaw(INT32_MAX);
    if (scaled <= -2147483647.0) return kFixedNegativeSaturation;
    return fixedFromRaw(static_cast<int32_t>(scaled));
}

ObjRef newTrellReal(Fixed value) { return sendClass(sel::TrellReal::NewWithFixed, cls::TrellReal, value); }
ObjRef newXReal(double value) { return sendClass(sel::XReal::NewWithDouble, cls::XReal, value); }
ObjRef sharedBoolean(bool flag) { return flag ? gTrue : gFalse; }
ObjRef sharedMark() { return gMark; }

void initTrellRealClass(SelectorValue, ClassId) {
    if (gFixedTable == kNullObject) gFixedTable = retain(sendClass(sel::Object::New, cls::LLDict));
}

void initXRealClass(SelectorValue, ClassId) {
    if (gRealZero == kNullObject) gRealZero = keepForRun(xrealNewWithDouble(0, cls::XReal, 0.0));
}

void initXBooleanClass(SelectorValue, ClassId) {
    if (gTrue != kNullObject) return;
    gTrue = keepForRun(newObject(cls::XBoolean, 0));
    gFalse = keepForRun(newObject(cls::XBoolean, 0));
    if (gTrue != kNullObject) writeField<uint8_t>(gTrue, kXBooleanFlagOffset, 1);
}

void initXMarkClass(SelectorValue, ClassId) {
    if (gMark == kNullObject) gMark = keepForRun(newObject(cls::XMark, 0));
}

void registerClass_XNumber(ClassBuilder& b) {
    b.method(sel::Object::Compare, &xnumberCompare)
        .method(sel::XNumber::Add, &xnumberAdd)
        .method(sel::XNumber::Subtract, &xnumberSubtract)
        .method(sel::XNumber::Multiply, &xnumberMultiply)
        .method(sel::XNumber::Divide, &xnumberDivide);
}

void registerClass_TrellReal(ClassBuilder& b) {
    b.method(sel::Object::New, &trellRealNew)
        .method(sel::Object::Free, &trellRealFree)
        .method(sel::Object::PrintString, &trellRealPrintString)
        .method(sel::Atom::IntegerValue, &trellRealIntegerValue)
        .method(sel::XNumber::FixedValue, &trellRealFixedValue)
        .method(sel::XNumber::DoubleValue, &trellRealDoubleValue)
        .method(sel::XNumber::Abs, &trellRealAbs)
        .method(sel::XNumber::Negate, &trellRealNegate)
        .method(sel::XNumber::Ceiling, &trellRealCeiling)
        .method(sel::XNumber::Floor, &trellRealFloor)
        .method(sel::XNumber::Round, &trellRealRound)
        .method(sel::XNumber::Truncate, &trellRealTruncate)
        .method(sel::TrellReal::NewWithFixed, &trellRealNewWithFixed);
}

void registerClass_XReal(ClassBuilder& b) {
    b.method(sel::Object::New, &xrealNew)
        .method(sel::Object::PrintString, &xrealPrintString)
        .method(sel::Atom::IntegerValue, &xrealIntegerValue)
        .method(sel::XNumber::FixedValue, &xrealFixedValue)
        .method(sel::XNumber::DoubleValue, &xrealDoubleValue)
        .method(sel::XNumber::Abs, &xrealAbs)
        .method(sel::XNumber::Negate, &xrealNegate)
        .method(sel::XNumber::Ceiling, &xrealCeiling)
        .method(sel::XNumber::Floor, &xrealFloor)
        .method(sel::XNumber::Round, &xrealRound)
        .method(sel::XNumber::Truncate, &xrealTruncate)
        .method(sel::XReal::NewWithDouble, &xrealNewWithDouble);
}

void registerClass_XBoolean(ClassBuilder& b) {
    b.method(sel::Object::PrintString, &xbooleanPrintString)
        .method(sel::Atom::IntegerValue, &xbooleanIntegerValue)
        .method(sel::XBoolean::SharedBoolean, &xbooleanShared)
        .method(sel::XBoolean::BoolValue, &xbooleanBoolValue);
}

void registerClass_XMark(ClassBuilder& b) {
    b.method(sel::Object::PrintString, &xmarkPrintString).method(sel::XMark::SharedMark, &xmarkShared);
}
