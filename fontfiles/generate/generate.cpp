/*
 * Runs one font generation from a GenerateRun: settles the effective settings, installs the
 * encodings and line-end mode, then hands over to one function per platform and finally writes AFM
 * metrics if asked. The platform functions parse the size list, have missing strikes made before
 * any bitmap writer runs, and send each writer class its message with a request or flags word.
 * GenerationScope brackets the whole run, so it has to be built before the shared state changes.
 * The remaining functions turn settings into flags words and encoding slots into menu items, and
 * show alerts for the dialogs.
 */
#include "fontfiles/generate/generate.h"

#include <cstdio>
#include <cstring>

#include "bitmapfonts/generationrequest.h"
#include "fontfiles/generate/bitmapservices.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/log.h"
#include "runtime/io/resources.h"

namespace {

constexpr int32_t kStandardPage = 4;  // the custom page is 5
constexpr int32_t kPC = 1, kMacintosh = 2;
constexpr int32_t kFormatType1 = 3, kFormatType3 = 4, kFormatTrueType = 5;
constexpr int32_t kBitmapNone = 1, kBitmapNFNT = 3, kBitmapBDF = 4, kBitmapLibrary = 5, kBitmapBDFAndLibrary = 6;
constexpr int32_t kSourceEncodingSlot = 96;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kMessageOutline = 22, kMessageTrueType = 23, kMessageBitmaps = 24, kMessageAFM = 26,
                  kMessagePFM = 27, kMessageInf = 28;
constexpr int32_t kLogUnparsableSizes = 31, kLogWriterMissing = 32;
constexpr int32_t kMessageTexts = 211;
constexpr int32_t kMessageAlertBase = 210;

// ---- Logging of what was not written ----

void logLine(int32_t text, const char* first, const char* second = "") {
    const int32_t mode = beginLogOutput();
    logText(text, first, second);
    logNewLine();
    endLogOutput(mode);
}

bool writerAvailable(ClassId writer) {
    return classServesSelector(writer, cls::FontRW, sel::FontRW::WriteFontFile.value);
}

// Sends FontRW::WriteFontFile, or says in the log that the writer is not there yet.
void runWriter(ClassId writer, ObjRef font, void* argument, const char* what) {
    // Asked before sending, so a class without the method costs one log line and the other writers
    // still run.
    if (!writerAvailable(writer)) {
        logLine(kLogWriterMissing, what);
        return;
    }
    sendClass(sel::FontRW::WriteFontFile, writer, font, argument);
}

// ---- The parts of a generation ----

struct ParsedSizes {
    int16_t values[256] = {};
    int32_t count = 0;
    bool parsed = false;
};

ParsedSizes parseRunSizes(const GenerateRun& run) {
    ParsedSizes sizes;
    // A list of 256 sizes fits the array but leaves parsed false, so callers must test parsed and
    // not the count alone.
    sizes.parsed = parseSizeList(run.sizes, sizes.values, 256, sizes.count) && sizes.count <= 255;
    // A longer list is cut to what a request can hold and still counts as parsed; the sizes are
    // ascending, so the largest ones drop out.
    if (sizes.count > kMaxRequestSizes) sizes.count = kMaxRequestSizes;
    return sizes;
}

bool standardMode(const GenerateRun& run) { return run.settings.mode == kStandardPage; }

void checkStrikes(GenerateRun& run, const ParsedSizes& sizes) {
    if (run.sizes[0] == '\0') return;
    // A bitmap kind of none stops strike making on the custom page only; the standard page goes by
    // the size list alone.
    if (run.settings.bitmapKind == kBitmapNone && !standardMode(run)) return;
    if (!sizes.parsed) return;
    // Passing false for remove keeps strikes whose sizes are not in the list.
    bitmapFontServices().addMissingBitmapStrikes(run.font, sizes.values, sizes.count, false);
}

// A bitmap writer of the sizes; an unparsable list is reported instead of passed over silently.
template <typename Write>
void withSizes(const GenerateRun& run, const ParsedSizes& sizes, const char* what, Write&& write) {
    if (!sizes.parsed) {
        // An empty list also arrives with parsed false, but it means no bitmaps were wanted and is
        // passed over without a log line.
        if (run.sizes[0] != '\0') logLine(kLogUnparsableSizes, what, run.sizes);
        return;
    }
    write();
}

void writeBitmapWriter(GenerateRun& run, ParsedSizes& sizes, ClassId writer, const char* what) {
    withSizes(run, sizes, what, [&] {
        setProgressMessageId(kMessageBitmaps);
        GenerationRequest request;
        // The request only points at the caller's size array, and both live on the stack, so they
        // are good only while the writer's call lasts.
        request.sizes = sizes.values;
        request.count = static_cast<int16_t>(sizes.count);
        runWriter(writer, run.font, &request, what);
    });
}

void writeBDF(GenerateRun& run, ParsedSizes& sizes) {
    const int32_t kind = run.settings.bitmapKind;
    if (kind == kBitmapBDF || kind == kBitmapBDFAndLibrary) writeBitmapWriter(run, sizes, cls::BDFGenerator, "BDF fonts");
}

void writeOutline(GenerateRun& run, int32_t platform) {
    const int32_t format = run.settings.format;
    uint32_t flags = outlineWriterFlags(run.settings, platform, format);
    // Zero can serve as "not offered" because every offered combination has at least one base bit
    // set, such as 0x80 for Type 1 or 0x20 for TrueType.
    if (flags == 0) return;
    setProgressMessageId(format == kFormatTrueType ? kMessageTrueType : kMessageOutline);
    const ClassId writer = format == kFormatTrueType ? cls::TrueType : cls::PSFontGenerator;
    const char* what = format == kFormatTrueType ? "TrueType fonts" : "PostScript fonts";
    if (platform != kPC) {
        runWriter(writer, run.font, &flags, what);
        return;
    }
    // The PC's outline writers write their text with carriage returns alone.
    const int32_t saved = getLineEndMode();
    // Puts the mode back on leaving writeOutline, so the PFM and font information files that
    // follow on the PC are written under the mode generateFontFiles chose.
    struct Restore {
        int32_t mode;
        ~Restore() { setLineEndMode(mode); }
    } restore{saved};
    setLineEndMode(kLineEndCR);
    runWriter(writer, run.font, &flags, what);
}

void writePCFontFiles(GenerateRun& run) {
    ParsedSizes sizes = parseRunSizes(run);
    // Comes before the BDF and library writers so that the strikes they need have been made.
    checkStrikes(run, sizes);
    writeBDF(run, sizes);
    const int32_t kind = run.settings.bitmapKind;
    // The standard page sets the kind to BDF, yet gets the library as well through the mode test;
    // on the custom page the kind alone decides.
    if (standardMode(run) || kind == kBitmapLibrary || kind == kBitmapBDFAndLibrary) {
        withSizes(run, sizes, "Windows font libraries", [&] {
            setProgressMessageId(kMessageBitmaps);
            const ObjRef document = taggedObjectOf(run.font, tag::Document, cls::ZibDoc);
            if (!bitmapFontServices().writeWindowsFontLibrary(document, sizes.values, sizes.count))
                logLine(kLogWriterMissing, "Windows font libraries");
        });
    }
    writeOutline(run, kPC);
    if (run.settings.writePFM) {
        setProgressMessageId(kMessagePFM);
        sendClass(sel::FMRW::ExportMetrics, cls::PFMWrite, run.font, kNullObject, kMetricsWidths | kMetricsKerning);
    }
    if (run.settings.writeInf) {
        setProgressMessageId(kMessageInf);
        writeFontInfFile(run.font);
    }
}

void writeMacintoshFontFiles(GenerateRun& run) {
    // The outline goes first here, whereas the PC writes its bitmaps first.
    writeOutline(run, kMacintosh);
    ParsedSizes sizes = parseRunSizes(run);
    checkStrikes(run, sizes);
    writeBDF(run, sizes);
    if (standardMode(run) || run.settings.bitmapKind == kBitmapNFNT)
        writeBitmapWriter(run, sizes, cls::NFNT, "Macintosh bitmap fonts");
}

void writeOtherPlatformFontFiles(GenerateRun& run, int32_t platform) {
    ParsedSizes sizes = parseRunSizes(run);
    checkStrikes(run, sizes);
    writeBDF(run, sizes);
    // Platforms 3 and 4 get an outline for Type 1 only; outlineWriterFlags likewise gives them 0
    // for the other formats.
    if (run.settings.format == kFormatType1) writeOutline(run, platform);
}

// Everything a generation changes outside the font, set back however it ends.
class GenerationScope {
public:
    // The mode is saved here, so the scope must exist before setLineEndModeForKind is called.
    GenerationScope() : fLineEnd(getLineEndMode()) {
        setBusyCursor(true);
        beginProgress(kProgressWindow, 3, 0, 0, 0, 0, 0);
    }
    ~GenerationScope() {
        setEncodingSlot(kNullObject, kSourceEncodingSlot);
        setLineEndMode(fLineEnd);
        endProgress();
        setBusyCursor(false);
    }
    // A copy would run the destructor a second time and end the progress display twice.
    GenerationScope(const GenerationScope&) = delete;
    GenerationScope& operator=(const GenerationScope&) = delete;

private:
    int32_t fLineEnd;
};

}  // namespace

// ---- Settings ----

GenerateSettings standardModeSettings(const GenerateSettings& stored) {
    // Starts from the defaults and copies four fields, so PostScript and TrueType options chosen
    // on the custom page have no effect in standard mode.
    GenerateSettings s;
    s.mode = stored.mode;
    s.platform = stored.platform;
    s.format = stored.format;
    s.replaceFiles = stored.replaceFiles;
    s.writeAFM = s.writePFM = s.writeInf = 0;
    switch (s.platform) {
    case kPC:
        s.bitmapKind = kBitmapBDF;
        // On the PC, format 3 or 4 gives a PFM file and format 5 gives none.
        s.writePFM = s.format != kFormatTrueType;
        s.encodingItem = static_cast<int16_t>(getEncodingMenuItem(kStandardEncodingSlot));
        break;
    case kMacintosh:
        s.bitmapKind = kBitmapNFNT;
        // Slot 4 becomes item 5 when at least five encodings are loaded, otherwise -1, which
        // generateFontFiles later turns into the standard encoding slot.
        s.encodingItem = static_cast<int16_t>(getEncodingMenuItem(4));
        break;
    case 3:
        s.writeAFM = 1;
        s.bitmapKind = kBitmapBDF;
        s.encodingItem = static_cast<int16_t>(getEncodingMenuItem(kStandardEncodingSlot));
        break;
    case 4:
        s.writeAFM = 1;
        s.bitmapKind = kBitmapBDF;
        s.encodingItem = static_cast<int16_t>(getEncodingMenuItem(3));
        break;
    default:
        break;
    }
    return s;
}

// Builds the word from a base for format and platform plus one bit per option. Type 1 on the PC
// with psOption25 gives 0x82 | 0x40000000 = 0x40000082.
uint32_t outlineWriterFlags(const GenerateSettings& s, int32_t platform, int32_t format) {
    const bool pc = platform == kPC;
    const bool mac = platform == kMacintosh;
    const bool other = platform == 3 || platform == 4;
    switch (format) {
    case kFormatType1: {
        if (!pc && !mac && !other) return 0;
        uint32_t flags = pc ? 0x82 : mac ? 0x80 : 0x83;
        if (s.psOption25) flags |= 0x40000000u;
        if (s.psOption24) flags |= 0x80000000u;
        return flags;
    }
    case kFormatType3: {
        if (!pc && !mac) return 0;
        uint32_t flags = s.psOption26 ? (pc ? 0xA100 : 0xA000) : (pc ? 0x8100 : 0x8000);
        // This option works the other way round: the bit is set when psOption27 is off. No base
        // contains 0x4000, so adding equals setting the bit: 0xA100 becomes 0xE100.
        if (!s.psOption27) flags += 0x4000;
        return flags;
    }
    case kFormatTrueType: {
        if (!pc && !mac) return 0;
        uint32_t flags = pc ? 0x40 : 0x20;
        if (s.ttOption1 == 2) flags |= 0x80;
        // At most one of the bits 4 and 8 is set, and other values of ttOption2 set neither. On
        // the PC, ttOption1 2, ttOption2 3 and ttCheck4 give 0x40 | 0x80 | 8 | 1 = 0xC9.
        if (s.ttOption2 == 2) flags |= 4;
        else if (s.ttOption2 == 3) flags |= 8;
        if (s.ttCheck4) flags |= 1;
        if (s.ttCheck5) flags |= 2;
        if (s.ttCheck9) flags |= 0x100;
        if (s.ttCheck10) flags |= 0x200;
        if (s.ttCheck6) flags |= 0x400;
        return flags;
    }
    default:
        return 0;
    }
}

int32_t fileKindForPlatform(int32_t platform) {
    switch (platform) {
    case kPC: return 2;
    case kMacintosh: return 0;
    case 3: return 1;
    case 4: return 3;
    default: return 6;
    }
}

// ---- The generation ----

void generateFontFiles(GenerateRun& run) {
    // Declared first so that it is destroyed last, after the unit scaling and all the writers are
    // done.
    GenerationScope scope;
    const ObjRef font = run.font;
    FontUnitScaling units(font);
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document != kNullObject) send(sel::Dict::PurgeEmpty, document, nullptr);
    // Replaces the settings in the caller's run, and must precede the encoding lookup because the
    // standard page picks its own encoding item. The mode is carried over, so later standardMode
    // tests still hold.
    if (run.settings.mode == kStandardPage) run.settings = standardModeSettings(run.settings);
    int32_t slot = getEncodingForMenuItem(run.settings.encodingItem);
    if (slot < 0) slot = kStandardEncodingSlot;  // an item naming no slot
    setCurrentEncodingSlot(slot);
    const ObjRef own = tagObject(font, tag::Encoding);
    // A font without its own encoding leaves this slot as it was, while the source encoding slot
    // below is set even when the font has none.
    if (own != kNullObject) setEncodingSlot(own, kFontEncodingSlot);
    setEncodingSlot(tagObject(font, tag::SourceEncoding), kSourceEncodingSlot);
    setLineEndModeForKind(fileKindForPlatform(run.settings.platform));
    switch (run.settings.platform) {
    case kPC:
        writePCFontFiles(run);
        break;
    case kMacintosh:
        writeMacintoshFontFiles(run);
        break;
    case 3:
    case 4:
        writeOtherPlatformFontFiles(run, run.settings.platform);
        break;
    // An unknown platform writes no font files, but the AFM step below still follows the settings.
    default:
        break;
    }
    if (run.settings.writeAFM) {
        setProgressMessageId(kMessageAFM);
        sendClass(sel::FMRW::ExportMetrics, cls::AFMWrite, font, kNullObject, kMetricsWidths | kMetricsKerning);
    }
}

// ---- Helpers of the dialogs ----

int32_t showMessage(int32_t kind, int32_t index) {
    char text[256] = "";
    getIndexedString(text, kMessageTexts, static_cast<int16_t>(index));
    beginDialog(1, 1);
    int32_t answer = 0;
    withFailureFrame(
        [&] {
            addButtonItem(1);
            addTextItem(3, text);
            // Only the low four bits of the kind choose the alert: 48 is 0x30, so it shows alert
            // 210, and 49 would show 211.
            answer = runDialog(kMessageAlertBase + (kind & 0xF));
            disposeDialog();
        },
        [&](const Failure& f) {
            // The dialog is taken down before the failure is raised again with its code and value,
            // so the caller still sees it.
            abortDialog();
            raiseError(f.code, f.value);
        });
    return answer;
}

int32_t getEncodingMenuItem(int32_t slot) {
    const int32_t loaded = loadedEncodingCount();
    // Items count from 1 and slots from 0. With five encodings loaded, slot 4 is item 5 and slot
    // 100, the font's own encoding, is item 6.
    if (slot >= 0 && slot < loaded) return slot + 1;
    if (slot == kFontOwnEncodingItemSlot) return loaded + 1;
    return -1;
}

int32_t getEncodingForMenuItem(int32_t item) {
    const int32_t loaded = loadedEncodingCount();
    // Reverses getEncodingMenuItem: with five loaded, items 1 to 5 give slots 0 to 4, item 6 gives
    // slot 100, and 0 or 7 gives -1. Callers must check for -1 before using the result as a slot.
    if (item >= 1 && item <= loaded) return item - 1;
    if (item == loaded + 1) return kFontOwnEncodingItemSlot;
    return -1;
}

ObjRef directoryFromVolumeRef(int32_t reference) {
    return sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, reference, int32_t{0});
}
