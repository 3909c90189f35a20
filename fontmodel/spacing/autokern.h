// Automatic kerning: kerning amounts computed from the shapes of a font's characters. Candidate
// pairs come from a predefined list of typical pairs ('PKPr' 1000), from the pairs listed in a
// kerning file, or from every combination of a left and a right character set; each pair's white
// gap is measured with kerning zones (kernzone.h) and the amount that brings it to the target gap
// is stored in the font's kerning. Automatic spacing (autospace.h) runs the same engine with its
// results collected aside.
//
// The settings record (preference record 36), little-endian, 550 bytes:
//     0 Fixed  custom gap percentage (20.0)      4 Fixed  threshold, user units (20.0)
//     8 i16    mode: 5 default, 6 own (5)        10 i16   page shown (1)
//    12 i16    left set, 25 + kind (26)          14 i16   right set, 31 + kind (32)
//    16 i16    gap measure: 1 minimum, 2 20 %, 3 custom (2)
//    18 i16    signs: 1 positive only, 2 negative only, 3 both (3)
//    20 i16    target gap, percent 0..200 (50)   22 u8    skip pairs of two digits (1)
//    23 char[256] left set text                  279 char[256] right set text
//   535 pad   536 i32 maximum pairs (500)        540 i16  pair limit: 9 on, 8 off (9)
//   542 i16    pair source: 21 a kerning file, 22 the two sets (22)
//   544 i16    limited-run options (5)           546 i16  zone cache, 1 on (1)
//   548 u8     keep existing pairs (0)           549 u8   skip lowercase-uppercase pairs (1)
// The texts' default is item 1 of 'STR#' 1230. Records come back from the preferences file as
// they were written, so every reader clamps: a set kind outside 0..3 reads as its default, a
// text ends at its 256th byte, and a mode other than 6 reads as 5.
//
// Set kinds: 0 every character of the font, 1 the built-in character classes, 2 the set text,
// 3 the characters selected in the font's font window (without one, an empty text).
//
// A set text lists codes and ranges: "A-Za-z", "A-C,x" (A, B, C, x); ' ' and ',' separate; a
// quote makes the next '-', ' ', ',' or quote a character of its own; a range's end at or below
// the code before it gives the end alone, and "x-x" gives x once; a '-' at the start runs from
// 0x21, one at the end up to the font's code count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/core/failure.h"
#include "runtime/core/object.h"
#include "runtime/core/preferencenumbers.h"

inline constexpr int32_t kAutoKernSettingsSize = 550;
inline constexpr int32_t kAutoKernDialog = 150;
inline constexpr int32_t kSetTextList = 1230;
inline constexpr int32_t kSetTextSize = 256;
inline constexpr int32_t kAutoKernProgressWindow = 146;
inline constexpr int32_t kErrKerningFileUnread = 12050;

// The record fields (offsets).
namespace akset {
inline constexpr int32_t CustomGap = 0, Threshold = 4, Mode = 8, Page = 10, LeftSet = 12, RightSet = 14,
                         GapMeasure = 16, Signs = 18, TargetPercent = 20, SkipDigits = 22, LeftText = 23,
                         RightText = 279, MaximumPairs = 536, PairLimit = 540, PairSource = 542, LimitedRun = 544,
                         ZoneCache = 546, KeepExisting = 548, SkipLowerUpper = 549;
inline constexpr int16_t DefaultMode = 5, OwnMode = 6;
inline constexpr int16_t LimitOn = 9, LimitOff = 8;
inline constexpr int16_t SourceFile = 21, SourceSets = 22;
}  // namespace akset

// Little-endian fields of a settings record.
int16_t settingsShort(const uint8_t* record, int32_t offset);
void setSettingsShort(uint8_t* record, int32_t offset, int16_t value);
int32_t settingsLong(const uint8_t* record, int32_t offset);
void setSettingsLong(uint8_t* record, int32_t offset, int32_t value);
// The text at the offset, at most 255 characters.
void settingsText(const uint8_t* record, int32_t offset, char* out);
void setSettingsText(uint8_t* record, int32_t offset, const char* text);
// The mode (5 unless the record says 6) and a set kind (0..3; the default kind otherwise).
int16_t settingsMode(const uint8_t* record);
int32_t settingsSetKind(const uint8_t* record, int32_t offset, int32_t base, int32_t defaultKind);
// Item 1 of 'STR#' 1230 ("A-Za-z").
void defaultSetText(char* out);

void setDefaultAutoKernSettings(uint8_t* record);

struct CharSetIterator;
struct AutoKernState;
using StoreKernPairFn = void (*)(AutoKernState& state, CharSetIterator& left, CharSetIterator& right, Fixed amount);

// The engine's state: one record shared by automatic kerning and spacing. The scratch font and
// the collected pairs are owned here (one count each) and every disposal clears its field.
struct AutoKernState {
    StoreKernPairFn store = nullptr;
    Fixed em = 0;
    Fixed targetGap = 0;
    Fixed threshold = 0;
    Fixed gapFraction = 0;
    int32_t maximumPairs = 1000;
    bool equivalenceFlag = false;
    ObjRef font, document, kerning, manager;
    ObjRef collected;  // owned
    ObjRef listed;  // held by the scratch font
    ObjRef scratchFont;  // owned
    bool installFlag = false;  // preference 16, the install flag of every code mapping
    // The code mappings of the run (the encodings stay as they are while it runs), by install
    // flag and code; -2 for a code not mapped yet.
    std::vector<int32_t> mappedCodes[2];
    bool cacheZones = true, keepExisting = false, predefinedFirst = false, allowNegative = true, allowPositive = true,
         limitPairs = false, pairExisted = false, keepStrongest = false, skipDigitPairs = true, spacingRun = false,
         allowOverlap = false, skipLowerUpper = false, running = false;
};

// One walk over a character set (see above). The kind-3 list and the current zone are counted
// references of the iterator: a copy takes its own, and every holder lets go of its own.
struct CharSetIterator {
    bool (*step)(CharSetIterator&) = nullptr;
    const char* text = "";
    AutoKernState* state = nullptr;
    ObjRef font;
    ObjRef character;
    ObjRef kindObject;  // the character dictionary (kind 0, not counted) or the selected list (kind 3)
    Retained kindList;  // the count on the kind-3 list
    Retained zone;
    FixedRect bounds{};
    int32_t code = 0;
    int32_t rangeEnd = 0;
    int32_t slot = -1;
    int32_t kind = 2;
    int32_t position = 0;
    bool rangeFlags[14] = {};
    bool rangeActive = false;  // kind 2: a range is being walked
    bool restart = false;
    bool resolve = false;

    CharSetIterator() = default;
    CharSetIterator(const CharSetIterator& other);
    CharSetIterator& operator=(const CharSetIterator&) = delete;
    bool next() { return step != nullptr && step(*this); }
};

// The built-in classes: 13 inclusive ranges walked in order.
struct CodeRange {
    uint16_t first, last;
};
extern const CodeRange charClassRanges[13];

void initCharSetIterator(CharSetIterator& it, const char* text, bool resolve);
void finishCharSetIterator(CharSetIterator& it);
void releaseIteratorZone(CharSetIterator& it);
// Maps the iterator's code into the font (slot, and the character when resolving): -1 for a
// code the font lacks.
void resolveIteratorCharacter(CharSetIterator& it);
bool eitherCharSetEmpty(const CharSetIterator& left, const CharSetIterator& right);
bool pairInCharSets(const CharSetIterator& left, const CharSetIterator& right);

// The character's zone (cached under its tag 167 with cache set, or the partner's when it is
// the same character), counted for the caller.
Retained zoneForCharacter(ObjRef character, ObjRef partner, ObjRef partnerZone, bool cache);
void kernPair(CharSetIterator& left, CharSetIterator& right, AutoKernState& state);
void storeKernPair(AutoKernState& state, CharSetIterator& left, CharSetIterator& right, Fixed amount);
bool pairLimitReached(const AutoKernState& state, bool collecting);
void mergeCollectedPairs(AutoKernState& state, bool sort);
void releaseAutoKernObjects(AutoKernState& state, bool withCollected);
// One run of automatic kerning or spacing: its state, whose scratch font and collected pairs are
// given back however the run ends.
struct AutoKernRun {
    AutoKernState state;
    AutoKernRun() = default;
    ~AutoKernRun() { releaseAutoKernObjects(state, true); }
    AutoKernRun(const AutoKernRun&) = delete;
    AutoKernRun& operator=(const AutoKernRun&) = delete;
};
// Removes the zones cached under tag 167 of the font's characters.
void dropCachedZones(ObjRef font);

// The whole run over the settings' two set texts.
void runAutoKern(const uint8_t* settings, AutoKernState& state, int32_t leftKind, int32_t rightKind);

void initAutoKernState(AutoKernState& state, ObjRef font);
void applyAutoKernSettings(const uint8_t* settings, AutoKernState& state);
// The settings kerning and spacing runs read alike: the target gap, the threshold, skipping digit
// pairs, the signs allowed and the gap measure.
void applyMeasureSettings(const uint8_t* settings, AutoKernState& state);
// Reads the kerning file's pairs into the state's listed pairs (none without a file); 12050 when
// the import fails or gives no pair.
void loadKernPairsFromFile(AutoKernState& state, ObjRef file);

// The predefined pairs read at start-up ('PKPr' 1000): a USArray of codes, two per pair.
ObjRef predefinedKernPairs();
// The pairs of a 'PKPr' resource (a big-endian count, then the pairs), retained; -199 when the
// resource cannot hold the count.
ObjRef readPredefinedKernPairs(const uint8_t* data, size_t size);
void initAutoKernDialogClass(SelectorValue, ClassId);

// The command: dialog 150 over the settings (the defaults first unless keep), then the run.
void autoKern(ObjRef font, uint8_t* settings, bool keep);
void describeAutoKernDialog(uint8_t* settings, bool keep, const AutoKernState& state);
void autoKernDialogChanged(int32_t phase, int32_t item);
// The target items both dialogs share: buttons for 0, 100 and 200 %, a slider and a percent field
// that follow each other. Handles a change of one of them and answers true, or false for any other
// item.
struct PercentItems {
    int32_t percent0, percent100, percent200, slider, percent;
};
bool percentItemChanged(const PercentItems& items, int32_t changed);
// The pages of either dialog: every item that a page may show (hidden first), the items of the
// default mode, and those of each page of the own mode; on the gap page the custom gap's items
// show while the gap measure is 3 (custom).
struct DialogItemRange {
    int32_t first, last;
};
struct SettingsPages {
    DialogItemRange paged;
    DialogItemRange defaults;
    const DialogItemRange* pages;
    int32_t pageCount;
    int32_t pageItem, gapPage, gapMeasureItem;
    DialogItemRange customGap;
};
void showSettingsPage(const SettingsPages& layout, bool own, int32_t page);
// After a change in either dialog: a gap measure changed to 3 (custom) selects the custom gap's
// text; otherwise an edit field newly focused (since lastEditItem) gets its text selected.
void followEditFocus(int32_t changed, int32_t gapMeasureItem, int32_t customGapItem, int32_t& lastEditItem);
// The state of one run of either settings dialog, its description's hook data
// (runSettingsDialog): the edit field last seen by the callback.
struct SettingsDialogRun {
    int32_t lastEditItem = 0;
};
// The run of the settings dialog whose callback is running.
SettingsDialogRun& settingsDialogRun();
// The items of the settings both dialogs hold, and their reading back into the settings record.
struct SharedSettingItems {
    int32_t customGap, threshold, mode, page, leftFirst, rightFirst, gapMeasure, signs, percent, skipDigits, leftText,
        rightText;
};
void readBackSharedSettings(uint8_t* settings, const SharedSettingItems& items);
// Describes a settings dialog (describe), runs it and, when it ends with OK (item 1), reads the
// settings back; ended is the item that ended it. The description sees the run's state (its em
// bounds the threshold). A failure (answered false, in failure) aborts the description.
using DescribeSettingsFn = void (*)(uint8_t* settings, bool keep, const AutoKernState& state);
bool runSettingsDialog(int32_t dialogId, DescribeSettingsFn describe, void (*readBack)(uint8_t*), uint8_t* settings,
                       bool keep, const AutoKernState& state, int32_t& ended, Failure& failure);
// The start of the automatic kerning and spacing commands: without a font or a settings record a
// beep; else the run's state is set up for the font and the settings dialog runs
// (runSettingsDialog). Answers true when the dialog ran (ended: the item that ended it); a
// failure of the dialog is raised after onFailure, when there is one.
bool startSettingsCommand(ObjRef font, uint8_t* settings, bool keep, int32_t dialogId, DescribeSettingsFn describe,
                          void (*readBack)(uint8_t*), AutoKernState& state, int32_t& ended,
                          void (*onFailure)() = nullptr);
// The settings a run uses: the record itself with own settings (mode 6); with default settings
// the defaults, but the target, maximum pairs, pair limit and keep-existing of the record.
void autoKernWorkingCopy(const uint8_t* settings, uint8_t* copy);
// The kerning file chosen in the dialog (kept until another is chosen or a spacing run ends).
ObjRef chosenKerningFile();
void releaseKerningFile();
