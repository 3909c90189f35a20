/*
 * Brings one glyph of an open 'sfnt' font resource into a character's outline. The entry point at
 * the end reads the stored options, runs the dialog that picks font and code, stores the options
 * again and, when accepted, calls importSfntGlyph. That opens the font, walks the glyph through
 * outline callbacks that build cubic contours in a temporary composite path, and hands the result
 * to the document manager as one command. The callbacks share a single SfntImportContour, and a
 * move has to come before any line or curve, which are otherwise ignored. Afterwards names kept at
 * the end of the font's 'cvt ' table are merged into the character's font.
 */
#include "fontfiles/truetype/sfntimport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fontfiles/truetype/cvttrailer.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalker.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxresources.h"
#include "postscript/interpreter/epsimport.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/io/resources.h"

namespace {

constexpr int32_t kItemOk = 1;
constexpr int32_t kItemCancel = 2;
constexpr int32_t kItemFont = 4;
constexpr int32_t kItemCode = 6;
// Characters read from the code field. The longest text trueTypeImportCodeText makes, "$ffff",
// takes five; buffers add one for the terminating zero.
constexpr int32_t kCodeTextLimit = 7;

// The record's fields.
constexpr size_t kRecordFontItem = 0;
// The name has the 256 bytes from 2 up to the code at 258. With the one accepted byte at 260 a
// record takes 261 bytes, and moving an offset would make records already stored unreadable.
constexpr size_t kRecordFontName = 2;
constexpr size_t kRecordCode = 258;
constexpr size_t kRecordAccepted = 260;

constexpr TbxFourCC kSfntType = tbxFourCC("sfnt");
constexpr size_t kTrailerNameLimit = 256;

// True for n = 0 as well, so callers check the count themselves.
bool allHex(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Expects digits already checked by allHex, since other characters would give a meaningless value.
// "1f" gives 1 * 16 + 15 = 31; four digits are the most that fit the result.
uint16_t hexValue(const char* text, size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return static_cast<uint16_t>(value);
}

// The names of the 'sfnt' resources of every open file, in search order; unnamed ones cannot be
// asked for by name and are left out.
std::vector<std::string> installedSfntNames() {
    // The order matters: the dialog shows names[k] as popup item k + 1.
    std::vector<std::string> names;
    const int16_t count = TbxCountResourcesAllFiles(kSfntType);
    for (int16_t i = 1; i <= count; ++i) {
        // A Pascal string: the length in the first byte, then up to 255 characters without a
        // terminator.
        TbxPStr name[256];
        TbxResourceNameByIndexAllFiles(kSfntType, i, name);
        if (name[0] != 0) names.emplace_back(reinterpret_cast<const char*>(name + 1), name[0]);
    }
    return names;
}

// ---- Outline callbacks ----

// What the outline callbacks share: the path's append callbacks (their target the contour being
// built), the current and start points, and the member list of the new composite path.
struct SfntImportContour {
    // Not copyable, because the destructor disposes the contour and two copies would dispose it
    // twice. The walk also holds the object's address as its user pointer.
    SfntImportContour() = default;
    SfntImportContour(const SfntImportContour&) = delete;
    SfntImportContour& operator=(const SfntImportContour&) = delete;
    ~SfntImportContour() { dispose(contour); }

    PathWalker walker{};
    FixedPoint current{0, 0}, start{0, 0};
    ObjRef contour = kNullObject;  // the contour being built, not yet in the list
    ObjRef members = kNullObject;
};

// Ends the open contour and gives it up: either the member list takes it or it is disposed. The
// field is then cleared, so a second close does nothing and the destructor has nothing left to
// dispose.
void sfntImportClosePath(void* user) {
    auto& c = *static_cast<SfntImportContour*>(user);
    if (c.contour == kNullObject) return;
    // The closing segment is drawn only when the last point is off the start; otherwise the
    // contour would end in a line of no length.
    if (c.current.x != c.start.x || c.current.y != c.start.y) walkerLine(c.walker, c.start.x, c.start.y);
    c.walker.target = kNullObject;
    // A contour of a single point, such as a move followed at once by a close, is dropped.
    if (send(sel::GenericPath::PointCount, c.contour) > 1) send(sel::Atom::Append, c.members, c.contour);
    else dispose(c.contour);
    c.contour = kNullObject;
}

void sfntImportMoveTo(Fixed x, Fixed y, void* user) {
    auto& c = *static_cast<SfntImportContour*>(user);
    // A contour left open by the walk is ended as a close would end it.
    if (c.contour != kNullObject) sfntImportClosePath(user);
    // If no path can be made, the contour stays null and the lines, curves and close up to the
    // next move are skipped.
    c.contour = sendClass(sel::Object::New, cls::CubicPath);
    if (c.contour == kNullObject) return;
    send(sel::GenericPath::SetClosed, c.contour, true);
    c.walker.target = c.contour;
    c.start = c.current = FixedPoint{x, y};
    walkerMove(c.walker, x, y);
}

void sfntImportLineTo(Fixed x, Fixed y, void* user) {
    auto& c = *static_cast<SfntImportContour*>(user);
    if (c.contour == kNullObject) return;
    walkerLine(c.walker, x, y);
    c.current = FixedPoint{x, y};
}

void sfntImportCurveTo(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, void* user) {
    auto& c = *static_cast<SfntImportContour*>(user);
    if (c.contour == kNullObject) return;
    // The walker's own curve callback is called directly, with the walker as its user data, and
    // appends to the walker's target, the open contour.
    if (c.walker.curve) c.walker.curve(x1, y1, x2, y2, x3, y3, &c.walker);
    c.current = FixedPoint{x3, y3};
}

// Callback for the member list's reverse walk in importSfntGlyph. The list comes as the address of
// an ObjRef variable, hence the extra dereference.
int32_t dropDegenerateMember(ObjRef member, void* list, ObjRef, int32_t) {
    dropDegenerateContour(member, *static_cast<ObjRef*>(list));
    return 0;
}

// The reader's tables, freed however the import ends.
struct ReaderTables {
    SfntReader& reader;
    ~ReaderTables() { freeSfntTables(reader); }
};

}  // namespace

// ---- The options ----

void initTrueTypeImportDefaults(uint8_t* record) { writeTrueTypeImportOptions(TrueTypeGlyphImportOptions{}, record); }

TrueTypeGlyphImportOptions readTrueTypeImportOptions(const uint8_t* record) {
    TrueTypeGlyphImportOptions o;
    std::memcpy(&o.fontItem, record + kRecordFontItem, sizeof o.fontItem);
    std::memcpy(o.fontName, record + kRecordFontName, sizeof o.fontName);
    // The stored bytes need not hold a terminator, so the last one is forced to zero before the
    // name is used as a C string.
    o.fontName[sizeof o.fontName - 1] = '\0';
    std::memcpy(&o.code, record + kRecordCode, sizeof o.code);
    o.accepted = record[kRecordAccepted];
    return o;
}

void writeTrueTypeImportOptions(const TrueTypeGlyphImportOptions& o, uint8_t* record) {
    std::memcpy(record + kRecordFontItem, &o.fontItem, sizeof o.fontItem);
    std::memcpy(record + kRecordFontName, o.fontName, sizeof o.fontName);
    std::memcpy(record + kRecordCode, &o.code, sizeof o.code);
    record[kRecordAccepted] = o.accepted;
}

// Codes 1 to 255 show as the character itself and 0 as an empty field; from 256 on the text is
// hexadecimal, so 256 gives "$100". trueTypeImportCodeFromText turns each of these forms back into
// the same code.
std::string trueTypeImportCodeText(uint16_t code) {
    if (code < 256) return code == 0 ? std::string() : std::string(1, static_cast<char>(code));
    char text[8];
    std::snprintf(text, sizeof text, "$%x", code);
    return text;
}

// The tests run in order, and the first that fits decides. "A" gives 65 and "5" gives 53, the
// character and not the number; "65" is decimal 65; "$41" and "0041" are hexadecimal 65; "AB"
// matches none and packs its two bytes into 0x4142. Empty or null text gives 0.
uint16_t trueTypeImportCodeFromText(const char* text) {
    char t[kCodeTextLimit + 1] = {};
    if (text != nullptr) std::strncpy(t, text, kCodeTextLimit);
    const size_t n = std::strlen(t);
    if (n == 1) return static_cast<uint8_t>(t[0]);
    if ((n == 2 || n == 3) && std::all_of(t, t + n, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return static_cast<uint16_t>(std::atoi(t));
    const bool dollar = t[0] == '$';
    const char* digits = dollar ? t + 1 : t;
    const size_t count = std::strlen(digits);
    // The field shows codes from 256 on as "$" and as few digits as they take.
    if (dollar && count >= 1 && count <= 4 && allHex(digits, count)) return hexValue(digits, count);
    // Only the first four digits count here, so "00412" gives 0x0041. Four plain digits are
    // hexadecimal too: "1234" is 4660, whereas "123" was taken as decimal above.
    if (count >= 4 && allHex(digits, 4)) return hexValue(digits, 4);
    return static_cast<uint16_t>((static_cast<uint8_t>(t[0]) << 8) | static_cast<uint8_t>(t[1]));
}

// ---- The dialog ----

bool runTrueTypeImportDialog(TrueTypeGlyphImportOptions& o, bool keep) {
    if (!keep) o = TrueTypeGlyphImportOptions{};
    const std::vector<std::string> names = installedSfntNames();
    // True while there is a dialog to abort. It is cleared before disposeDialog, so a failure
    // during disposal does not abort the dialog as well.
    bool described = false;
    withFailureFrame(
        [&] {
            beginDialog(kItemOk, kItemCancel, 1, 1);
            described = true;
            addButtonItem(kItemOk);
            addButtonItem(kItemCancel);
            addPopupItem(kItemFont, kTrueTypeImportFontMenu, o.fontItem);
            while (countPopupMenuItems(kItemFont) > 0) deleteDialogPopupEntry(kItemFont, 1);
            for (size_t k = 0; k < names.size(); ++k)
                insertDialogPopupEntry(kItemFont, names[k].c_str(), static_cast<int32_t>(k));
            // Popup items count from 1, and the stored item may come from a time with more fonts
            // open: item 9 with five names selects 5.
            if (!names.empty())
                setDialogPopupValue(kItemFont, std::clamp<int32_t>(o.fontItem, 1, static_cast<int32_t>(names.size())));
            addTextItem(kItemCode, trueTypeImportCodeText(o.code).c_str());
            const int32_t ended = runDialog(kTrueTypeImportDialog);
            o.accepted = ended == kItemOk ? 1 : 0;
            // On cancel only the accepted field changes; font and code stay as they were passed in
            // or reset.
            if (o.accepted) {
                o.fontItem = static_cast<uint16_t>(getDialogItemValue(kItemFont));
                // The name is what importSfntGlyph looks the font up by; the item number serves
                // only to preselect the popup next time.
                getPopupItemText(kItemFont, o.fontItem, o.fontName, static_cast<int32_t>(sizeof o.fontName));
                char text[kCodeTextLimit + 1] = {};
                getDialogItemText(kItemCode, text, static_cast<int32_t>(sizeof text));
                o.code = trueTypeImportCodeFromText(text);
            }
            described = false;
            disposeDialog();
        },
        [&](const Failure& failure) {
            if (described) abortDialog();
            // Raised again with the same code and value once the dialog is gone, so the caller
            // still sees the failure.
            raiseError(failure.code, failure.value);
        });
    return o.accepted != 0;
}

// ---- The import ----

ObjRef readCvtTrailerNames(SfntReader& reader) {
    constexpr uint32_t kCvt = sfntTag("cvt ");
    const int32_t length = sfntTableLength(reader, kCvt);
    if (length <= 4) return kNullObject;
    // The table's last two words are the number of strings and the number of 16-bit entries, and
    // the entries include these two words themselves.
    uint8_t counts[4];
    if (!readSfntTablePart(reader, kCvt, length - 4, 4, counts)) return kNullObject;
    TbxByteCursor tail(counts, sizeof counts);
    const uint16_t stored = tail.u16be();
    const int32_t entries = tail.u16be();
    // A table of 100 bytes with 20 entries has its trailer at 60. A start before the table or
    // fewer than two entries means there is no trailer, and the table is left alone.
    const int32_t start = length - 2 * entries;
    if (entries <= 0 || start < 0 || start > length - 4) return kNullObject;
    std::vector<uint8_t> bytes(static_cast<size_t>(2 * entries));
    if (!readSfntTablePart(reader, kCvt, start, 2 * entries, bytes.data())) return kNullObject;
    TbxByteCursor in(bytes.data(), bytes.size());

    NewObject list(sendClass(sel::Object::New, cls::OidArray));
    if (!list) return kNullObject;
    // Every entry but the last two was combined with a running key when it was written.
    auto key = static_cast<uint16_t>(static_cast<uint32_t>(stored) * static_cast<uint32_t>(entries) + kCvtTrailerKey);
    std::string text;
    int32_t strings = 0;
    // The limit stops a run of 256 characters that no zero entry ends, as ordinary table data
    // might give.
    for (int32_t i = 0; i < entries && text.size() < kTrailerNameLimit; ++i) {
        auto entry = in.u16be();
        // The key for the next entry depends on this entry's decoded value, so entries must be
        // decoded in order and none skipped.
        if (i + 2 < entries) {
            entry = static_cast<uint16_t>(entry ^ key);
            key = static_cast<uint16_t>(key + entry);
        }
        // Each entry holds two characters, high byte first, and a zero entry ends a string. The
        // two closing counts also land in text, but with no zero entry after them they never
        // become a name.
        if (entry != 0) {
            text.push_back(static_cast<char>(entry >> 8));
            text.push_back(static_cast<char>(entry & 0xFF));
            continue;
        }
        ++strings;
        // A string of odd length has a zero in its last low byte, which is cut off here: "Foo" is
        // stored as "Fo", "o" with zero, then the zero entry.
        const size_t n = std::min(text.find('\0'), text.size());
        if (n > 0) {
            Retained name(newMStringWithText(cls::MString, text.data(), static_cast<int32_t>(n)));
            if (name && !listContainsName(list.get(), name.get())) appendObjectRef(list.get(), name.get());
        }
        text.clear();
    }
    // Empty and repeated strings count although they are not listed. Any other total means the
    // bytes were not such a trailer, and the whole list is refused.
    if (strings != stored) return kNullObject;
    return list.take();
}

void importSfntGlyph(ObjRef character, bool replace, ObjRef docMan, const TrueTypeGlyphImportOptions& options) {
    int16_t result = 0;
    TbxHandle handle = getNamedResource(&kSfntType, options.fontName, &result);
    uint32_t flags = kSfntFromResource;
    if (handle == 0 || result != 0) {
        // Too large to load, perhaps: the handle alone, and the font read by parts.
        TbxResourceSetAutoLoad(false);
        // With loading off, the handle can be had without the data in memory. Loading goes back on
        // right after the call, before any error is raised, since the setting reaches beyond this
        // function.
        handle = getNamedResource(&kSfntType, options.fontName, &result);
        TbxResourceSetAutoLoad(true);
        flags = kSfntFromResource | kSfntByParts;
        if (handle == 0 || result != 0) {
            raiseError(result, 0);
            return;
        }
    }
    const ObjRef font = characterFont(character);
    const Fixed em = font != kNullObject ? tagFixed(font, tag::UnitsPerEm) : 0;
    SfntReader reader;
    // Stands before the open, so the tables are freed on every return below and also when opening
    // fails.
    ReaderTables tables{reader};
    openSfntReader(reader, handle, 0, em, flags);

    NewObject path(sendClass(sel::Object::New, cls::CompPath));
    if (!path) return;
    SfntImportContour contour;
    send(sel::GenericPath::CubicConversionCallbacks, path.get(), &contour.walker);
    contour.members = compositeMembers(path.get());
    SfntCallbacks callbacks;
    callbacks.moveTo = &sfntImportMoveTo;
    callbacks.lineTo = &sfntImportLineTo;
    callbacks.closePath = &sfntImportClosePath;
    callbacks.cubicTo = &sfntImportCurveTo;
    callbacks.user = &contour;
    walkSfntGlyph(reader, options.code, callbacks);
    // The walk may end without a close; the last contour would otherwise never reach the member
    // list.
    if (contour.contour != kNullObject) sfntImportClosePath(&contour);

    ObjRef members = contour.members;
    send(sel::MList::DetectReverse, members, &dropDegenerateMember, static_cast<void*>(&members));
    // A glyph with no nodes left, such as a space, records no command and leaves the character as
    // it is.
    if (nodeCount(path.get()) > 0) {
        Retained command(newCommand(cls::TDictCmd, docMan, 0));
        if (!command) return;
        const ObjRef existing = characterOutline(character);
        // Adding works on a copy, so the character's present outline stays untouched until the
        // command is performed.
        NewObject outline(replace || existing == kNullObject ? sendClass(sel::Object::New, cls::CompPath)
                                                             : send(sel::Object::Copy, existing));
        if (!outline) return;
        // The glyph's advance width is taken only when the outline starts empty; contours added to
        // an existing drawing leave the character's width alone.
        if (nodeCount(outline.get()) == 0) {
            Fixed width = 0;
            sfntAdvanceWidth(reader, options.code, &width);
            send(sel::TDictCmd::RecordFixed, command.get(), character, tag::Width, 0, width);
        }
        send(sel::MListExt::AddAllFrom, compositeMembers(outline.get()), members);
        // The contours now belong to the new outline, so the temporary path must let go of them
        // before it is destroyed.
        send(sel::MList::RemoveAllObjects, members);
        send(sel::TDictCmd::RecordObject, command.get(), character, tag::Outline, 0, outline.get());
        // The command has the outline from here on; without this it would also be disposed at the
        // end of the block.
        outline.take();
        send(sel::TDictCmd::RecordChangeNotice, command.get(), character, tag::Outline);
        send(sel::DocMan::PerformCommand, docMan, command.get());
    }

    // The names stay behind when they cannot be read or merged: the glyph is in.
    if (font != kNullObject) {
        // Runs even when the glyph was empty. The reader is still usable here because its tables
        // are freed only when the function ends.
        tryWithFailureFrame([&] {
            Retained names(readCvtTrailerNames(reader));
            if (names) mergeNames(font, names.get(), nullptr);
        });
    }
}

int32_t trueTypeImportIntoCharacter(SelectorValue, ObjRef, ObjRef character, ObjRef docMan, int32_t replace) {
    uint8_t* record = preferenceRecord(kPrefTrueTypeGlyphImport);
    TrueTypeGlyphImportOptions options = record != nullptr ? readTrueTypeImportOptions(record) : TrueTypeGlyphImportOptions{};
    const bool accepted = runTrueTypeImportDialog(options, true);
    // Stored before the import and also after a cancel, so the choice is kept even if the import
    // then fails.
    if (record != nullptr) writeTrueTypeImportOptions(options, record);
    if (accepted) importSfntGlyph(character, replace != 0, docMan, options);
    // Tells whether the dialog was accepted, not whether an outline was added: an empty glyph
    // still gives 1.
    return accepted ? 1 : 0;
}
