// The parts of a character that the edits read and replace, read through Object sends so that an
// EDictCommand standing for a character answers from its working copy.
#pragma once
#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/hitnames.h"

namespace edits {

inline ObjRef outlineOf(ObjRef character) { return characterOutline(character); }
// The template layer (tag 7) when it is a list of template images.
inline ObjRef templatesOf(ObjRef character) { return taggedObjectOf(character, tag::Pixels, cls::MList); }
inline ObjRef guidesOf(ObjRef character) { return taggedObjectOf(character, tag::Guides, cls::Guidelines); }
inline ObjRef hintsOf(ObjRef character) { return tagObject(character, tag::Hints); }
inline ObjRef fontOf(ObjRef character) { return characterFont(character); }

// Stores a part back under its tag and announces it.
inline void storePartBack(ObjRef character, int32_t tag, ObjRef part) {
    send(sel::Object::SetObject, character, tag, 0, part);
    send(sel::Object::TagChanged, character, tag);
}

inline bool isKind(int32_t kind, int32_t tag) { return kind == hitKindOfTag(tag); }
inline bool isSumKind(int32_t kind) { return kind == templateAndOutlineHitKind(); }

// Recording into a TDictCmd.
inline void recordObject(ObjRef command, ObjRef character, int32_t tag, ObjRef part) {
    send(sel::TDictCmd::RecordObject, command, character, tag, 0, part);
}
inline void recordNotice(ObjRef command, ObjRef character, int32_t tag) {
    send(sel::TDictCmd::RecordChangeNotice, command, character, tag);
}
// Records a part made here (count 0): the record holds it from then on; a failure before that
// frees it.
inline void recordNewPart(ObjRef command, ObjRef character, int32_t tag, ObjRef part) {
    NewObject own(part);
    recordObject(command, character, tag, own.get());
    own.take();
}

}  // namespace edits
