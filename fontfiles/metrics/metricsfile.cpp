#include "fontfiles/metrics/metricsfile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/kerning/metricsimport.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/values/units.h"
#include "platform/base/tbxbytecursor.h"
#include "postscript/interpreter/lexer.h"
#include "runtime/containers/dict.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/numbertext.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace {

constexpr Fixed kDefaultUnitsPerEm = 125 * kFixedOne;
constexpr int32_t kImportProgressWindow = 146;
constexpr int32_t kImportProgressMessage = 12;

Fixed unitsPerEm(ObjRef font) {
    const Fixed em = tagFixed(font, tag::UnitsPerEm);
    return em > 0 ? em : kDefaultUnitsPerEm;
}

double userUnits(Fixed value) { return fixedToDouble(toUserUnits(value)); }

// The code of a name or string token: its last byte, or the last byte x 256 plus the one before.
int32_t codeOfText(const PSLexToken& token) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(token.text);
    const int32_t n = token.length;
    if (n <= 0) return -1;
    if (n == 1) return bytes[0];
    TbxByteCursor lastTwo(bytes + n - 2, 2);
    return lastTwo.u16le();
}

struct KernTextWalk {
    ObjRef stream;
};

int32_t writeKernLine(int32_t left, int32_t key, Fixed amount, void* data, ObjRef) {
    const ObjRef stream = static_cast<KernTextWalk*>(data)->stream;
    writeCodeLabel(stream, left);
    writeCodeLabel(stream, kernKeyRight(key));
    streamPrintf(stream, "%g kern\r", userUnits(amount));
    return 0;
}

}  // namespace

Fixed defaultMetricsScale(ObjRef font) { return unitsPerEm(font) / 1000; }

MetricsReading startMetricsReading(ObjRef font, int32_t flags) {
    MetricsReading reading;
    reading.flags = flags;
    reading.unitsPerEm = unitsPerEm(font);
    reading.scale = defaultMetricsScale(font);
    return reading;
}

Fixed scaleMetricsValue(double value, Fixed scale) { return fixedMul(doubleToFixed(value), scale); }

bool metricsCodeFromValue(double value, int32_t* code) {
    if (!(value > -1.0 && value < 65536.0)) return false;  // NaN fails too
    *code = static_cast<int32_t>(value);  // toward zero
    return true;
}

bool metricsNumberOfToken(const PSLexToken& token, double* value) {
    if (token.kind != kTokenInteger && token.kind != kTokenReal) return false;
    if (token.length <= 0) return false;
    char* end = nullptr;
    const double v = std::strtod(token.text, &end);
    if (end != token.text + token.length) return false;
    *value = v;
    return true;
}

void applyMetricsReading(ObjRef font, const MetricsReading& reading) {
    const int32_t flags = reading.flags;
    if (flags & kMetricsAscentDescent)
        setFontAscentDescent(font, reading.ascent, reading.descent,
                             (flags & (kMetricsWidths | kMetricsKerning)) == 0);
    for (const auto& [code, width] : reading.widths) {
        const ObjRef character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, true);
        if (character == kNullObject) continue;
        putFixed(character, tag::Width, 0, width);
        postValue("DictChanged", character);
    }
    if (reading.pairs.empty()) return;
    ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning == kNullObject) {
        putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
        kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
        if (kerning == kNullObject) return;
    }
    for (const auto& [key, amount] : reading.pairs)
        send(sel::Kerning::SetKernValue, kerning, int32_t{kernKeyLeft(key)}, int32_t{kernKeyRight(key)}, amount);
    postValue("DictChanged", kerning);
}

// ---- The own metrics text ----

void writeCodeLabel(ObjRef stream, int32_t code) {
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) {
        streamPrintf(stream, "%c ", static_cast<char>(code));
    } else if (code == '(' || code == ')' || code == '\\') {
        streamPrintf(stream, "(\\%c) ", static_cast<char>(code));
    } else if (code >= 32 && code <= 126) {
        streamPrintf(stream, "(%c) ", static_cast<char>(code));
    } else {
        streamPrintf(stream, "%ld ", static_cast<long>(code));
    }
}

void writeOwnMetricsText(ObjRef font, ObjRef stream, int32_t flags) {
    streamPrintf(stream, "%s\r%g emsquare\r%g ascent\r%g descent\r", kOwnMetricsMagic,
                 fixedToDouble(tagFixed(font, tag::UserUnitsPerEm)), userUnits(tagFixed(font, tag::Ascent)),
                 -userUnits(tagFixed(font, tag::Descent)));
    if (flags & kMetricsWidths) {
        streamPrintf(stream, "\r%% Output character spacing\r");
        const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
        const int32_t n = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
        for (int32_t i = 0; i < n; ++i) {
            const ObjRef character = dictObjectAt(table, i);
            if (!isCharacterUsed(character, font)) continue;
            writeCodeLabel(stream, dictKeyAt(table, i));
            streamPrintf(stream, "%g width\r", userUnits(tagFixed(character, tag::Width)));
        }
    }
    if (flags & kMetricsKerning) {
        streamPrintf(stream, "\r%% Output kerning pairs\r");
        const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
        if (kerning != kNullObject) {
            KernTextWalk walk{stream};
            send(sel::Kerning::ForEachPair, kerning, &writeKernLine, static_cast<void*>(&walk), false);
        }
    }
}

void OwnMetricsReader::push(double value) {
    fHistory[0] = fHistory[1];
    fHistory[1] = fHistory[2];
    fHistory[2] = fHistory[3];
    fHistory[3] = value;
}

bool OwnMetricsReader::keyword(const char* name) {
    MetricsReading& r = fReading;
    const double h2 = fHistory[1], h3 = fHistory[2], h4 = fHistory[3];
    if (std::strcmp(name, "emsquare") == 0) {
        // An em square of 0 or less would divide by zero or turn every value over: ignored.
        if (h4 > 0) r.scale = doubleToFixed(fixedToDouble(r.unitsPerEm) / h4);
    } else if (std::strcmp(name, "ascent") == 0) {
        r.ascent = scaleMetricsValue(h4, r.scale);
    } else if (std::strcmp(name, "descent") == 0) {
        r.descent = -scaleMetricsValue(h4, r.scale);
    } else if (std::strcmp(name, "width") == 0) {
        int32_t code = 0;
        if ((r.flags & kMetricsWidths) && metricsCodeFromValue(h3, &code)) r.widths[code] = scaleMetricsValue(h4, r.scale);
    } else if (std::strcmp(name, "kern") == 0) {
        int32_t left = 0, right = 0;
        if ((r.flags & kMetricsKerning) && metricsCodeFromValue(h2, &left) && metricsCodeFromValue(h3, &right))
            r.pairs[kernPairKey(left, right)] = scaleMetricsValue(h4, r.scale);
    } else if (std::strcmp(name, "akern") == 0) {
        int32_t left = 0, right = 0;
        if ((r.flags & kMetricsKerning) && metricsCodeFromValue(h3, &left) && metricsCodeFromValue(h4, &right))
            r.pairs[kernPairKey(left, right)] = kFixedOne;
    } else {
        return false;
    }
    return true;
}

void OwnMetricsReader::token(const PSLexToken& token) {
    double value = 0;
    if (metricsNumberOfToken(token, &value)) {
        push(value);
        return;
    }
    switch (token.kind) {
    case kTokenInteger:
    case kTokenReal:  // not a whole number: a name
        push(codeOfText(token));
        return;
    case kTokenRadix:
        push(parseRadixNumber(token.text, static_cast<size_t>(token.length)));
        return;
    case kTokenName:
        if (keyword(token.text)) return;
        push(codeOfText(token));
        return;
    case kTokenString:
        push(codeOfText(token));
        return;
    default:
        return;
    }
}

// ---- Files ----

namespace {

// Keeps the text line-end mode and the busy cursor of one export or import, however it ends.
class MetricsFileScope {
public:
    MetricsFileScope() : fLineEnd(getLineEndMode()) { setBusyCursor(true); }
    ~MetricsFileScope() {
        setLineEndMode(fLineEnd);
        setBusyCursor(false);
    }
    MetricsFileScope(const MetricsFileScope&) = delete;
    MetricsFileScope& operator=(const MetricsFileScope&) = delete;

private:
    int32_t fLineEnd;
};

class ImportProgress {
public:
    explicit ImportProgress(int32_t size) {
        beginProgress(kImportProgressWindow, 1, size, 0, 0, 0, 0);
        setProgressMessageId(kImportProgressMessage);
    }
    ~ImportProgress() { endProgress(); }
    ImportProgress(const ImportProgress&) = delete;
    ImportProgress& operator=(const ImportProgress&) = delete;
};

// The stream is open while it lives: closed when it goes, a failure of the close swallowed only
// when another failure is already on its way.
class OpenStream {
public:
    OpenStream(ObjRef stream, int32_t access) : fStream(stream) {
        streamOpen(stream, access);
        fOpen = true;
    }
    ~OpenStream() {
        if (fOpen) tryWithFailureFrame([&] { streamClose(fStream); });
    }
    void close() {
        fOpen = false;
        streamClose(fStream);
    }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;

private:
    ObjRef fStream;
    bool fOpen = false;
};

bool classImplements(ClassId id, ClassSelector<bool(ObjRef, ObjRef, int32_t)> selector) {
    return classServesSelector(id, cls::Object, selector.value);
}

}  // namespace

void exportMetricsFile(ClassId writer, ObjRef font, ObjRef file, int32_t flags, int32_t kind) {
    MetricsFileScope scope;
    FontUnitScaling units(font);
    Retained output;
    if (file == kNullObject) {
        output = Retained(createOutputFile(font, nullptr, kind, 0));
    } else {
        setLineEndModeForKind(2);
        char name[256];
        uint32_t type = 0, creator = 0;
        makeOutputFileName("metrics", kNamingModeDefault, kind, name, &type, &creator);
        output = Retained(createOutputFileReplacing(file, type, creator));
    }
    if (!output) return;
    writeOutputFileStream(output.get(), [&](ObjRef stream) { sendClass(sel::FMRW::WriteMetrics, writer, font, stream, flags); });
}

bool importMetricsFile(ObjRef font, ObjRef file, int32_t flags) {
    Retained chosen(file != kNullObject ? file : sendClass(sel::MFile::ChooseForOpen, cls::MFile));
    if (!chosen) return false;
    MetricsFileScope scope;
    const ObjRef encoding = tagObject(font, tag::Encoding);
    if (encoding != kNullObject) setEncodingSlot(encoding, kFontEncodingSlot);
    bool recognised = false;
    {
        Retained fileStream(newFileStream(cls::MFileStream, chosen.get()));
        if (!fileStream) return false;
        const int32_t diskSize = send(sel::MFile::DiskSize, chosen.get());
        ImportProgress progress(diskSize);
        Retained progressStream(newFilterOnStream(cls::ProgressStream, fileStream.get()));
        Retained littleEndian(newFilterOnStream(cls::PCFilter, progressStream.get()));
        if (!progressStream || !littleEndian) return false;
        OpenStream open(littleEndian.get(), kStreamRead);
        const int32_t size = streamSize(littleEndian.get());
        if (size > kMetricsMinimumSize) {
            streamSetPosition(littleEndian.get(), 2);
            const auto declared = static_cast<uint32_t>(readLongLittleEndian(littleEndian.get()));
            streamSetPosition(littleEndian.get(), 0);
            if (declared == static_cast<uint32_t>(size))
                recognised = sendClass(sel::Object::ImportFromStream, cls::PFMRead, font, littleEndian.get(), flags);
            else
                recognised = sendClass(sel::Object::ImportFromStream, cls::AFMRead, font, progressStream.get(), flags);
            if (!recognised && classImplements(cls::TrueType, sel::Object::ImportFromStream)) {
                streamSetPosition(littleEndian.get(), 0);
                recognised = sendClass(sel::Object::ImportFromStream, cls::TrueType, font, progressStream.get(), flags);
            }
        }
        open.close();
    }
    if (!recognised && classImplements(cls::MacFMRW, sel::Object::ImportFile)) {
        recognised = sendClass(sel::Object::ImportFile, cls::MacFMRW, font, chosen.get(), flags);
    }
    return recognised;
}

namespace {

bool importKerningFile(ObjRef target, ObjRef file, int32_t flags) { return importMetricsFile(target, file, flags); }

// ---- FMRW ----

void fmrwExportMetrics(SelectorValue, ClassId self, ObjRef font, ObjRef file, int32_t flags) {
    exportMetricsFile(self, font, file, flags, kOwnMetricsFileKind);
}

void fmrwWriteMetrics(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t flags) {
    writeOwnMetricsText(font, stream, flags);
}

bool fmrwImportFile(SelectorValue, ClassId, ObjRef font, ObjRef file, int32_t flags) {
    return importMetricsFile(font, file, flags);
}

}  // namespace

bool classServesSelector(ClassId id, ClassId ancestor, SelectorValue selector) {
    return classImplementsSelector(id, ancestor, selector) && !slotIsStub(id, selector);
}

void installMetricsImport() { metricsImport().importFile = &importKerningFile; }

void registerClass_FMRW(ClassBuilder& b) {
    b.method(sel::FMRW::ExportMetrics, &fmrwExportMetrics)
        .method(sel::FMRW::WriteMetrics, &fmrwWriteMetrics)
        .method(sel::Object::ImportFile, &fmrwImportFile);
}
