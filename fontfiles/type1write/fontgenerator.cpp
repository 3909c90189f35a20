/*
 * Writes a font of the database as a PostScript font program by running lists of text templates:
 * the fixed text comes from the templates, and evaluateTemplateCommand answers their numbered
 * commands with values computed from the font. generateFontProgram resets the run, picks the
 * outline emitters, puts a filter before the stream and starts the list; the commands then share
 * that run, so their order in the templates matters. Command 41 switches the filter to encryption
 * and 40 switches it back, while 38 leaves blanks that are filled in once the length is known.
 * generateType1File puts the output file, line-end mode and failure handling around this and
 * repacks the result as resources for the Macintosh modes. The class methods registered at the end
 * are the way in from the writers.
 */
#include "fontfiles/type1write/fontgenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontfiles/output/charprocs.h"
#include "fontfiles/output/fontoutput.h"
#include "runtime/io/templates.h"
#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transformrecord.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/clusters.h"
#include "hinting/model/zones.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "postscript/type1/type1filters.h"
#include "fontfiles/type1write/charstrings.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/textutil.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"
#include "postscript/selectors.h"

namespace {

// Used by writeFontInfFile to create the file and by command 68 to derive a name of the same kind,
// so the two must stay in step.
constexpr int32_t kFontInfoFileKind = 20;
constexpr int32_t kPackagingOther = 8192;
// Counted in pairs, not numbers: 7 zones print as 14 values, and 5 as 10.
constexpr int32_t kMaxBlueValuePairs = 7;
constexpr int32_t kMaxOtherBluePairs = 5;
// Used when no positive zone height is known. 1 / 0.039625 is about 25.2, so zones up to 25 units
// high keep height times BlueScale below 1.
constexpr double kDefaultBlueScale = 0.039625;

// A length in output units with its fraction kept, for values printed with %g or %.3f;
// toOutputUnitsRounded serves the integer ones.
double scaled(FontOutputRun& run, Fixed value) { return fixedToDouble(run.toOutputUnitsFixed(value)); }

// The buffer starts zeroed, so a null object reads as an empty text and callers need no null test.
std::string taggedText(ObjRef object, int32_t tag) {
    char buffer[kTaggedStringCapacity] = {};
    if (object != kNullObject) getTaggedString(object, tag, buffer);
    return buffer;
}

// compactFontName edits a C string in place, hence the writable copy with its own terminator. The
// result ends at the first null byte, so it can be shorter than the input.
std::string compacted(std::string text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    compactFontName(buffer.data());
    return buffer.data();
}

// The FontName as written: kept when PostScript reads it back as it is (TeX's map files and
// findfont look fonts up by it), else compacted.
std::string outputFontName(ObjRef font) {
    const std::string name = taggedText(font, tag::FontName);
    return isPostScriptFontName(name.c_str()) ? name : compacted(name);
}

// ---- Zones ----

bool inList0(const BlueZoneRecord& z) { return (z.zoneFlags & 3) != 0; }

// The zones of one list in stored order. Either of the two low flag bits puts a zone in list 0,
// neither puts it in list 1, so flags 1, 2 and 3 go to BlueValues and 0 or 4 to OtherBlues. A
// missing or wrongly typed zone object gives an empty list.
std::vector<BlueZoneRecord> zonesOfList(ObjRef font, int32_t list) {
    std::vector<BlueZoneRecord> out;
    const ObjRef zones = tagObject(font, tag::BlueZones);
    if (zones == kNullObject || !isKindOf(zones, cls::BlueZone)) return out;
    BlueZoneRecord z;
    for (int32_t i = 0; i < arrayCount(zones); ++i)
        if (getBlueZone(zones, i, z) && inList0(z) == (list == 0)) out.push_back(z);
    return out;
}

// A zone edge as writeZoneValues prints it: the format's zones are integers, rounded half away
// from zero.
double writtenZoneValue(FontOutputRun& run, Fixed value) {
    // writeBlueScale measures with this same rounding: edges -14.5 and 0.4 are 14.9 apart but
    // print as -15 and 0, a height of 15. Going through an integer also prints -0.3 as 0, where
    // %.0f on the raw value would give -0.
    return static_cast<double>(std::lround(scaled(run, value)));
}

// BlueValues (list 0) and OtherBlues (list 1): the first 7 and 5 zones, as many as the format
// allows.
void writeZoneValues(FontOutputRun& run, ObjRef stream, ObjRef font, int32_t list) {
    std::vector<BlueZoneRecord> zones = zonesOfList(font, list);
    const size_t limit = list == 0 ? kMaxBlueValuePairs : kMaxOtherBluePairs;
    // Zones past the limit are dropped from the end of the stored order; there is no choice by
    // size or position.
    if (zones.size() > limit) zones.resize(limit);
    bool first = true;
    for (const BlueZoneRecord& z : zones) {
        streamPrintf(stream, first ? "%.0f" : " %.0f", writtenZoneValue(run, z.bottom));
        streamPrintf(stream, " %.0f", writtenZoneValue(run, z.top));
        first = false;
    }
}

// The font's largest zone height (tag 8), or the largest zone written when that is larger: a
// stale value would give a BlueScale the zones exceed. The zones count as written, to three
// decimals, since a reader measures those.
void writeBlueScale(FontOutputRun& run, ObjRef stream, ObjRef font) {
    double largest = run.toOutputUnitsDouble(tagFixed(font, 8));
    // The lists are not cut to 7 and 5 here, so a zone that writeZoneValues leaves out can still
    // lower the BlueScale. The printed zones fit all the same, since the result can only get
    // smaller.
    for (int32_t list = 0; list < 2; ++list)
        for (const BlueZoneRecord& z : zonesOfList(font, list))
            largest = std::max(largest, writtenZoneValue(run, z.top) - writtenZoneValue(run, z.bottom));
    writeBlueScaleForHeight(stream, largest);
}

}  // namespace

// Writes the reciprocal of height cut down, not rounded, to nine significant digits. For height 15
// the value is 0.0666..., its logarithm floors to -2, digits becomes 10, and the text is
// 0.0666666666, which times 15 stays just below 1.
void writeBlueScaleForHeight(ObjRef stream, double height) {
    // Written as a negated test so that a height that is not a number also takes the default.
    if (!(height > 0)) {
        streamPrintf(stream, "%.9g", kDefaultBlueScale);
        return;
    }
    const double value = 1.0 / height;
    const int digits = 8 - static_cast<int>(std::floor(std::log10(value)));
    const double unit = std::pow(10.0, digits);
    double down = std::floor(value * unit) / unit;
    char text[40];
    // The checks below read the printed text back, because %.9g may round and a reader of the font
    // sees just the text.
    std::snprintf(text, sizeof text, "%.9g", down);
    // The zone times BlueScale must stay below 1: an exact reciprocal (1 / 25) reaches it.
    if (std::strtod(text, nullptr) > value || std::strtod(text, nullptr) * height >= 1.0) {
        // One step down in the ninth digit: for height 25 the text 0.04 gives a product of exactly
        // 1, so it becomes 0.0399999999 and the product 0.9999999975.
        down -= 1.0 / unit;
        std::snprintf(text, sizeof text, "%.9g", down);
    }
    writeCString(stream, text);
}

namespace {

// ---- Stems ----

Fixed defaultStem(FontOutputRun& run) { return fromUserUnits(fixedFromInt(run.outputEm)); }

// Element index of a stem array value (177 or 178), when present.
bool stemArrayValue(ObjRef font, int32_t tag, int32_t index, Fixed& out) {
    // On false, out keeps what the caller put there, so callers start it at 0. The index is
    // checked against the upper end alone and must not be negative.
    const ObjRef array = tagObject(font, tag);
    if (array == kNullObject || !isKindOf(array, cls::Array) || index >= arrayCount(array)) return false;
    send(sel::Array::GetElement, array, index, static_cast<void*>(&out));
    return true;
}

// The standard stem of StdHW (1) or StdVW (0): the stored value, else the clusters' most common;
// 0 when the font has neither.
Fixed standardStem(ObjRef font, int32_t kind) {
    // A stored first element decides even when it is 0 or negative: the clusters are then not
    // asked and the answer is 0. Commands 73 and 74 rely on 0 meaning that there is no such stem.
    Fixed stem = 0;
    if (!stemArrayValue(font, kind == 1 ? tag::HorizontalStems : tag::VerticalStems, 0, stem))
        stem = standardStemWidth(font, kind, 0);
    return stem > 0 ? stem : 0;
}

// Writes a number in any case: the default stem stands in when the font has none, for a template
// line that is not guarded by command 73 or 74.
void writeStandardStem(FontOutputRun& run, ObjRef stream, ObjRef font, int32_t kind) {
    Fixed stem = standardStem(font, kind);
    if (stem <= 0) stem = defaultStem(run);
    streamPrintf(stream, "%.3f", scaled(run, stem));
}

// StemSnapH (kind 1) and StemSnapV (kind 2; its cluster is 0, the x-edge stems).
void writeStemSnapValues(FontOutputRun& run, ObjRef font, int32_t kind, ObjRef stream) {
    // Zeros mean "not stored", since stemArrayValue leaves a value alone when the array is too
    // short. One stored stem therefore prints one number.
    Fixed values[2] = {0, 0};
    const int32_t tag = kind == 1 ? tag::HorizontalStems : tag::VerticalStems;
    if (stemArrayValue(font, tag, 0, values[0])) {
        stemArrayValue(font, tag, 1, values[1]);
        // The values must go out in ascending order: stored stems 90 and 84 print as 84 and 90. A
        // second value of 0 is an absent one and must not be swapped to the front.
        if (values[1] > 0 && values[1] < values[0]) std::swap(values[0], values[1]);
        if (values[0] <= 0) values[0] = defaultStem(run);
        streamPrintf(stream, "%.3f", scaled(run, values[0]));
        if (values[1] > 0) streamPrintf(stream, " %.3f", scaled(run, values[1]));
        return;
    }
    // Without a stored array the stems found from the clusters are written, in the order the array
    // gives them. When there is no such array either, nothing is written between the brackets of
    // the template.
    Retained stems(getStandardStems(font, kind == 1 ? 1 : 0));
    if (!stems) return;
    for (int32_t i = 0; i < arrayCount(stems.get()); ++i) {
        Fixed v = 0;
        send(sel::Array::GetElement, stems.get(), i, static_cast<void*>(&v));
        streamPrintf(stream, i == 0 ? "%.3f" : " %.3f", scaled(run, v));
    }
}

// ---- Encoding ----

void writeEncoding(FontOutputRun& run, ObjRef stream) {
    FontOutputRun& s = run;
    // A Type 1 font whose encoding begins with the standard one gets just the name
    // StandardEncoding. A Type 3 font gets an explicit array even then, because its codes can go
    // past 255.
    const ObjRef vector = encodingBySlot(kFontEncodingSlot);
    if (encodingStartsWithSlot(vector, kStandardEncodingSlot) && !s.isType3) {
        writeCString(stream, "StandardEncoding");
        return;
    }
    // Sized from the highest code, but at least 256: a highest code of 299 gives 300 entries, one
    // of 90 gives 256. Above 256 the closing text swaps the key below the array, defines it with
    // the first 256 entries and leaves /Encoding1 and the whole array on the stack, so the
    // template must follow with a def.
    const int32_t count = s.isType3 ? std::max(s.highestCode + 1, 256) : 256;
    // The Type 3 array starts as a copy of StandardEncoding, so entries that agree with it can be
    // skipped below. The Type 1 array starts with nulls, so each of its 256 codes needs a line of
    // its own.
    if (s.isType3) streamPrintf(stream, "%ld array dup 0 StandardEncoding putinterval\r", static_cast<long>(count));
    else streamPrintf(stream, "%ld array\r", static_cast<long>(count));
    for (int32_t code = 0; code < count; ++code) {
        char safe[kPSNameCapacity];
        if (code > 255) {
            // Procedures of output codes above 255 are named by their code.
            std::snprintf(safe, sizeof safe, "c%ld", static_cast<long>(code));
            // The name must match the procedure written for that code: code 300 is /c300.
            streamPrintf(stream, "dup %ld/%s put\r", static_cast<long>(code), safe);
            continue;
        }
        const ObjRef name = unwrapLiteralName(glyphNameForCode(kFontEncodingSlot, code));
        char text[256] = "";
        if (name != kNullObject && implementsSelector(name, cls::Atom, sel::Atom::GetCString.value))
            send(sel::Atom::GetCString, name, text, 256);
        // Covers a code without a name, a name object that cannot give its text, and an empty
        // text, so that no null stays in the array.
        if (text[0] == '\0') std::strcpy(text, ".notdef");
        if (s.isType3) {
            const ObjRef standard = unwrapLiteralName(glyphNameForCode(kStandardEncodingSlot, code));
            // Compares the name objects themselves, not their text. Two different objects with
            // equal text just cost a redundant line.
            if (standard == name) continue;
        }
        // The same safe name the CharStrings entry of this code gets.
        psSafeName(text, code, safe);
        streamPrintf(stream, "dup %ld/%s put\r", static_cast<long>(code), safe);
    }
    if (!s.isType3) writeCString(stream, " readonly");
    // More than 256 codes: Encoding takes the first 256 (sharing the array) and Encoding1 all.
    if (s.isType3 && count > 256) writeCString(stream, " exch 1 index 0 256 getinterval def\r/Encoding1 exch");
}

// The font's encoding is compared by how it starts, not by identity, and the first match in this
// order wins. Anything else is reported as FontSpecific.
const char* encodingName() {
    const ObjRef vector = encodingBySlot(kFontEncodingSlot);
    if (encodingStartsWithSlot(vector, 0)) return "AdobeStandardEncoding";
    if (encodingStartsWithSlot(vector, 3)) return "ISOLatin1";
    if (encodingStartsWithSlot(vector, 1)) return "ExpertEncoding";
    if (encodingStartsWithSlot(vector, 4)) return "AppleStandard";
    if (encodingStartsWithSlot(vector, 5)) return "WindowsEncoding";
    return "FontSpecific";
}

// ---- The encrypted section ----

void patchSegment(FontOutputRun& run, ObjRef stream, int32_t nextType) {
    // Closes the current PFB segment and, unless nextType is 0, opens the next. segmentStart is
    // the position of the four-byte length field, right after the marker and type bytes. With the
    // field at 2 and a size of 1006 the length is 1006 - 2 - 4 = 1000; the next header starts at
    // 1006 and its length field at 1008.
    FontOutputRun& s = run;
    const int32_t size = streamSize(stream);
    streamSetPosition(stream, s.segmentStart);
    writeLongLittleEndian(stream, size - s.segmentStart - 4);
    // Back to the end, or the next header or the text after it would overwrite the segment's data.
    streamSetPosition(stream, size);
    if (nextType == 0) return;
    writeByteChecked(stream, 0x80);
    writeByteChecked(stream, static_cast<uint8_t>(nextType));
    // A zero holds the place of the length until the next call fills it in.
    writeLongLittleEndian(stream, 0);
    s.segmentStart = size + 2;
}

void beginEncryptedSection(FontOutputRun& run, ObjRef stream) {
    FontOutputRun& s = run;
    // The carriage return ends the clear line and has to come before the segment change, so that
    // it counts in the text segment and not in the cipher.
    writeByteChecked(stream, 13);
    // Done while the stream still writes plainly: the length patch and the new segment header must
    // not be encrypted.
    if (s.packaging == kModePFB) patchSegment(run, stream, 2);
    const ObjRef below = filterSource(stream);
    Retained target(below);
    if (s.packaging == kModePFA) {
        // The hexadecimal filter sits below the encryption, so text runs from stream to eexec to
        // hex to file. The other way round the hex digits themselves would be encrypted.
        target = Retained(newFilterOnStream(cls::HexWrite, below));
        if (!target) return;
        send(sel::HexWrite::SetLineLength, target.get(), 40);
    }
    Retained eexec(newEexecFilter(target.get(), kEexecLeadBytes, false));
    if (!eexec) return;
    if (run.clearSource != kNullObject) release(run.clearSource);
    // Kept with a reference of its own, so that endEncryptedSection can put the plain source back.
    // A source left from an earlier section is released first.
    run.clearSource = retain(below);
    // From here on, what the template commands write to stream is encrypted, without the commands
    // knowing it.
    send(sel::Filter::SetSource, stream, eexec.get());
}

void endEncryptedSection(FontOutputRun& run, ObjRef stream) {
    FontOutputRun& s = run;
    // Null when the section was not opened, or when creating a filter failed; the stream then
    // still has its plain source and there is nothing to undo.
    if (run.clearSource != kNullObject) {
        send(sel::Filter::SetSource, stream, run.clearSource);
        release(run.clearSource);
        run.clearSource = kNullObject;
    }
    // Comes after the plain source is restored, since patchSegment writes length and header bytes
    // that must stay readable. Type 1 opens the text segment that follows the cipher.
    if (s.packaging == kModePFB) patchSegment(run, stream, 1);
}

// ---- Command 42 ----

void writeCharacters(FontOutputRun& run, ObjRef stream, ObjRef font) {
    FontOutputRun& s = run;
    s.charStringCount = 0;
    // A multiple-master run with masters takes its outlines from the blend writer, which gets just
    // the code; the other two writers get the character itself.
    const bool blended = !s.isType3 && getMultmastMasterCount(s.multmast) > 0;
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject) continue;
        if (s.isType3) writeCharProcedure(run, dictKeyAt(table, i), character, stream);
        else if (blended) writeBlendedCharString(run, dictKeyAt(table, i), stream);
        else writeCharString(run, dictKeyAt(table, i), character, stream);
    }
    // generateFontProgram clears notdefWritten before the templates run, so still finding it clear
    // here means that no .notdef has been written in this program.
    if (!s.notdefWritten && !s.isType3) writeEmptyGlyphCharString(run, stream);
}

// ---- Command 71 ----

void writeMarkedText(ObjRef stream, const std::string& text) {
    // The key starts as the text length plus kNameMarkKey, modulo 256, and grows by each plain
    // byte. For "AB" it starts at 2 + kNameMarkKey, and after the A (65) it is 67 + kNameMarkKey.
    // A reader gets the length from the number of hex digits and can follow the key byte by byte.
    uint8_t key = static_cast<uint8_t>(text.size() + kNameMarkKey);
    // The percent sign after the line end makes the hex digits a PostScript comment, which an
    // interpreter skips.
    writeCString(stream, "\r%");
    for (unsigned char c : text) {
        streamPrintf(stream, "%.2X", static_cast<unsigned>(c ^ key));
        key = static_cast<uint8_t>(key + c);
    }
}

void writeNameMark(ObjRef stream, ObjRef font) {
    const ObjRef names = tagObject(font, tag::NameList);
    // Without a name list not even the count is written, and the notice is left out too.
    if (names == kNullObject || !isKindOf(names, cls::Array)) return;
    std::vector<std::string> texts;
    for (int32_t i = 0; i < arrayCount(names); ++i) {
        ObjRef name = kNullObject;
        getObjectRef(names, i, &name);
        char text[256] = "";
        if (name != kNullObject && implementsSelector(name, cls::Atom, sel::Atom::GetCString.value))
            send(sel::Atom::GetCString, name, text, 256);
        // An element without readable text still adds an empty string, so that the count written
        // first agrees with the number of marked lines after it.
        texts.emplace_back(text);
    }
    const std::string notice = taggedWholeText(font, tag::Notice);
    // The notice is added when no listed text equals it exactly, so it does not appear twice.
    const bool addNotice = !notice.empty() && std::find(texts.begin(), texts.end(), notice) == texts.end();
    streamPrintf(stream, " %ld", static_cast<long>(texts.size() + (addNotice ? 1 : 0)));
    for (const std::string& t : texts) writeMarkedText(stream, t);
    if (addNotice) writeMarkedText(stream, notice);
}

// ---- Weight ----

std::string weightName(ObjRef font) {
    // The weight is what remains of the style name before its slant word: "BoldItalic" gives
    // "Bold", while "Italic" leaves nothing and becomes "Medium". The words are tried in list
    // order, and the search stops at the first one found.
    std::string style = compacted(taggedText(font, tag::StyleName));
    for (const char* cut : {"Italic", "Oblique", "Slanted"}) {
        const size_t at = style.find(cut);
        if (at != std::string::npos) {
            style.resize(at);
            break;
        }
    }
    // A hyphen at the front belonged to the separation of family and style, and is no part of the
    // weight.
    if (!style.empty() && style[0] == '-') style.erase(0, 1);
    return style.empty() ? "Medium" : style;
}

// Passes the run as the context that evaluateTemplateCommand casts back, so the commands of nested
// lists work on the same state as the outer list.
void emitList(FontOutputRun& run, ObjRef stream, ObjRef font, int32_t list) {
    emitTemplateList(stream, font, list, &evaluateTemplateCommand, &run);
}

// Takes the local time at the moment of writing, so two outputs of an unchanged font differ here.
void writeDateTime(ObjRef stream) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts);
    writeCString(stream, text);
}

// The terminating null of the template line. Returned as the place to go on from, it skips the
// rest of the line; together with setSuppressLineEnd the line disappears.
const char* restOfLine(const char* rest) { return rest + std::strlen(rest); }

}  // namespace

// True for 1 to 127 printable characters without PostScript delimiters. "Foo-Bar" passes; "Foo
// Bar" fails because the space, 32, lies below 33, and bytes above 126 fail as well.
bool isPostScriptFontName(const char* text) {
    const size_t n = std::strlen(text);
    if (n == 0 || n > 127) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 33 || c > 126 || std::strchr("()<>[]{}/%", c) != nullptr) return false;
    }
    return true;
}

// Gives the stored ID just while the stored digest still matches the glyphs, else 0. Interpreters
// cache characters by UniqueID, so an edited font must not go out under the number of its former
// outlines.
int32_t uniqueIDToWrite(ObjRef font) {
    const int32_t id = tagLong(font, tag::UniqueID);
    if (id <= 0 || !hasTag(font, tag::UniqueIDDigest)) return 0;
    return static_cast<uint32_t>(tagLong(font, tag::UniqueIDDigest)) == glyphDigest(font) ? id : 0;
}

// Widths are compared exactly, in fixed-point font units, and unused characters are ignored. A
// font with no used character, or with one, counts as fixed pitch.
bool checkFixedPitch(ObjRef font) {
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    bool seen = false;
    Fixed width = 0;
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject || !isCharacterUsed(character, kNullObject)) continue;
        const Fixed w = tagFixed(character, tag::Width);
        if (seen && w != width) return false;
        seen = true;
        width = w;
    }
    return true;
}

// Writes the value of one command and returns where the reading of the template line goes on: at
// rest for most commands, one character further for command 75, and at the end of the line for the
// commands that drop it.
const char* evaluateTemplateCommand(ObjRef stream, ObjRef font, int32_t command, const char* rest, void* context) {
    FontOutputRun& s = *static_cast<FontOutputRun*>(context);
    FontOutputRun& run = s;
    // The multiple-master commands come first, so a number answered there does not reach the
    // switch. Type 3 output does not ask them.
    if (!s.isType3 && evaluateMultmastCommand(run, stream, command)) return rest;
    switch (command) {
    case 0:
        // An em of 1000 prints 0.001; the lower limit of 1 keeps an em of 0 from dividing by zero.
        streamPrintf(stream, "%g", 1.0 / std::max(s.outputEm, 1));
        break;
    case 1: {
        FixedRect box{0, 0, 0, 0};
        getTaggedRect(font, tag::Bounds, &box);
        // An empty rectangle need not hold zeros, so it is replaced before its edges are printed.
        if (isRectEmpty(box)) box = FixedRect{0, 0, 0, 0};
        streamPrintf(stream, "%d %d %d %d", run.toOutputUnitsRounded(box.xmin), run.toOutputUnitsRounded(box.ymin),
                     run.toOutputUnitsRounded(box.xmax), run.toOutputUnitsRounded(box.ymax));
        break;
    }
    case 2:
    case 4:
        writeCString(stream, outputFontName(font).c_str());
        break;
    case 3:
        writeDateTime(stream);
        break;
    case 5:
        streamPrintf(stream, "%g", scaled(run, tagFixed(font, tag::StrokeWidth)));
        break;
    case 6:
        // The percent sign turns the rest of the template line into a comment, so that an ID of 0,
        // or any ID in proof mode, has no effect in the program.
        if (uniqueIDToWrite(font) == 0 || s.proofMode) writeCString(stream, "%");
        break;
    case 7:
        writeCString(stream, "16");
        break;
    case 8:
        writeCString(stream, s.tagText);
        break;
    case 9:
        streamPrintf(stream, "%g", scaled(run, tagFixed(font, tag::UnderlinePosition)));
        break;
    case 10:
        streamPrintf(stream, "%g", scaled(run, tagFixed(font, tag::UnderlineThickness)));
        break;
    case 11:
        streamPrintf(stream, "%ld", static_cast<long>(uniqueIDToWrite(font)));
        break;
    case 12:
        // CharStrings: every character of the table and the default ".notdef".
        if (!s.isType3) {
            const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
            streamPrintf(stream, "%ld", static_cast<long>((table == kNullObject ? 0 : send(sel::Dict::EntryCount, table)) + 1));
            break;
        }
        // For Type 3 the command means the same as 17, the run's own character count.
        [[fallthrough]];
    case 17:
        streamPrintf(stream, "%ld", static_cast<long>(s.characterCount));
        break;
    case 13:
        streamPrintf(stream, "%d", s.capHeight);
        break;
    case 14:
        streamPrintf(stream, "%d", s.xHeight);
        break;
    case 15:
        streamPrintf(stream, "%d", s.descender);
        break;
    case 16:
        streamPrintf(stream, "%d", s.ascender);
        break;
    case 18:
        streamPrintf(stream, "%d", static_cast<int>(s.kernPairCount));
        break;
    case 19:
        writePSString(stream, taggedWholeText(font, tag::Notice).c_str(), false);
        break;
    case 20:
        streamPrintf(stream, "%d", run.toOutputUnitsRounded(tagFixed(font, tag::Descent)));
        break;
    case 21:
        streamPrintf(stream, "%d", run.toOutputUnitsRounded(tagFixed(font, tag::Ascent)));
        break;
    case 22:
        if (s.proofCode <= 255) {
            streamPrintf(stream, "<%02x> _WrapShow", static_cast<unsigned>(s.proofCode));
        } else {
            // A code no string can show: the character's outline itself, always after the
            // line-wrap test.
            s.proofShowCount = 1;
            const ObjRef character = send(sel::GenericFont::CharacterForCode, font, s.proofCode, nullptr, false);
            if (character != kNullObject) writeProofCharacterShow(run, stream, character);
        }
        break;
    case 23:
        streamPrintf(stream, "%d", static_cast<int>(s.outputEm));
        break;
    case 24:
        streamPrintf(stream, "%ld", static_cast<long>(s.highestCode));
        break;
    case 25:
        writeCString(stream, "001.000");
        break;
    case 26: {
        std::string family = taggedText(font, tag::FamilyName);
        // A font without a family name is filed under its font name, so the entry is not empty
        // because of the missing tag.
        if (family.empty()) family = taggedText(font, tag::FontName);
        writeCString(stream, compacted(family).c_str());
        break;
    }
    case 27:
        writeCString(stream, weightName(font).c_str());
        break;
    case 28:
        writeZoneValues(run, stream, font, 0);
        break;
    case 29:
        if (s.multmast != kNullObject) {
            emitList(run, stream, font, 10010);
            emitList(run, stream, font, 10011);
        }
        break;
    case 30:
        writeBlueScale(run, stream, font);
        break;
    case 31:
        streamPrintf(stream, "%d", run.toOutputUnitsRounded(tagFixed(font, tag::LineGap)));
        break;
    case 32:
        writeStandardStem(run, stream, font, 1);
        break;
    case 33:
        writeStandardStem(run, stream, font, 0);
        break;
    case 34:
        writeStemSnapValues(run, font, 1, stream);
        break;
    case 35:
        writeStemSnapValues(run, font, 2, stream);
        break;
    case 36:
        writeEncoding(run, stream);
        break;
    case 37:
        writeCString(stream, encodingName());
        break;
    case 38: {
        // The length is not known yet, so a fixed number of blanks is written and the position
        // kept. generateFontProgram overwrites them at the end, which works without moving any
        // later text.
        s.placeholderPosition = streamPosition(stream);
        char blanks[kVMUsagePlaceholder + 1];
        std::memset(blanks, ' ', kVMUsagePlaceholder);
        blanks[kVMUsagePlaceholder] = '\0';
        writeCString(stream, blanks);
        break;
    }
    case 39: {
        const Fixed em = tagFixed(font, tag::UnitsPerEm);
        // The ascent as a fraction of the em: 750 of 1000 prints 0.75. An em of 0 prints 0 and
        // avoids the division.
        streamPrintf(stream, "%g", em == 0 ? 0.0 : fixedToDouble(tagFixed(font, tag::Ascent)) / fixedToDouble(em));
        break;
    }
    case 40:
        endEncryptedSection(run, stream);
        break;
    case 41:
        beginEncryptedSection(run, stream);
        break;
    case 42:
        writeCharacters(run, stream, font);
        break;
    case 43:
        writeType1Subrs(run, font, stream);
        break;
    case 44:
        if (s.packaging == kPackagingOther) emitList(run, stream, font, 6002);
        // Blended fonts take precedence over flex: the list number is the base plus the number of
        // axes, so two axes use kBlendOtherSubrsList + 2. The flex list is used when there are no
        // axes and the flag is set.
        if (!s.isType3 && getMultmastAxisCount(s.multmast) > 0)
            emitList(run, stream, font, kBlendOtherSubrsList + getMultmastAxisCount(s.multmast));
        else if (!s.isType3 && (s.flags & kOutputFlex)) emitList(run, stream, font, kFlexOtherSubrsList);
        break;
    case 45:
        writeZoneValues(run, stream, font, 1);
        break;
    case 46:
        streamPrintf(stream, "%g", fixedToDouble(tagFixed(font, tag::ItalicAngle)));
        break;
    case 47: {
        const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
        streamPrintf(stream, "%ld", static_cast<long>(document == kNullObject ? 0 : tagLong(document, 6)));
        break;
    }
    case 48:
        emitList(run, stream, font, (s.flags & kOutputProcedureText) ? 6006 : 6005);
        break;
    case 49:
        // The search is case-sensitive and finds the word anywhere in the style, so "SemiBold" is
        // true and "bold" false.
        writeCString(stream, taggedText(font, tag::StyleName).find("Bold") != std::string::npos ? "true" : "false");
        break;
    case 50:
        if (s.multmast == kNullObject) {
            // The line is for multiple-master fonts and vanishes completely, line end included, in
            // the others.
            setSuppressLineEnd(true);
            return restOfLine(rest);
        }
        break;
    case 67: {
        // Weight picks B or N, and a nonzero italic angle then turns B into T and N into I: weight
        // 700 with angle -12 gives T, weight 400 upright gives N.
        char letter = tagLong(font, tag::Weight) >= 600 ? 'B' : 'N';
        if (tagFixed(font, tag::ItalicAngle) != 0) letter = letter == 'B' ? 'T' : 'I';
        streamPrintf(stream, "%c", letter);
        break;
    }
    case 68: {
        char name[256];
        makeOutputFileName(taggedText(font, tag::FontName).c_str(), 2, kFontInfoFileKind, name, nullptr, nullptr);
        // Cuts the file name at its first underscore or period, leaving the base name.
        name[std::strcspn(name, "_.")] = '\0';
        writeCString(stream, name);
        break;
    }
    case 73:
    case 74:
        // StdHW, StdVW: the line is left out when the font has no such stem.
        if (standardStem(font, command == 73 ? 1 : 0) == 0) {
            setSuppressLineEnd(true);
            return restOfLine(rest);
        }
        break;
    case 70:
        // OtherBlues is left out without bottom zones; BlueValues is always written, empty
        // without zones, as readers require it.
        if (zonesOfList(font, 1).empty()) {
            setSuppressLineEnd(true);
            return restOfLine(rest);
        }
        break;
    case 71:
        writeNameMark(stream, font);
        break;
    case 72:
        writeCString(stream, checkFixedPitch(font) ? "true" : "false");
        break;
    case 75: {
        // The command takes its selector from the template text, the one character after it. At
        // the end of the line there is nothing to take, and reading on would pass the terminator.
        if (*rest == '\0') return rest;
        const int32_t sub = static_cast<unsigned char>(*rest) - 48;
        // Indexed by the selector digit: 0 is written as text, 1 and 2 as true or false, 3 to 6 as
        // numbers. So "2" tests entry 44 and "5" prints entry 43; another character writes nothing
        // but is still consumed.
        static constexpr int32_t kCodes[7] = {40, 45, 44, 46, 41, 43, 42};
        if (sub == 0) {
            char text[kFontInfoTextCapacity] = "";
            getFontInfo(font, 40, text);
            writeCString(stream, text);
        } else if (sub == 1 || sub == 2) {
            writeCString(stream, fontInfoLong(font, kCodes[sub]) != 0 ? "true" : "false");
        } else if (sub >= 3 && sub <= 6) {
            streamPrintf(stream, "%ld", static_cast<long>(fontInfoLong(font, kCodes[sub])));
        }
        return rest + 1;
    }
    default:
        break;
    }
    return rest;
}

void generateFontProgram(FontOutputRun& run, ObjRef font, ObjRef stream, uint32_t flags) {
    FontOutputRun& s = run;
    s.flags = flags;
    s.packaging = flags & kOutputModeMask;
    s.isType3 = (flags & kOutputType3) != 0;
    // A value below zero means that command 38 has not run, in which case nothing is filled in at
    // the end.
    s.placeholderPosition = -1;
    s.notdefWritten = false;
    // Taking the flag clears it, so the test at the end reports just the characters left out of
    // this program.
    takeMultmastFailureFlag(s.multmast);
    Retained output;
    Retained codeMap;
    // Declared after output and codeMap, so it is destroyed before them: the run's pointers are
    // cleared while the objects still exist, on the early returns too. It also drops the plain
    // source of an encrypted section that was opened but not closed.
    struct Cleanup {
        ~Cleanup() {
            run.codeMap = kNullObject;
            run.output = kNullObject;
            if (run.clearSource != kNullObject) {
                release(run.clearSource);
                run.clearSource = kNullObject;
            }
        }
        FontOutputRun& run;
    } cleanup{run};
    if (s.isType3) {
        int32_t highest = 0;
        // Every encoded character keeps its code; the others get the codes after the highest.
        codeMap = Retained(buildRecodeMap(kFontEncodingSlot, kFontEncodingSlot, &highest, 0));
        // The count handed on is at least 255: a highest code of 200 becomes 255, so codes added
        // from there do not fall into the one-byte range. writeEncoding sizes its array from
        // highestCode.
        int32_t count = std::max<int32_t>(highest, 255);
        if (codeMap) addUnmappedCodes(codeMap.get(), tagObject(font, tag::Characters), &count);
        s.highestCode = std::max<int32_t>(255, count);
        s.codeMap = codeMap.get();
        selectPathOperatorSet(run);
    } else {
        selectCharStringOutput(run);
    }
    if (s.packaging == kModePFB && !s.isType3) {
        // The marker and type bytes go straight to the file. The zero length after them goes
        // through the filter and stands at position 2, which is why segmentStart is 2;
        // patchSegment fills it in.
        writeByteChecked(stream, 0x80);
        writeByteChecked(stream, 0x01);
        output = Retained(newFilterOnStream(cls::PCFilter, stream));
        if (!output) return;
        writeLongLittleEndian(output.get(), 0);
        s.segmentStart = 2;
    } else {
        // A pass-through filter is needed even for plain output, because beginEncryptedSection
        // works by changing the source of the stream it is given.
        output = Retained(newFilterOnStream(cls::Filter, stream));
        if (!output) return;
        s.segmentStart = 0;
    }
    // A program without its templates would be written empty: a missing list fails the write.
    char probe[256];
    if (s.isType3) {
        // Two independent switches choose one of four sets: absolute coordinates add 1, procedures
        // as text add 2, both together 3.
        int32_t set = kType3ListSet + ((flags & kOutputAbsolute) ? 1 : 0) + ((flags & kOutputProcedureText) ? 2 : 0);
        if (getIndexedString(probe, static_cast<int16_t>(set), 2) != 0 || probe[0] == '\0')
            raiseError(kErrResourceNotFound, set);
        emitTemplateListSet(output.get(), font, set, &evaluateTemplateCommand, s.tagText, &run);
    } else {
        if (getIndexedString(probe, static_cast<int16_t>(kType1TemplateList), 1) != 0 || probe[0] == '\0')
            raiseError(kErrResourceNotFound, kType1TemplateList);
        emitList(run, output.get(), font, kType1TemplateList);
    }
    if (s.packaging == kModePFB && !s.isType3) {
        // Type 0 fills in the length of the last segment without opening another. It leaves the
        // position at the end, where the end marker below, which has no length field, has to go.
        patchSegment(run, output.get(), 0);
        writeByteChecked(stream, 0x80);
        writeByteChecked(stream, 0x03);
    }
    if (!s.isType3 && s.placeholderPosition >= 0) {
        const int32_t end = streamSize(stream);
        long length = end;
        // Most of a PFA is hexadecimal, two characters to a byte, so half its size stands for the
        // memory needed. A PFA of 60000 bytes gives 30000 + 1024 = 31024; the same size in another
        // mode gives 61024.
        if (s.packaging == kModePFA) length /= 2;
        char number[32];
        const int n = std::snprintf(number, sizeof number, "%ld", length + 1024);
        // A number wider than the blanks leaves them.
        if (n > 0 && n <= kVMUsagePlaceholder) {
            // Overwrites blanks only, so the length of the file and its segments stays right;
            // unused blanks remain behind the number as white space.
            streamSetPosition(stream, s.placeholderPosition);
            writeCString(stream, number);
            streamSetPosition(stream, end);
        }
    }
    // Characters left out of a multiple-master font: the program is complete, and says so.
    if (!s.isType3 && takeMultmastFailureFlag(s.multmast)) raiseError(kErrMultmastCharacters, 0);
}

// Splits a PFB into POST resources with consecutive ids from kMacFirstPostId. Each starts with the
// segment type and a zero byte, followed by at most kMacPostPieceSize bytes; a segment of two and
// a half pieces becomes three resources.
void repackPFBAsPostResources(ObjRef pfb, ObjRef resources, const char* name) {
    Retained reader(newFilterOnStream(cls::PCFilter, pfb));
    if (!reader) return;
    streamSetPosition(pfb, 0);
    int32_t remaining = streamSize(pfb);
    int32_t id = kMacFirstPostId;
    std::vector<uint8_t> piece(kMacPostPieceSize + 2);
    while (remaining > 0) {
        // Read as a little-endian word, the marker lands in the low byte and the type in the high
        // one: bytes 80 01 give 0x0180, and the shift leaves 1.
        const int32_t header = static_cast<uint16_t>(readWordLittleEndian(reader.get()));
        const int32_t type = header >> 8;
        // Type 3, the end marker, leaves the loop this way, as does any unknown type; the closing
        // resource is still written.
        if (type != 1 && type != 2) break;
        const int32_t length = readLongLittleEndian(reader.get());
        // The six header bytes are part of remaining, so a segment may hold at most remaining - 6.
        // A longer or negative length means a damaged file and stops before anything of that
        // segment is read.
        if (length < 0 || length > remaining - 6) {
            raiseError(kErrShortRead, 0);
            return;
        }
        remaining -= length + 6;
        for (int32_t done = 0; done < length;) {
            const int32_t n = std::min(kMacPostPieceSize, length - done);
            piece[0] = static_cast<uint8_t>(type);
            piece[1] = 0;
            int32_t got = n;
            streamRead(reader.get(), &got, piece.data() + 2);
            if (got != n) {
                // A short read ends the file unfinished: no final resource is written.
                raiseError(kErrShortRead, 0);
                return;
            }
            int32_t count = n + 2;
            streamWrite(resources, &count, piece.data());
            // Saves what was just written to the stream as one resource, so the write and the save
            // must stay paired.
            send(sel::MResStrm::SaveAsResource, resources, tbxFourCC("POST"), id++, name, 0);
            done += n;
        }
    }
    // Type 5 marks the end of the font program for the reader of the POST resources, so it needs
    // the highest id.
    piece[0] = 5;
    piece[1] = 0;
    int32_t count = 2;
    streamWrite(resources, &count, piece.data());
    send(sel::MResStrm::SaveAsResource, resources, tbxFourCC("POST"), id, "", 0);
}

namespace {

// A resource of the program's own file copied into the resource stream's file.
void copyFinderResource(ObjRef resources, const char* sourceType, int16_t sourceId, const char* type, int16_t id) {
    const TbxHandle source = loadResource(sourceType, sourceId);
    // A resource missing from the program's own file is skipped, so the font just lacks that one.
    if (source == 0) return;
    const int32_t size = TbxResourceSize(source);
    // Copied into memory of its own, so that the resource can be unlocked before the stream is
    // written.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) std::memcpy(bytes.data(), resourceData(source), static_cast<size_t>(size));
    unlockResource(source);
    int32_t count = size;
    if (count > 0) streamWrite(resources, &count, bytes.data());
    else {
        // An empty resource also goes through a write, of zero bytes, and is saved below like the
        // others.
        count = 0;
        streamWrite(resources, &count, bytes.data());
    }
    TbxFourCC code = 0;
    std::memcpy(&code, type, 0);
    // Packs the four characters with the first in the top byte, whatever the byte order of the
    // machine: "FREF" becomes 0x46524546.
    code = (static_cast<uint32_t>(static_cast<uint8_t>(type[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(type[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(type[2])) << 8) | static_cast<uint8_t>(type[3]);
    send(sel::MResStrm::SaveAsResource, resources, code, id, "", 0);
}

}  // namespace

void writeFinderResources(ObjRef font, ObjRef file, bool variant) {
    const int16_t sourceId = variant ? 132 : 130;
    const char* creator = variant ? "QRp1" : "QRP3";
    Retained resources(newFileStream(cls::MResStrm, file));
    if (!resources) return;
    streamOpen(resources.get(), kStreamReadWrite);
    withFailureFrame(
        [&] {
            // The first name of each pair is the type looked up in the program's own file, the
            // second the type it gets in the font file.
            static constexpr const char* kTypes[8][2] = {{"Fref", "FREF"}, {"Bndl", "BNDL"}, {"ICN#", "ICN#"},
                                                         {"ics#", "ics#"}, {"icl4", "icl4"}, {"ics4", "ics4"},
                                                         {"icl8", "icl8"}, {"ics8", "ics8"}};
            for (const auto& t : kTypes) copyFinderResource(resources.get(), t[0], sourceId, t[1], 128);
            // The signature: the font's name (tag 150) as a length-prefixed text.
            const std::string name = taggedText(font, tag::FontName);
            if (!name.empty()) {
                uint8_t bytes[256];
                // The length has to fit the single byte in front, so a longer name is cut to 255
                // bytes.
                const size_t n = std::min<size_t>(name.size(), 255);
                bytes[0] = static_cast<uint8_t>(n);
                std::memcpy(bytes + 1, name.data(), n);
                int32_t count = static_cast<int32_t>(n + 1);
                streamWrite(resources.get(), &count, bytes);
                send(sel::MResStrm::SaveAsResource, resources.get(), tbxFourCC(variant ? "QRp1" : "QRP3"), 0, "", 0);
            } else {
                copyFinderResource(resources.get(), creator, 0, creator, 0);
            }
            streamClose(resources.get());
        },
        [&](const Failure& f) {
            // A failure while closing is swallowed here, so that the caller sees the first failure
            // and not the one that followed from it.
            tryWithFailureFrame([&] { streamClose(resources.get()); });
            raiseError(f.code, f.value);
        });
}

void generateType1File(FontOutputRun& run, ClassId writerClass, ObjRef font) {
    FontOutputRun& s = run;
    // Read before generating: generateFontProgram overwrites the run's flags, with kModePFB in the
    // Macintosh modes, and the steps after it still need the mode that was asked for.
    const uint32_t mode = s.flags & kOutputModeMask;
    const bool macintosh = mode == kModeMacintosh || mode == kModeMultmast;
    char base[kTaggedStringCapacity] = "";
    Retained file(createOutputFile(font, base[0] ? base : nullptr, 0, 0));
    if (!file) return;
    // The line-end mode is shared by all output, so it is saved here and put back on both the
    // normal and the failure path.
    const int32_t savedLineEnd = getLineEndMode();
    Retained stream;
    bool opened = false;
    bool leftOut = false;
    withFailureFrame(
        [&] {
            if (mode == kModePFB || macintosh) setLineEndMode(kLineEndCR);
            FontGenerateArgument argument{s.flags, &run};
            uint32_t& flags = argument.flags;
            if (macintosh) {
                // The Macintosh modes generate an ordinary PFB into memory first, which
                // repackPFBAsPostResources then cuts into resources. The stream must therefore be
                // readable as well as writable.
                flags = (flags & ~kOutputModeMask) | kModePFB;
                stream = Retained(newHeapStream());
            } else {
                stream = Retained(newFileStream(cls::MFileStream, file.get()));
            }
            if (!stream) return;
            streamOpen(stream.get(), macintosh ? kStreamReadWrite : kStreamWrite);
            // Tells the failure handler whether there is an open stream to close.
            opened = true;
            // Characters left out of a multiple-master font still leave a complete file: the
            // failure is raised once the file is in place.
            Failure generated{};
            if (!tryWithFailureFrame(
                    [&] {
                        // Sent to the writer's class and not called directly, so a class with its
                        // own Generate method takes part. The argument carries the changed flags
                        // and this run.
                        sendClass(sel::FontRW::Generate, writerClass, font, stream.get(),
                                  static_cast<void*>(&argument));
                    },
                    &generated)) {
                // Any other failure goes on to the outer handler, which discards the file.
                if (generated.code != kErrMultmastCharacters) raiseError(generated.code, generated.value);
                leftOut = true;
            }
            if (macintosh) {
                char name[256];
                outputFileTargetName(file.get(), name);
                // Trailing dollar signs of the target name are not part of the resource name.
                for (size_t n = std::strlen(name); n > 0 && name[n - 1] == '$'; --n) name[n - 1] = '\0';
                Retained resources(newFileStream(cls::MResStrm, file.get()));
                if (!resources) return;
                streamOpen(resources.get(), kStreamReadWrite);
                withFailureFrame([&] { repackPFBAsPostResources(stream.get(), resources.get(), name); },
                                 [&](const Failure& f) {
                                     tryWithFailureFrame([&] { streamClose(resources.get()); });
                                     raiseError(f.code, f.value);
                                 });
                // Closed before writeFinderResources opens a resource stream of its own on the
                // same file.
                streamClose(resources.get());
                writeFinderResources(font, file.get(), true);
                if (mode == kModeMultmast && getMultmastMasterCount(s.multmast) > 0)
                    send(sel::multmast::WriteBlendResource, s.multmast, file.get());
            }
            // Cleared before closing, so that a failure in streamClose does not make the handler
            // close the stream a second time.
            opened = false;
            streamClose(stream.get());
            setLineEndMode(savedLineEnd);
            // Last, once the stream is closed: until here a failure discards the new file.
            commitOutputFile(file.get());
        },
        [&](const Failure& f) {
            setLineEndMode(savedLineEnd);
            if (opened) tryWithFailureFrame([&] { streamClose(stream.get()); });
            discardOutputFile(file.get());
            raiseError(f.code, f.value);
        });
    // Raised outside the failure frame; inside it the handler would discard the file that has just
    // been committed.
    if (leftOut) raiseError(kErrMultmastCharacters, 0);
}

void writeFontInfFile(ObjRef font) {
    FontOutputRun run;
    // No outline is written here; the run is prepared for the scale, an em of 1000, and the values
    // that the template commands read from it.
    prepareFontOutput(run, font, 1000, 0);
    Retained file(createOutputFile(font, nullptr, kFontInfoFileKind, 0));
    if (!file) return;
    writeOutputFileStream(file.get(), [&](ObjRef stream) { emitList(run, stream, font, kFontInfoFileList); });
}

// ---- PSFontGenerator ----

namespace {

// The argument is the FontGenerateArgument of the writer run that sends it; without one the
// program is written in a run of its own, prepared for flags 0.
void generatorGenerate(SelectorValue, ClassId, ObjRef font, ObjRef stream, void* argument) {
    if (argument != nullptr) {
        const FontGenerateArgument& given = *static_cast<FontGenerateArgument*>(argument);
        generateFontProgram(*given.run, font, stream, given.flags);
        return;
    }
    // A run of its own is enough here, since no caller has state to share or results to read back.
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, 0);
    generateFontProgram(run, font, stream, 0);
}

void generatorWriteFontFile(SelectorValue, ClassId self, ObjRef font, void* flags) {
    const uint32_t f = flags != nullptr ? *static_cast<uint32_t*>(flags) : 0;
    FontOutputRun run;
    // Type 3 keeps the font's own units per em as its output em and is written through the
    // auxiliary file path; the other formats use an em of 1000.
    if (f & kOutputType3) {
        prepareFontOutput(run, font, tagLong(font, tag::UserUnitsPerEm), f);
        run.flags = f;
        writeAuxiliaryFontFile(run, self, font);
        return;
    }
    prepareFontOutput(run, font, 1000, f);
    generateType1File(run, self, font);
}

}  // namespace

void registerClass_PSFontGenerator(ClassBuilder& b) {
    b.method(sel::FontRW::Generate, &generatorGenerate).method(sel::FontRW::WriteFontFile, &generatorWriteFontFile);
}
