// Readers of the interface templates kept as resources ('WIND', 'MENU', 'DLOG', 'DITL', 'ALRT',
// 'CNTL', 'CURS'). Every byte is read through the bounded cursor; a template that ends early,
// holds counts or lengths past its end or values no template can have is refused: the reader
// answers false and the reason joins tbxTemplateProblems() ("'WIND' 128: ...").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tbxtypes.h"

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

// Why templates were refused, one line each, oldest first (the last 64 are kept).
const std::vector<std::string>& tbxTemplateProblems();
void tbxClearTemplateProblems();
