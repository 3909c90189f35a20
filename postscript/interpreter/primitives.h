// Operator primitives, procedures and files of the interpreter.
//
//   XPrim  an operator: the selector and operator number sent to the executive that runs it, the
//          class of executive that implements it, and its name. Data: selector i32 (2), number
//          i16 (6), class number u16 (8), name index i32 (10) into the table of operator names
//          (static texts, not owned).
//   XProc  a procedure: a SharedArray that runs its elements when executed with the run flag
//          and pushes itself without it.
//   XFile  a file opened by name for buffered access (reached from C++ only; no operator opens
//          one). Data: the index of its open file (2), 0 when closed.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kXPrimSelectorOffset = 2;
inline constexpr uint32_t kXPrimNumberOffset = 6;
inline constexpr uint32_t kXPrimClassOffset = 8;
inline constexpr uint32_t kXPrimNameOffset = 10;
inline constexpr uint32_t kXFileIndexOffset = 2;

// Not retained.
ObjRef newXPrim(SelectorValue selector, int16_t number, ClassId executiveClass, const char* name);
const char* xPrimName(ObjRef primitive);
inline int16_t xPrimNumber(ObjRef primitive) { return readField<int16_t>(primitive, kXPrimNumberOffset); }
ObjRef newXProcFromArray(ObjRef array);
ObjRef newXFile();
inline bool xFileIsOpen(ObjRef file) { return readField<int32_t>(file, kXFileIndexOffset) != 0; }
