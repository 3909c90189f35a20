// Document managers: every edit of a document is performed, undone and redone through its manager.
//
// DocMan data: document (2, uncounted: the document holds its manager and tells it when it goes),
// command stack (6) and view list (10), counted. ZibDocMan, the manager
// of font database documents, adds: the font context (14, a BlackBoard that the font's views
// observe; change notices are stored into it under "DictChanged"), the window contexts (18, a
// BBLib of BlackBoards, one per key, each with its own "CmdStack"), the referrer map (22, object
// -> MList of the characters that refer to it, directly or through references) and the reference
// map (26, character -> MList of what it refers to), both null until the first change needs them, the document's value under
// tag 128 at creation (30), the display transform (34, an Xform, at first the scale 5, -5) and
// the display flag (38). The two maps are LODicts keyed by the objects' handles.
//
// ApplyChange tells a changed object's referrers, directly or through other composites, once each
// per change, even when references form a loop.
#pragma once
#include "fontmodel/selectors.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kDocManDocumentOffset = 2;
inline constexpr uint32_t kDocManStackOffset = 6;
inline constexpr uint32_t kDocManViewsOffset = 10;
inline constexpr uint32_t kZibFontContextOffset = 14;
inline constexpr uint32_t kZibWindowContextsOffset = 18;
inline constexpr uint32_t kZibReferrersOffset = 22;
inline constexpr uint32_t kZibReferencesOffset = 26;
inline constexpr uint32_t kZibDocumentValueOffset = 30;
inline constexpr uint32_t kZibDisplayTransformOffset = 34;
inline constexpr uint32_t kZibDisplayFlagOffset = 38;

inline ObjRef docManDocument(ObjRef manager) { return readField<ObjRef>(manager, kDocManDocumentOffset); }
inline ObjRef docManOwnStack(ObjRef manager) { return readField<ObjRef>(manager, kDocManStackOffset); }
inline ObjRef docManViews(ObjRef manager) { return readField<ObjRef>(manager, kDocManViewsOffset); }
inline ObjRef zibFontContext(ObjRef manager) { return readField<ObjRef>(manager, kZibFontContextOffset); }
inline ObjRef zibWindowContexts(ObjRef manager) { return readField<ObjRef>(manager, kZibWindowContextsOffset); }
inline ObjRef zibReferrerMap(ObjRef manager) { return readField<ObjRef>(manager, kZibReferrersOffset); }
inline ObjRef zibReferenceMap(ObjRef manager) { return readField<ObjRef>(manager, kZibReferencesOffset); }

// A new manager of the class (DocMan or ZibDocMan) for the document. The manager does not keep
// the document alive: whoever holds the manager past the document clears its link
// (forgetManagedDocument) when the document goes.
inline ObjRef newDocumentManager(ClassId id, ObjRef document) {
    return sendClass(sel::DocMan::Create, id, document);
}

// Clears the manager's link to the document when it names that document.
void forgetManagedDocument(ObjRef manager, ObjRef document);

// Interns the atoms of the commands and document managers.
void initDocManClass(SelectorValue, ClassId);
