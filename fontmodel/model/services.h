// What the font model needs from the application framework and the editor windows, as one table
// of hooks that those subsystems fill at start-up. Until then the defaults below serve:
// postValue records every posting (key and value, the value retained) so that nothing posted is
// freed under a later observer and tests can read what was posted (start-up installs the
// application's posting; a PostingRecorder puts the recorder back for its scope); updateFontWindow does
// nothing; formatCodeLabel writes the plain label of a byte code; the code-translation
// preference is off.
#pragma once
#include <string>
#include <vector>

#include "runtime/core/object.h"

struct ModelServices {
    // Posts the value under the blackboard key ("DictChanged", "EmChanged").
    void (*postValue)(const char* key, ObjRef value);
    // Refreshes the font windows of a font's document.
    void (*updateFontWindow)(ObjRef target, bool recompute, bool relayout, bool fromTop, bool option);
    // The short label of a byte code (the font window's cell label).
    void (*formatCodeLabel)(int32_t code, char* buffer);
    // Whether codes are labelled by their place in the standard encoding.
    bool (*codeTranslationPreference)();
    // The clock of the date texts: seconds since 1970 (the system clock; tests set a fixed one).
    int64_t (*currentTime)();
};
ModelServices& modelServices();

inline void postValue(const char* key, ObjRef value) { modelServices().postValue(key, value); }
inline void updateFontWindow(ObjRef target, bool recompute, bool relayout, bool fromTop, bool option) {
    modelServices().updateFontWindow(target, recompute, relayout, fromTop, option);
}

// The postings the default postValue recorded, oldest first; each holds its value.
struct PostedValue {
    std::string key;
    Retained value;
};
std::vector<PostedValue>& postedValues();
// Lets go of the recorded postings.
void clearPostedValues();
// Records every posting in postedValues() for its scope; the previous posting comes back after it.
class PostingRecorder {
public:
    PostingRecorder();
    ~PostingRecorder();
    PostingRecorder(const PostingRecorder&) = delete;
    PostingRecorder& operator=(const PostingRecorder&) = delete;

private:
    void (*fSaved)(const char*, ObjRef);
};

// The current date as a short numeric text ("12/14/26"), zero-terminated; buffer holds 32 bytes.
void currentDateText(char* buffer);
// That date, " at " and the time of day without seconds ("12/14/26 at 15:07"); buffer holds 32
// bytes.
void formatDateTime(char* buffer);
