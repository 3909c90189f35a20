// Commands: every undoable change is a command object that can be done, undone and redone.
//
// Command data: class word (0), value (2; the recording commands keep their document manager
// there, not counted), name index i16 (6; the number by which the menus name the command).
// MultiCommand adds its member list (8, a counted MList); MultiDoCommand differs only in undoing
// its members first to last. A CommandStack is an MList of commands, oldest first, with depth
// (22), count (24) and position (26), 16-bit: the commands before the position are done, those at
// and after it undone.
//
// A failed member of a composite leaves the members before it undone again (a failed do) or
// done again (a failed undo); a failure during that rollback does not stop it, and the first
// failure is the one that goes on.
#pragma once
#include "fontmodel/selectors.h"
#include "geometry/editing/selection.h"
#include "runtime/containers/array.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kCommandValueOffset = 2;
inline constexpr uint32_t kCommandNameIndexOffset = 6;
inline constexpr uint32_t kMultiCommandListOffset = 8;
inline constexpr uint32_t kStackDepthOffset = 22;
inline constexpr uint32_t kStackCountOffset = 24;
inline constexpr uint32_t kStackPositionOffset = 26;

inline ObjRef commandValue(ObjRef command) { return readField<ObjRef>(command, kCommandValueOffset); }
inline ObjRef multiCommandList(ObjRef command) { return readField<ObjRef>(command, kMultiCommandListOffset); }
inline int32_t stackDepth(ObjRef stack) { return readField<int16_t>(stack, kStackDepthOffset); }
inline int32_t stackCount(ObjRef stack) { return readField<int16_t>(stack, kStackCountOffset); }
inline int32_t stackPosition(ObjRef stack) { return readField<int16_t>(stack, kStackPositionOffset); }

inline ObjRef newCommand(ClassId id, ObjRef value, int32_t nameIndex) {
    return sendClass(sel::Command::NewCommand, id, value, nameIndex);
}
inline ObjRef newCommandStack(int32_t depth) { return sendClass(sel::CommandStack::NewStack, cls::CommandStack, depth); }

// Performs the command through the document manager (onto the undo stack) with the character's
// own context pushed; the context is popped and its use given back on every exit, so the undo
// state follows the character's stack.
void performCommandForCharacter(ObjRef manager, ObjRef character, ObjRef command);

// A function recorded in a command is kept as a 32-bit word: its number in a program-wide table.
using CommandCallback = void (*)(ObjRef target);
int32_t callbackWord(CommandCallback fn);
// The function of a word, or null for 0 and unknown words.
CommandCallback callbackForWord(int32_t word);

