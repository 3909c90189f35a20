/*
 * Turns the big-endian bytes of interface resources into the template structs, with one bounded
 * cursor for each call. A reader takes the fields in their stored order and relies on the cursor
 * remembering a failed read, so one test after a run of fields covers them all before lengths and
 * counts are acted on. A refusal goes through refuse, which notes the reason in a layer-wide list
 * and answers false; the menu parser hands its reason back as text instead, so that the record
 * form can drop it. Most readers fill out as they go, so after false it may be partly written.
 */
#include "platform/drawing/tbxtemplates.h"

#include <cstdio>

#include "platform/base/tbxbytecursor.h"
#include "platform/drawing/tbxcursors.h"

namespace {

// Layer-wide: the reasons templates were refused.
std::vector<std::string>& problems() {
    // Made on first use, so a reader called while other units' statics are still being built finds
    // it ready.
    static std::vector<std::string> p;
    return p;
}

// Answers false in every case, so that a reader can note the reason and leave in one return
// statement.
bool refuse(const char* type, int16_t id, const std::string& why) {
    // The longest head for a four-letter type, such as 'WIND' -32768 with its colon and space,
    // takes 15 characters and the terminator.
    char head[32];
    std::snprintf(head, sizeof head, "'%s' %d: ", type, id);
    auto& p = problems();
    // The oldest entry goes before the new one is added, so the list never holds more than 64.
    if (p.size() >= 64) p.erase(p.begin());
    p.push_back(head + why);
    std::fprintf(stderr, "toolbox: template %s%s\n", head, why.c_str());
    return false;
}

// The casts keep the sign: 0xFFFF is read as -1. A short record is not noticed here; the caller's
// failed() test after its fixed fields catches it.
TbxRect16 readRect(TbxByteCursor& in) {
    TbxRect16 r;
    r.top = static_cast<int16_t>(in.u16be());
    r.left = static_cast<int16_t>(in.u16be());
    r.bottom = static_cast<int16_t>(in.u16be());
    r.right = static_cast<int16_t>(in.u16be());
    return r;
}

// A length-prefixed text into out (256 bytes).
bool readPString(TbxByteCursor& in, uint8_t* out) {
    // The length byte is at most 255, so length and text together fit the callers' 256-byte arrays
    // without a check against the room.
    out[0] = in.u8();
    if (in.failed()) return false;  // not even the length is there
    return in.read(out + 1, out[0]);
}

}  // namespace

bool tbxReadWindowTemplate(const uint8_t* bytes, int32_t size, TbxWindowTemplate& out, int16_t id) {
    // A negative size becomes 0; cast as it is, it would turn into a huge unsigned length.
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    out.bounds = readRect(in);
    out.procId = static_cast<int16_t>(in.u16be());
    out.visible = in.u16be() != 0;
    out.goAwayFlag = in.u16be() != 0;
    out.refCon = static_cast<int32_t>(in.u32be());
    if (in.failed()) return refuse("WIND", id, "shorter than its fixed fields (18 bytes)");
    if (!readPString(in, out.title)) return refuse("WIND", id, "title runs past the end");
    // Equal edges count as empty: a window with top 40 and bottom 40 is refused, one with bottom
    // 41 passes.
    if (out.bounds.bottom <= out.bounds.top || out.bounds.right <= out.bounds.left)
        return refuse("WIND", id, "empty bounds");
    return true;
}

namespace {

// Empty when the menu record is sound, else what is wrong with it.
std::string readMenu(const uint8_t* bytes, int32_t size, TbxMenuTemplate& out) {
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    out.id = static_cast<int16_t>(in.u16be());
    in.skip(8);  // width, height, procedure
    out.enableWord = in.u32be();
    if (in.failed()) return "shorter than its fixed fields (14 bytes)";
    if (!readPString(in, out.title)) return "title runs past the end";
    out.items.clear();
    // The list ends at a zero length byte. The failure test comes first, so that running out of
    // bytes is not taken for that end.
    for (;;) {
        const uint8_t length = in.u8();
        if (in.failed()) return "item list has no end";
        if (length == 0) break;
        TbxMenuTemplateItem item;
        item.text[0] = length;
        // The result can be ignored: the failed() test after the four style bytes catches a short
        // text before the item is added.
        in.read(item.text + 1, length);
        item.icon = in.u8();
        item.key = in.u8();
        item.mark = in.u8();
        item.style = in.u8();
        if (in.failed()) return "item " + std::to_string(out.items.size() + 1) + " runs past the end";
        out.items.push_back(item);
    }
    return {};
}

}  // namespace

bool tbxReadMenuTemplate(const uint8_t* bytes, int32_t size, TbxMenuTemplate& out, int16_t id) {
    const std::string why = readMenu(bytes, size, out);
    // refuse runs only when there is a reason, and its false becomes the answer.
    return why.empty() || refuse("MENU", id, why);
}

bool tbxReadMenuRecord(const uint8_t* bytes, int32_t size, TbxMenuTemplate& out) {
    return readMenu(bytes, size, out).empty();
}


bool tbxReadControlTemplate(const uint8_t* bytes, int32_t size, TbxControlTemplate& out, int16_t id) {
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    out.bounds = readRect(in);
    out.value = static_cast<int16_t>(in.u16be());
    out.visible = in.u16be() != 0;
    // The maximum is stored before the minimum; swapping these two reads would exchange them
    // without any failure.
    out.maximum = static_cast<int16_t>(in.u16be());
    out.minimum = static_cast<int16_t>(in.u16be());
    out.procId = static_cast<int16_t>(in.u16be());
    out.refCon = static_cast<int32_t>(in.u32be());
    if (in.failed()) return refuse("CNTL", id, "shorter than its fixed fields (22 bytes)");
    if (!readPString(in, out.title)) return refuse("CNTL", id, "title runs past the end");
    return true;
}

bool tbxReadItemListTemplate(const uint8_t* bytes, int32_t size, std::vector<TbxDialogTemplateItem>& out, int16_t id) {
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    out.clear();
    // The list stores its item count less one: 2 means three items, and 0xFFFF, read as -1, means
    // an empty list, which is accepted.
    const int32_t count = static_cast<int16_t>(in.u16be()) + 1;
    if (in.failed()) return refuse("DITL", id, "no item count");
    if (count < 0) return refuse("DITL", id, "item count " + std::to_string(count) + " out of range");
    // Every item takes at least 14 bytes.
    if (static_cast<size_t>(count) * 14 > in.remaining())
        return refuse("DITL", id, "item count " + std::to_string(count) + " needs more bytes than the list holds");
    for (int32_t k = 1; k <= count; ++k) {
        TbxDialogTemplateItem item;
        in.skip(4);  // the item's handle, filled in when the dialog is made
        item.bounds = readRect(in);
        const uint8_t kind = in.u8();
        const uint8_t length = in.u8();
        if (in.failed()) return refuse("DITL", id, "item " + std::to_string(k) + " runs past the end");
        // The disabled bit is taken off before the switch: 132 becomes kind 4, a disabled button.
        item.kind = static_cast<uint8_t>(kind & ~kTbxItemDisabled);
        item.disabled = (kind & kTbxItemDisabled) != 0;
        switch (item.kind) {
        // A user item's data is passed over and its text stays empty.
        case kTbxUserItem:
            in.skip(length);
            break;
        case kTbxButtonItem: case kTbxCheckBoxItem: case kTbxRadioButtonItem: case kTbxStaticTextItem:
        case kTbxEditTextItem:
            item.text[0] = length;
            in.read(item.text + 1, length);
            break;
        case kTbxControlItem: case kTbxIconItem: case kTbxPictureItem:
            // The id is read as exactly two bytes; with another length the next item would be
            // looked for in the wrong place.
            if (length != 2) return refuse("DITL", id, "item " + std::to_string(k) + " has a resource id of " + std::to_string(length) + " bytes");
            item.resourceId = static_cast<int16_t>(in.u16be());
            break;
        default:
            return refuse("DITL", id, "item " + std::to_string(k) + " has unknown kind " + std::to_string(item.kind));
        }
        // The count and the fixed part are even, so only an odd length calls for a padding byte.
        // The last item may lack it, hence the test of what remains.
        if ((length & 1) != 0 && in.remaining() > 0) in.skip(1);  // items start on even offsets
        if (in.failed()) return refuse("DITL", id, "item " + std::to_string(k) + " runs past the end");
        out.push_back(item);
    }
    return true;
}

bool tbxReadDialogTemplate(const uint8_t* bytes, int32_t size, TbxDialogTemplate& out, int16_t id) {
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    out.bounds = readRect(in);
    out.procId = static_cast<int16_t>(in.u16be());
    out.visible = in.u16be() != 0;
    out.goAwayFlag = in.u16be() != 0;
    out.refCon = static_cast<int32_t>(in.u32be());
    // The item list id sits between the reference and the title, which makes the fixed part 20
    // bytes against a window's 18.
    out.itemsId = static_cast<int16_t>(in.u16be());
    if (in.failed()) return refuse("DLOG", id, "shorter than its fixed fields (20 bytes)");
    if (!readPString(in, out.title)) return refuse("DLOG", id, "title runs past the end");
    if (out.bounds.bottom <= out.bounds.top || out.bounds.right <= out.bounds.left)
        return refuse("DLOG", id, "empty bounds");
    return true;
}

bool tbxReadAlertTemplate(const uint8_t* bytes, int32_t size, TbxAlertTemplate& out, int16_t id) {
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    out.bounds = readRect(in);
    out.itemsId = static_cast<int16_t>(in.u16be());
    out.stages = in.u16be();
    if (in.failed()) return refuse("ALRT", id, "shorter than its fields (12 bytes)");
    if (out.bounds.bottom <= out.bounds.top || out.bounds.right <= out.bounds.left)
        return refuse("ALRT", id, "empty bounds");
    return true;
}

bool tbxReadCursorTemplate(const uint8_t* bytes, int32_t size, TbxCursor& out, int16_t id) {
    TbxByteCursor in(bytes, size > 0 ? static_cast<size_t>(size) : 0);
    // Read into a local, so a refused cursor leaves out as it was.
    TbxCursor c{};
    for (uint16_t& row : c.data) row = in.u16be();
    for (uint16_t& row : c.mask) row = in.u16be();
    c.hotSpot.v = static_cast<int16_t>(in.u16be());
    c.hotSpot.h = static_cast<int16_t>(in.u16be());
    if (in.failed()) return refuse("CURS", id, "ends before its 68 bytes");
    if (c.hotSpot.v < 0 || c.hotSpot.v > 15 || c.hotSpot.h < 0 || c.hotSpot.h > 15)
        return refuse("CURS", id, "hot spot outside the image");
    out = c;
    return true;
}

// This is the live list: a later refusal or a clear changes it under the caller.
const std::vector<std::string>& tbxTemplateProblems() { return problems(); }
void tbxClearTemplateProblems() { problems().clear(); }
