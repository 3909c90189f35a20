// Fuzz target of 'MENU' templates: the bytes are a resource's data. The reader must refuse or
// accept them without reading past them; an accepted menu is made, drawn into the bar and searched
// for command keys.
#include "app/startup.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/drawing/tbxtemplates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x10000) return 0;
    TbxMenuTemplate menu;
    if (!tbxReadMenuTemplate(data, static_cast<int32_t>(size), menu, 1)) return 0;
    uint8_t text[256];
    TbxMenusInit();
    const TbxMenu made = TbxMenuNew(1, menu.title);
    for (const TbxMenuTemplateItem& item : menu.items) TbxMenuItemAppend(1, item.text);
    TbxMenuInsert(made, 0);
    TbxMenuBarDraw();
    (void)TbxMenuForCommandKey('a');
    TbxMenuItemGetText(1, 1, text);
    TbxMenusInit();
    tbxClearTemplateProblems();
    return 0;
}
