/*
 * Holds the state shared by the writers of one generation run, converts font units to output units
 * with its scale, and creates the files they write. prepareFontOutput has to come before the
 * conversions, which read the scale it sets. createOutputFile settles folder and base name, has
 * the naming functions make a unique name, and creates the file on disk before handing its object
 * over.
 */
#include "fontmodel/output/fontoutput.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "platform/tbxfiles.h"
#include "runtime/core/fixed.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "fontmodel/selectors.h"

namespace {

FontOutputState gOutput;
ObjRef gChosenFolder = kNullObject;

constexpr Fixed kDefaultFontEm = 125 * kFixedOne;

}  // namespace

FontOutputState& fontOutputState() { return gOutput; }

// The key is tested first, so a code missing from the map stands for itself and is not confused
// with whatever the lookup would answer.
int32_t outputCodeFor(int32_t code) {
    const ObjRef map = gOutput.codeMap;
    if (map == kNullObject || !send(sel::Dict::HasKey, map, code)) return code;
    return send(sel::Dict::ValueForKey, map, code);
}

// ---- Output units ----

double toOutputUnitsDouble(Fixed value) { return fixedToDouble(value) * fixedToDouble(gOutput.scale); }

// The product is formed in 64 bits, so it cannot wrap before the limits are applied. The shift
// rounds down, also for negative values.
Fixed toOutputUnitsFixed(Fixed value) {
    const int64_t product = (static_cast<int64_t>(value) * gOutput.scale) >> 16;
    if (product > INT32_MAX) return INT32_MAX;
    if (product < -INT32_MAX) return -INT32_MAX;
    return static_cast<Fixed>(product);
}

int16_t toOutputUnitsRounded(Fixed value) {
    const double v = toOutputUnitsDouble(value);
    // This test has to precede the rounding, which would turn exactly 0.5 into 1.
    if (std::fabs(v) <= 0.5) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= 32767.0) return 32767;
    if (r <= -32767.0) return -32767;
    return static_cast<int16_t>(r);
}

// At scale 8, 1.1 becomes 8.8, rounds to 9 and returns as 1.125. A zero scale has no grid and
// would divide by zero.
Fixed quantizeToOutputGrid(Fixed value) {
    if (gOutput.scale == 0) return value;
    return doubleToFixed(toOutputUnitsRounded(value) / fixedToDouble(gOutput.scale));
}

// kind serves as the output em: 1000 with a font em of 125 gives scale 8. The output object,
// emitters and segment writers stay as they were, but the code map is cleared, so a map must be
// installed after this call.
void prepareFontOutput(ObjRef font, int32_t kind, uint32_t flags) {
    Fixed em = font != kNullObject && hasTag(font, tag::UnitsPerEm) ? tagFixed(font, tag::UnitsPerEm) : kDefaultFontEm;
    if (em <= 0) em = kDefaultFontEm;
    gOutput.flags = flags;
    gOutput.scale = doubleToFixed(static_cast<double>(kind) * 65536.0 / em);
    gOutput.notdefWritten = false;
    gOutput.codeMap = kNullObject;
    gOutput.depth = 0;
    gOutput.currentStyle = kNullObject;
    gOutput.fitsCache = false;
    gOutput.current = gOutput.start = {0, 0};
}

// ---- Names ----

bool psSafeName(const char* name, int32_t outputCode, char* out) {
    const size_t length = name == nullptr ? 0 : std::strlen(name);
    bool safe = length >= 1 && length < static_cast<size_t>(kPSNameCapacity);
    for (size_t i = 0; safe && i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The range test comes first, so strchr never gets a zero, which it would find at the end
        // of the list. "A(1" with code 65 becomes "c65".
        safe = c >= 33 && c <= 126 && std::strchr("()<>[]{}/%", c) == nullptr;
    }
    if (safe) std::memcpy(out, name, length + 1);
    else std::snprintf(out, kPSNameCapacity, "c%ld", static_cast<long>(outputCode));
    return safe;
}

// ---- Output files ----

void setChosenOutputFolder(ObjRef folder) {
    // The new folder is retained before the old one is released, so setting the same folder again
    // cannot drop its last count.
    if (folder != kNullObject) retain(folder);
    const ObjRef old = gChosenFolder;
    gChosenFolder = folder;
    if (old != kNullObject) release(old);
}

ObjRef chosenOutputFolder() { return gChosenFolder; }

namespace {

// A font without a document, or a document without a file, gives null, which stands for the
// default folder.
ObjRef documentFolder(ObjRef font) {
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    const ObjRef file = document == kNullObject ? kNullObject : taggedObjectOf(document, doctag::File, cls::MFile);
    return file == kNullObject ? kNullObject : send(sel::MFile::Directory, file);
}

}  // namespace

ObjRef createOutputFile(ObjRef font, const char* base, int32_t kind, int32_t number) {
    (void)number;  // joins the name of kinds written once per size
    ObjRef folder = gChosenFolder != kNullObject ? gChosenFolder : documentFolder(font);
    // Declared outside the branch because base may point into it until the name is made.
    char fontName[kTaggedStringCapacity] = {};
    if (base == nullptr || base[0] == '\0') {
        getTaggedString(font, tag::FontName, fontName);
        base = fontName;
    }
    char name[256];
    uint32_t type = 0, creator = 0;
    makeOutputFileName(base, kNamingModeDefault, kind, name, &type, &creator);
    char unique[256];
    // The search and the new file object must use the same folder, or the name would be unique
    // somewhere else.
    makeUniqueFileName(name, folder, unique);
    NewObject file(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, unique, folder));
    if (!file) return kNullObject;
    TbxFileSpec spec{};
    send(sel::MFile::GetNativeSpec, file.get(), &spec);
    // Made unique a moment ago: a file that appeared since is never written over.
    const int16_t result = TbxFileCreateAt(spec.volume, spec.parentId, spec.name, creator, type);
    if (result != 0) {
        raiseError(result, 0);
        return kNullObject;
    }
    return file.take();
}
