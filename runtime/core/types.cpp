/*
 * Prints each wrapper type as its bare integer, so a Fixed of 1.0 appears as 65536.
 */
#include "runtime/core/types.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, ObjRef ref) { return out << ref.id(); }
std::ostream& operator<<(std::ostream& out, ClassId id) { return out << id.value(); }
std::ostream& operator<<(std::ostream& out, Fixed value) { return out << value.raw(); }
