// Paint styles. NonStyle is the base and draws nothing; ZibStyle is the style of every outline
// character: fill mode, line cap and join and the stroke bit in tag 127, the gray levels in tags
// 22 and 142, the stroke width in tag 164 (-1.0 leaves the device's width alone).
//
// Drawing goes through the current drawing-operations table. An outline read from a file can
// reach itself through references or nested composites: every descent here counts its depth
// (CompositeDescent) and treats a member past the limit as missing, so drawing and the cache
// test end without raising.
#include "fontmodel/characters/style.h"

#include <algorithm>

#include "fontmodel/characters/character.h"
#include "fontmodel/characters/outlinewalk.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/device.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "fontmodel/selectors.h"

namespace {

DrawOps& drawOps() { return *graphicsDevice().drawOps; }

int32_t memberCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

Fixed clampGray(Fixed level) { return std::clamp<Fixed>(level, 0, kFixedOne); }

// Appends the path to the device's current path through matrix: composites member by member (a
// composite of contours only in one walk) and references through their transforms, a member
// nested too deeply left out.
void appendOutlineToDevice(ObjRef path, const TransformRecord& matrix) {
    auto append = [](ObjRef part, const TransformRecord& m) {
        appendPathToDevice(part, isIdentityTransform(m) ? nullptr : &m);
    };
    walkOutlineParts(path, matrix, OutlineWalkComposites::WholeWhenFlat, append);
}

// The stand-in fill: the outline as the device's path, painted in the gray by the rule.
void fillThroughDrawOps(ObjRef character, Fixed gray, bool winding) {
    DrawOps& ops = drawOps();
    SavedDeviceState state(ops.gsave, ops.grestore);
    if (!state.saved()) return;  // the caller's path and colour could not come back
    ops.newpath();
    appendOutlineToDevice(characterOutline(character), identityMatrix);
    ops.setgray(clampGray(gray));
    if (winding) ops.fill();
    else ops.eofill();
}

// Sets the device up for the style's stroke and strokes the current path.
void strokeWithStyle(ObjRef style, int32_t flags) {
    DrawOps& ops = drawOps();
    if (hasTag(style, tag::StrokeGray)) ops.setgray(clampGray(tagFixed(style, tag::StrokeGray)));
    ops.setlinecap(static_cast<int16_t>((flags >> 2) & 3));
    const Fixed width = tagFixed(style, tag::StrokeWidth);
    if (width != kKeepDeviceLineWidth) ops.setlinewidth(width);
    ops.setlinejoin(static_cast<int16_t>((flags >> 4) & 3));
    ops.stroke();
}

// Unites the bounds of the character's guides (tag 135) into rectOut after drawing them.
void drawCharacterGuides(ObjRef character, FixedRect* rectOut) {
    const ObjRef guides = taggedObjectOf(character, tag::Guides, cls::Guidelines);
    if (guides == kNullObject) return;
    FixedRect area = emptyFixedRect;
    send(sel::Guidelines::DrawGuides, guides, &area);
    if (rectOut != nullptr) unionRects(*rectOut, area, *rectOut);
}

// ---- NonStyle and ZibStyle ----

void styleInitialize(SelectorValue, ObjRef self) {
    putLong(self, tag::StateFlags, kTagKeep, 0);
    putFixed(self, tag::FillGray, kTagKeep, 0);
    putFixed(self, tag::StrokeGray, kTagKeep, 0);
    putFixed(self, tag::StrokeWidth, kTagKeep, 0);
}

// A style holds its four values from the start: room for them saves moving it as they come.
constexpr int32_t kStyleTagRoom = 4;

// True when the entry under tag already holds the value as kind: storing it again would leave the
// entry as it is (a store keeps only the kind and the sticky bits of its flags).
bool holdsValue(ObjRef style, int32_t tag, uint16_t kind, int32_t value) {
    TaggedValue entry{};
    return findTaggedEntry(style, tag, &entry) && (entry.flags & kTagKindMask) == kind && entry.value == value;
}

ObjRef styleNewStyle(SelectorValue, ClassId id, int32_t fillMode, Fixed fillGray, bool stroke, Fixed strokeGray,
                     int32_t lineJoin, int32_t lineCap, Fixed strokeWidth) {
    NewObject style(dictNewWithRoom(id, kStyleTagRoom));
    if (!style) return kNullObject;
    const int32_t flags = (fillMode & 3) | (stroke ? 0x40 : 0) | ((lineJoin & 3) << 4) | ((lineCap & 3) << 2);
    // A class that initialises as the styles do ends with the four values themselves: they go in
    // in the order of their tags, each after those already there.
    if (methodFor(id, sel::Object::Initialize.value) == reinterpret_cast<Method>(&styleInitialize)) {
        static_assert(tag::FillGray < tag::StateFlags && tag::StateFlags < tag::StrokeGray &&
                      tag::StrokeGray < tag::StrokeWidth);
        const TaggedStore stores[] = {{TaggedStore::Fixed, tag::FillGray, 0, fixedRaw(fillGray)},
                                      {TaggedStore::Long, tag::StateFlags, 0, flags},
                                      {TaggedStore::Fixed, tag::StrokeGray, 0, fixedRaw(strokeGray)},
                                      {TaggedStore::Fixed, tag::StrokeWidth, 0, fixedRaw(strokeWidth)}};
        sendTaggedStores(style.get(), stores, 4);
        return style.take();
    }
    send(sel::Object::Initialize, style.get());
    // Every character gets a style of the defaults, which Initialize has already stored: only
    // the values that differ from what it left are stored.
    if (!holdsValue(style.get(), tag::StateFlags, kTagKindInteger, flags)) putLong(style.get(), tag::StateFlags, 0, flags);
    const std::pair<int32_t, Fixed> values[] = {
        {tag::StrokeWidth, strokeWidth}, {tag::FillGray, fillGray}, {tag::StrokeGray, strokeGray}};
    for (const auto& [t, v] : values)
        if (!holdsValue(style.get(), t, kTagKindFixed, fixedRaw(v))) putFixed(style.get(), t, 0, v);
    return style.take();
}

ObjRef styleNew(SelectorValue, ClassId id) { return sendClass(sel::ZibStyle::NewStyle, id, 0, 0, false, 0, 0, 0, 0); }

void styleCharacterBounds(SelectorValue, ObjRef, ObjRef character, FixedRect* rectOut) {
    characterBounds(character, rectOut);
}

void styleDrawPath(SelectorValue, ObjRef self, ObjRef path, int32_t mode) {
    if (path == kNullObject) return;
    const bool composite = isKindOf(path, cls::CompPath);
    const bool reference = isKindOf(path, cls::CharCompPath);
    if (mode == 0 || (!composite && !reference)) {
        appendOutlineToDevice(path, identityMatrix);
        return;
    }
    if (composite) {
        if (CompositeDescent::atLimit()) return;
        CompositeDescent level;
        const int32_t flags = styleFlags(self);
        const ObjRef list = compositeMembers(path);
        const int32_t last = lastDrawableMember(list);
        for (int32_t i = 0; i < memberCount(list); ++i) {
            send(sel::NonStyle::DrawPath, self, objectAt(list, i), mode);
            if (i == last && (flags & kStyleStroke)) strokeWithStyle(self, flags);
        }
        return;
    }
    const ObjRef character = send(sel::CharCompPath::ReferencedCharacter, path);
    if (character == kNullObject || CompositeDescent::atLimit()) return;
    CompositeDescent level;
    TransformRecord placed;
    send(sel::CharCompPath::GetTransforms, path, &placed, nullptr);
    DrawOps& ops = drawOps();
    SavedDeviceState state(ops.gsave, ops.grestore);
    if (!state.saved()) return;  // drawing would leave the placement on the caller's state
    ops.newpath();
    ops.concat(placed);
    ObjRef style = characterStyle(character);
    if (style == kNullObject) style = self;
    send(sel::ZibStyle::DrawCharacter, style, character, nullptr, false);
}

void styleDrawOutline(SelectorValue, ObjRef self, ObjRef path) { send(sel::NonStyle::DrawPath, self, path, 1); }

void styleFrameCharacter(SelectorValue, ObjRef self, ObjRef character, const RgbColor16* colour, FixedRect* rectOut) {
    DrawOps& ops = drawOps();
    if (colour != nullptr) {
        const uint16_t rgb[3] = {colour->red, colour->green, colour->blue};
        ops.setrgbcolor(rgb);
    }
    send(sel::NonStyle::DrawPath, self, tagObject(character, tag::Outline), 0);
    ops.stroke();
    if (rectOut != nullptr) characterBounds(character, rectOut);
    drawCharacterGuides(character, rectOut);
}

void styleDrawCharacter(SelectorValue, ObjRef self, ObjRef character, FixedRect* rectOut, bool withGuides) {
    const int32_t flags = styleFlags(self);
    const int32_t fillMode = flags & kStyleFillModeMask;
    if (fillMode != kStyleNoFill) fillOutlineWithGDI(character, tagFixed(self, tag::FillGray), fillMode == 0);
    if (rectOut != nullptr) characterBounds(character, rectOut);
    DrawOps& ops = drawOps();
    ops.beginItem(character, 0);
    const ObjRef font = characterFont(character);
    if (font != kNullObject && hasTag(font, tag::StrokeWidth) && tagFixed(font, tag::StrokeWidth) >= 0)
        ops.setlinewidth(tagFixed(font, tag::StrokeWidth));
    send(sel::NonStyle::DrawOutline, self, tagObject(character, tag::Outline));
    if (rectOut != nullptr) characterBounds(character, rectOut);
    if (withGuides) drawCharacterGuides(character, rectOut);
    ops.endItem(character, 0);
}

// ---- The cache test ----

bool characterFits(ObjRef character);

bool outlineFits(ObjRef path) {
    if (isKindOf(path, cls::CharCompPath)) {
        const ObjRef character = send(sel::CharCompPath::ReferencedCharacter, path);
        if (character == kNullObject || CompositeDescent::atLimit()) return true;
        CompositeDescent level;
        return characterFits(character);
    }
    if (!isKindOf(path, cls::CompPath) || CompositeDescent::atLimit()) return true;
    CompositeDescent level;
    const ObjRef list = compositeMembers(path);
    for (int32_t i = 0; i < memberCount(list); ++i)
        if (!outlineFits(objectAt(list, i))) return false;
    return true;
}

bool characterFits(ObjRef character) {
    if (character == kNullObject) return true;
    const ObjRef style = characterStyle(character);
    if (style != kNullObject) {
        const int32_t flags = styleFlags(style);
        if ((flags & kStyleFillModeMask) != kStyleNoFill && tagFixed(style, tag::FillGray) != 0) return false;
        if ((flags & kStyleStroke) && tagFixed(style, tag::StrokeGray) != 0) return false;
    }
    return outlineFits(tagObject(character, tag::Outline));
}

// Process-wide seam, filled at start-up.
CanvasFillServices gCanvasFill{&fillThroughDrawOps};

}  // namespace

CanvasFillServices& canvasFillServices() { return gCanvasFill; }

ObjRef characterStyle(ObjRef character) { return taggedObjectOf(character, tag::Style, cls::ZibStyle); }

int32_t styleFlags(ObjRef style) { return style == kNullObject ? 0 : tagLong(style, tag::StateFlags); }

int32_t lastDrawableMember(ObjRef list) {
    const int32_t n = memberCount(list);
    for (int32_t i = n - 1; i >= 0; --i) {
        const ObjRef m = objectAt(list, i);
        if (!isKindOf(m, cls::CharCompPath) && hasMoreThanOneNode(m)) return i;
    }
    return n;
}

namespace {

// The path's nodes, counted up to 2.
int32_t nodesUpToTwo(ObjRef path) {
    if (!isKindOf(path, cls::CompPath))
        return hasNodes(path) ? std::min(send(sel::GenericPath::NodeCount, path), 2) : 0;
    if (CompositeDescent::atLimit()) return 0;
    CompositeDescent level;
    const ObjRef list = compositeMembers(path);
    int32_t nodes = 0;
    for (int32_t i = 0; i < memberCount(list) && nodes < 2; ++i) nodes += nodesUpToTwo(objectAt(list, i));
    return std::min(nodes, 2);
}

}  // namespace

bool hasMoreThanOneNode(ObjRef path) { return nodesUpToTwo(path) > 1; }

void styledCharacterBounds(ObjRef style, ObjRef character, FixedRect* rectOut) {
    FixedRect box;
    characterBounds(character, &box);
    if (style == kNullObject) style = characterStyle(character);
    const Fixed width = style == kNullObject ? 0 : tagFixed(style, tag::StrokeWidth);
    FixedRect probe = box;
    if ((styleFlags(style) & kStyleStroke) && width > 0 && !isRectEmpty(probe)) {
        const auto out = [](Fixed v, Fixed d) {
            return fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(int64_t{fixedRaw(v)} + fixedRaw(d), INT32_MIN + 1, INT32_MAX)));
        };
        box = {out(box.xmin, -width), out(box.ymin, -width), out(box.xmax, width), out(box.ymax, width)};
    }
    if (rectOut != nullptr) *rectOut = box;
}

bool fitsCacheDevice(ObjRef character) { return characterFits(character); }

void registerClass_NonStyle(ClassBuilder& b) {
    b.returnsZero(sel::NonStyle::DrawPath).returnsZero(sel::NonStyle::DrawOutline);
}

void registerClass_ZibStyle(ClassBuilder& b) {
    b.method(sel::Object::Initialize, &styleInitialize)
        .method(sel::Object::New, &styleNew)
        .method(sel::ZibStyle::NewStyle, &styleNewStyle)
        .method(sel::ZibStyle::CharacterBounds, &styleCharacterBounds)
        .method(sel::NonStyle::DrawPath, &styleDrawPath)
        .method(sel::NonStyle::DrawOutline, &styleDrawOutline)
        .method(sel::ZibStyle::FrameCharacter, &styleFrameCharacter)
        .method(sel::ZibStyle::DrawCharacter, &styleDrawCharacter);
}
