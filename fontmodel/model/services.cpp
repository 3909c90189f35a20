#include "fontmodel/model/services.h"

#include <cstdio>
#include <ctime>

namespace {

void recordPosting(const char* key, ObjRef value) {
    postedValues().push_back(PostedValue{key == nullptr ? std::string() : std::string(key), Retained(value)});
}

void noWindowUpdate(ObjRef, bool, bool, bool, bool) {}

// The font window's labels: "**" for an unmapped code, control codes as "C-" and a letter, the printable range as the
// character, the upper half as "0" and three digits.
void plainCodeLabel(int32_t code, char* buffer) {
    if (code < 0) std::snprintf(buffer, 8, "**");
    else if (code == 0) std::snprintf(buffer, 8, "C-@");
    else if (code == 13) std::snprintf(buffer, 8, "C-m");
    else if (code == 127) buffer[0] = '\0';
    else if (code > 0 && code < 32) std::snprintf(buffer, 8, "C-%c", static_cast<char>(code + 64));
    else if (code >= 32 && code <= 128) std::snprintf(buffer, 8, "%c", static_cast<char>(code));
    else std::snprintf(buffer, 8, "0%3d", static_cast<int>(code & 0xFF));
}

bool translationOff() { return false; }

int64_t systemTime() { return static_cast<int64_t>(std::time(nullptr)); }

std::tm localTime() {
    const auto now = static_cast<std::time_t>(modelServices().currentTime());
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) local = std::tm{};
    return local;
}

}  // namespace

ModelServices& modelServices() {
    // Process-wide seam, filled at start-up.
    static ModelServices services{&recordPosting, &noWindowUpdate, &plainCodeLabel, &translationOff, &systemTime};
    return services;
}

std::vector<PostedValue>& postedValues() {
    // Process-wide, like the postings the stand-in records.
    static std::vector<PostedValue> values;
    return values;
}

void clearPostedValues() { postedValues().clear(); }

PostingRecorder::PostingRecorder() : fSaved(modelServices().postValue) { modelServices().postValue = &recordPosting; }

PostingRecorder::~PostingRecorder() { modelServices().postValue = fSaved; }

void currentDateText(char* buffer) {
    const std::tm local = localTime();
    if (std::strftime(buffer, 32, "%m/%d/%y", &local) == 0) buffer[0] = '\0';
}

void formatDateTime(char* buffer) {
    const std::tm local = localTime();
    if (std::strftime(buffer, 32, "%m/%d/%y at %H:%M", &local) == 0) buffer[0] = '\0';
}
