#include "postscript/type1read/fontreader.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/cycles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/values/units.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/numbers.h"
#include "postscript/multmast/instance.h"
#include "postscript/type1read/decodingstate.h"
#include "postscript/type1read/fontxecutive.h"
#include "postscript/type1/fontidentity.h"
#include "postscript/values.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sharedview.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"
#include "runtime/tags.h"

namespace {

// Glyph values that are arrays or procedures are unwrapped to their first element this deep.
constexpr int32_t kMaxGlyphUnwrap = 8;
constexpr int32_t kNameMapGranularity = 15;

struct ReaderNames {
    Retained blend, blueScale, blueValues, buildChar, charDefs, charStrings, encoding1, fontInfo, fontMatrix, fontName, fontType,
        lenIV, otherBlues, privateDict, stemSnapH, stemSnapV, stdHW, stdVW, subrs;
    ReaderNames() {
        auto n = [](const char* text) { return Retained(namePoolIntern(cls::MName, text)); };
        blend = n("Blend");
        blueScale = n("BlueScale");
        blueValues = n("BlueValues");
        buildChar = n("BuildChar");
        charDefs = n("CharDefs");
        charStrings = n("CharStrings");
        encoding1 = n("Encoding1");
        fontInfo = n("FontInfo");
        fontMatrix = n("FontMatrix");
        fontName = n("FontName");
        fontType = n("FontType");
        lenIV = n("lenIV");
        otherBlues = n("OtherBlues");
        privateDict = n("Private");
        stemSnapH = n("StemSnapH");
        stemSnapV = n("StemSnapV");
        stdHW = n("StdHW");
        stdVW = n("StdVW");
        subrs = n("Subrs");
    }
};

bool isDictionary(ObjRef v) { return v != kNullObject && isKindOf(v, cls::OODict); }
bool isNumber(ObjRef v) { return v != kNullObject && isKindOf(v, cls::XNumber); }
bool isArrayValue(ObjRef v) { return v != kNullObject && (isKindOf(v, cls::SharedArray)); }

// The value under the key, or null (not retained: the dictionary holds it).
ObjRef entry(ObjRef dict, ObjRef key) {
    if (!isDictionary(dict) || key == kNullObject || !send(sel::OODict::HasKey, dict, key)) return kNullObject;
    return send(sel::OODict::ValueForKey, dict, key);
}

int32_t arrayLength(ObjRef array) { return isArrayValue(array) ? sharedLength(array) : 0; }
ObjRef element(ObjRef array, int32_t i) { return ObjRef{send(sel::Atom::GetAt, array, i)}; }

Fixed numberFixed(ObjRef v) { return isNumber(v) ? saturatingFixed(numberDouble(v)) : 0; }
int32_t numberInteger(ObjRef v) { return isNumber(v) ? saturatingTruncate(numberDouble(v)) : 0; }

// Clears bits of a tagged integer; a fresh character's and style's are clear already, and then
// nothing is stored.
void clearSetBits(ObjRef object, int32_t tagNumber, int32_t bits) {
    TaggedValue entry{};
    if (findTaggedEntry(object, tagNumber, &entry) && (entry.value & bits) != 0) clearTagBits(object, tagNumber, bits);
}

ObjRef plainName(ObjRef v) { return v == kNullObject ? v : unwrapLiteralName(v); }

std::string nameText(ObjRef name) {
    char text[256] = "";
    copyObjectText(name, text);
    return text;
}

// A number of FontInfo (or the font dictionary) under a tag's name; false when it is none.
bool numberUnder(ObjRef dict, int32_t tagNumber, double& out) {
    const ObjRef v = entry(dict, getTagName(tagNumber));
    if (!isNumber(v)) return false;
    out = numberDouble(v);
    return true;
}

// Metrics within 16 bits count; anything else is as good as absent.
bool metricUnder(ObjRef info, ObjRef font, int32_t tagNumber, int32_t& out) {
    double v = 0;
    if (!numberUnder(info, tagNumber, v) && !numberUnder(font, tagNumber, v)) return false;
    if (!(v >= -32768.0 && v <= 32767.0)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The owner of a new font until it is handed over: on a failure it is emptied and freed.
class FontUnderConstruction {
public:
    explicit FontUnderConstruction(ObjRef font) : fFont(font) {}
    ~FontUnderConstruction() {
        if (fFont == kNullObject) return;
        send(sel::Object::RemoveValue, fFont, tag::Characters);
        dispose(fFont);
    }
    FontUnderConstruction(const FontUnderConstruction&) = delete;
    FontUnderConstruction& operator=(const FontUnderConstruction&) = delete;
    ObjRef get() const { return fFont; }
    ObjRef take() {
        const ObjRef f = fFont;
        fFont = kNullObject;
        return f;
    }

private:
    ObjRef fFont;
};

struct Reader {
    ReaderNames& names;
    Type1DecodingState& s;
    ObjRef dict{};
    ObjRef info{};
    ObjRef privateDict{};
    ObjRef notdef{};
    std::vector<Retained> encoding{};  // plain names; null for an empty entry
    // The glyph dictionary's names in its order, and which of them are still to be read. The
    // dictionary itself is left as the program made it: taking each glyph out of it would move
    // the entries after it every time.
    std::vector<Retained> glyphOrder{};
    std::unordered_map<int32_t, size_t> glyphIndex{};  // glyph name id -> place in glyphOrder
    std::vector<bool> glyphDone{};
    // By place in glyphOrder: the code of the glyph's character once it is in the font.
    static constexpr int32_t kNotPlaced = INT32_MIN;
    std::vector<int32_t> placedCodes{};
    std::unordered_set<int32_t> referencing{};  // codes of the characters that made references

    void listGlyphs() {
        const int32_t n = send(sel::Dict::EntryCount, s.glyphs);
        glyphOrder.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const ObjRef name{dictKeyAt(s.glyphs, i)};
            glyphIndex[name.id()] = glyphOrder.size();
            glyphOrder.emplace_back(name);
        }
        glyphDone.assign(glyphOrder.size(), false);
        placedCodes.assign(glyphOrder.size(), kNotPlaced);
    }

    bool glyphPresent(ObjRef name) {
        const auto found = glyphIndex.find(name.id());
        return found != glyphIndex.end() && !glyphDone[found->second];
    }

    // The name's place in glyphOrder, or glyphOrder.size() for a name not there.
    size_t glyphPlace(ObjRef name) const {
        const auto found = glyphIndex.find(name.id());
        return found != glyphIndex.end() ? found->second : glyphOrder.size();
    }

    void removeGlyph(ObjRef name) {
        const size_t at = glyphPlace(name);
        if (at < glyphOrder.size()) glyphDone[at] = true;
    }

    // The code of the named glyph's character, or kNotPlaced.
    int32_t placedCode(ObjRef name) const {
        const size_t at = glyphPlace(name);
        return at < glyphOrder.size() ? placedCodes[at] : kNotPlaced;
    }

    bool codeTaken(int32_t code) { return send(sel::LODict::HasKey, s.characters, code); }

    // The glyph's string: arrays and procedures stand for their first element.
    ObjRef glyphString(ObjRef name) {
        ObjRef v = send(sel::OODict::ValueForKey, s.glyphs, name);
        for (int32_t depth = 0; depth < kMaxGlyphUnwrap; ++depth) {
            if (v == kNullObject) return kNullObject;
            if (isKindOf(v, cls::SharedString)) return v;
            if (!(isKindOf(v, cls::SharedArray) || isKindOf(v, cls::XProc)) || sharedLength(v) <= 0) return kNullObject;
            v = element(v, 0);
        }
        return kNullObject;
    }

    ObjRef decodeType1(ObjRef string, int32_t code) {
        OutlineCharacterParts parts;
        NewObject character(newOutlineCharacter(code, s.font, parts));
        if (!character) return kNullObject;
        s.character = character.get();
        s.hintSet = parts.hints;
        if (s.hintSet == kNullObject) return kNullObject;
        send(sel::CharHint::SetSettings, s.hintSet, kDefaultHintSettings);
        send(sel::CharHint::SetOrigin, s.hintSet, kOriginHandMade);
        s.outline = parts.outline;
        s.contours = compositeMembers(s.outline);
        s.style = parts.style;
        if (s.contours == kNullObject || s.style == kNullObject) return kNullObject;
        resetGlyphState(s);
        clearSetBits(s.style, tag::StateFlags, 0x03);
        runCharString(string, s);
        flushCurrentContour(s);
        send(sel::GenericPath::ReverseDirection, s.outline);
        clearSetBits(character.get(), tag::StateFlags, 0x02);
        flushGlyphStems(s);
        s.character = kNullObject;
        return character.take();
    }

    // True when the glyph dictionary has charstrings and lenIV reaches past the end of each.
    bool lenIVPastEveryGlyph() {
        bool any = false;
        std::vector<uint8_t> bytes;
        const int32_t n = send(sel::Dict::EntryCount, s.glyphs);
        for (int32_t i = 0; i < n; ++i) {
            if (!stringValueBytes(glyphString(ObjRef{dictKeyAt(s.glyphs, i)}), bytes)) continue;
            if (static_cast<int64_t>(bytes.size()) >= s.lenIV) return false;
            any = true;
        }
        return any;
    }

    // Decodes the glyph at the code. Skip codes leave the glyph out; other failures pass on.
    void decodeGlyph(ObjRef name, int32_t code) {
        Retained heldName(name);
        ObjRef made = kNullObject;
        withFailureFrame(
            [&] {
                const ObjRef string = glyphString(name);
                if (string == kNullObject) return;
                s.operandCount = 0;
                made = s.fontType == 1 ? decodeType1(string, code) : runType3GlyphProgram(string, code, s);
            },
            [&](const Failure& f) {
                s.character = kNullObject;
                if (!glyphSkipCode(f.code)) {
                    raiseError(f.code, f.value);
                    return;
                }
                stepProgress(0, 1);
                removeGlyph(name);
            });
        if (made == kNullObject) return;
        if (s.referencesMade > 0) referencing.insert(code);
        NewObject character(made);
        stepProgress(0, 1);
        const size_t at = glyphPlace(name);
        if (at < glyphOrder.size()) glyphDone[at] = true;
        if (!isIdentityTransform(s.glyphTransform)) send(sel::Atom::Transform, character.get(), &s.glyphTransform);
        send(sel::GenericFont::StoreCharacter, s.font, character.get(), true);
        character.take();
        if (at < glyphOrder.size()) placedCodes[at] = code;
    }

    void placeEncodingName(int32_t code, ObjRef name) {
        const auto at = static_cast<size_t>(code);
        if (at >= encoding.size()) encoding.resize(at + 1);
        encoding[at] = Retained(name);
    }

    // The names still to be read, in the dictionary's order.
    std::vector<ObjRef> glyphNames() {
        std::vector<ObjRef> out;
        for (size_t i = 0; i < glyphOrder.size(); ++i)
            if (!glyphDone[i]) out.push_back(glyphOrder[i].get());
        return out;
    }

    // A glyph named with a number from its sixth character on: that number when it is a code.
    static int32_t numberedCode(const std::string& text) {
        if (text.size() <= 5 || text[5] < '0' || text[5] > '9') return -1;
        int64_t code = 0;
        for (size_t i = 5; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            code = code * 10 + (text[i] - '0');
            if (code > kLastGlyphCode) return -1;
        }
        return static_cast<int32_t>(code);
    }

    void readGlyphs() {
        // The encoding's own names, a later index winning; ".notdef" goes to 0 only.
        for (size_t code = 0; code < encoding.size(); ++code) {
            const ObjRef name = encoding[code].get();
            if (name != kNullObject && name != notdef)
                send(sel::OLDict::SetValueForKey, s.nameMap, name, static_cast<int32_t>(code));
        }
        if (!encoding.empty() && encoding[0].get() == notdef && glyphPresent(notdef)) decodeGlyph(notdef, 0);
        {
            const int32_t n = send(sel::Dict::EntryCount, s.nameMap);
            std::vector<std::pair<Retained, int32_t>> mapped;
            for (int32_t i = 0; i < n; ++i)
                mapped.emplace_back(Retained(ObjRef{dictKeyAt(s.nameMap, i)}), dictValueAt(s.nameMap, i));
            for (auto& [name, code] : mapped)
                if (glyphPresent(name.get())) decodeGlyph(name.get(), code);
        }
        s.nextCode = static_cast<int32_t>(encoding.size());
        for (const ObjRef name : glyphNames()) {
            if (!glyphPresent(name)) continue;
            const int32_t code = numberedCode(nameText(name));
            if (code < 0) continue;
            const bool taken = codeTaken(code) ||
                               (static_cast<size_t>(code) < encoding.size() && encoding[static_cast<size_t>(code)].get() == notdef);
            if (taken) {
                if (s.glyphKind == kOwnType3Kind) removeGlyph(name);
                continue;
            }
            decodeGlyph(name, code);
            if (codeTaken(code)) placeEncodingName(code, name);
            s.nextCode = std::max(s.nextCode, code);
        }
        for (const ObjRef name : glyphNames()) {
            if (!glyphPresent(name)) continue;
            while (s.nextCode <= kLastGlyphCode &&
                   (s.nextCode == 9 || s.nextCode == 13 || s.nextCode == 127 || codeTaken(s.nextCode)))
                ++s.nextCode;
            if (s.nextCode > kLastGlyphCode) break;
            const int32_t code = s.nextCode;
            decodeGlyph(name, code);
            if (codeTaken(code)) placeEncodingName(code, name);
            s.nextCode = code + 1;
        }
    }

    // seac references name glyphs by standard code: each becomes the code the font gave that
    // glyph, or goes when the font has none.
    void fixReferences(ObjRef character) {
        const ObjRef members = compositeMembers(characterOutline(character));
        if (members == kNullObject) return;
        for (int32_t i = arrayCount(members) - 1; i >= 0; --i) {
            ObjRef member = kNullObject;
            getObjectRef(members, i, &member);
            if (member == kNullObject || !isKindOf(member, cls::CharCompPath)) continue;
            if (s.fontType == 1) {
                const int32_t standard = send(sel::CharCompPath::CharacterCode, member);
                const ObjRef name = standard >= 0 && standard < 256 ? glyphNameForCode(0, standard) : kNullObject;
                const int32_t placed = name == kNullObject || name == notdef ? kNotPlaced : placedCode(name);
                if (placed == kNotPlaced) {
                    send(sel::MList::RemoveObjectAt, members, i);
                    continue;
                }
                renumberReference(member, placed);  // loops are removed below
            }
        }
    }

    // References that lead back to their own character (directly or through others) go.
    void dropLoopingReferences() {
        std::unordered_map<int32_t, std::vector<int32_t>> edges;
        const int32_t n = send(sel::Dict::EntryCount, s.characters);
        for (int32_t i = 0; i < n; ++i) {
            if (!referencing.contains(dictKeyAt(s.characters, i))) continue;
            const ObjRef members = compositeMembers(characterOutline(dictObjectAt(s.characters, i)));
            for (int32_t k = 0; members != kNullObject && k < arrayCount(members); ++k) {
                ObjRef member = kNullObject;
                getObjectRef(members, k, &member);
                if (member != kNullObject && isKindOf(member, cls::CharCompPath))
                    edges[dictKeyAt(s.characters, i)].push_back(send(sel::CharCompPath::CharacterCode, member));
            }
        }
        auto reaches = [&](int32_t from, int32_t target) {
            std::vector<int32_t> work{from};
            std::unordered_map<int32_t, bool> seen;
            while (!work.empty()) {
                const int32_t c = work.back();
                work.pop_back();
                if (c == target) return true;
                if (seen[c]) continue;
                seen[c] = true;
                const auto e = edges.find(c);
                if (e != edges.end()) work.insert(work.end(), e->second.begin(), e->second.end());
            }
            return false;
        };
        for (int32_t i = 0; i < n; ++i) {
            const int32_t code = dictKeyAt(s.characters, i);
            if (!referencing.contains(code)) continue;
            const ObjRef members = compositeMembers(characterOutline(dictObjectAt(s.characters, i)));
            // The search from a member stops where it reaches this character, so this
            // character's own edges are taken anew once, after its members are settled.
            bool removed = false;
            for (int32_t k = members == kNullObject ? -1 : arrayCount(members) - 1; k >= 0; --k) {
                ObjRef member = kNullObject;
                getObjectRef(members, k, &member);
                if (member == kNullObject || !isKindOf(member, cls::CharCompPath)) continue;
                if (reaches(send(sel::CharCompPath::CharacterCode, member), code)) {
                    send(sel::MList::RemoveObjectAt, members, k);
                    removed = true;
                }
            }
            if (removed) {
                auto& list = edges[code];
                list.clear();
                for (int32_t j = 0; j < arrayCount(members); ++j) {
                    ObjRef m = kNullObject;
                    getObjectRef(members, j, &m);
                    if (m != kNullObject && isKindOf(m, cls::CharCompPath))
                        list.push_back(send(sel::CharCompPath::CharacterCode, m));
                }
            }
        }
    }

    void finishCharacters() {
        const int32_t n = send(sel::Dict::EntryCount, s.characters);
        // Only the characters that made references have any to map, to link or to check for loops.
        for (int32_t i = 0; i < n; ++i)
            if (referencing.contains(dictKeyAt(s.characters, i))) fixReferences(dictObjectAt(s.characters, i));
        dropLoopingReferences();
        int32_t next = 255;
        for (int32_t i = 0; i < n; ++i) {
            const ObjRef character = dictObjectAt(s.characters, i);
            stepProgress(0, 1);
            // The nodes get their kinds; handles stay where the program put them (the smooth
            // pass of the editor's consistency check would move them by up to two units).
            const ObjRef outline = characterOutline(character);
            if (referencing.contains(dictKeyAt(s.characters, i))) checkCompositeReferences(outline, s.font);
            send(sel::GenericPath::Normalize, outline);
            classifyOutlineNodes(outline);
            next = std::max(next, dictKeyAt(s.characters, i));
        }
        putLong(s.font, tag::CodeCount, 0, next + 1);
    }

    void storeEncoding() {
        const auto n = static_cast<int32_t>(encoding.size());
        NewObject vector(sendClass(sel::Object::NewWithCount, cls::PSArray, n));
        if (!vector) return;
        for (int32_t code = 0; code < n; ++code)
            putObjectRef(vector.get(), code, encoding[static_cast<size_t>(code)] ? encoding[static_cast<size_t>(code)].get() : notdef);
        Retained copy(send(sel::Object::Copy, vector.get()));
        putNewObject(s.font, tag::Encoding, 0, vector.take());
        if (copy) send(sel::Object::SetObject, s.font, tag::SourceEncoding, 0, copy.get());
    }

    void readZones() {
        Fixed values[kMaxBlueValues];
        const int32_t count = readBlendedNumbers(entry(privateDict, names.blueValues.get()), s.masterCount, s.weights,
                                                 values, kMaxBlueValues, false);
        if (count <= 0) return;
        const ObjRef zones = fontZones(s.font);
        if (zones == kNullObject) return;
        if (arrayCount(zones) > 0) send(sel::Array::RemoveElements, zones, 0, arrayCount(zones));
        for (int32_t i = 0; i + 1 < count; i += 2) {
            BlueZoneRecord z{i == 0 ? kZoneBaseline : kZoneTop, values[i], values[i + 1]};
            insertBlueZone(zones, &z);
        }
        send(sel::BlueZone::SetFlags, zones, send(sel::BlueZone::GetFlags, zones) | kZonesUserDefined);
        Fixed others[kMaxOtherBlues];
        const int32_t otherCount = readBlendedNumbers(entry(privateDict, names.otherBlues.get()), s.masterCount,
                                                      s.weights, others, kMaxOtherBlues, false);
        for (int32_t i = 0; i + 1 < otherCount; i += 2) {
            BlueZoneRecord z{kZoneBottom, others[i], others[i + 1]};
            insertBlueZone(zones, &z);
        }
    }

    void readStems() {
        Fixed standard[2] = {0, 0};
        Fixed second[2] = {0, 0};
        const ObjRef stdKeys[2] = {names.stdHW.get(), names.stdVW.get()};
        const ObjRef snapKeys[2] = {names.stemSnapH.get(), names.stemSnapV.get()};
        for (int axis = 0; axis < 2; ++axis) {
            Fixed v[kMaxStemSnaps];
            if (readBlendedNumbers(entry(privateDict, stdKeys[axis]), s.masterCount, s.weights, v, kMaxStemSnaps, false) > 0)
                standard[axis] = v[0];
            const int32_t n =
                readBlendedNumbers(entry(privateDict, snapKeys[axis]), s.masterCount, s.weights, v, kMaxStemSnaps, true);
            if (n <= 0) continue;
            if (standard[axis] == 0) standard[axis] = v[0];
            for (int32_t i = 0; i < n; ++i) {
                if (v[i] != standard[axis]) {
                    second[axis] = v[i];
                    break;
                }
            }
        }
        if (standard[0] == 0 && standard[1] == 0) return;
        const int32_t tags[2] = {tag::HorizontalStems, tag::VerticalStems};
        for (int axis = 0; axis < 2; ++axis) {
            NewObject array(newObject(cls::MRealArray, 0));
            if (!array) return;
            appendArrayElement(array.get(), &standard[axis]);
            appendArrayElement(array.get(), &second[axis]);
            putNewObject(s.font, tags[axis], 0, array.take());
        }
    }
};

// The hint model measures its distances in user units (stems nearer than 2 are one, a flat zone
// is widened by 1 each way, zones keep 3 apart); a font being read is in its own units, so for the
// read the user em is made the internal em, and put back however the read ends.
class FontUnitsDuringRead {
public:
    FontUnitsDuringRead() { setUserUnitsPerEm(fInternal); }
    ~FontUnitsDuringRead() { setUserUnitsPerEm(fUser); }
    FontUnitsDuringRead(const FontUnitsDuringRead&) = delete;
    FontUnitsDuringRead& operator=(const FontUnitsDuringRead&) = delete;

private:
    Fixed fUser = userUnitsPerEm();
    Fixed fInternal = internalUnitsPerEm();
};

// The progress window of one read, closed however the read ends.
class ReadProgress {
public:
    explicit ReadProgress(int32_t maximum) {
        beginProgress(kReadProgressWindow, 1, maximum, 0, 0, 0, 0);
        setProgressMessageId(kReadProgressMessage);
    }
    ~ReadProgress() { endProgress(); }
    ReadProgress(const ReadProgress&) = delete;
    ReadProgress& operator=(const ReadProgress&) = delete;
};

ObjRef readFontDictionary(ReaderNames& names, Type1DecodingState& s, ObjRef dict,
                          MultmastInstanceChooser chooseInstance) {
    FontUnitsDuringRead units;
    Reader r{names, s};
    r.dict = dict;
    r.notdef = getTagName(tag::Notdef);
    ObjRef encodingArray = entry(dict, names.encoding1.get());
    if (encodingArray == kNullObject) encodingArray = entry(dict, getTagName(tag::Encoding));
    const ObjRef matrix = entry(dict, names.fontMatrix.get());
    ObjRef glyphs = entry(dict, names.charDefs.get());
    if (glyphs == kNullObject) glyphs = entry(dict, names.charStrings.get());
    if (!isArrayValue(encodingArray) || !isArrayValue(matrix) || !isDictionary(glyphs)) {
        raiseError(kErrTypeCheck, 0);
        return kNullObject;
    }
    s.glyphs = glyphs;

    // The glyph transform brings the FontMatrix to an em of k units.
    double m[6] = {};
    for (int32_t i = 0; i < 6 && i < arrayLength(matrix); ++i) {
        const ObjRef v = element(matrix, i);
        m[i] = isNumber(v) ? numberDouble(v) : 0.0;
    }
    // A matrix that maps every glyph to a point has no em to read the glyphs in.
    if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0) {
        raiseError(kErrFontMatrixZero, 0);
        return kNullObject;
    }
    const double determinant = m[0] * m[3] - m[1] * m[2];
    const double root = determinant > 0 ? std::sqrt(determinant) : 0.0;
    double k = root > 0 ? 1000.0 / (1000.0 * root) : 1000.0;
    if (!(k + 0.5 >= 1.0 && k + 0.5 < 32768.0)) k = 1000.0;  // an em outside 16 bits: as if the root were 0
    s.glyphTransform = identityMatrixFloat;
    for (int i = 0; i < 6; ++i) s.glyphTransform.setFloat(i, static_cast<float>(k * m[i]));
    updateMatrixFlags(s.glyphTransform, true);
    int32_t unitsPerEm = static_cast<int32_t>(k + 0.5);
    int32_t ascender = static_cast<int32_t>(0.8 * k + 0.5);
    int32_t descender = static_cast<int32_t>(0.2 * k + 0.5);
    s.unitsPerEm = static_cast<int16_t>(unitsPerEm);

    s.fontType = static_cast<int16_t>(std::clamp(numberInteger(entry(dict, names.fontType.get())), -32768, 32767));
    ReadProgress progress(2 * send(sel::Dict::EntryCount, glyphs));

    if (s.fontType == 1) {
        s.glyphKind = kType1GlyphKind;
        s.lenIV = kDefaultLenIV;
        r.privateDict = entry(dict, names.privateDict.get());
        if (isDictionary(r.privateDict)) {
            const ObjRef lenIV = entry(r.privateDict, names.lenIV.get());
            if (isNumber(lenIV)) s.lenIV = static_cast<int16_t>(std::clamp(numberInteger(lenIV), -32768, 32767));
            const ObjRef subrs = entry(r.privateDict, names.subrs.get());
            if (isArrayValue(subrs)) s.subroutines = subrs;
        }
        if (s.lenIV > 0 && r.lenIVPastEveryGlyph()) {
            raiseError(kErrLenIVPastGlyphs, s.lenIV);
            return kNullObject;
        }
    } else {
        const ObjRef procedure = entry(dict, names.buildChar.get());
        if (procedure == kNullObject || !(isKindOf(procedure, cls::SharedArray) || isKindOf(procedure, cls::XProc))) {
            raiseError(kErrTypeCheck, 0);
            return kNullObject;
        }
        bool absolute = false;
        const ObjRef first = sharedLength(procedure) > 0 ? plainName(element(procedure, 0)) : kNullObject;
        s.glyphKind = type3GlyphKind(first != kNullObject && isKindOf(first, cls::MName) ? nameText(first).c_str() : "",
                                     &absolute);
        s.absoluteFlag = absolute ? 1 : 0;
    }

    r.info = entry(dict, names.fontInfo.get());
    if (!isDictionary(r.info)) r.info = kNullObject;
    int32_t em = 0, asc = 0, desc = 0, gap = 0;
    const bool emFound = metricUnder(r.info, dict, tag::UnitsPerEm, em) && em >= 1;
    const bool ascFound = metricUnder(r.info, dict, tag::Ascent, asc);
    const bool descFound = metricUnder(r.info, dict, tag::Descent, desc);
    const bool gapFound = metricUnder(r.info, dict, tag::LineGap, gap);
    double italic = 0;
    if (!numberUnder(r.info, tag::ItalicAngle, italic)) numberUnder(dict, tag::ItalicAngle, italic);
    bool measure = false;
    if (ascFound && descFound && emFound) {
        ascender = asc, descender = desc, unitsPerEm = em;
    } else if (ascFound && descFound) {
        // The em stays the FontMatrix's: the outlines are in its units (an ADL comment may give
        // the heights of a design size, lmmi5's 347 and 97 in an em of 1000).
        ascender = asc, descender = desc;
    } else if (ascFound && emFound) {
        ascender = asc, unitsPerEm = em, descender = em - asc;
    } else if (descFound && emFound) {
        descender = desc, unitsPerEm = em, ascender = em - desc;
    } else {
        measure = true;
    }

    const ObjRef weightVector = entry(dict, getTagName(tag::WeightVector));
    if (weightVector != kNullObject) {
        s.masterCount = static_cast<int16_t>(std::clamp(arrayLength(weightVector), 0, int32_t(kMaxMasters)));
        if (chooseInstance(s.weights, dict) == 0) {
            raiseError(kErrCancelled, kInstanceCancelValue);
            return kNullObject;
        }
    }

    Retained nameMap(sendClass(sel::Dict::NewWithGranularity, cls::OLDict, kNameMapGranularity));
    s.nameMap = nameMap.get();
    char defaultName[256] = "";
    getIndexedString(defaultName, kDefaultFontNameList, 1);
    FontUnderConstruction font(
        sendClass(sel::GenericFont::NewNamed, cls::OutlineFont, defaultName, ascender, descender, unitsPerEm, 256));
    if (font.get() == kNullObject) return kNullObject;
    s.font = font.get();
    s.clusters = FontClusters(s.font);
    putFixed(s.font, tag::ItalicAngle, 0, saturatingFixed(italic));
    send(sel::GenericFont::NewCharacterTable, s.font, cls::OutlineCharacter);
    s.characters = fontCharacterTable(s.font);
    if (s.characters == kNullObject) return kNullObject;

    copyNameFromDict(dict, names.fontName.get(), s.font, tag::FontName);
    if (hasTag(s.font, tag::FontName))
        send(sel::Object::SetObject, s.font, tag::FamilyName, 0, tagObject(s.font, tag::FontName));
    if (r.info != kNullObject) {
        copyNameFromDict(r.info, getTagName(tag::FamilyName), s.font, tag::FamilyName);
        for (const int32_t t : {tag::UnderlinePosition, tag::UnderlineThickness}) {
            double v = 0;
            if (numberUnder(r.info, t, v)) putFixed(s.font, t, 0, saturatingFixed(v));
        }
        copyNameFromDict(r.info, getTagName(tag::Weight), s.font, tag::StyleName);
        copyNameFromDict(r.info, getTagName(tag::Notice), s.font, tag::Notice);
    }
    const ObjRef notices = entry(dict, getTagName(tag::NameList));
    if (notices != kNullObject && isKindOf(notices, cls::OidArray)) mergeNames(s.font, notices, nullptr);
    if (gapFound) putLong(s.font, tag::LineGap, 0, gap);

    for (int32_t i = 0; i < arrayLength(encodingArray); ++i) {
        const ObjRef name = plainName(element(encodingArray, i));
        r.encoding.emplace_back(name != kNullObject && isKindOf(name, cls::MName) ? name : r.notdef);
    }
    r.listGlyphs();
    r.readGlyphs();
    r.finishCharacters();
    r.storeEncoding();

    if (s.fontType == 1) {
        const ObjRef blend = entry(dict, names.blend.get());
        const ObjRef blendPrivate = entry(blend, names.privateDict.get());
        if (isDictionary(blendPrivate)) r.privateDict = blendPrivate;
        if (isDictionary(r.privateDict)) {
            r.readZones();
            r.readStems();
        }
    }
    if (measure) {
        FixedRect bounds{};
        if (unionCharacterBounds(s.font, &bounds, 32, 129) > 0 && bounds.ymax > bounds.ymin) {
            const double measured = double(unitsPerEm) * fixedToDouble(bounds.ymax) /
                                    (fixedToDouble(bounds.ymax) - fixedToDouble(bounds.ymin));
            const int32_t a = std::clamp<int32_t>(fixedRound(doubleToFixed(measured)), 0, unitsPerEm);
            putLong(s.font, tag::Ascent, 0, a);
            putLong(s.font, tag::Descent, 0, unitsPerEm - a);
        }
    }
    updateMaxZoneHeight(s.font, fontZones(s.font));
    // A BlueScale of the program's own gives the largest zone height it allows (the writer
    // writes BlueScale from it), so that overshoot suppression ends at the size it did.
    if (s.fontType == 1 && isDictionary(r.privateDict)) {
        const ObjRef scale = entry(r.privateDict, names.blueScale.get());
        const double value = isNumber(scale) ? numberDouble(scale) : 0.0;
        const double root = std::sqrt(std::fabs(s.glyphTransform.valueAt(0) * s.glyphTransform.valueAt(3) -
                                                s.glyphTransform.valueAt(1) * s.glyphTransform.valueAt(2)));
        if (value > 0 && value < 1 && root > 0) putFixed(s.font, tag::TemplateScale, 0, saturatingFixed(root / value));
    }
    // The source's UniqueID, with the digest of the glyphs it names; none when it has none (a
    // new font's own number would be one every font shares).
    const ObjRef uniqueID = entry(dict, getTagName(tag::UniqueID));
    const double id = isNumber(uniqueID) ? numberDouble(uniqueID) : 0.0;
    if (id >= 1 && id <= INT32_MAX && id == std::floor(id)) {
        putLong(s.font, tag::UniqueID, 0, static_cast<int32_t>(id));
        putLong(s.font, tag::UniqueIDDigest, 0, static_cast<int32_t>(glyphDigest(s.font)));
    } else {
        putLong(s.font, tag::UniqueID, 0, 0);
    }
    return font.take();
}

ObjRef psFontReadReadFont(SelectorValue, ClassId, ObjRef stream) {
    return readPostScriptFont(stream, &runMultmastInstanceDialog);
}

}  // namespace

int16_t type3GlyphKind(const char* procedureName, bool* absolute) {
    *absolute = false;
    char name[256];
    char kind[256];
    for (int16_t item = 1; item + 1 <= kMaxType3KindItems; item += 2) {
        if (getIndexedString(name, kType3KindList, item) != 0 || name[0] == '0') break;
        if (getIndexedString(kind, kType3KindList, static_cast<int16_t>(item + 1)) != 0 || kind[0] == '0') break;
        if (std::strcmp(name, procedureName) != 0) continue;
        const int32_t k = std::atoi(kind);
        if (k < 1 || k > 4) break;
        *absolute = k == kOwnType3Kind && std::strchr(procedureName, 'A') != nullptr;
        return static_cast<int16_t>(k);
    }
    return 2;
}

int32_t readBlendedNumbers(ObjRef array, int32_t masterCount, const Fixed* weights, Fixed* out, int32_t capacity,
                           bool perMaster) {
    if (!isArrayValue(array)) return 0;
    const int32_t length = sharedLength(array);
    if (masterCount <= 0) {
        const int32_t n = std::min(length, capacity);
        for (int32_t i = 0; i < n; ++i) out[i] = numberFixed(element(array, i));
        return n;
    }
    if (!perMaster) {
        const int32_t n = std::min(length, capacity);
        for (int32_t i = 0; i < n; ++i) {
            const ObjRef values = element(array, i);
            if (arrayLength(values) != masterCount) return 0;
            Fixed sum = 0;
            for (int32_t j = 0; j < masterCount; ++j)
                sum = addSaturated(sum, fixedMul(weights[j], numberFixed(element(values, j))));
            out[i] = sum;
        }
        return n;
    }
    if (length != masterCount) return 0;
    const ObjRef first = element(array, 0);
    if (!isArrayValue(first)) return 0;
    const int32_t n = std::min(sharedLength(first), capacity);
    for (int32_t i = 0; i < n; ++i) {
        Fixed sum = 0;
        for (int32_t j = 0; j < masterCount; ++j) {
            const ObjRef master = element(array, j);
            if (arrayLength(master) <= i) break;
            sum = addSaturated(sum, fixedMul(weights[j], numberFixed(element(master, i))));
        }
        out[i] = sum;
    }
    return n;
}

void copyNameFromDict(ObjRef dictionary, ObjRef key, ObjRef font, int32_t tagNumber) {
    if (tagNumber == tag::Count) tagNumber = getTagForName(key);
    if (tagNumber == tag::Count) return;
    ObjRef v = plainName(entry(dictionary, key));
    if (v == kNullObject) return;
    if (isKindOf(v, cls::MName)) {
        send(sel::Object::SetObject, font, tagNumber, 0, v);
        return;
    }
    std::vector<uint8_t> bytes;
    if (!stringValueBytes(v, bytes)) return;
    NewObject copy(sendClass(sel::Atom::NewFromText, cls::PSString, reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int32_t>(bytes.size())));
    if (!copy) return;
    putNewObject(font, tagNumber, 0, copy.take());
}

ObjRef readType1Font(ObjRef fontDictionary, MultmastInstanceChooser chooseInstance) {
    ReaderNames names;
    auto state = std::make_unique<Type1DecodingState>();
    return readFontDictionary(names, *state, fontDictionary, chooseInstance);
}

ObjRef readPostScriptFont(ObjRef stream, MultmastInstanceChooser chooseInstance) {
    ReaderNames names;
    ObjRef dictionary = kNullObject;
    {
        Retained executive(newExecutive(cls::FontXecutive));
        dictionary = runFontProgram(executive.get(), stream);
    }
    // The font program's containers that only the font dictionary keeps (a FontInfo that holds
    // itself) go with it when the reader lets go of it.
    struct HeldUntilRead {
        ObjRef dictionary;
        ~HeldUntilRead() { releaseCollectingCycles(dictionary); }
    } held{dictionary};
    auto state = std::make_unique<Type1DecodingState>();
    return readFontDictionary(names, *state, dictionary, chooseInstance);
}

void registerClass_PSFontRead(ClassBuilder& b) { b.method(sel::FontRW::ReadFont, &psFontReadReadFont); }
