#include "fontfiles/metrics/afm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/fontoutput.h"
#include "runtime/io/templates.h"
#include "geometry/math/fixedrect.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/array.h"
#include "postscript/interpreter/lexer.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace {

// ---- Writing ----

// The name the font program gives the glyph of a font code.
std::string glyphNameOfFontCode(int32_t code) {
    char text[256] = "";
    const ObjRef name = unwrapLiteralName(glyphNameForCode(kFontEncodingSlot, code));
    if (name != kNullObject && implementsSelector(name, cls::Atom, sel::Atom::GetCString.value))
        send(sel::Atom::GetCString, name, text, 256);
    char safe[kPSNameCapacity];
    psSafeName(text, code, safe);
    return safe;
}

long truncatedOutput(const FontOutputRun& run, Fixed value) {
    const double v = std::trunc(run.toOutputUnitsDouble(value));
    if (v >= 2147483647.0) return 2147483647L;
    if (v <= -2147483647.0) return -2147483647L;
    return static_cast<long>(v);
}

struct CharLine {
    int32_t outputCode;
    int32_t fontCode;
    ObjRef character;  // not counted: the font's table holds it
};

// The characters to write, in output-code order: the font encoding's codes carried into the
// current slot, the characters the encoding lacks after the highest output code.
std::vector<CharLine> collectCharLines(ObjRef font) {
    std::vector<CharLine> lines;
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    if (table == kNullObject) return lines;
    int32_t highest = 0;
    Retained map(buildRecodeMap(kFontEncodingSlot, kCurrentEncodingSlot, &highest, 0));
    if (!map) return lines;
    highest = std::max<int32_t>(highest, 255);
    addUnmappedCodes(map.get(), table, &highest);
    const int32_t n = send(sel::Dict::EntryCount, map.get());
    lines.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t fontCode = dictKeyAt(map.get(), i);
        const ObjRef character = send(sel::LODict::ValueForKey, table, fontCode);
        if (character == kNullObject || !isCharacterUsed(character, font)) continue;
        lines.push_back({dictValueAt(map.get(), i), fontCode, character});
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const CharLine& a, const CharLine& b) { return a.outputCode < b.outputCode; });
    return lines;
}

// The bounds of what the outline draws: a member of a single node (a moveto with nothing drawn
// from it) is left out, as the font programs leave it out.
FixedRect drawnBounds(ObjRef character) {
    FixedRect box = emptyFixedRect;
    const ObjRef outline = characterOutline(character);
    const ObjRef members = isKindOf(outline, cls::GenericCompPath) ? compositeMembers(outline) : kNullObject;
    if (members == kNullObject) {
        characterBounds(character, &box);
        return box;
    }
    for (int32_t i = 0; i < arrayCount(members); ++i) {
        ObjRef member = kNullObject;
        getObjectRef(members, i, &member);
        if (member == kNullObject) continue;
        if (!isKindOf(member, cls::GenericCompPath) && hasNodes(member) &&
            send(sel::GenericPath::NodeCount, member) <= 1)
            continue;
        FixedRect part;
        pathBounds(member, part);
        if (isRectEmpty(part)) continue;
        FixedRect joined;
        unionRects(box, part, joined);
        box = joined;
    }
    return box;
}

void writeCharLines(const FontOutputRun& run, ObjRef stream, const std::vector<CharLine>& lines) {
    for (const CharLine& line : lines) {
        FixedRect box = drawnBounds(line.character);
        long b[4] = {0, 0, 0, 0};
        if (!isRectEmpty(box)) {
            b[0] = truncatedOutput(run, box.xmin);
            b[1] = truncatedOutput(run, box.ymin);
            b[2] = truncatedOutput(run, box.xmax);
            b[3] = truncatedOutput(run, box.ymax);
        }
        streamPrintf(stream, "C %ld ; WX %ld ; N %s ; B %ld %ld %ld %ld ;\r",
                     static_cast<long>(line.outputCode > 255 ? -1 : line.outputCode),
                     truncatedOutput(run, tagFixed(line.character, tag::Width)),
                     glyphNameOfFontCode(line.fontCode).c_str(), b[0], b[1], b[2], b[3]);
    }
}

// Pairs by left name, then right name; pairs whose names are equal are one line (the last wins).
using KernLines = std::map<std::pair<std::string, std::string>, Fixed>;

int32_t collectKernLine(int32_t left, int32_t key, Fixed amount, void* data, ObjRef) {
    auto& lines = *static_cast<KernLines*>(data);
    lines[{glyphNameOfFontCode(left), glyphNameOfFontCode(kernKeyRight(key))}] = amount;
    return 0;
}

KernLines collectKernLines(ObjRef font) {
    KernLines lines;
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject)
        send(sel::Kerning::ForEachPair, kerning, &collectKernLine, static_cast<void*>(&lines), false);
    return lines;
}

void writeKernLines(const FontOutputRun& run, ObjRef stream, const KernLines& lines) {
    for (const auto& [names, amount] : lines)
        streamPrintf(stream, "KPX %s %s %ld\r", names.first.c_str(), names.second.c_str(),
                     truncatedOutput(run, amount));
}

// The template command that writes the font's notice.
constexpr int32_t kNoticeCommand = 19;

// An AFM string value is the rest of its line as it stands: the notice is written without the
// escapes a PostScript string gives its parentheses and backslashes. Control bytes and bytes
// above 0x80 stay octal escapes, as in the font program, so that the value keeps to its line and
// the file to ASCII.
void writeAFMNotice(ObjRef stream, ObjRef font) {
    const std::string notice = taggedWholeText(font, tag::Notice);
    std::string text;
    for (const auto* p = reinterpret_cast<const uint8_t*>(notice.c_str()); *p; ++p) {
        if (*p < 0x20 || *p > 0x80) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", *p);
            text += octal;
        } else {
            text += static_cast<char>(*p);
        }
    }
    writeCString(stream, text.c_str());
}

const char* evaluateAFMCommand(ObjRef stream, ObjRef font, int32_t command, const char* rest, void* context) {
    if (command != kNoticeCommand) return evaluateTemplateCommand(stream, font, command, rest, context);
    writeAFMNotice(stream, font);
    return rest;
}

void emitList(FontOutputRun& run, ObjRef stream, ObjRef font, int32_t list) {
    emitTemplateList(stream, font, list, &evaluateAFMCommand, &run);
}

// ---- Reading ----

enum class Key : int8_t {
    None, KP, KPX, KPH, EndKernPairs, StartKernPairs, StartCharMetrics, C, CH, WX, WIgnored, WPair, N, B, L,
    EndCharMetrics, Ascender, Descender
};

struct KeywordEntry {
    const char* name;
    Key key;
    int8_t arguments;
};

constexpr KeywordEntry kKernKeywords[] = {
    {"KP", Key::KP, 4}, {"KPX", Key::KPX, 3}, {"KPH", Key::KPH, 1}, {"EndKernPairs", Key::EndKernPairs, 0}};
constexpr KeywordEntry kKernStartKeywords[] = {{"StartKernPairs", Key::StartKernPairs, 1},
                                               {"StartKernPairs0", Key::StartKernPairs, 1},
                                               {"StartKernPairs1", Key::StartKernPairs, 1}};
constexpr KeywordEntry kCharStartKeywords[] = {{"StartCharMetrics", Key::StartCharMetrics, 1}};
constexpr KeywordEntry kCharKeywords[] = {
    {"C", Key::C, 1},      {"CH", Key::CH, 1},     {"WX", Key::WX, 1},    {"W0X", Key::WIgnored, 1},
    {"W1X", Key::WIgnored, 1}, {"W", Key::WPair, 2}, {"W0", Key::WPair, 2}, {"W1", Key::WPair, 2},
    {"VV", Key::WPair, 2}, {"N", Key::N, 1},       {"B", Key::B, 4},      {"L", Key::L, 2},
    {"EndCharMetrics", Key::EndCharMetrics, 0}};
constexpr KeywordEntry kAlwaysKeywords[] = {{"Ascender", Key::Ascender, 1}, {"Descender", Key::Descender, 1}};

template <size_t N>
const KeywordEntry* findKeyword(const KeywordEntry (&table)[N], const char* text) {
    for (const KeywordEntry& entry : table)
        if (std::strcmp(entry.name, text) == 0) return &entry;
    return nullptr;
}

// One AFM import: the section state, the pending keyword and its arguments, the character
// record being read, and the reading the font gets at the end.
class AFMReader {
public:
    explicit AFMReader(MetricsReading& reading) : fReading(reading), fOwn(reading) {}

    void token(const PSLexToken& token) {
        if (fOwnText) {
            fOwn.token(token);
            return;
        }
        double value = 0;
        const bool number = metricsNumberOfToken(token, &value);
        // An integer or real token that is no whole number ("." ending a notice) is a name.
        if (!number && token.kind != kTokenName && token.kind != kTokenInteger && token.kind != kTokenReal) return;
        if (!number) {
            if (const KeywordEntry* entry = match(token.text)) {
                if (fPending == nullptr) fPosition = 0;
                fPending = entry;
            }
        }
        if (fPending != nullptr) {
            argument(token, number, value);
        } else if (!number) {
            if (std::strcmp(token.text, kOwnMetricsMagic) == 0) {
                fReading.recognised = true;
                fOwnText = true;
            } else if (std::strcmp(token.text, "StartFontMetrics") == 0) {
                fReading.recognised = true;
            }
        }
    }

    // The stream ended: a record still open at the end of the file is dropped, as the format
    // closes every record with EndCharMetrics.
    void finish() {}

    // Whether the rest goes to the own metrics text.
    bool ownText() const { return fOwnText; }

private:
    const KeywordEntry* match(const char* text) const {
        const bool kerning = (fReading.flags & kMetricsKerning) != 0;
        const bool widths = (fReading.flags & kMetricsWidths) != 0;
        const KeywordEntry* entry = nullptr;
        if (kerning && fInKern) entry = findKeyword(kKernKeywords, text);
        if (!entry && kerning && !fInKern) entry = findKeyword(kKernStartKeywords, text);
        if (!entry && widths && !fInChars) entry = findKeyword(kCharStartKeywords, text);
        if (!entry && widths && fInChars) entry = findKeyword(kCharKeywords, text);
        if (!entry) entry = findKeyword(kAlwaysKeywords, text);
        return entry;
    }

    void argument(const PSLexToken& token, bool number, double value) {
        const int32_t position = fPosition++;
        const Key key = fPending->key;
        if (position > 0) {
            switch (key) {
            case Key::C:
                storeRecord();
                fRecord = Record{};
                fRecord.hasCode = number && metricsCodeFromValue(value, &fRecord.code);
                break;
            case Key::WX:
                if (number) {
                    fRecord.width = value;
                    fRecord.hasWidth = true;
                }
                break;
            case Key::N:
                fRecord.name.assign(token.text, static_cast<size_t>(std::max<int16_t>(token.length, 0)));
                fRecord.hasName = true;
                break;
            case Key::KP:
            case Key::KPX:
                if (position <= 2) fKernNames[position - 1].assign(token.text, static_cast<size_t>(std::max<int16_t>(token.length, 0)));
                else if (position == 3) fKernAmount = number ? value : 0;
                break;
            case Key::Ascender:
                if (number) fReading.ascent = scaleMetricsValue(value, fReading.scale);
                break;
            case Key::Descender:
                if (number) fReading.descent = -scaleMetricsValue(value, fReading.scale);
                break;
            default:
                break;
            }
        }
        if (position < fPending->arguments) return;
        fPending = nullptr;
        switch (key) {
        case Key::StartKernPairs:
            fReading.recognised = true;
            fInKern = true;
            break;
        case Key::EndKernPairs:
            fInKern = false;
            break;
        case Key::StartCharMetrics:
            fReading.recognised = true;
            fInChars = true;
            break;
        case Key::EndCharMetrics:
            if (fRecord.hasWidth) storeRecord();
            fRecord = Record{};
            fInChars = false;
            break;
        case Key::KP:
        case Key::KPX:
            setPair();
            break;
        default:
            break;
        }
    }

    // The font-encoding code of a glyph name; -1 for a name the encoding lacks and for ".notdef",
    // which names the unused codes and no character.
    static int32_t codeOfName(const std::string& text) {
        if (text.empty()) return -1;
        Retained name(namePoolIntern(cls::MName, text.c_str()));
        if (name.get() == notdefGlyphName()) return -1;
        return codeForGlyphName(name.get(), kFontEncodingSlot);
    }

    void storeRecord() {
        if (!fRecord.hasWidth) return;
        int32_t code = -1;
        if (fRecord.hasName) code = codeOfName(fRecord.name);
        else if (fRecord.hasCode) code = fRecord.code;
        if (code < 0 || code > 0xFFFF) return;
        fReading.widths[code] = scaleMetricsValue(fRecord.width, fReading.scale);
    }

    void setPair() {
        const int32_t left = codeOfName(fKernNames[0]);
        const int32_t right = codeOfName(fKernNames[1]);
        if (left < 0 || right < 0 || left > 0xFFFF || right > 0xFFFF) return;
        fReading.pairs[kernPairKey(left, right)] = scaleMetricsValue(fKernAmount, fReading.scale);
    }

    struct Record {
        int32_t code = -1;
        std::string name;
        double width = 0;
        bool hasCode = false, hasName = false, hasWidth = false;
    };

    MetricsReading& fReading;
    OwnMetricsReader fOwn;
    bool fOwnText = false;
    bool fInChars = false, fInKern = false;
    const KeywordEntry* fPending = nullptr;
    int32_t fPosition = 0;
    Record fRecord;
    std::string fKernNames[2];
    double fKernAmount = 0;
};

int32_t afmToken(PSLexToken* token, void* data) {
    static_cast<AFMReader*>(data)->token(*token);
    return 0;
}

// The keys whose value is a string, which runs to the end of its line whatever it holds ("(c)"
// opens no PostScript string there). The reader uses none of these values.
constexpr const char* kStringKeys[] = {"Comment", "Notice",  "FontName",       "FullName",    "FamilyName",
                                       "Weight",  "Version", "EncodingScheme", "CharacterSet"};

bool isStringKey(const uint8_t* text, size_t length) {
    for (const char* key : kStringKeys)
        if (std::strlen(key) == length && std::memcmp(key, text, length) == 0) return true;
    return false;
}

void lexBytes(ObjRef lexer, const uint8_t* data, size_t from, size_t to) {
    if (to > from) psLexWrite(lexer, data + from, static_cast<int32_t>(to - from));
}

// Lexes the text with the value of every line that starts with a string key left out, until the
// reader turns to the own metrics text, which goes to the lexer as it is. The text before such a
// line goes first, so that the reader has taken its tokens when it is asked.
void lexAFMText(ObjRef lexer, const AFMReader& reader, const uint8_t* data, size_t size) {
    size_t pending = 0;  // the first byte not yet lexed
    for (size_t line = 0; line < size;) {
        size_t end = line;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        size_t key = line;
        while (key < end && (data[key] == ' ' || data[key] == '\t')) ++key;
        size_t keyEnd = key;
        while (keyEnd < end && data[keyEnd] != ' ' && data[keyEnd] != '\t') ++keyEnd;
        if (isStringKey(data + key, keyEnd - key)) {
            lexBytes(lexer, data, pending, line);
            if (reader.ownText()) {
                pending = line;
                break;
            }
            lexBytes(lexer, data, line, keyEnd);
            pending = end;
        }
        line = end + 1;
    }
    lexBytes(lexer, data, pending, size);
}

// Everything the stream holds from its position, up to the largest metrics file.
std::vector<uint8_t> remainingText(ObjRef stream) {
    std::vector<uint8_t> text;
    constexpr int32_t kBlock = 65536;
    for (;;) {
        const size_t at = text.size();
        const int32_t room = std::min<int32_t>(kBlock, kMetricsMaximumSize - static_cast<int32_t>(at));
        if (room <= 0) break;
        text.resize(at + static_cast<size_t>(room));
        int32_t count = room;
        streamRead(stream, &count, text.data() + at);
        text.resize(at + static_cast<size_t>(std::clamp(count, 0, room)));
        if (count <= 0) break;
    }
    return text;
}

// Lexes the input (the text a feed gives) into a reading; answers whether the file was one of
// the formats. A failure of the lexer, of a number or of the stream is the file's (not
// recognised), the user's cancel is raised again.
template <typename Feed>
bool readAFMInto(ObjRef font, int32_t flags, Feed&& feed) {
    MetricsReading reading = startMetricsReading(font, flags);
    Retained lexer(newPSLex());
    if (!lexer) return false;
    AFMReader reader(reading);
    psLexReset(lexer.get(), &afmToken, &reader);
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            const std::vector<uint8_t> text = feed();
            lexAFMText(lexer.get(), reader, text.data(), text.size());
            psLexWrite(lexer.get(), "\n", 1);  // the last token ends with the input
            reader.finish();
        },
        &failure);
    if (!ok) {
        if (failure.code == kErrCancelled && failure.value == kCancelValue) raiseError(failure.code, failure.value);
        return false;
    }
    if (!reading.recognised) return false;
    applyMetricsReading(font, reading);
    return true;
}

// ---- The classes ----

void afmWriteExport(SelectorValue, ClassId self, ObjRef font, ObjRef file, int32_t flags) {
    exportMetricsFile(self, font, file, flags, kAFMFileKind);
}

void afmWriteMetrics(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t flags) {
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, 0);
    writeAFM(run, font, stream, flags);
}

void afmWriteCharMetrics(SelectorValue, ClassId, ObjRef font, ObjRef stream) {
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, 0);
    writeCharLines(run, stream, collectCharLines(font));
}

void afmWriteKernPairs(SelectorValue, ClassId, ObjRef font, ObjRef stream) {
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, 0);
    writeKernLines(run, stream, collectKernLines(font));
}

bool afmReadImport(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t flags) {
    return readAFMStream(font, stream, flags);
}

}  // namespace

void writeAFM(FontOutputRun& s, ObjRef font, ObjRef stream, int32_t flags) {
    std::vector<CharLine> chars;
    KernLines pairs;
    if (flags & kMetricsWidths) chars = collectCharLines(font);
    if (flags & kMetricsKerning) pairs = collectKernLines(font);
    // The section counts are those of the lines that follow them.
    const int32_t savedCharacters = s.characterCount, savedPairs = s.kernPairCount;
    s.characterCount = static_cast<int32_t>(chars.size());
    s.kernPairCount = static_cast<int32_t>(pairs.size());
    struct Restore {
        FontOutputRun& s;
        int32_t characters, pairs;
        ~Restore() {
            s.characterCount = characters;
            s.kernPairCount = pairs;
        }
    } restore{s, savedCharacters, savedPairs};
    emitList(s, stream, font, kAFMHeaderList);
    writeCharLines(s, stream, chars);
    emitList(s, stream, font, kAFMMiddleList);
    writeKernLines(s, stream, pairs);
    emitList(s, stream, font, kAFMTrailerList);
}

bool readAFMStream(ObjRef font, ObjRef stream, int32_t flags) {
    return readAFMInto(font, flags, [&] { return remainingText(stream); });
}

bool readAFMBytes(ObjRef font, const uint8_t* data, size_t size, int32_t flags) {
    return readAFMInto(font, flags, [&] {
        const size_t kept = std::min<size_t>(size, static_cast<size_t>(kMetricsMaximumSize));
        return std::vector<uint8_t>(data, data + kept);
    });
}

void registerClass_AFMWrite(ClassBuilder& b) {
    b.method(sel::FMRW::ExportMetrics, &afmWriteExport)
        .method(sel::FMRW::WriteMetrics, &afmWriteMetrics)
        .method(sel::AFMWrite::WriteCharMetrics, &afmWriteCharMetrics)
        .method(sel::AFMWrite::WriteKernPairs, &afmWriteKernPairs);
}

void registerClass_AFMRead(ClassBuilder& b) { b.method(sel::Object::ImportFromStream, &afmReadImport); }
