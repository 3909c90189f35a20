// Whether the tests run under AddressSanitizer. That build also moves every unlocked block on
// every allocation, so it is many times slower: oracle tests over whole fonts check a sample there.
#pragma once

#include <cstddef>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define FONTDESK_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FONTDESK_SANITIZER_BUILD 1
#endif
#endif

#ifdef FONTDESK_SANITIZER_BUILD
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// Every step-th element of a sample, the first included.
template <typename Vector>
Vector everyNth(Vector items, size_t step) {
    if (step <= 1) return items;
    Vector kept;
    for (size_t i = 0; i < items.size(); i += step) kept.push_back(std::move(items[i]));
    return kept;
}
