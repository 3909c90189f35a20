// Readers of the interface templates kept as resources ('WIND', 'MENU', 'DLOG', 'DITL', 'ALRT',
// 'CNTL', 'CURS'). Every byte is read through the bounded cursor; a template that ends early,
// holds counts or lengths past its end or values no template can have is refused: the reader
// answers false and the reason joins tbxTemplateProblems() ("'WIND' 128: ...").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/tbxtypes.h"

// 'WIND': content bounds, definition id, visible, close box, reference and title.
struct TbxWindowTemplate {
    TbxRect16 bounds{0, 0, 0, 0};
    int16_t procId = 0;
    bool visible = false;
    bool goAwayFlag = false;
    int32_t refCon = 0;
    uint8_t title[256] = {};
};
bool tbxReadWindowTemplate(const uint8_t* bytes, int32_t size, TbxWindowTemplate& out, int16_t id);

// 'MENU' (and the layer's menu records, which have the same layout): id, the enable word, the
// title and the items with their icon, command key, mark and style bytes.
struct TbxMenuTemplateItem {
    uint8_t text[256] = {};
    uint8_t icon = 0, key = 0, mark = 0, style = 0;
};
struct TbxMenuTemplate {
    int16_t id = 0;
    uint32_t enableWord = 0;
    uint8_t title[256] = {};
    std::vector<TbxMenuTemplateItem> items;
};
bool tbxReadMenuTemplate(const uint8_t* bytes, int32_t size, TbxMenuTemplate& out, int16_t id);
// The same without noting a problem (the layer's own records).
bool tbxReadMenuRecord(const uint8_t* bytes, int32_t size, TbxMenuTemplate& out);


// 'CNTL': bounds, value, visible, maximum, minimum, procedure number, reference and title.
struct TbxControlTemplate {
    TbxRect16 bounds{0, 0, 0, 0};
    int16_t value = 0;
    bool visible = false;
    int16_t maximum = 0, minimum = 0;
    int16_t procId = 0;
    int32_t refCon = 0;
    uint8_t title[256] = {};
};
bool tbxReadControlTemplate(const uint8_t* bytes, int32_t size, TbxControlTemplate& out, int16_t id);

// 'DITL': the items of a dialog. The kind byte's low 7 bits say what the item is; its bit 7
// (kTbxItemDisabled) keeps clicks on the item from being reported. Controls from a 'CNTL', icons
// and pictures name their resource.
enum TbxDialogItemKind : uint8_t {
    kTbxUserItem = 0,
    kTbxButtonItem = 4,
    kTbxCheckBoxItem = 5,
    kTbxRadioButtonItem = 6,
    kTbxControlItem = 7,
    kTbxStaticTextItem = 8,
    kTbxEditTextItem = 16,
    kTbxIconItem = 32,
    kTbxPictureItem = 64,
    kTbxItemDisabled = 128,
};
struct TbxDialogTemplateItem {
    TbxRect16 bounds{0, 0, 0, 0};
    uint8_t kind = kTbxUserItem;
    bool disabled = false;
    uint8_t text[256] = {};
    int16_t resourceId = 0;
};
bool tbxReadItemListTemplate(const uint8_t* bytes, int32_t size, std::vector<TbxDialogTemplateItem>& out, int16_t id);
// 'DLOG': bounds, definition id, visible, close box, reference, item list id and title.
struct TbxDialogTemplate {
    TbxRect16 bounds{0, 0, 0, 0};
    int16_t procId = 0;
    bool visible = false;
    bool goAwayFlag = false;
    int32_t refCon = 0;
    int16_t itemsId = 0;
    uint8_t title[256] = {};
};
bool tbxReadDialogTemplate(const uint8_t* bytes, int32_t size, TbxDialogTemplate& out, int16_t id);
// 'ALRT': bounds, item list id and the stages word (4 bits a stage, the first stage lowest: bit 3
// the default button is 2 instead of 1, bit 2 the box is drawn, bits 0-1 the number of beeps).
struct TbxAlertTemplate {
    TbxRect16 bounds{0, 0, 0, 0};
    int16_t itemsId = 0;
    uint16_t stages = 0;
};
bool tbxReadAlertTemplate(const uint8_t* bytes, int32_t size, TbxAlertTemplate& out, int16_t id);

// 'CURS': image, mask and hot spot (platform/drawing/tbxcursors.h); a hot spot outside the image is
// refused.
struct TbxCursor;
bool tbxReadCursorTemplate(const uint8_t* bytes, int32_t size, TbxCursor& out, int16_t id);

// Why templates were refused, one line each, oldest first (the last 64 are kept).
const std::vector<std::string>& tbxTemplateProblems();
void tbxClearTemplateProblems();
