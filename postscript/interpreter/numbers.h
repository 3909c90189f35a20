// Numbers, booleans and the mark of the interpreter.
//
//   XNumber    the arithmetic shared by the three number classes: two integers give an integer
//              (wrapping in 32 bits), anything with a real gives an XReal; Divide always a real
//   TrellReal  a 16.16 real, one object per value while anyone holds it
//   XReal      a double; +0.0 and -0.0 answer one shared zero
//   XBoolean   two shared objects; XMark one shared object
//
// Data after the Atom flag word (offset 4): XInteger value i32, TrellReal value Fixed, XReal value
// double, XBoolean flag byte. Conversions to 32-bit integers and to 16.16 saturate at the ends of
// the range and answer 0 for a NaN.
#pragma once
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kTrellRealValueOffset = 4;
inline constexpr uint32_t kXRealValueOffset = 4;
inline constexpr uint32_t kXBooleanFlagOffset = 4;

// Not retained.
ObjRef newTrellReal(Fixed value);
ObjRef newXReal(double value);
ObjRef sharedBoolean(bool flag);
ObjRef sharedMark();

inline Fixed trellRealValue(ObjRef real) { return readField<Fixed>(real, kTrellRealValueOffset); }
inline double xRealValue(ObjRef real) { return readField<double>(real, kXRealValueOffset); }
inline bool xBooleanValue(ObjRef boolean) { return readField<uint8_t>(boolean, kXBooleanFlagOffset) != 0; }

// The value of any number as a double (XNumber::DoubleValue).
double numberDouble(ObjRef number);

// A double truncated toward zero into 32 bits (saturating, NaN 0), and scaled into 16.16 the same way.
int32_t saturatingTruncate(double value);
Fixed saturatingFixed(double value);

void initTrellRealClass(SelectorValue, ClassId);
void initXRealClass(SelectorValue, ClassId);
void initXBooleanClass(SelectorValue, ClassId);
void initXMarkClass(SelectorValue, ClassId);
