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

// Why templates were refused, one line each, oldest first (the last 64 are kept).
const std::vector<std::string>& tbxTemplateProblems();
void tbxClearTemplateProblems();
