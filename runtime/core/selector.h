// Typed selectors. Every slot of a method table has one C++ signature, fixed where the slot is
// introduced; a method receives the selector's value and the receiver in front of its own
// arguments. Class messages (slots marked `class` in the list) are ClassSelectors: their methods
// receive the class id in the receiver's place.
#pragma once
#include "runtime/core/types.h"

#include <type_traits>

using Method = void (*)();

// The generic senders (commands, a list's send-to-all, a pool's notifications) call whatever
// method a slot holds through one broadcast signature; a method that declares its last parameter
// as an ObjRef rather than an int32_t receives the same 32-bit argument either way. Clang's check
// of function types at indirect calls would report each such call, so these calls alone are
// exempt from it.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
inline void callBroadcast(Method method, SelectorValue selector, ObjRef receiver, int32_t argument) {
    reinterpret_cast<void (*)(SelectorValue, ObjRef, int32_t)>(method)(selector, receiver, argument);
}
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
inline void callBroadcast(Method method, SelectorValue selector, ObjRef receiver, int32_t first, int32_t second) {
    reinterpret_cast<void (*)(SelectorValue, ObjRef, int32_t, int32_t)>(method)(selector, receiver, first, second);
}
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
inline void callBroadcast(Method method, SelectorValue selector, ObjRef receiver, int32_t first, ObjRef second) {
    reinterpret_cast<void (*)(SelectorValue, ObjRef, int32_t, ObjRef)>(method)(selector, receiver, first, second);
}

template <typename Signature, typename Receiver = ObjRef>
struct Selector;

template <typename R, typename... Args, typename Receiver>
struct Selector<R(Args...), Receiver> {
    SelectorValue value;

    using Result = R;
    using Function = R (*)(SelectorValue, Receiver, Args...);

    constexpr uint32_t slot() const { return value >> 2; }
};

template <typename Signature>
using ClassSelector = Selector<Signature, ClassId>;

// Selectors stored as data (menu commands, chain broadcasts) all share this signature.
using CommandSignature = void(int32_t);
