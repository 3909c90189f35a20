// FontRW: the base of the font readers and writers, and the reader and writer of the font
// database. Opening tries the readers in a fixed order, the database first; saving writes a new
// file that then replaces the document's file.
//
// Safe saving: the bytes always go to a file this save creates, exclusively, so nothing is ever
// written over an existing file. When the document's file exists the save writes a temporary
// "dbt%lx.tmp" beside it and then exchanges the two atomically; when it does not, the save creates
// it and writes it directly. A failure removes only the file the save created, and the document's
// change counter and file state change only after the file is in place.
#include "fontmodel/document/fontrw.h"
#include "fontmodel/selectors.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fontmodel/model/docservices.h"
#include "fontmodel/document/reencodefont.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/hintservices.h"
#include "geometry/paths/comppath.h"
#include "platform/base/tbxfiles.h"
#include "runtime/containers/list.h"
#include "runtime/core/services.h"
#include "runtime/io/database.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"

namespace {

// Process-wide: the database filter, made once and shared by every read and write.
ObjRef gDatabaseFilter;

constexpr int32_t kReadingEm = 125;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kMessageReadingDatabase = 3;
constexpr int32_t kMessageReadingPostScript = 1;
constexpr int32_t kMessageSaving = 15;
constexpr int32_t kNoReaderValue = 0xC80003;
constexpr int16_t kErrNoVolume = -35;
constexpr int32_t kTemporaryNameLimit = 0xFFFFF;
constexpr int32_t kSmallestTrueTypeFile = 50;

bool isCancel(const Failure& f) { return f.code == 0 && f.value == kCancelValue; }
bool passesOn(const Failure& f) { return isCancel(f) || isMemoryError(f.code); }

// Closes a stream whose contents matter; a -35 from the close is not a failure.
void closeIgnoringNoVolume(ObjRef stream) {
    withFailureFrame([&] { streamClose(stream); },
                     [](const Failure& f) {
                         if (f.code != kErrNoVolume) raiseError(f.code, f.value);
                     });
}

// The ems during reading: 125 on both sides, put back on every path.
struct ReadingUnits {
    Fixed user = userUnitsPerEm(), internal = internalUnitsPerEm();
    ReadingUnits() {
        setUserUnitsPerEm(kReadingEm * kFixedOne);
        setInternalUnitsPerEm(kReadingEm * kFixedOne);
    }
    ~ReadingUnits() { restore(); }
    void restore() {
        setUserUnitsPerEm(user);
        setInternalUnitsPerEm(internal);
    }
};

// The progress window of an open or a save, closed with the busy cursor reset on every path.
struct ProgressWindow {
    ProgressWindow(int32_t style, int32_t message) {
        beginProgress(kProgressWindow, style, 1, 1, 1, 0, 0);
        if (message > 0) setProgressMessageId(message);
    }
    ~ProgressWindow() {
        endProgress();
        setBusyCursor(false);
    }
};

// ---- Checks of a database read from a file ----

bool isObjectOf(ObjRef object, int32_t tag, ClassId id) {
    return !hasTag(object, tag) || taggedObjectOf(object, tag, id) != kNullObject;
}

bool listMembersAre(ObjRef owner, int32_t tag, ClassId id) {
    const ObjRef list = taggedObjectOf(owner, tag, cls::MList);
    if (list == kNullObject) return !hasTag(owner, tag);
    for (int32_t i = 0; i < send(sel::MList::ObjectCount, list); ++i)
        if (!isKindOf(ObjRef{send(sel::Array::ElementAt, list, i)}, id)) return false;
    return true;
}

bool emInRange(ObjRef font, int32_t tag) {
    if (!hasTag(font, tag)) return true;
    const int32_t value = tagLong(font, tag);
    return value >= 1 && value <= 32767;
}

bool characterIsSound(ObjRef character, int32_t key) {
    if (!isKindOf(character, cls::GenericCharacter) || tagLong(character, tag::Code) != key) return false;
    return (isObjectOf(character, tag::Pixels, cls::Bitmap) || isObjectOf(character, tag::Pixels, cls::MList)) &&
           isObjectOf(character, tag::Hints, cls::CharHint) && isObjectOf(character, tag::Guides, cls::Guidelines) &&
           isObjectOf(character, tag::Outline, cls::GenericCompPath) && isObjectOf(character, tag::Style, cls::NonStyle);
}

bool fontIsSound(ObjRef font) {
    if (!emInRange(font, tag::UnitsPerEm) || !emInRange(font, tag::UserUnitsPerEm)) return false;
    if (!isObjectOf(font, tag::Characters, cls::LODict)) return false;
    const ObjRef table = fontCharacterTable(font);
    if (table != kNullObject) {
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i)
            if (!characterIsSound(dictObjectAt(table, i), dictKeyAt(table, i))) return false;
    }
    return hintServices().hintDataIsSound(font);
}

// The parts a read document or font must have in the kinds the code that sends to them expects.
bool databaseIsSound(ObjRef root) {
    if (isKindOf(root, cls::OutlineFont)) return fontIsSound(root);
    const ObjRef font = taggedObjectOf(root, doctag::Font, cls::OutlineFont);
    if (font == kNullObject || !fontIsSound(font)) return false;
    return isObjectOf(root, doctag::BackgroundFont, cls::BackgroundFont) &&
           listMembersAre(root, doctag::BitmapFonts, cls::BitmapFont) &&
           listMembersAre(root, doctag::MoreBitmapFonts, cls::BitmapFont) &&
           isObjectOf(root, doctag::GuidesCharacter, cls::GuidesCharacter) &&
           listMembersAre(root, doctag::LeftKernEquivalences, cls::MEItem) &&
           listMembersAre(root, doctag::RightKernEquivalences, cls::MEItem) &&
           listMembersAre(root, doctag::MetricEquivalences, cls::MEItem);
}

// ---- Opening ----

// True for a name of the temporaries a save makes: "dbt", 1 to 5 lower-case hex digits, ".tmp".
bool isTemporaryName(const char* name) {
    if (std::strncmp(name, "dbt", 3) != 0) return false;
    size_t digits = 0;
    for (const char* p = name + 3; std::isxdigit(static_cast<unsigned char>(*p)) && !std::isupper(static_cast<unsigned char>(*p)); ++p)
        ++digits;
    return digits >= 1 && digits <= 5 && std::strcmp(name + 3 + digits, ".tmp") == 0;
}

// Removes the temporaries a save that was killed or failed left in the file's folder: those of
// the program's naming last changed before this process started, so that a save running now,
// in this process or another started later, keeps its own. Only entries of that naming are looked
// at: a folder of thousands of fonts costs one listing.
void removeStaleTemporaries(ObjRef file) {
    TbxFileSpec spec{};
    send(sel::MFile::GetNativeSpec, file, &spec);
    const uint32_t started = tbxProcessStartDate();
    std::vector<std::string> names;
    tbxFolderNames(spec.volume, spec.parentId, names);
    for (const std::string& text : names) {
        if (!isTemporaryName(text.c_str())) continue;
        TbxPStr name[64] = {};
        name[0] = static_cast<TbxPStr>(text.size());  // a listed name has at most 63 bytes
        std::memcpy(name + 1, text.data(), text.size());
        TbxParamBlock entry{};
        entry.name = name;
        entry.volume = spec.volume;
        entry.directoryId = spec.parentId;
        if (TbxGetCatalogInfo(&entry) == kTbxNoError && !(entry.attributes & kTbxAttributeFolder) &&
            entry.modificationDate < started)
            TbxFileDeleteAt(spec.volume, spec.parentId, name);
    }
}


struct ReadResult {
    ObjRef font;
    bool fromDatabase = false;
};

// One reader attempt: a failure that is not a cancel or a memory error means "not read".
template <typename Attempt>
void tryReader(ReadResult& result, Attempt&& attempt) {
    if (result.font != kNullObject) return;
    withFailureFrame([&] { attempt(); },
                     [&](const Failure& f) {
                         result.font = kNullObject;
                         if (passesOn(f)) raiseError(f.code, f.value);
                     });
}

// A reader class answers only once its subsystem gives it its own operation; until then it reads
// nothing.
bool readerOverrides(ClassId reader, SelectorValue selector) {
    return methodFor(reader, selector) != methodFor(cls::FontRW, selector);
}

ObjRef openWithClass(ClassId reader, ObjRef document, ObjRef file) {
    if (!readerOverrides(reader, sel::FontRW::OpenFile.value)) return kNullObject;
    return sendClass(sel::FontRW::OpenFile, reader, document, file);
}

ObjRef readWithClass(ClassId reader, ObjRef file, bool wrapInProgress, int32_t message, int32_t minimumSize) {
    if (!readerOverrides(reader, sel::FontRW::ReadFont.value)) return kNullObject;
    Retained fileStream(newFileStream(cls::MFileStream, file));
    if (!fileStream) return kNullObject;
    Retained stream(wrapInProgress ? newFilterOnStream(cls::ProgressStream, fileStream.get()) : fileStream.get());
    if (!stream) return kNullObject;
    streamOpen(stream.get(), kStreamRead);
    setProgressMessageId(message);
    struct Closer {
        ObjRef stream;
        ~Closer() { tryWithFailureFrame([&] { streamClose(stream); }); }
    } closer{stream.get()};
    if (minimumSize > 0 && streamSize(stream.get()) <= minimumSize) return kNullObject;
    return sendClass(sel::FontRW::ReadFont, reader, stream.get());
}

// The count ReadRoot holds for its caller: dropped when the scope ends (which frees a root that
// nothing else took), unless it is handed over.
class ReadRoot {
public:
    explicit ReadRoot(ObjRef root) : fRoot(root) {}
    ~ReadRoot() {
        if (fRoot != kNullObject) release(fRoot);
    }
    ReadRoot(const ReadRoot&) = delete;
    ReadRoot& operator=(const ReadRoot&) = delete;
    ObjRef get() const { return fRoot; }
    explicit operator bool() const { return fRoot != kNullObject; }
    void handOver() { fRoot = kNullObject; }

private:
    ObjRef fRoot;
};

void openFromDatabase(ClassId self, ObjRef document, ObjRef file, ReadResult& result) {
    Retained stream(newFileStream(cls::MFileStream, file));
    if (!stream) return;
    streamOpen(stream.get(), kStreamRead);
    setProgressMessageId(kMessageReadingDatabase);
    StoredVersionNotes notes;
    ReadRoot root(sendClass(sel::FontRW::ReadFont, self, stream.get()));
    const int32_t storedVersion = notes.versionOf(root.get());
    closeIgnoringNoVolume(stream.get());
    if (!root || !(isKindOf(root.get(), cls::OutlineFont) || isKindOf(root.get(), cls::ZibDoc))) {
        raiseError(kErrCancelled, 0);
        return;
    }
    if (!databaseIsSound(root.get())) {
        raiseError(kErrNotADatabase, 0);
        return;
    }
    // ReadRoot's count is the caller's: a read document is handed on with it; a read font is
    // held by the document it joins.
    ObjRef resultDocument = document;
    const bool readDocument = isKindOf(root.get(), cls::ZibDoc);
    if (readDocument) {
        send(sel::ZibDoc::AttachFont, document, kNullObject);
        resultDocument = root.get();
    } else {
        send(sel::ZibDoc::AttachFont, document, root.get());
    }
    send(sel::Object::Initialize, resultDocument);
    ObjRef font = documentFont(resultDocument);
    if (font == kNullObject) {
        raiseError(kErrNotADatabase, 0);
        return;
    }
    send(sel::Object::SetObject, resultDocument, doctag::File, 0, file);
    if (readDocument && tagLong(document, doctag::ModelVersion) <= storedVersion)
        send(sel::ZibDoc::SetHasDatabaseFile, resultDocument);
    if (readDocument) root.handOver();  // the caller adopts the read document
    result.font = font;
    result.fromDatabase = true;
}

ObjRef fontRWOpenFile(SelectorValue, ClassId self, ObjRef document, ObjRef givenFile) {
    ObjRef chosen = givenFile;
    Retained asked;
    if (chosen == kNullObject) {
        asked = Retained(askFontFileToOpen(preferenceRecord(kPrefFontOpenOptions),
                                           preference(kPrefKeepDialogSettings) != 0));
        chosen = asked.get();
    }
    if (chosen == kNullObject) return kNullObject;
    if (findWindowOfDocument(chosen, kNullObject) != kNullObject) {
        raiseError(kErrFileOpenElsewhere, 0);
        return kNullObject;
    }
    removeStaleTemporaries(chosen);
    ReadResult result;
    {
        ReadingUnits units;
        Retained file(chosen);
        ProgressWindow progress(1, 0);
        tryReader(result, [&] { openFromDatabase(self, document, file.get(), result); });
        tryReader(result, [&] { result.font = openWithClass(cls::Zib3PCRW, document, file.get()); });
        tryReader(result, [&] {
            result.font = readWithClass(cls::PSFontRead, file.get(), true, kMessageReadingPostScript, 0);
        });
        tryReader(result, [&] { result.font = openWithClass(cls::Zib3RW, document, file.get()); });
        tryReader(result, [&] {
            result.font = readWithClass(cls::TrueType, file.get(), false, 0, kSmallestTrueTypeFile);
        });
        tryReader(result, [&] { result.font = openWithClass(cls::MacFMRW, document, file.get()); });
        if (result.font == kNullObject) {
            raiseError(kErrUnreadableFont, kNoReaderValue);
            return kNullObject;
        }
        const ObjRef font = result.font;
        ObjRef target = result.fromDatabase ? tagObject(font, tag::Document) : document;
        // The caller's count on the document that holds the font: a read document comes with the
        // reader's, the given one gets one here. Let go of again when a step below fails.
        ReadRoot handed(result.fromDatabase && target != document ? target : retain(target));
        withFailureFrame(
            [&] {
                if (!result.fromDatabase) send(sel::ZibDoc::CountChange, target, true);
                send(sel::ZibDoc::AttachFont, target, font);
            },
            [&](const Failure& f) {
                send(sel::Object::RemoveValue, font, tag::Characters);
                raiseError(f.code, f.value);
            });
        units.restore();
        const ObjRef owner = target;
        withFailureFrame(
            [&] {
                if (tagLong(font, tag::UnitsPerEm) != kReadingEm) {
                    send(sel::GenericFont::ScaleToUnitsPerEm, font, kReadingEm * kFixedOne);
                    putLong(font, tag::UnitsPerEm, 0, kReadingEm);
                }
                reconcileFontNameParts(font);
                const ObjRef table = fontCharacterTable(font);
                if (table != kNullObject) {
                    Retained held(table);
                    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i)
                        checkCharacterCompositeRefs(dictObjectAt(table, i));
                }
                if (!result.fromDatabase) {
                    if (preference(kPrefReencodeOpenedFonts) != 0)
                        reencodeFont(font, tagLong(font, tag::CodeCount) > 256 ? 6 : 5);
                    hintServices().autoHintFont(font, 0);
                }
            },
            [&](const Failure& f) {
                send(sel::Object::RemoveValue, font, tag::Characters);
                send(sel::Object::RemoveValue, owner, doctag::Font);
                send(sel::Object::RemoveValue, owner, doctag::GuidesCharacter);
                raiseError(f.code, f.value);
            });
        handed.handOver();
        return font;
    }
}

// ---- Reading and writing the database ----

ObjRef fontRWReadFont(SelectorValue, ClassId, ObjRef stream) {
    ObjRef root = kNullObject;
    withFailureFrame([&] { root = readDatabaseRoot(gDatabaseFilter, stream); },
                     [&](const Failure& f) {
                         root = kNullObject;
                         if (passesOn(f)) raiseError(f.code, f.value);
                     });
    return root;
}

bool fontRWIsDatabaseFile(SelectorValue, ClassId, ObjRef stream) {
    bool answer = false;
    tryWithFailureFrame([&] {
        Retained root(readDatabaseRoot(gDatabaseFilter, stream));
        if (root) release(root.get());  // ReadRoot's own count
        answer = isKindOf(root.get(), cls::ZibDoc) || isKindOf(root.get(), cls::OutlineFont);
    });
    return answer;
}

void fontRWGenerate(SelectorValue, ClassId, ObjRef root, ObjRef stream, void*) {
    writeDatabaseRoot(gDatabaseFilter, root, stream);
}

int32_t fontRWPrintFont(SelectorValue, ClassId, ObjRef font) {
    return documentServices().runPrintDialog(font, preferenceRecord(kPrefPrintSettings),
                                             preference(kPrefKeepDialogSettings) != 0);
}

// ---- Saving ----

// Creates the file; false when a file of that name exists. Other failures are raised.
bool createExclusively(ObjRef file) {
    TbxFileSpec spec{};
    send(sel::MFile::GetNativeSpec, file, &spec);
    const int16_t result = TbxFileCreateAt(spec.volume, spec.parentId, spec.name, kProgramCreator, kDatabaseFileType);
    if (result == kErrDuplicateName) return false;
    raiseIfError(result);
    return true;
}

void deleteIfExists(ObjRef file) {
    if (file != kNullObject && send(sel::MFile::Exists, file)) send(sel::MFile::Delete, file);
}

// A temporary file beside the document's file (a new object, count 0), created on disk by this
// call: the first free "dbt%lx.tmp". Raises -48 when every name is taken.
ObjRef createTemporaryBeside(ObjRef file) {
    char own[kFileNameCapacity];
    send(sel::MFile::GetName, file, own);
    Retained temporary(send(sel::Object::Copy, file));
    if (!temporary) return kNullObject;
    for (int32_t i = 0; i < kTemporaryNameLimit; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "dbt%lx.tmp", static_cast<unsigned long>(i));
        if (std::strcmp(name, own) == 0) continue;
        send(sel::MFile::SetName, temporary.get(), name);
        if (createExclusively(temporary.get())) return temporary.leak();
    }
    raiseError(kErrDuplicateName, 0);
    return kNullObject;
}

// What the reader would refuse is never written: a character whose references lead back to it
// fails the save with 11202, the value its code, before any file is made; parts of kinds the
// reader refuses fail it with 4.
void checkSavable(ObjRef document) {
    const ObjRef table = fontCharacterTable(documentFont(document));
    if (table != kNullObject) {
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef character = dictObjectAt(table, i);
            if (isKindOf(character, cls::GenericCharacter) &&
                outlineHasReferenceLoop(taggedObjectOf(character, tag::Outline, cls::GenericCompPath))) {
                raiseError(kErrReferenceLoop, dictKeyAt(table, i));
                return;
            }
        }
    }
    if (!databaseIsSound(document)) raiseError(kErrNotADatabase, 0);
}

void fontRWSaveDocument(SelectorValue, ClassId, ObjRef font, bool ask, ObjRef* streamOut) {
    *streamOut = kNullObject;
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document == kNullObject) return;
    checkSavable(document);
    char fontName[kTaggedStringCapacity];
    getTaggedString(font, tag::FontName, fontName);
    char defaultName[256];
    makeOutputFileName(fontName, kNamingModeDefault, kFileKindDatabase, defaultName, nullptr, nullptr);
    if (taggedObjectOf(document, doctag::File, cls::MFile) == kNullObject || ask) {
        Retained chosen(chooseDatabaseFileForSave(defaultName));
        if (!chosen) {
            setBusyCursor(false);
            raiseError(kErrCancelled, 0);
            return;
        }
        if (findWindowOfDocument(chosen.get(), document) != kNullObject) {
            raiseError(kErrFileOpenElsewhere, 0);
            return;
        }
        send(sel::Object::SetObject, document, doctag::File, kTagHold, chosen.get());
        updateFontWindow(font, true, false, false, false);
    }
    send(sel::Object::SetObject, document, doctag::FileBeingWritten, kTagHold, kNullObject);
    const ObjRef file = taggedObjectOf(document, doctag::File, cls::MFile);
    ObjRef target = file;
    if (send(sel::MFile::Exists, file)) {
        Retained temporary(createTemporaryBeside(file));
        send(sel::Object::SetObject, document, doctag::FileBeingWritten, kTagHold, temporary.get());
        target = temporary.get();
    } else if (!createExclusively(file)) {
        raiseError(kErrDuplicateName, 0);  // it appeared after all: never written over
        return;
    }
    withFailureFrame(
        [&] {
            Retained stream(newFileStream(cls::MFileStream, target));
            if (!stream) return;
            streamOpen(stream.get(), kStreamWrite);
            *streamOut = retain(stream.get());
        },
        [&](const Failure& f) {
            if (*streamOut != kNullObject) release(*streamOut);
            *streamOut = kNullObject;
            tryWithFailureFrame([&] { deleteIfExists(target); });
            send(sel::Object::SetObject, document, doctag::FileBeingWritten, 0, kNullObject);
            raiseError(f.code, f.value);
        });
}

void fontRWSaveAs(SelectorValue, ClassId self, ObjRef font, bool ask) {
    ObjRef streamWord = kNullObject;
    sendClass(sel::FontRW::SaveDocument, self, font, ask, &streamWord);
    if (streamWord == kNullObject) return;
    Retained stream(streamWord);
    release(streamWord);  // SaveDocument's count; the holder keeps one
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    Retained heldDocument(document);
    ProgressWindow progress(0, kMessageSaving);
    const auto written = [&] {
        const ObjRef temporary = taggedObjectOf(document, doctag::FileBeingWritten, cls::MFile);
        return temporary != kNullObject ? temporary : taggedObjectOf(document, doctag::File, cls::MFile);
    };
    withFailureFrame(
        [&] {
            if (!tryWithFailureFrame([&] { send(sel::Dict::PurgeEmpty, document, nullptr); })) {
                const ObjRef list = taggedObjectOf(document, doctag::MoreBitmapFonts, cls::MList);
                if (list != kNullObject) send(sel::MList::RemoveAllObjects, list);
            }
            sendClass(sel::FontRW::Generate, self, document, stream.get(), nullptr);
            closeIgnoringNoVolume(stream.get());
        },
        [&](const Failure& f) {
            tryWithFailureFrame([&] { streamClose(stream.get()); });
            tryWithFailureFrame([&] { deleteIfExists(written()); });
            send(sel::Object::SetObject, document, doctag::FileBeingWritten, 0, kNullObject);
            raiseError(f.code, f.value);
        });
    const ObjRef file = taggedObjectOf(document, doctag::File, cls::MFile);
    const ObjRef temporary = taggedObjectOf(document, doctag::FileBeingWritten, cls::MFile);
    // A replace whose folder could not be flushed has put the new file in place: the document is
    // saved, and the failure is reported after that.
    Failure unflushed{};
    if (temporary != kNullObject && !send(sel::MFile::SameFile, temporary, file)) {
        withFailureFrame([&] { send(sel::MFile::ReplaceWith, file, temporary); },
                         [&](const Failure& f) {
                             if (f.code == kErrSavedFolderNotFlushed) {
                                 unflushed = f;
                                 return;
                             }
                             tryWithFailureFrame([&] { deleteIfExists(temporary); });
                             send(sel::Object::SetObject, document, doctag::FileBeingWritten, 0, kNullObject);
                             raiseError(f.code, f.value);
                         });
    }
    send(sel::Object::SetObject, document, doctag::FileBeingWritten, 0, kNullObject);
    send(sel::ZibDoc::CountChange, document, false);
    send(sel::ZibDoc::SetHasDatabaseFile, document);
    uint32_t type = 0, creator = 0;
    makeOutputFileName("Dummy", kNamingModeDefault, kFileKindDatabase, nullptr, &type, &creator);
    send(sel::MFile::SetTypeAndCreator, file, type, creator);
    if (unflushed.code != 0) raiseError(unflushed.code, unflushed.value);
}

}  // namespace

bool isSoundDatabase(ObjRef root) { return databaseIsSound(root); }

void initFontRWClass(SelectorValue, ClassId) {
    ObjRef filter = newObjectFilter("Zib4");
    gDatabaseFilter = retain(filter);
}

void registerClass_FontRW(ClassBuilder& b) {
    b.method(sel::FontRW::IsDatabaseFile, &fontRWIsDatabaseFile)
        .method(sel::FontRW::OpenFile, &fontRWOpenFile)
        .method(sel::FontRW::PrintFont, &fontRWPrintFont)
        .method(sel::FontRW::ReadFont, &fontRWReadFont)
        .method(sel::FontRW::Generate, &fontRWGenerate)
        .method(sel::FontRW::SaveAs, &fontRWSaveAs)
        .abstract(sel::FontRW::WriteFontFile)
        .method(sel::FontRW::SaveDocument, &fontRWSaveDocument);
}
