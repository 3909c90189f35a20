// The hint commands of the outline view (menu commands 830 to 920): hints made from selected
// points, serifs from stems and stems from serifs, edges reversed, the settings dialog and
// automatic hints again. Each works on a copy of the character's hint set and answers one undoable
// command that stores the copy:
//
//   MultiDoCommand { withdraw the widths of the stored set, swap in the copy (tag 131), register
//   the widths of the set now stored, [920: the state word with automatic hints valid], notice }
//
// Doing and undoing both run the members first to last, so the width statistics follow the
// stored set in every direction. A command that changes nothing answers null.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kCommandStemX = 830;
inline constexpr int32_t kCommandStemY = 840;
inline constexpr int32_t kCommandSerifX = 850;
inline constexpr int32_t kCommandSerifY = 860;
inline constexpr int32_t kCommandDiagonals = 870;
inline constexpr int32_t kCommandSerifFromStems = 880;
inline constexpr int32_t kCommandStemsFromSerifs = 890;
inline constexpr int32_t kCommandReverse = 900;
inline constexpr int32_t kCommandSettings = 910;
inline constexpr int32_t kCommandAutomatic = 920;

// The enabling bits of the commands for the character: 0x1 830 ... 0x80 900, 0x100 910 and 915,
// 0x200 920 (0x400: the set is hand-made, 920's check mark).
int32_t hintCommandFlags(ObjRef character);
ObjRef performHintCommand(ObjRef view, ObjRef character, ObjRef target, int32_t command, int32_t argument);
// performHintCommand, and the command (when there is one) performed on the view's document.
void runHintCommand(ObjRef view, ObjRef character, ObjRef target, int32_t command, int32_t argument);

// The first four selected nodes of the character's outline in outline order; count is the number
// of selected nodes met (more than four are counted, not kept).
struct SelectedNodes {
    FixedPoint points[4];
    int32_t count = 0;
};
SelectedNodes collectSelectedNodes(ObjRef character);
