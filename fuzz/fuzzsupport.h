// What the fuzz targets share: an input as a stream, and the small interpreter budget one input
// runs under. Every target calls startRuntime() first (it starts the runtime once and then
// returns at once).
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/startup.h"
#include "postscript/interpreter/executive.h"
#include "runtime/io/stream.h"

namespace fuzzsupport {

// A new heap stream holding the bytes, positioned at its start.
inline ObjRef heapStreamWith(const void* data, size_t size) {
    ObjRef stream = newHeapStream();
    int32_t count = static_cast<int32_t>(size);
    streamWrite(stream, &count, data);
    streamSetPosition(stream, 0);
    return stream;
}

// For its scope, the interpreter's step and memory budgets cut to what one input may use; the
// budgets before it come back when it ends.
class InterpreterBudget {
public:
    InterpreterBudget() : steps_(stepBudget()), memory_(memoryBudget()) {
        setStepBudget(200000);
        setMemoryBudget(16 * 1024 * 1024);
    }
    ~InterpreterBudget() {
        setStepBudget(steps_);
        setMemoryBudget(memory_);
    }
    InterpreterBudget(const InterpreterBudget&) = delete;
    InterpreterBudget& operator=(const InterpreterBudget&) = delete;

private:
    int64_t steps_;
    int64_t memory_;
};

}  // namespace fuzzsupport
