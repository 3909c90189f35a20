/*
 * Creates output files through temporaries, so an existing file is replaced only after its
 * successor has been written and closed. A create function makes the temporary beside its target
 * and registers the pair by the temporary's id; commitOutputFile then replaces the target, while
 * discardOutputFile deletes the temporary. writeOutputFileStream runs the whole sequence round a
 * caller's write function. The names, folder and naming mode come from the stored generate
 * settings, the folder chosen last and the font's document.
 */
#include "fontmodel/naming/outputfiles.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fontmodel/model/docservices.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxfiles.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "fontmodel/selectors.h"

namespace {

// Process-wide, as an interactive setting: the output folder chosen last, used until another is chosen.
ObjRef gChosenFolder = kNullObject;

}  // namespace

// ---- Names ----

bool psSafeName(const char* name, int32_t outputCode, char* out) {
    // Copies the name when it has 1 to kPSNameCapacity - 1 acceptable characters; otherwise writes
    // a substitute from the code, so 65 gives "c65", and returns false. A null name counts as
    // empty. The buffer must hold kPSNameCapacity bytes in either case.
    const size_t length = name == nullptr ? 0 : std::strlen(name);
    bool safe = length >= 1 && length < static_cast<size_t>(kPSNameCapacity);
    for (size_t i = 0; safe && i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The range leaves out the space and control characters, and the listed characters are
        // PostScript delimiters. The unsigned type makes bytes from 128 up fail the upper limit
        // instead of turning negative.
        safe = c >= 33 && c <= 126 && std::strchr("()<>[]{}/%", c) == nullptr;
    }
    if (safe) std::memcpy(out, name, length + 1);
    else std::snprintf(out, kPSNameCapacity, "c%ld", static_cast<long>(outputCode));
    return safe;
}

// ---- Output files ----

void setChosenOutputFolder(ObjRef folder) {
    // The new folder is retained before the old one is released, so choosing the same folder again
    // cannot free it in between. Null clears the choice.
    if (folder != kNullObject) retain(folder);
    const ObjRef old = gChosenFolder;
    gChosenFolder = folder;
    if (old != kNullObject) release(old);
}

// Returned without an extra count: a caller that keeps the folder past the next choice must retain
// it.
ObjRef chosenOutputFolder() { return gChosenFolder; }

namespace {

// Null when the font has no document or the document has no file.
ObjRef documentFolder(ObjRef font) {
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    const ObjRef file = document == kNullObject ? kNullObject : taggedObjectOf(document, doctag::File, cls::MFile);
    return file == kNullObject ? kNullObject : send(sel::MFile::Directory, file);
}

}  // namespace

// Temporaries and the targets they will replace (both counted), by the temporary's id.
std::map<int32_t, std::pair<ObjRef, std::string>>& pendingOutputs() {
    // Process-wide, like the open files: keyed by the temporary's id, so overlapping writes keep theirs apart.
    static std::map<int32_t, std::pair<ObjRef, std::string>> pending;
    return pending;
}

// ---- Generate settings ----

namespace {

// Low byte first whatever the processor's order: 0x0102 is stored as 02 01.
void writeShort(uint8_t* p, int16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

}  // namespace

// The record is seven 16-bit values followed by thirteen single bytes, 27 bytes in all. The two
// lists fix the order and must match those in writeGenerateSettings, or stored settings come back
// in the wrong fields.
void readGenerateSettings(const uint8_t* r, GenerateSettings& out) {
    int16_t* shorts[7] = {&out.mode, &out.platform, &out.encodingItem, &out.format,
                          &out.bitmapKind, &out.ttOption1, &out.ttOption2};
    TbxByteCursor in(r, kGenerateSettingsSize);
    for (int16_t* value : shorts) *value = static_cast<int16_t>(in.u16le());
    uint8_t* bytes[13] = {&out.writeAFM,   &out.writePFM,   &out.writeInf,   &out.ttCheck4, &out.ttCheck9,
                          &out.ttCheck10,  &out.ttCheck5,   &out.ttCheck6,   &out.psOption24, &out.psOption25,
                          &out.psOption26, &out.psOption27, &out.replaceFiles};
    for (uint8_t* value : bytes) *value = in.u8();
}

// Stores the shorts at 0 to 13 and the bytes at 14 to 26; r must have room for all 27.
void writeGenerateSettings(const GenerateSettings& in, uint8_t* r) {
    const int16_t shorts[7] = {in.mode, in.platform, in.encodingItem, in.format, in.bitmapKind, in.ttOption1, in.ttOption2};
    for (int i = 0; i < 7; ++i) writeShort(r + 2 * i, shorts[i]);
    const uint8_t bytes[13] = {in.writeAFM,   in.writePFM,   in.writeInf,   in.ttCheck4,   in.ttCheck9,
                               in.ttCheck10,  in.ttCheck5,   in.ttCheck6,   in.psOption24, in.psOption25,
                               in.psOption26, in.psOption27, in.replaceFiles};
    for (int i = 0; i < 13; ++i) r[14 + i] = bytes[i];
}

void setDefaultGenerateSettings(uint8_t* record) { writeGenerateSettings(GenerateSettings{}, record); }

GenerateSettings generateSettings() {
    // Without a stored record the member defaults of GenerateSettings stand.
    GenerateSettings settings;
    const uint8_t* record = preferenceRecord(kPrefGenerateSettings);
    if (record != nullptr) readGenerateSettings(record, settings);
    return settings;
}

// Platform numbers and naming modes are numbered differently: platform 1 gives mode 2, platform 2
// gives mode 0. An unknown platform falls back to the default mode.
int32_t namingModeForPlatform(int32_t platform) {
    switch (platform) {
    case 1:
        return 2;
    case 2:
        return 0;
    case 3:
        return 1;
    case 4:
        return 3;
    default:
        return kNamingModeDefault;
    }
}

namespace {
// A temporary beside target (named unique in folder), registered to replace it.
ObjRef newTemporaryFor(ObjRef target, const char* unique, ObjRef folder, uint32_t type, uint32_t creator);
}  // namespace

ObjRef createOutputFile(ObjRef font, const char* base, int32_t kind, int32_t number) {
    const GenerateSettings settings = generateSettings();
    // The kind changes before the name is made, so name, type and creator all follow the new kind.
    if (kind == 1 && settings.psOption26) kind = 23;
    // A chosen folder takes precedence over the folder of the font's document; with neither, the
    // folder is null.
    ObjRef folder = gChosenFolder != kNullObject ? gChosenFolder : documentFolder(font);
    const int32_t mode = namingModeForPlatform(settings.platform);
    setLineEndModeForKind(mode);
    char fontName[kTaggedStringCapacity] = {};
    if (base == nullptr || base[0] == '\0') {
        getTaggedString(font, tag::FontName, fontName);
        // base now points into the local buffer, which lives as long as this call.
        base = fontName;
    }
    char name[256];
    uint32_t type = 0, creator = 0;
    makeOutputFileName(base, mode, kind, name, &type, &creator);
    if (kind == kFileKindBDF && mode != kNamingModeDefault) {
        // One file per size: the number joins the name, first except on the PC.
        char numbered[sizeof name + 12];  // the name, a dot and the widest number
        // For the name "Demo.bdf" and number 12, mode 2 gives "Demo.bdf.12" and the other modes
        // "12.Demo.bdf".
        if (mode == 2) std::snprintf(numbered, sizeof numbered, "%s.%ld", name, static_cast<long>(number));
        else std::snprintf(numbered, sizeof numbered, "%ld.%s", static_cast<long>(number), name);
        // The name keeps its first 255 characters.
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), numbered);
    }
    char unique[256];
    // With replaceFiles the plain name is kept and may be that of an existing file, which the
    // commit then replaces; otherwise a free name is sought in the folder.
    if (settings.replaceFiles) std::snprintf(unique, sizeof unique, "%s", name);
    else makeUniqueFileName(name, folder, unique);
    Retained target(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, unique, folder));
    if (!target) return kNullObject;
    return newTemporaryFor(target.get(), unique, folder, type, creator);
}

// Registers the given file itself as the target, under its own name and in its own folder; the
// generate settings play no part.
ObjRef createOutputFileReplacing(ObjRef target, uint32_t type, uint32_t creator) {
    if (target == kNullObject) return kNullObject;
    char name[256] = "";
    send(sel::MFile::GetName, target, name);
    Retained folder(send(sel::MFile::Directory, target));
    return newTemporaryFor(target, name, folder.get(), type, creator);
}

namespace {

ObjRef newTemporaryFor(ObjRef target, const char* unique, ObjRef folder, uint32_t type, uint32_t creator) {
    // The temporary: a name of its own beside the target, free at this moment.
    char temporaryName[256];
    // At most 20 characters of the target's name are used, so with ".tmp" the proposed name stays
    // within 24.
    std::snprintf(temporaryName, sizeof temporaryName, "%.20s.tmp", unique);
    char freeName[256];
    makeUniqueFileName(temporaryName, folder, freeName);
    NewObject file(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, freeName, folder));
    if (!file) return kNullObject;
    TbxFileSpec spec{};
    send(sel::MFile::GetNativeSpec, file.get(), &spec);
    // The file is created on disk here, so a failure shows before any writing and before anything
    // is registered.
    const int16_t result = TbxFileCreateAt(spec.volume, spec.parentId, spec.name, creator, type);
    if (result != 0) {
        raiseError(result, 0);
        return kNullObject;
    }
    // The entry holds its own count on the target until commit or discard releases it. The
    // temporary is not retained by the map; it passes to the caller.
    pendingOutputs()[file.get().id()] = {retain(target), unique};
    return file.take();
}

}  // namespace

// Gives the name the file will finally have, or the file's own name when it is not registered. The
// buffer must hold 256 bytes.
void outputFileTargetName(ObjRef temporary, char* name) {
    auto it = pendingOutputs().find(temporary.id());
    if (it != pendingOutputs().end()) {
        std::snprintf(name, 256, "%s", it->second.second.c_str());
    } else {
        send(sel::MFile::GetName, temporary, name);
    }
}

void commitOutputFile(ObjRef temporary) {
    auto it = pendingOutputs().find(temporary.id());
    if (it == pendingOutputs().end()) return;
    // Takes a count of its own before the map's count is released, so the target outlives its
    // entry. The entry goes before the replacement, so a later commit or discard of this temporary
    // does nothing.
    Retained target(it->second.first);
    release(it->second.first);
    pendingOutputs().erase(it);
    withFailureFrame([&] { send(sel::MFile::ReplaceWith, target.get(), temporary); },
                     [&](const Failure& f) {
                         // The deletion has its own frame, so the failure raised next is the one
                         // from the replacement.
                         tryWithFailureFrame([&] { send(sel::MFile::Delete, temporary); });
                         raiseError(f.code, f.value);
                     });
}

void writeOutputFileStream(ObjRef file, void (*write)(ObjRef stream, void* data), void* data) {
    Retained stream;
    bool opened = false;
    withFailureFrame(
        [&] {
            stream = Retained(newFileStream(cls::MFileStream, file));
            if (!stream) return;
            streamOpen(stream.get(), kStreamWrite);
            opened = true;
            write(stream.get(), data);
            // Cleared before the closing: if streamClose fails, the handler must not close the
            // stream again.
            opened = false;
            streamClose(stream.get());
            // The target is replaced only after the stream has closed without failure; until then
            // it is untouched.
            commitOutputFile(file);
        },
        [&](const Failure& f) {
            if (opened) tryWithFailureFrame([&] { streamClose(stream.get()); });
            // When the commit itself failed, the entry is already gone and this call returns at
            // once.
            discardOutputFile(file);
            raiseError(f.code, f.value);
        });
}

// Drops the registration and then deletes the temporary, leaving the target as it was. A temporary
// that is not registered is ignored, so calling this after a commit has no effect.
void discardOutputFile(ObjRef temporary) {
    auto it = pendingOutputs().find(temporary.id());
    if (it == pendingOutputs().end()) return;
    release(it->second.first);
    pendingOutputs().erase(it);
    // Callers may be handling a failure already, so one from the deletion is kept in its own
    // frame.
    tryWithFailureFrame([&] {
        if (send(sel::MFile::Exists, temporary)) send(sel::MFile::Delete, temporary);
    });
}
