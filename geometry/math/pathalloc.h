// Working blocks of the outline path engine. Every memory failure of an engine allocation
// becomes -108, the one code the engine's callers expect, and after every allocation the
// engine's cancel check runs (it raises 8201 when the user stopped the run).
#pragma once
#include <cstdint>

inline constexpr int16_t kEngineErrorCancelled = 8201;
inline constexpr int16_t kEngineErrorAllocation = 8203;

// The path engine installs its cancel check at start-up; until then there is none. Answers the
// check it replaces.
using PathEngineCancelCheck = void (*)();
PathEngineCancelCheck setPathEngineCancelCheck(PathEngineCancelCheck check);

// Raises -108 for 8203 and -108, any other code as it is; always with value 0.
void raiseEngineError(int16_t code);
// A locked, cleared block of size bytes, or a raise of -108 (null when no frame is installed);
// then the cancel check, which may raise.
void* engineAllocBlock(int32_t size);
// The same without the clearing: its bytes are whatever the heap left there.
void* engineAllocUnclearedBlock(int32_t size);
// Frees a block of engineAllocBlock; null does nothing.
void engineFreeBlock(void* data);
