// Typed selectors. Every slot of a method table has one C++ signature, fixed where the slot is
// introduced; a method receives the selector's value and the receiver in front of its own
// arguments. Class messages (slots marked `class` in the list) are ClassSelectors: their methods
// receive the class id in the receiver's place.
#pragma once
#include "runtime/core/types.h"

#include <type_traits>

using Method = void (*)();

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
