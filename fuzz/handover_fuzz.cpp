// Fuzz target of the hand-over message a second start sends to the first: any bytes must parse
// or be refused, never crash or read past the message; what parses must encode to the same bytes.
#include "platform/interaction/tbxinstance.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    std::string why;
    if (tbxHandOverParse(data, size, arguments, why)) {
        if (tbxHandOverEncode(arguments) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    } else if (why.empty() || !arguments.empty()) {
        std::abort();
    }
    return 0;
}
