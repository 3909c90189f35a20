/*
 * Wraps toolbox cursors in objects and shares them by name, matches key events against menu
 * command keys, and supports code labels, outline key letters and help balloons. A named cursor is
 * sought first in the registry and then among the resources, and a cursor found there is
 * registered for the next request. Current events, the active state and balloon display go through
 * tables of function pointers with neutral defaults, which other code can fill through the
 * returned references.
 */
#include "framework/cursors/cursors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/selectors.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxcursors.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/interaction/tbxsystem.h"
#include "runtime/containers/names.h"
#include "runtime/core/fixed.h"
#include "runtime/io/resources.h"

void registerFontMethods();

namespace {

constexpr TbxFourCC kCursorType = tbxFourCC("CURS");
constexpr uint32_t kCursorIdOffset = 2;
// The record follows the 16-bit id directly, at bytes 2 and 3, so a wider id would overwrite its
// start.
constexpr uint32_t kCursorRecordOffset = 4;

// Process-wide: the cursors found by name, kept for the run.
ObjRef gRegistry = kNullObject;

ObjRef newCursor(ClassId classId, int16_t id, const TbxCursor& record) {
    ObjRef cursor = sendClass(sel::Object::New, classId);
    if (cursor == kNullObject) return kNullObject;
    writeField<int16_t>(cursor, kCursorIdOffset, id);
    std::memcpy(derefObject(cursor) + kCursorRecordOffset, &record, sizeof record);
    return cursor;
}

ObjRef cursorFromResource(SelectorValue, ClassId classId, int16_t id) {
    TbxCursor record = TbxArrowCursor();
    // Id 0 asks for the arrow without a resource lookup. After a failed lookup the record is set
    // to the arrow again, in case it was partly filled; the object still keeps the id asked for,
    // so GetId does not reveal the substitution.
    if (id != 0 && !TbxCursorByResourceId(id, record)) record = TbxArrowCursor();
    return newCursor(classId, id, record);
}

// The record must not be null, as it is copied at once; kCursorFromData takes the place of a
// resource id.
ObjRef cursorFromData(SelectorValue, ClassId classId, const TbxCursor* record) {
    return newCursor(classId, kCursorFromData, *record);
}

void cursorInstall(SelectorValue, ObjRef self) {
    TbxCursor record;
    // The record is copied out first, so the toolbox works on a local and not on the object's
    // memory.
    std::memcpy(&record, derefObject(self) + kCursorRecordOffset, sizeof record);
    TbxCursorSet(record);
}

int16_t cursorGetId(SelectorValue, ObjRef self) { return readField<int16_t>(self, kCursorIdOffset); }

void cursorRegister(SelectorValue, ObjRef self, const char* name) {
    Retained key(internName(name, cls::MName));
    if (!key) return;
    send(sel::OODict::SetValueForKey, cursorRegistry(), key.get(), self);
}

// A registered cursor is returned whatever its class; classId matters only when the cursor has to
// be made from a resource.
ObjRef cursorNamed(SelectorValue, ClassId classId, const char* name) {
    ObjRef registry = cursorRegistry();
    if (registry == kNullObject) return kNullObject;
    Retained key(internName(name, cls::MName));
    if (!key) return kNullObject;
    if (send(sel::OODict::HasKey, registry, key.get())) return send(sel::OODict::ValueForKey, registry, key.get());
    TbxPStr pname[256];
    // The toolbox wants a length byte followed by the text, so "watch" becomes 5 and five letters.
    // Names are cut at 255 bytes for this search only; the registry key uses the full name.
    const size_t length = std::min<size_t>(std::strlen(name), 255);
    pname[0] = static_cast<uint8_t>(length);
    std::memcpy(pname + 1, name, length);
    const TbxHandle resource = TbxResourceByName(kCursorType, pname);
    if (resource == 0) return kNullObject;
    int16_t id = 0;
    TbxFourCC type = 0;
    TbxResourceGetInfo(resource, &id, &type, nullptr);
    // Only the id is taken from the resource found, and FromResource then loads the image by that
    // id. It is sent to classId, so the object has the class that was asked for.
    NewObject cursor(sendClass(sel::MCursor::FromResource, classId, id));
    if (!cursor) return kNullObject;
    send(sel::MCursor::Register, cursor.get(), name);
    return cursor.take();
}

// ---- Events ----

bool noCurrentEvent(TbxEvent*) { return false; }
bool alwaysActive() { return true; }

bool isKeyEvent(const TbxEvent& e) { return e.what == kKeyDownEvent || e.what == kAutoKeyEvent; }

// ---- Help balloons ----

bool noBalloonShowing() { return false; }
// The nonzero result tells showHelpBalloon that nothing appeared, so gLastBalloon stays unchanged.
int16_t noBalloonShown(const HelpMessage&, TbxPoint16) { return -1; }
bool noBalloonRemoved() { return false; }

// Process-wide: the last balloon shown, so the same one is not shown again while it is up.
int32_t gLastBalloon = 0;

// The outline view's key letters. Process-wide: read once by the class initialiser.
char gKeyLetters[kOutlineKeyLetterCount + 1] = "oOtTgGhHbB";

}  // namespace

// Made on first use, so cursors can be registered before the class initialiser has run; after a
// failure the next call tries again.
ObjRef cursorRegistry() {
    if (gRegistry == kNullObject) {
        ObjRef registry = sendClass(sel::Object::New, cls::MDict);
        if (registry == kNullObject) return kNullObject;
        gRegistry = retain(registry);
    }
    return gRegistry;
}

void initMCursorClass(SelectorValue, ClassId) { cursorRegistry(); }

void registerClass_MCursor(ClassBuilder& b) {
    b.method(sel::MCursor::Named, &cursorNamed)
        .method(sel::MCursor::Install, &cursorInstall)
        .method(sel::MCursor::GetId, &cursorGetId)
        .method(sel::MCursor::FromResource, &cursorFromResource)
        .method(sel::MCursor::FromData, &cursorFromData)
        .method(sel::MCursor::Register, &cursorRegister);
    // The display fonts' methods, over the device's stand-ins.
    registerFontMethods();
}

ApplicationEvents& applicationEvents() {
    // Process-wide seam: the application object fills it.
    static ApplicationEvents events{&noCurrentEvent, &alwaysActive};
    return events;
}

// The second character comes from bits 16 to 23 and counts only with the Command key: message
// 0x00420062 then gives 'b' and 'B', and without Command 'b' and 0. For other events the outputs
// are left untouched.
bool keyEventChars(const TbxEvent& event, uint8_t* first, uint8_t* second) {
    if (!isKeyEvent(event)) return false;
    *first = static_cast<uint8_t>(event.message);
    *second = (event.modifiers & kCommandKeyModifier) ? static_cast<uint8_t>(event.message >> 16) : 0;
    return true;
}

bool isCurrentKeyChar(int32_t, uint8_t character) {
    TbxEvent event{};
    // The default event source returns false, so the answer is false until the application fills
    // the table. Here both message bytes are compared whether or not Command is down.
    if (!applicationEvents().currentEvent(&event) || !isKeyEvent(event)) return false;
    return character == static_cast<uint8_t>(event.message) || character == static_cast<uint8_t>(event.message >> 16);
}

int32_t findCommandKeyItem(const TbxEvent& event) {
    uint8_t c[2] = {0, 0};
    if (!keyEventChars(event, &c[0], &c[1])) return 0;
    const bool shift = (event.modifiers & kShiftKeyModifier) != 0;
    // Letter case is made to follow the Shift key alone, so Caps Lock does not matter: 'B' without
    // Shift becomes 'b', and 'b' with Shift becomes 'B'. Menu keys are then compared exactly.
    for (uint8_t& ch : c) {
        if (!shift && ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch + 32);
        if (shift && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
        if (shift && ch == '`') ch = '~';
    }
    for (int16_t menuId = 1; menuId <= 98; ++menuId) {
        const TbxMenu menu = TbxMenuFindInList(menuId);
        if (menu == 0) continue;
        // The reader is bounded by the block's size, and its failed state ends the walk when a
        // record is cut short.
        TbxByteCursor record(TbxBlockPointer(menu), static_cast<size_t>(TbxBlockGetSize(menu)));
        record.skip(2 + 2 + 2 + 4);  // id, width, height, procedure
        const uint32_t enabled = record.u32be();
        record.skip(record.u8());  // the title
        for (int32_t item = 1; !record.failed(); ++item) {
            const uint8_t length = record.u8();
            // An item with an empty name marks the end of the list.
            if (length == 0 || record.failed()) break;
            record.skip(length);
            record.skip(1);  // icon
            const uint8_t key = record.u8();
            record.skip(2);  // mark, style
            if (record.failed()) break;
            // The 32-bit word has flags for items 1 to 31, with item 1 at bit 1. Later items have
            // none and count as enabled, and testing item > 31 first also avoids a shift by 32 or
            // more, which is undefined.
            const bool considered = item > 31 || (enabled & (1u << item)) != 0;
            // Keys up to 31 are not characters to match, and this also keeps the unused second
            // character, 0, from matching an item without a key.
            if (considered && key > 31 && (key == c[0] || key == c[1])) {
                TbxMenuHiliteTitle(menuId);
                // The menu id goes in the high half and the item in the low half: menu 3, item 5
                // gives 0x00030005. The title stays highlighted on return.
                return (int32_t{menuId} << 16) | item;
            }
        }
    }
    return 0;
}

// The buffer needs 8 bytes. The test for 13 must precede the one for codes below 32, which would
// give "C-M" instead of "C-m". Code 1 gives "C-A", 65 gives "A" and 200 gives "0200".
void formatCodeLabel(int32_t code, char* text) {
    if (code < 0) std::snprintf(text, 8, "**");
    else if (code == 0) std::snprintf(text, 8, "C-@");
    else if (code == 13) std::snprintf(text, 8, "C-m");
    else if (code == 127) text[0] = '\0';
    else if (code < 32) std::snprintf(text, 8, "C-%c", static_cast<char>(code + 64));
    else if (code <= 128) std::snprintf(text, 8, "%c", static_cast<char>(code));
    else std::snprintf(text, 8, "0%3d", static_cast<int>(code & 0xFF));
}

const char* outlineViewKeyLetters() { return gKeyLetters; }

void initOutlineViewClass(SelectorValue, ClassId) {
    char text[256];
    getIndexedString(text, 210, 7);
    // No terminator is copied: a shorter text leaves the remaining letters as they are.
    const size_t length = std::min<size_t>(std::strlen(text), kOutlineKeyLetterCount);
    // With the text "xX" only the first two letters change, and "tTgGhHbB" stays in place after
    // them.
    std::memcpy(gKeyLetters, text, length);
}

HelpBalloonService& helpBalloonService() {
    // Process-wide seam: this platform shows no balloons.
    static HelpBalloonService service{&noBalloonShowing, &noBalloonShown, &noBalloonRemoved};
    return service;
}

void showHelpBalloon(const FixedPoint* point, int16_t listId, int16_t index) {
    // The cast to 16 unsigned bits keeps a negative index from altering the list id in the high
    // half.
    const int32_t message = (int32_t{listId} << 16) | static_cast<uint16_t>(index);
    HelpBalloonService& service = helpBalloonService();
    // The number alone is not enough, because gLastBalloon keeps its value after the balloon is
    // removed; the same message may be shown again once nothing is up.
    if (service.showing() && message == gLastBalloon) return;
    TbxPoint16 tip{0, 0};
    if (point != nullptr) {
        // The vertical coordinate comes first in TbxPoint16, so x 30 and y 40 become {40, 30}.
        tip = TbxPoint16{static_cast<int16_t>(fixedRoundToInt(point->y)),
                         static_cast<int16_t>(fixedRoundToInt(point->x))};
    } else {
        TbxMouseGetLocal(&tip);
    }
    TbxPointPortToScreen(&tip);
    // The message is remembered only when show reports 0, so a balloon that failed to appear is
    // tried again next time.
    if (service.show(HelpMessage{3, listId, index}, tip) == 0) gLastBalloon = message;
}

bool removeHelpBalloon() {
    if (!applicationEvents().isActive()) return false;
    int32_t answer = 0;
    // The query must succeed and bit 31 of its answer must be set; the unsigned cast makes that
    // top bit testable without sign trouble.
    if (TbxCapabilityQuery(kTbxHelpSelector, &answer) != 0 || (static_cast<uint32_t>(answer) & 0x80000000u) == 0)
        return false;
    return helpBalloonService().remove();
}

int32_t lastHelpBalloon() { return gLastBalloon; }
