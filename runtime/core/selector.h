// Typed selectors. Every slot of a method table has one C++ signature, fixed where the slot is
// introduced; a method receives the selector's value and the receiver in front of its own
// arguments. Class messages use the same form with the class id as the receiver.
#pragma once
#include "runtime/core/types.h"

#include <type_traits>

using Method = void (*)();

template <typename Signature>
struct Selector;

template <typename R, typename... Args>
struct Selector<R(Args...)> {
    SelectorValue value;

    using Result = R;
    using Function = R (*)(SelectorValue, ObjRef, Args...);

    constexpr uint32_t slot() const { return value >> 2; }
};

// Selectors stored as data (menu commands, chain broadcasts) all share this signature.
using CommandSignature = void(int32_t);
