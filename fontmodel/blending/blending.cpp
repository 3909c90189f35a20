/*
 * Blends two fonts into a third by moving the outlines, widths, stroke widths and kerning of the
 * first towards the second by a percentage. runBlendFontsDialog describes the dialog and calls
 * runFontBlend, which opens or creates the chosen fonts and hands them to blendFonts. blendFonts
 * walks a selection or the first font's character table; blendCharacter checks each pair and
 * blendCharacterOutlines builds the result, with kerning last. BlendContext carries the settings,
 * the log state and the first failing status through the run. When characters are matched by glyph
 * name, the three encoding slots must be set before a code is translated.
 */
#include "fontmodel/blending/blending.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fontmodel/model/fontwindows.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "platform/base/tbxbytecursor.h"
#include "fontmodel/selectors.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/math/transform.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/log.h"

namespace {

// Dialog 132's items.
constexpr int32_t kItemOk = 1, kItemCancel = 2, kItemFirst = 4, kItemSecond = 5, kItemDestination = 16,
                  kItemAll = 17, kItemSelected = 18, kItemPercentage = 9, kItemPercentLabel = 8,
                  kItemPercentSign = 10, kItemCompatible = 11, kItemNormalise = 12, kItemByName = 13;
constexpr int32_t kSourceMenu1 = 132, kSourceMenu2 = 134, kDestinationMenu = 138;
// Entries at the top of each pop-up that are not fonts from the list. Pop-up values count from 1,
// so a value above this number, less this number, is the position among the listed fonts: source
// value 5 is the second font.
constexpr int32_t kSourceFixedEntries = 3, kDestinationFixedEntries = 2;
// In the destination pop-up the first entry stands for a new font, since runFontBlend creates one
// when no listed font is chosen there.
constexpr int32_t kEntryNone = 1, kEntryFontFile = 2;
// Encoding slots of the three fonts while glyph names match characters.
constexpr int32_t kFirstSlot = 99, kSecondSlot = 98, kDestinationSlot = 97;
constexpr int32_t kBlendProgressWindow = 146, kBlendProgressMessage = 31;

// Process-wide, as interactive settings: the fonts chosen last (first, second, destination), which
// the next blend dialog offers again.
std::array<Retained, 3>& previousChoices() {
    // Allocated once and not destroyed, so no Retained releases its object while the process tears
    // down its statics.
    static auto* previous = new std::array<Retained, 3>;
    return *previous;
}

// The settings record is little-endian whatever the host, as readBlendSettings reads it.
void writeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so 0x11223344 is stored as 44 33 22 11.
void writeU32(uint8_t* p, uint32_t v) {
    writeU16(p, static_cast<uint16_t>(v));
    writeU16(p + 2, static_cast<uint16_t>(v >> 16));
}

// ---- The font list ----

int32_t listCount(ObjRef list) { return list == kNullObject ? 0 : arrayCount(list); }

// The locals start as null, so an index for which nothing is filled in answers kNullObject.
ObjRef entryObject(ObjRef list, int32_t index) {
    ObjRef name = kNullObject, object = kNullObject;
    int32_t code = 0;
    getFontListEntry(list, index, &name, &object, &code);
    return object;
}

// The code tells which pop-up holds the entry: 0 is free, the item number is an open font chosen
// there, and the negated item number is a font file chosen there. An entry has one code, so it can
// serve one pop-up at a time.
int32_t entryCode(ObjRef list, int32_t index) {
    ObjRef name = kNullObject, object = kNullObject;
    int32_t code = 0;
    getFontListEntry(list, index, &name, &object, &code);
    return code;
}

// An entry is written back whole, so its name and object are read first and passed through
// unchanged. An index without an entry changes nothing.
void setEntryCode(ObjRef list, int32_t index, int32_t code) {
    ObjRef name = kNullObject, object = kNullObject;
    int32_t old = 0;
    if (!getFontListEntry(list, index, &name, &object, &old)) return;
    setFontListEntry(list, index, name, object, code);
}

bool isFile(ObjRef object) { return object != kNullObject && isKindOf(object, cls::MFile); }

// Entries chosen by the item are free again.
void releaseChoice(ObjRef list, int32_t item) {
    for (int32_t i = 0; i < listCount(list); ++i) {
        const int32_t code = entryCode(list, i);
        // Both signs are tested because the choice may be an open font or a font file.
        if (code == item || code == -item) setEntryCode(list, i, 0);
    }
}

// The nth (from 1) entry free or chosen by the item, or -1.
int32_t nthEntryFor(ObjRef list, int32_t item, int32_t nth) {
    ObjRef object = kNullObject, name = kNullObject;
    int32_t index = -1;
    // The search fills in the object before the name, the reverse of getFontListEntry's order.
    if (nth < 1 || !findFontListEntry(list, &object, &name, &index, 0, item, nth)) return -1;
    return index;
}

// Ignores a negative index, so the -1 of nthEntryFor can be passed straight in and leaves the item
// without a choice.
void markFontListChoice(ObjRef list, int32_t index, int32_t item) {
    if (index < 0) return;
    setEntryCode(list, index, isFile(entryObject(list, index)) ? -item : item);
}

std::string objectText(ObjRef object) {
    char text[256] = {};
    if (object != kNullObject) send(sel::Atom::GetCString, object, text, static_cast<int32_t>(sizeof text));
    return text;
}

// Rebuilds the part of a pop-up below its fixed entries from the list. The entries must appear in
// list order and be exactly those free or held by this item, because nthEntryFor later turns a
// pop-up value back into an entry by counting the same way.
void rebuildFontPopup(ObjRef list, int32_t item, int32_t fixed) {
    while (countPopupMenuItems(item) > fixed) deleteDialogPopupEntry(item, fixed + 1);
    int32_t shown = fixed;
    bool selected = false;
    for (int32_t i = 0; i < listCount(list); ++i) {
        const int32_t code = entryCode(list, i);
        // A font held by another pop-up is hidden here, so the user cannot pick it for two roles.
        if (code != 0 && code != item && code != -item) continue;
        ObjRef name = kNullObject, object = kNullObject;
        int32_t unused = 0;
        getFontListEntry(list, i, &name, &object, &unused);
        insertDialogPopupEntry(item, objectText(name).c_str(), shown);
        // Before this step shown is the number of entries above the new one; after it, the new
        // entry's own value. With three fixed entries, the first font goes in after entry 3 and is
        // selected as value 4.
        ++shown;
        if (code != 0) {
            setDialogPopupValue(item, shown);
            selected = true;
        }
    }
    // With no marked entry, a value left over from the old contents would point at an unrelated
    // font, so the pop-up returns to its first entry.
    if (!selected && readDialogItemValue(item) > fixed) setDialogPopupValue(item, kEntryNone);
}

void rebuildAllPopups(ObjRef list) {
    rebuildFontPopup(list, kItemFirst, kSourceFixedEntries);
    rebuildFontPopup(list, kItemSecond, kSourceFixedEntries);
    rebuildFontPopup(list, kItemDestination, kDestinationFixedEntries);
}

// A new destination has no characters to be selected, so its choice forces the radio group to all
// characters and disables the other button. OK needs both source pop-ups to be off their first
// entry.
void updateEnabling() {
    const bool newDestination = readDialogItemValue(kItemDestination) == kEntryNone;
    if (newDestination) setRadioGroupValue(kItemAll, kItemAll);
    enableDialogItem(kItemSelected, !newDestination);
    enableDialogItem(kItemOk,
                     readDialogItemValue(kItemFirst) != kEntryNone && readDialogItemValue(kItemSecond) != kEntryNone);
}

// Pre-selects a previous choice that is listed and free, else the first free entry (none for
// the destination when allowed).
void preselect(ObjRef list, int32_t item, std::initializer_list<int32_t> previous, bool takeFree) {
    // Earlier choices are tried in the order given, and an entry already marked by another pop-up
    // is passed over. So when the second pop-up falls back on the font that the first has just
    // taken, it goes on to the first free entry instead.
    for (int32_t which : previous) {
        const ObjRef wanted = previousChoices()[which].get();
        if (wanted == kNullObject) continue;
        for (int32_t i = 0; i < listCount(list); ++i)
            if (entryCode(list, i) == 0 && entryObject(list, i) == wanted) {
                markFontListChoice(list, i, item);
                return;
            }
    }
    // Without takeFree the item stays unmarked, which for the destination means a new font.
    if (!takeFree) return;
    for (int32_t i = 0; i < listCount(list); ++i)
        if (entryCode(list, i) == 0) {
            markFontListChoice(list, i, item);
            return;
        }
}

void chooseFontFileForBlend(ObjRef list, int32_t item) {
    Retained file(askFontFileToOpen(preferenceRecord(kPrefFontOpenOptions), preference(kPrefKeepDialogSettings) != 0));
    bool listed = false;
    if (file)
        for (int32_t i = 0; i < listCount(list) && !listed; ++i) {
            // Compares files with files; entries that are open fonts are skipped.
            const ObjRef other = entryObject(list, i);
            listed = isFile(other) && send(sel::MFile::SameFile, other, file.get());
        }
    // The old choice is given up before the outcome is examined, so a cancelled or duplicate file
    // leaves the pop-up on its first entry, not on the font it showed before.
    releaseChoice(list, item);
    if (!file || listed) {
        setDialogPopupValue(item, kEntryNone);
        if (listed) systemBeep();
        rebuildAllPopups(list);
        return;
    }
    char name[kFileNameCapacity] = {};
    send(sel::MFile::GetName, file.get(), name);
    Retained text(newMStringWithText(cls::MString, name, static_cast<int32_t>(std::strlen(name))));
    // The negated item marks the new entry as a file chosen by this pop-up. The mark is stored in
    // the entry, so it survives the sort that follows, and the rebuild finds the choice at its new
    // place.
    appendFontListEntry(list, text.get(), file.get(), -item);
    send(sel::Array::Sort, list, 0);
    rebuildAllPopups(list);
}

// Handles set-up and later changes of the dialog. The list's codes are the real state and the
// pop-ups are redrawn from them, so a change first updates the codes and then rebuilds all three,
// since taking or freeing a font alters what the others may offer.
void blendFontsDialogChanged(int32_t phase, int32_t item) {
    const ObjRef list = static_cast<BlendContext*>(dialogHookData())->fontList;
    if (phase == kDialogSetUp) {
        // Set-up acts for one item, so the preselection of all three pop-ups is done once.
        if (item != kItemFirst) return;
        rebuildAllPopups(list);
        preselect(list, kItemFirst, {0, 1}, true);
        preselect(list, kItemSecond, {1, 0}, true);
        preselect(list, kItemDestination, {2}, false);
        // The first rebuild fills the pop-ups while nothing is marked; this one shows the
        // preselected fonts and hides each from the other two.
        rebuildAllPopups(list);
        updateEnabling();
        return;
    }
    const int32_t value = readDialogItemValue(item);
    if (item == kItemFirst || item == kItemSecond) {
        if (value == kEntryFontFile) {
            chooseFontFileForBlend(list, item);
        } else {
            // The pop-up still shows the fonts that were free or its own. Once its own is
            // released, all of those are free, so counting to value less the fixed entries reaches
            // the entry the user picked.
            releaseChoice(list, item);
            if (value > kSourceFixedEntries)
                markFontListChoice(list, nthEntryFor(list, item, value - kSourceFixedEntries), item);
            rebuildAllPopups(list);
        }
    } else if (item == kItemDestination) {
        releaseChoice(list, item);
        if (value > kDestinationFixedEntries)
            markFontListChoice(list, nthEntryFor(list, item, value - kDestinationFixedEntries), item);
        rebuildAllPopups(list);
    }
    updateEnabling();
}

// The font of the pop-up's choice: an open font, or a font file opened now.
ObjRef chosenFont(ObjRef list, int32_t item, int32_t value, int32_t fixed) {
    // The value must be one read while the pop-up matched the list's marks. Fixed entries answer
    // null, which the caller takes as no source or as a new destination.
    if (value <= fixed) return kNullObject;
    const int32_t index = nthEntryFor(list, item, value - fixed);
    if (index < 0) return kNullObject;
    const ObjRef object = entryObject(list, index);
    if (isFile(object)) return fontWindowServices().openFontFile(object);
    return object != kNullObject && isKindOf(object, cls::GenericFont) ? object : kNullObject;
}

// ---- Logging ----

void reportStatus(ObjRef first, ObjRef second, int32_t status, int32_t path, BlendContext& context) {
    const int32_t code1 = tagLong(first, tag::Code);
    const int32_t code2 = second != kNullObject ? tagLong(second, tag::Code) : -1;
    // Other codes are not logged here, but blendCharacter still keeps them in the context's
    // status.
    if (status != -1 && (status < 11506 || status > 11509)) return;
    // The heading with both font names is written once per run, before the first reported
    // character, so a run without reports has no heading.
    if (!context.reported) {
        context.reported = true;
        beginLogOutput();
        logNewLine();
        logText(15, objectText(tagObject(context.firstFont, tag::FontName)).c_str(),
                objectText(tagObject(context.secondFont, tag::FontName)).c_str());
        logNewLine();
        logText(16);
        logNewLine();
        logText(17);
        logNewLine();
    }
    // As blendCharacter and blendCharacterOutlines answer them: -1 is no second character, 11506
    // too few members in the second, 11507 members of different kinds, 11508 different node
    // counts, and 11509 a referenced character without a counterpart in the destination.
    switch (status) {
    case -1: logText(22, code1); break;
    case 11506: logText(18, code1, code2); break;
    case 11507: logText(19, code1, code2, path); break;
    case 11508: logText(20, code1, code2, path); break;
    case 11509: logText(21, code1, code2, path); break;
    }
    logNewLine();
}

// ---- Outlines ----

ObjRef membersOfCharacter(ObjRef character) {
    const ObjRef outline = tagObject(character, tag::Outline);
    return outline == kNullObject ? kNullObject : send(sel::GenericCompPath::Members, outline);
}

ObjRef memberAt(ObjRef members, int32_t i) { return ObjRef{send(sel::Array::ElementAt, members, i)}; }
int32_t memberCount(ObjRef members) { return members == kNullObject ? 0 : send(sel::MList::ObjectCount, members); }
bool isReference(ObjRef member) { return member != kNullObject && isKindOf(member, cls::CharCompPath); }

// Character references in order of their codes; other members keep their places.
void orderReferences(ObjRef members) {
    // Compares each reference with the one before it, skipping other members, and starts over
    // after every swap. A reference to 70, a path and a reference to 65 become 65, path, 70. Equal
    // codes are not swapped, so the loop ends. The character's own member list is reordered, not a
    // copy.
    const int32_t n = memberCount(members);
    for (bool swapped = true; swapped;) {
        swapped = false;
        int32_t previous = -1;
        for (int32_t i = 0; i < n && !swapped; ++i) {
            const ObjRef m = memberAt(members, i);
            if (!isReference(m)) continue;
            if (previous >= 0 && send(sel::CharCompPath::CharacterCode, m) <
                                     send(sel::CharCompPath::CharacterCode, memberAt(members, previous))) {
                send(sel::MListExt::SwapObjects, members, previous, i);
                swapped = true;
            }
            previous = i;
        }
    }
}

float coefficient(const TransformRecord& r, int i) {
    return r.isFloatForm() ? r.floatAt(i) : static_cast<float>(fixedToDouble(r.fixedAt(i)));
}

// e and f move from the first reference's towards the second's, in single precision; a fixed
// record takes the result rounded half away from zero and saturated.
void blendTranslation(TransformRecord& a, const TransformRecord& b, float p) {
    // Elements 4 and 5 are e and f; the other four stay as the first font's reference has them, so
    // scale and rotation are not blended. With p one half, 10 and 30 give 20.
    for (int i : {4, 5}) {
        const float ea = coefficient(a, i), eb = coefficient(b, i);
        const float e = ea + (eb - ea) * p;
        if (a.isFloatForm()) a.setFloat(i, e);
        else a.setFixed(i, floatToFixed(e));
    }
    // The flags must be worked out again once the translation has changed.
    updateMatrixFlags(a, true);
}

// Pairs the nodes of two paths by order: collectNode fills second from one path, then blendNode
// walks the other and takes one entry per node through next.
struct NodeBlend {
    std::vector<std::array<PointRecord, 3>> second;
    size_t next = 0;
    Fixed p;
};

// Answering false lets the walk go on to the next node.
bool collectNode(NodeVisit* visit, void* data) {
    static_cast<NodeBlend*>(data)->second.push_back({visit->points[0], visit->points[1], visit->points[2]});
    return false;
}

bool blendNode(NodeVisit* visit, void* data) {
    NodeBlend& blend = *static_cast<NodeBlend*>(data);
    // Stops the walk when the second path has no node left. blendCharacterOutlines compares the
    // counts beforehand, so this guards the index.
    if (blend.next >= blend.second.size()) return true;
    const std::array<PointRecord, 3>& b = blend.second[blend.next++];
    for (int k = 0; k < 3; ++k) {
        visit->points[k].x = blendFixed(visit->points[k].x, b[k].x, blend.p);
        visit->points[k].y = blendFixed(visit->points[k].y, b[k].y, blend.p);
    }
    // Reports that the points of this node were altered during the visit.
    visit->changed = 1;
    return false;
}

// Turns the percentage into a factor: 50 gives one half. The dialog accepts -100 to 200, so the
// factor runs from -1 to 2 and values outside 0 to 1 extrapolate beyond the two fonts.
Fixed blendFactor(const BlendContext& context) { return context.settings.percentage / 100; }

// Without name matching, the same code is used in all the fonts. With it, a negative code stays
// -1, so translations can be chained without a check between them, provided the slots were set up
// by blendFonts.
int32_t translated(const BlendContext& context, int32_t from, int32_t to, int32_t code) {
    if (!context.settings.byGlyphName) return code;
    if (code < 0) return -1;
    return translateCode(from, to, code);
}

ObjRef characterIn(ObjRef font, int32_t code, bool create) {
    if (font == kNullObject || code < 0) return kNullObject;
    return send(sel::GenericFont::CharacterForCode, font, code, nullptr, create);
}

// A character without a style counts as having stroke width 0, and the blend then moves from or
// towards zero.
Fixed strokeWidthOf(ObjRef character) {
    const ObjRef style = tagObject(character, tag::Style);
    return style == kNullObject ? 0 : tagFixed(style, tag::StrokeWidth);
}

// ---- Kerning ----

struct KernBlend {
    // second may be null, and its kerning then counts as 0 for each pair; destination must be a
    // real table, which blendFonts checks before the walk.
    ObjRef second, destination;
    const BlendContext* context;
};

// Called for each kerning pair of the first font. Its codes are translated to the second font and
// from there to the destination, and a pair with a code that has no counterpart on the way is
// skipped. Answering 0 also for skipped pairs keeps the walk going.
int32_t blendKernPair(int32_t left, int32_t key, Fixed amount, void* data, ObjRef) {
    const KernBlend& k = *static_cast<const KernBlend*>(data);
    const BlendContext& c = *k.context;
    // The right character's code is the low 16 bits of the key.
    const int32_t right = key & 0xFFFF;
    const int32_t l2 = translated(c, kFirstSlot, kSecondSlot, left & 0xFFFF);
    const int32_t r2 = translated(c, kFirstSlot, kSecondSlot, right);
    if (l2 < 0 || r2 < 0) return 0;
    const Fixed p = blendFactor(c);
    const Fixed b = k.second != kNullObject ? send(sel::Kerning::KernValue, k.second, l2, r2) : 0;
    const Fixed complement = fixedFromRaw(saturate32(int64_t{fixedRaw(kFixedOne)} - fixedRaw(p)));
    // Computes (1 - p) times the first value plus p times the second, with the sums in 64 bits and
    // saturated. With p 0.25, -40 and -20 give -30 - 5 = -35.
    const Fixed blended = fixedFromRaw(saturate32(int64_t{fixedRaw(fixedMul(complement, amount))} + fixedRaw(fixedMul(p, b))));
    const int32_t l3 = translated(c, kSecondSlot, kDestinationSlot, l2);
    const int32_t r3 = translated(c, kSecondSlot, kDestinationSlot, r2);
    if (l3 < 0 || r3 < 0) return 0;
    send(sel::Kerning::SetKernValue, k.destination, l3, r3, blended);
    return 0;
}

ObjRef kerningOf(ObjRef font, bool create) {
    ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject || !create) return kerning;
    putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
    // Reads the table back from the font, so the answer is the one stored there, or null if none
    // could be stored.
    return taggedObjectOf(font, tag::KerningTable, cls::Kerning);
}

// ---- Runs ----

// Progress and the busy cursor for the body, ended on every exit; a failure is raised again.
template <typename Body>
void withBlendProgress(int32_t maximum, Body&& body) {
    beginProgress(kBlendProgressWindow, 1, maximum, 1, 0, 0, 0);
    setProgressMessageId(kBlendProgressMessage);
    setBusyCursor(true);
    Failure failure{};
    const bool ok = tryWithFailureFrame(std::forward<Body>(body), &failure);
    endProgress();
    setBusyCursor(false);
    // Raised after the progress display and cursor are restored, so a failing body does not leave
    // them on.
    if (!ok) raiseError(failure.code, failure.value);
}

// Refreshes each blended character and reports it to the change target.
void reportCharacters(const std::vector<Retained>& characters, ObjRef target) {
    // All characters are refreshed before the first one is reported, and they are refreshed even
    // when there is no change target.
    for (const Retained& ch : characters) refreshCharacterPoints(ch.get());
    if (target == kNullObject) return;
    for (const Retained& ch : characters)
        send(sel::ZibDocMan::ApplyChange, target, ch.get(), getTagName(tag::Outline), int32_t{2});
}

// A snapshot of the character table, taken before blending. Creating destination characters then
// cannot disturb a walk in progress, and each character stays retained until its turn.
struct CodeAndCharacter {
    int32_t code;
    Retained character;
};

int32_t collectCharacter(int32_t code, int32_t value, void* data, ObjRef) {
    static_cast<std::vector<CodeAndCharacter>*>(data)->push_back({code, Retained(ObjRef{value})});
    return 0;
}

}  // namespace

BlendSettings readBlendSettings(const uint8_t* r) {
    TbxByteCursor in(r, kBlendSettingsSize);
    const Fixed percentage = fixedFromRaw(static_cast<int32_t>(in.u32le()));
    // Declarators in one declaration are initialised from left to right, so the three flags are
    // read in record order: bytes 4, 5 and 6. Byte 7 is skipped, and the character choice follows
    // in bytes 8 and 9.
    const bool makeCompatible = in.u8() != 0, normalise = in.u8() != 0, byGlyphName = in.u8() != 0;
    in.skip(1);
    return {percentage, makeCompatible, normalise, byGlyphName, static_cast<int16_t>(in.u16le())};
}

void writeBlendSettings(uint8_t* r, const BlendSettings& s) {
    writeU32(r, static_cast<uint32_t>(fixedRaw(s.percentage)));
    r[4] = s.makeCompatible;
    r[5] = s.normalise;
    r[6] = s.byGlyphName;
    // The unused byte is written as well, so equal settings give equal records.
    r[7] = 0;
    writeU16(r + 8, static_cast<uint16_t>(s.characters));
}

void initBlendFontsDefaults(uint8_t* record) {
    writeBlendSettings(record, BlendSettings{fixedFromInt(50), true, true, true, kBlendAllCharacters});
}

// Computes a + (b - a) * p. The difference is taken in 64 bits because two distant 32-bit values
// could overflow it, and the sum saturates instead of wrapping. From 100 to 200, p 0.25 gives 125,
// p 2 gives 300 and p -1 gives 0.
Fixed blendFixed(Fixed a, Fixed b, Fixed p) {
    const int64_t step = wideFixedMul(int64_t{fixedRaw(b)} - fixedRaw(a), fixedRaw(p));
    return fixedFromRaw(saturate32(fixedRaw(a) + step));
}

ObjRef previousBlendChoice(int32_t which) { return which >= 0 && which < 3 ? previousChoices()[which].get() : kNullObject; }

// Drops the references, so the remembered fonts are no longer kept alive from here.
void forgetBlendChoices() {
    for (Retained& r : previousChoices()) r = Retained();
}

void runBlendFontsDialog(ObjRef fontList, uint8_t* settings, bool keep) {
    // Without keep, the caller's record is overwritten with the defaults before it is read. It
    // must therefore be writable and hold a full settings record in either case.
    if (!keep) initBlendFontsDefaults(settings);
    const BlendSettings s = readBlendSettings(settings);
    beginDialog(kItemOk, kItemCancel);
    addButtonItem(kItemOk);
    addPopupItem(kItemFirst, kSourceMenu1, kEntryNone);
    addPopupItem(kItemSecond, kSourceMenu2, kEntryNone);
    addPopupItem(kItemDestination, kDestinationMenu, kEntryNone);
    addRadioGroupItem(kItemAll, kItemSelected, s.characters == kBlendSelectedCharacters ? kItemSelected : kItemAll);
    addStaticTextItem(kItemPercentLabel);
    addStaticTextItem(kItemPercentSign);
    addFixedItem(kItemPercentage, s.percentage, fixedFromInt(-100), fixedFromInt(200));
    addCheckBoxItem(kItemCompatible, s.makeCompatible);
    addCheckBoxItem(kItemNormalise, s.normalise);
    addCheckBoxItem(kItemByName, s.byGlyphName);
    linkDialogItems(kItemPercentLabel, {kItemPercentage});
    linkDialogItems(kItemPercentSign, {kItemPercentage});
    setDialogItemCallback(&blendFontsDialogChanged, {kItemFirst, kItemSecond, kItemDestination, kItemAll, kItemSelected});
    BlendContext context{s, kNullObject, 0, false, kNullObject, kNullObject};
    context.settingsRecord = settings;
    // Says that a dialog description still has to be ended. runFontBlend clears it just before
    // disposing of the dialog, so the description is ended once on either path.
    context.described = true;
    context.fontList = fontList;
    // Must be set before the dialog runs, because the item callback takes the font list from here.
    setDialogHookData(&context);
    Failure failure{};
    const bool ok = tryWithFailureFrame([&] { runFontBlend(context); }, &failure);
    // A failure before the description was disposed ends it here.
    if (context.described) abortDialog();
    if (!ok) {
        raiseError(failure.code, failure.value);
        return;
    }
    // Reached when the blend ran to its end but some character had a problem: the first such
    // status is raised, although the other characters have been blended.
    if (context.status != 0) raiseError(static_cast<int16_t>(context.status), 0);
}

void runFontBlend(BlendContext& context) {
    const int32_t ended = runDialog(kBlendDialog);
    // The item values are read before disposeDialog, while the dialog still exists. The list and
    // its marks outlive it, so chosenFont can resolve these values afterwards.
    const int32_t first = getDialogItemValue(kItemFirst), second = getDialogItemValue(kItemSecond),
                  destination = getDialogItemValue(kItemDestination);
    if (ended == kItemOk) {
        context.settings = BlendSettings{getDialogItemFixed(kItemPercentage), getDialogItemValue(kItemCompatible) != 0,
                                         getDialogItemValue(kItemNormalise) != 0, getDialogItemValue(kItemByName) != 0,
                                         static_cast<int16_t>(getDialogItemValue(kItemAll))};
        // The caller's record is updated on OK and keeps its earlier contents on Cancel.
        if (context.settingsRecord != nullptr) writeBlendSettings(context.settingsRecord, context.settings);
    }
    context.described = false;
    disposeDialog();
    if (ended != kItemOk) return;
    const ObjRef list = context.fontList;
    ObjRef a = chosenFont(list, kItemFirst, first, kSourceFixedEntries);
    ObjRef b = chosenFont(list, kItemSecond, second, kSourceFixedEntries);
    ObjRef c = chosenFont(list, kItemDestination, destination, kDestinationFixedEntries);
    bool fresh = false;
    if (c == kNullObject) {
        // Both sources must be there before a new font is created, so a failed choice leaves no
        // empty document behind.
        if (a == kNullObject || b == kNullObject) return;
        c = fontWindowServices().newFontDocument();
        if (c == kNullObject) return;
        fresh = true;
        // The new font takes over the first font's code count and encoding.
        putLong(c, tag::CodeCount, 0, tagLong(a, tag::CodeCount));
        send(sel::Object::TagChanged, c, tag::CodeCount);
        const ObjRef encoding = tagObject(a, tag::Encoding);
        if (encoding != kNullObject) {
            putNewObject(c, tag::Encoding, 0, send(sel::Object::Copy, encoding));
            send(sel::Object::TagChanged, c, tag::Encoding);
            // A second copy, so that the source encoding and the working encoding are separate
            // objects and a change to one does not show in the other.
            putNewObject(c, tag::SourceEncoding, 0, send(sel::Object::Copy, encoding));
        }
        postValue("DictChanged", c);
        fontWindowServices().showFontWindow(c);
        const ObjRef document = tagObject(c, tag::Document);
        if (document != kNullObject) send(sel::ZibDoc::CountChange, document, true);
    }
    if (a == kNullObject || b == kNullObject) return;
    previousChoices()[0] = Retained(a);
    previousChoices()[1] = Retained(b);
    // A font created by this run is not remembered, so the next dialog offers a new destination
    // again.
    previousChoices()[2] = Retained(fresh ? kNullObject : c);
    Retained selection;
    if (!fresh && context.settings.characters == kBlendSelectedCharacters) {
        // No font window shows the destination: nothing is selected.
        selection = Retained(fontWindowServices().refreshFontWindowOf(c));
        // An empty list, not null, because blendFonts takes null to mean the whole font.
        if (!selection) selection = Retained(newList());
    }
    blendFonts(a, b, c, selection.get(), context);
}

void blendFonts(ObjRef first, ObjRef second, ObjRef destination, ObjRef selection, BlendContext& context) {
    if (first == kNullObject || second == kNullObject || destination == kNullObject) return;
    context.firstFont = first;
    context.secondFont = second;
    context.changeTarget = fontWindowServices().changeTargetOf(destination);
    if (!isBlendGroupRecorded(first, second, destination)) recordBlendGroup(first, second, destination);
    if (context.settings.byGlyphName) {
        // Each font's encoding goes into its own slot before the first translation; blendKernPair
        // and the reference mapping in blendCharacterOutlines depend on the same slots.
        setEncodingSlot(tagObject(first, tag::Encoding), kFirstSlot);
        setEncodingSlot(tagObject(second, tag::Encoding), kSecondSlot);
        setEncodingSlot(tagObject(destination, tag::Encoding), kDestinationSlot);
    }
    std::vector<Retained> blended;
    if (selection != kNullObject) {
        const int32_t n = memberCount(selection);
        withBlendProgress(n, [&] {
            for (int32_t i = 0; i < n; ++i) {
                const ObjRef ch = memberAt(selection, i);
                if (ch == kNullObject) continue;
                const int32_t code = tagLong(ch, tag::Code);
                // Here the codes come from the destination's characters, so the translation runs
                // from the destination to the sources. A character missing in either source is
                // left as it is and not logged.
                const ObjRef a = characterIn(first, translated(context, kDestinationSlot, kFirstSlot, code), false);
                const ObjRef b = characterIn(second, translated(context, kDestinationSlot, kSecondSlot, code), false);
                if (a != kNullObject && b != kNullObject) {
                    blendCharacter(a, b, ch, context);
                    blended.emplace_back(ch);
                }
                stepProgress(0, 1);
            }
        });
        reportCharacters(blended, context.changeTarget);
    } else {
        std::vector<CodeAndCharacter> characters;
        const ObjRef table = fontCharacterTable(first);
        if (table != kNullObject)
            send(sel::LODict::ForEach, table, &collectCharacter, static_cast<void*>(&characters), false);
        Failure failure{};
        // withBlendProgress raises a failure again, and this outer frame holds it back until the
        // characters already handled have been refreshed and reported. It is raised after that.
        const bool ok = tryWithFailureFrame(
            [&] {
                withBlendProgress(static_cast<int32_t>(characters.size()), [&] {
                    for (const CodeAndCharacter& entry : characters) {
                        const int32_t code2 = translated(context, kFirstSlot, kSecondSlot, entry.code);
                        // A missing second character is not skipped here: blendCharacter receives
                        // null and logs the code.
                        const ObjRef b = characterIn(second, code2, false);
                        // A name the second font lacks gives -1: the destination's code comes
                        // from the first font's own code, never from -1.
                        const int32_t code3 = code2 >= 0
                                                  ? translated(context, kSecondSlot, kDestinationSlot, code2)
                                                  : translated(context, kFirstSlot, kDestinationSlot, entry.code);
                        if (code3 < 0) continue;
                        const ObjRef c = characterIn(destination, code3, true);
                        if (c == kNullObject) continue;
                        // Added before the blend, so a character whose blend fails halfway is
                        // refreshed and reported too.
                        blended.emplace_back(c);
                        blendCharacter(entry.character.get(), b, c, context);
                        stepProgress(0, 1);
                    }
                });
            },
            &failure);
        reportCharacters(blended, context.changeTarget);
        if (!ok) {
            raiseError(failure.code, failure.value);
            return;
        }
    }
    const ObjRef kerning = kerningOf(first, false);
    // The pairs visited are the first font's. A pair found just in the second font is not carried
    // over, and without kerning in the first font the destination's table is left alone.
    if (kerning != kNullObject) {
        KernBlend k{kerningOf(second, false), kerningOf(destination, true), &context};
        if (k.destination != kNullObject)
            send(sel::Kerning::ForEachPair, kerning, &blendKernPair, static_cast<void*>(&k), true);
    }
    if (!context.reported) {
        logNewLine();
        logNewLine();
    }
    closeLogFile();
}

void blendCharacter(ObjRef first, ObjRef second, ObjRef destination, BlendContext& context) {
    // Stays -1 when the second font has no such character.
    int32_t status = -1;
    int32_t master = 0, path = 0;
    if (second != kNullObject) {
        Retained pair(newList());
        send(sel::Atom::Append, pair.get(), first);
        send(sel::Atom::Append, pair.get(), second);
        const int32_t flags = (context.settings.makeCompatible ? 1 : 0) | (context.settings.normalise ? 2 : 0);
        // Bit 0 asks for the pair to be made compatible and bit 1 for it to be normalised. The
        // outlines are blended when the answer is 0, since the blend matches members and nodes
        // purely by position.
        status = ensureMastersCompatible(pair.get(), &master, &path, flags);
        if (status == 0) status = blendCharacterOutlines(first, second, destination, context);
    }
    if (status == 0) return;
    reportStatus(first, second, status, path, context);
    // Keeps the first problem of the run; later ones are still offered to the log but do not
    // replace it.
    if (context.status == 0) context.status = status;
}

int32_t blendCharacterOutlines(ObjRef first, ObjRef second, ObjRef destination, BlendContext& context) {
    const Fixed p = blendFactor(context);
    const ObjRef target = membersOfCharacter(destination);
    if (target == kNullObject) return 0;
    // The destination is emptied before the comparison, and the mismatch exits below empty it
    // again, so a failed character ends without members, not with part of a blend.
    send(sel::MList::RemoveAllObjects, target);
    const ObjRef membersA = membersOfCharacter(first);
    const ObjRef membersB = membersOfCharacter(second);
    if (context.settings.normalise) {
        orderReferences(membersA);
        orderReferences(membersB);
    }
    const ObjRef font = tagObject(destination, tag::OwnerFont);
    int32_t status = 0;
    const int32_t countA = memberCount(membersA);
    // The second character may have more members than the first; the surplus is ignored. With 3
    // and 5 members, the first three of each are paired.
    if (memberCount(membersB) < countA) return 11506;
    for (int32_t i = 0; i < countA; ++i) {
        const ObjRef a = memberAt(membersA, i);
        const ObjRef b = memberAt(membersB, i);
        if (isReference(a)) {
            if (!isReference(b)) {
                send(sel::MList::RemoveAllObjects, target);
                return 11507;
            }
            TransformRecord ta{}, tb{};
            send(sel::CharCompPath::GetTransforms, a, &ta, nullptr);
            send(sel::CharCompPath::GetTransforms, b, &tb, nullptr);
            blendTranslation(ta, tb, static_cast<float>(fixedToDouble(p)));
            int32_t code = send(sel::CharCompPath::CharacterCode, a);
            if (context.settings.byGlyphName) {
                const int32_t mapped = translateCode(kFirstSlot, kDestinationSlot, code);
                // Without a counterpart the reference keeps the first font's code and the blend
                // goes on. The character is completed, but 11509 is answered at the end.
                if (mapped < 0) status = 11509;
                else code = mapped;
            }
            NewObject reference(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font, &ta, code));
            if (!reference.get()) continue;
            send(sel::Atom::Append, target, reference.get());
            // The NewObject gives up the reference once the list has it. Until then it still owns
            // it, so a failing Append does not leave the object without an owner.
            reference.take();
            continue;
        }
        if (isReference(b) || a == kNullObject || b == kNullObject) {
            send(sel::MList::RemoveAllObjects, target);
            return 11507;
        }
        // The result starts as a copy of the first font's path and gets new node positions;
        // everything else about the path is the first font's.
        NewObject copy(send(sel::Object::Copy, a));
        if (!copy.get()) continue;
        send(sel::Atom::Append, target, copy.get());
        const ObjRef path = copy.take();
        NodeBlend blend;
        blend.p = p;
        forEachNode(b, &collectNode, &blend);
        // Checked before any point moves, so blendNode has a partner for every node.
        if (static_cast<int32_t>(blend.second.size()) != nodeCount(path)) {
            send(sel::MList::RemoveAllObjects, target);
            return 11508;
        }
        forEachNode(path, &blendNode, &blend);
    }
    putFixed(destination, tag::Width, 0, blendFixed(tagFixed(first, tag::Width), tagFixed(second, tag::Width), p));
    const ObjRef style = tagObject(destination, tag::Style);
    // The stroke width is blended into the destination's existing style; without a style it is
    // left out.
    if (style != kNullObject)
        putFixed(style, tag::StrokeWidth, 0, blendFixed(strokeWidthOf(first), strokeWidthOf(second), p));
    return status;
}

bool isBlendGroupRecorded(ObjRef first, ObjRef second, ObjRef destination) {
    // Looks in the first font's document alone, since recordBlendGroup writes the group to the
    // documents of all three fonts. The order counts: the same fonts in other roles form a
    // different group.
    const ObjRef document = tagObject(first, tag::Document);
    const ObjRef groups = document == kNullObject ? kNullObject : taggedObjectOf(document, doctag::BlendGroups, cls::MList);
    for (int32_t i = 0; i < memberCount(groups); ++i) {
        const ObjRef group = memberAt(groups, i);
        if (group == kNullObject || !isKindOf(group, cls::MList) || memberCount(group) != 3) continue;
        if (memberAt(group, 0) == first && memberAt(group, 1) == second && memberAt(group, 2) == destination)
            return true;
    }
    return false;
}

void recordBlendGroup(ObjRef first, ObjRef second, ObjRef destination) {
    std::vector<ObjRef> documents;
    for (ObjRef font : {first, second, destination}) {
        const ObjRef document = tagObject(font, tag::Document);
        // Fonts may share a document, so each document is handled once. Two fonts in one document
        // and one in another give two records.
        if (document == kNullObject || std::find(documents.begin(), documents.end(), document) != documents.end())
            continue;
        documents.push_back(document);
        ObjRef groups = taggedObjectOf(document, doctag::BlendGroups, cls::MList);
        if (groups == kNullObject) {
            // The list of groups is created on first use and read back from the document, so the
            // group is appended to the list stored there.
            putNewObject(document, doctag::BlendGroups, 0, newList());
            groups = taggedObjectOf(document, doctag::BlendGroups, cls::MList);
            if (groups == kNullObject) continue;
        }
        NewObject group(newList());
        if (!group.get()) continue;
        for (ObjRef font : {first, second, destination}) send(sel::Atom::Append, group.get(), font);
        send(sel::Atom::Append, groups, group.get());
        // Ownership is released after the append has succeeded, as with the references in
        // blendCharacterOutlines.
        group.take();
    }
}
