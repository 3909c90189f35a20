#include "runtime/core/dialogs.h"

namespace {

void noBegin(int32_t, int32_t, int32_t, int32_t) {}
void noItem(int32_t) {}
void noFlag(int32_t, bool) {}
void noRange(int32_t, int32_t, int32_t, int32_t) {}
void noTriple(int32_t, int32_t, int32_t) {}
void noSlider(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void noText(int32_t, const char*) {}
void noLinks(int32_t, const int32_t*, int32_t) {}
void noCallback(DialogCallback, const int32_t*, int32_t) {}
int32_t cancelled(int32_t, DialogValidator) { return 0; }
int32_t noValue(int32_t) { return 0; }
// Terminates the buffer so that a caller can read it as a string; a null buffer or a size of zero
// or less is left alone.
void noTextOut(int32_t, char* buffer, int32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}
void noDescription() {}
// The caller's value stays as it was, which the false answer tells it.
bool noFetch(int32_t, int32_t*) { return false; }
void noPair(int32_t, int32_t) {}
int32_t noEditItem() { return 0; }
void noInsert(int32_t, const char*, int32_t) {}
void noEntryFlag(int32_t, int32_t, bool) {}
void noEntryText(int32_t, int32_t, char* buffer, int32_t size) { noTextOut(0, buffer, size); }
bool notDescribed(int32_t) { return false; }
void noOption(bool) {}
int32_t cancelledWithFont(int32_t, DialogValidator, const char*) { return 0; }
bool noKey(int32_t*, int32_t*) { return false; }
void noPen() {}
void noHookData(void*) {}
void* noData() { return nullptr; }

}  // namespace

// The initialisers are positional and must follow the field order of DialogServices. Many entries
// share a signature, so two swapped ones would still compile. The reference is mutable, which lets
// start-up code replace entries in place.
DialogServices& dialogServices() {
    // Process-wide seam, filled at start-up.
    static DialogServices services{
        &noBegin,  &noItem,        &noFlag,     &noRange,   &noRange,  &noItem,      &noTriple,  &noTriple,
        &noSlider, &noText,        &noItem,     &noLinks,   &noCallback, &noItem, &cancelled, &noValue,   &noTextOut,
        &noDescription, &noDescription, &noValue, &noValue, &noFetch,  &noPair,      &noPair,    &noPair,
        &noFlag,   &noFlag,        &noItem,     &noEditItem, &noValue, &noInsert,    &noPair,    &noPair,
        &noDescription, &noTextOut, &noText, &noEntryFlag, &noEntryText, &notDescribed, &noOption, &cancelledWithFont, &noKey, &noPair, &noValue,
        &noPen, &noText, &noHookData, &noData};
    return services;
}
