#include "fontfiles/truetype/glyphimport.h"

#include <algorithm>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "runtime/core/failure.h"
#include "fontmodel/selectors.h"

namespace {

FixedPoint pointOf(const GlyphPoint& p) { return {fixedFromInt(p.x), fixedFromInt(p.y)}; }
FixedPoint midpoint(FixedPoint a, FixedPoint b) {
    return {fixedShiftRight(a.x, 1) + fixedShiftRight(b.x, 1), fixedShiftRight(a.y, 1) + fixedShiftRight(b.y, 1)};
}

ObjRef newImportCharacter(GlyphImportSource& source) {
    ObjRef character = newCharacter(cls::OutlineCharacter, source.currentCode(), source.font());
    if (character == kNullObject) return kNullObject;
    const ObjRef style = tagObject(character, tag::Style);
    if (style != kNullObject) {
        putLong(style, tag::StateFlags, 0, 0);
        putFixed(style, tag::StrokeWidth, 0, 0);
        putFixed(style, tag::FillGray, 0, 0);
        putFixed(style, tag::StrokeGray, 0, 0);
    }
    return character;
}

// One contour as a closed cubic path: quadratic segments raised to cubics. The point records are
// gathered as the path's own line and curve appends would make them (a node, then for each
// segment its two controls and its end node; a line's controls lie on its ends) and stored in one
// go.
class ContourBuilder {
public:
    void start(FixedPoint p) {
        fRecords.push_back(makePoint(p.x, p.y, kPointNode));
        fStart = fCurrent = p;
    }
    void line(FixedPoint p) {
        PointRecord from = fRecords.back();
        from.kind = kPointStraight;
        fRecords.push_back(from);
        fRecords.push_back(makePoint(p.x, p.y, kPointStraight));
        fRecords.push_back(makePoint(p.x, p.y, kPointNode));
        fCurrent = p;
    }
    void quadratic(FixedPoint c, FixedPoint p) {
        // The cubic of the same curve: controls two thirds of the way to the quadratic's control.
        auto third = [](Fixed from, Fixed to) {
            return fixedFromRaw(static_cast<int32_t>(fixedRaw(from) + (int64_t{fixedRaw(to)} - fixedRaw(from)) * 2 / 3));
        };
        fRecords.push_back(makePoint(third(fCurrent.x, c.x), third(fCurrent.y, c.y), kPointCubic));
        fRecords.push_back(makePoint(third(p.x, c.x), third(p.y, c.y), kPointCubic));
        fRecords.push_back(makePoint(p.x, p.y, kPointNode));
        fCurrent = p;
    }
    FixedPoint startPoint() const { return fStart; }
    FixedPoint current() const { return fCurrent; }
    ObjRef finish() {
        NewObject path(sendClass(sel::Object::New, cls::CubicPath));
        if (!path) return kNullObject;
        if (!appendPointRecords(path.get(), fRecords.data(), static_cast<int32_t>(fRecords.size()))) {
            raiseError(kErrOutOfMemory, 0);
            return kNullObject;
        }
        send(sel::GenericPath::SetClosed, path.get(), true);
        return path.take();
    }

private:
    std::vector<PointRecord> fRecords;
    FixedPoint fStart{0, 0}, fCurrent{0, 0};
};

void appendContour(ObjRef outline, const std::vector<GlyphPoint>& points, size_t first, size_t last) {
    const size_t n = last - first + 1;
    auto at = [&](size_t k) { return points[first + k % n]; };
    auto on = [&](size_t k) { return (at(k).flags & kPointOnCurve) != 0; };
    ContourBuilder b;
    size_t begin = 0;  // the first point walked after the start
    bool pendingControl = false;
    FixedPoint control{0, 0};
    if (on(0)) {
        b.start(pointOf(at(0)));
        begin = 1;
    } else if (on(n - 1)) {
        b.start(pointOf(at(n - 1)));
        begin = 0;
    } else {
        b.start(midpoint(pointOf(at(0)), pointOf(at(n - 1))));
        begin = 0;
    }
    const size_t end = on(0) || !on(n - 1) ? n : n - 1;
    for (size_t k = begin; k < end; ++k) {
        const FixedPoint p = pointOf(at(k));
        if (on(k)) {
            if (pendingControl) b.quadratic(control, p);
            else b.line(p);
            pendingControl = false;
        } else {
            if (pendingControl) {
                const FixedPoint m = midpoint(control, p);
                b.quadratic(control, m);
            }
            control = p;
            pendingControl = true;
        }
    }
    // Close back to the start, through the last control when there is one.
    const FixedPoint s = b.startPoint();
    if (pendingControl) {
        b.quadratic(control, s);
    } else if (b.current().x != s.x || b.current().y != s.y) {
        b.line(s);
    }
    NewObject path(b.finish());
    if (!path) return;
    send(sel::Atom::Append, compositeMembers(outline), path.get());
    path.take();
}

}  // namespace

ObjRef makeCharacterFromGlyph(const TrueTypeGlyph& glyph, uint16_t index, GlyphImportSource& source) {
    NewObject character(newImportCharacter(source));
    if (!character) return kNullObject;
    ObjRef outline = characterOutline(character.get());
    size_t first = 0;
    for (uint16_t end : glyph.contourEnds) {
        if (end < first || end >= glyph.points.size()) {
            raiseError(kErrNotType1Font, index);
            return kNullObject;
        }
        appendContour(outline, glyph.points, first, end);
        first = static_cast<size_t>(end) + 1;
    }
    if (!glyph.contourEnds.empty()) {
        // The glyph's left edge, as its header gives it, goes to its bearing, where renderers place
        // it. Bearing and edge both span 16 bits of units: their distance may not fit 16.16.
        const int64_t d = wideFromInt(int64_t{source.leftSideBearing(index)} - glyph.xMin);
        if (d != 0)
            send(sel::GenericPath::Translate, outline, fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX))), Fixed{0});
    }
    return character.take();
}

bool componentGlyphPoint(GlyphImportSource& source, uint16_t composite, uint16_t glyphIndex, uint16_t point,
                         GlyphPoint& out) {
    TrueTypeGlyph simple;
    CompositeGlyph nested;
    bool isComposite = false;
    if (!source.glyphAt(glyphIndex, simple, nested, isComposite) || isComposite || point >= simple.points.size()) {
        raiseError(kErrNotType1Font, composite);
        return false;
    }
    out = simple.points[point];
    return true;
}

ObjRef makeCharacterFromComposite(const CompositeGlyph& glyph, uint16_t index, GlyphImportSource& source) {
    NewObject character(newImportCharacter(source));
    if (!character) return kNullObject;
    ObjRef outline = characterOutline(character.get());
    const uint16_t base = glyph.components.empty() ? 0 : glyph.components[0].glyphIndex;
    for (const GlyphComponent& c : glyph.components) {
        int32_t dx = c.argument1, dy = c.argument2;
        if (!(c.flags & kComponentXYValues)) {
            // Point matching: the arguments are unsigned point numbers of the base and of the
            // component.
            GlyphPoint from, to;
            if (!componentGlyphPoint(source, index, base, static_cast<uint16_t>(c.argument1), from)) return kNullObject;
            if (!componentGlyphPoint(source, index, c.glyphIndex, static_cast<uint16_t>(c.argument2), to))
                return kNullObject;
            dx = from.x - to.x;
            dy = from.y - to.y;
        }
        // The simple glyphs were moved so that their left edge is their bearing.
        TrueTypeGlyph simple;
        CompositeGlyph nested;
        bool isComposite = false;
        if (source.glyphAt(c.glyphIndex, simple, nested, isComposite))
            dx += (isComposite ? nested.xMin : simple.xMin) - source.leftSideBearing(c.glyphIndex);
        TransformRecord m = identityMatrix;
        m.setFixed(kCoefA, c.a);
        m.setFixed(kCoefB, c.b);
        m.setFixed(kCoefC, c.c);
        m.setFixed(kCoefD, c.d);
        m.setFixed(kCoefTx, fixedFromInt(dx));
        m.setFixed(kCoefTy, fixedFromInt(dy));
        updateMatrixFlags(m, true);
        NewObject ref(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, source.font(), &m,
                                source.codeForGlyph(c.glyphIndex)));
        if (!ref) return kNullObject;
        send(sel::Atom::Append, compositeMembers(outline), ref.get());
        ref.take();
    }
    return character.take();
}
