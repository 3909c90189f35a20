#include "runtime/core/types.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, ObjRef ref) { return out << ref.id(); }
std::ostream& operator<<(std::ostream& out, ClassId id) { return out << id.value(); }
#ifdef FONTDESK_STRICT_FIXED
std::ostream& operator<<(std::ostream& out, Fixed value) { return out << value.raw(); }
#endif
