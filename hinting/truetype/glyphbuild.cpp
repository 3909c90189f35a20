/*
 * Turns a character's outline into TrueType contours and lays out the font's control values.
 * buildTrueTypeGlyph adds extreme points, converts to quadratic curves, collects the points, marks
 * their features, drops those the format implies, and then takes the bounds and has the glyph
 * program made. The writer state links the steps, since the path walk adds to whichever glyph it
 * points at. buildControlValues fills the same state with zone middles and stem widths, group by
 * group.
 */
#include "hinting/truetype/glyphbuild.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/nodeedit.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/clusters.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"

namespace {

// Keeps both the point count and the last index, 65534 at most, within the 16 bits they are stored
// in.
constexpr size_t kMaxPoints = 0xFFFF;

// A coordinate in font units; one past 16 bits fails the glyph, naming its character.
int16_t glyphUnits(Fixed value, const TrueTypeWriterState& state) {
    const double units = fixedToDouble(value) * fixedToDouble(userUnitsPerEm()) / fixedToDouble(internalUnitsPerEm());
    // The range is tested before narrowing to 16 bits. Written as a negated comparison, it also
    // refuses the NaN of zero divided by a zero em.
    if (!(std::fabs(units) <= 32767.5)) {
        raiseError(kErrTrueTypeLimit, state.currentCode);
        return 0;
    }
    return toUserUnitsShort(value);
}

// Walks composites depth first and makes at most one contour of each point list. The depth limit
// also ends the walk of a composite that contains itself; what lies deeper adds no points.
void addMemberPoints(ObjRef path, TrueTypeWriterState& state, int32_t depth, bool keepLoneNodes) {
    if (path == kNullObject || depth > kCompositeDepthLimit) return;
    if (isKindOf(path, cls::CompPath)) {
        ObjRef members = compositeMembers(path);
        if (members == kNullObject) return;
        for (int32_t i = 0; i < arrayCount(members); ++i) {
            ObjRef member = kNullObject;
            getObjectRef(members, i, &member);
            addMemberPoints(member, state, depth + 1, keepLoneNodes);
        }
        return;
    }
    if (!isKindOf(path, cls::PointList) || state.glyph == nullptr) return;
    TrueTypeGlyph& glyph = *state.glyph;
    int32_t n = pointCount(path);
    if (n <= 0) return;
    PointRecord first, last;
    getPoint(path, 0, first);
    getPoint(path, n - 1, last);
    // Contours close by themselves, so a repeated start is dropped: a square stored as five points
    // gives four.
    if (n > 2 && samePosition(first, last)) --n;
    // A subpath of a single node (a moveto with nothing drawn from it) draws nothing and would
    // only widen the glyph's bounds: it is left out, as the Type 1 charstrings leave it out.
    int32_t nodes = 0;
    for (int32_t i = 0; i < n && nodes < 2; ++i) {
        PointRecord p;
        getPoint(path, i, p);
        if (p.kind == kPointNode) ++nodes;
    }
    if (nodes < 2 && !keepLoneNodes) return;
    const size_t start = glyph.points.size();
    for (int32_t i = 0; i < n; ++i) {
        PointRecord p;
        getPoint(path, i, p);
        if (p.kind != kPointNode && p.kind != kPointQuadratic) continue;
        if (glyph.points.size() >= kMaxPoints) {
            raiseError(kErrTrueTypeLimit, state.currentCode);
            return;
        }
        glyph.points.push_back(
            {static_cast<uint16_t>(p.kind == kPointNode ? kPointOnCurve : 0), glyphUnits(p.x, state), glyphUnits(p.y, state)});
    }
    // A contour without points of its own would repeat the previous end, which readers of the
    // file refuse (ends must rise): it is left out.
    if (glyph.points.size() == start) return;
    glyph.contourEnds.push_back(static_cast<uint16_t>(glyph.points.size() - 1));
    state.pointCount = static_cast<uint16_t>(glyph.points.size());
}

// On-curve points midway (within a unit) between two off-curve neighbours carry nothing the
// file's implied points would not give back: drop them, unless marked as a feature.
void removeImpliedPoints(TrueTypeGlyph& glyph) {
    // Points are marked first and removed afterwards, so each one is judged by its original
    // neighbours.
    std::vector<bool> drop(glyph.points.size(), false);
    size_t first = 0;
    for (uint16_t end : glyph.contourEnds) {
        const size_t last = end;
        if (last >= glyph.points.size() || last < first) break;
        const size_t n = last - first + 1;
        for (size_t k = 0; k < n; ++k) {
            const GlyphPoint& p = glyph.points[first + k];
            // The feature flags must already be set, which is why buildTrueTypeGlyph calls
            // markGlyphPointFeatures before this function.
            if (!(p.flags & kPointOnCurve) || (p.flags & 0x6740)) continue;
            // Neighbours wrap around the contour; adding n first keeps the unsigned index from
            // going below zero, so with 4 points k 0 gives 3.
            const GlyphPoint& a = glyph.points[first + (k + n - 1) % n];
            const GlyphPoint& b = glyph.points[first + (k + 1) % n];
            if ((a.flags & kPointOnCurve) || (b.flags & kPointOnCurve)) continue;
            // Neighbours at 10 and 21 have the middle 15, so a point at 14, 15 or 16 counts as
            // implied in that direction.
            if (std::abs(p.x - ((a.x + b.x) >> 1)) <= 1 && std::abs(p.y - ((a.y + b.y) >> 1)) <= 1)
                drop[first + k] = true;
        }
        first = last + 1;
    }
    std::vector<GlyphPoint> kept;
    kept.reserve(glyph.points.size());
    size_t removed = 0, contour = 0;
    for (size_t i = 0; i < glyph.points.size(); ++i) {
        // An end moves down by the points dropped up to it: with ends 3 and 7 and points 1 and 5
        // dropped, they become 2 and 5. The last end is settled after the loop, as no index passes
        // it.
        while (contour < glyph.contourEnds.size() && glyph.contourEnds[contour] < i) {
            glyph.contourEnds[contour] = static_cast<uint16_t>(glyph.contourEnds[contour] - removed);
            ++contour;
        }
        if (drop[i]) ++removed;
        else kept.push_back(glyph.points[i]);
    }
    for (; contour < glyph.contourEnds.size(); ++contour)
        glyph.contourEnds[contour] = static_cast<uint16_t>(glyph.contourEnds[contour] - removed);
    glyph.points = std::move(kept);
}

void appendControlValue(TrueTypeWriterState& state, Fixed value) {
    state.controlValues.push_back(toUserUnitsShort(value));
}

// Entries 0 and 1 of a stored stem list above 0, or the standard widths of the statistics.
void appendStems(TrueTypeWriterState& state, int32_t stemTag, int32_t kind) {
    ObjRef list = taggedObjectOf(state.font, stemTag, cls::MRealArray);
    if (list != kNullObject) {
        for (int32_t i = 0; i < 2 && i < arrayCount(list); ++i) {
            const Fixed w = readField<Fixed>(list, elementOffset(list, i));
            if (w > 0) appendControlValue(state, w);
        }
        // A stored list replaces the statistics even when none of its entries is above 0.
        return;
    }
    for (int32_t i = 0; i < 2; ++i) {
        const Fixed w = standardStemWidth(state.font, kind, i);
        if (w < 0) break;
        appendControlValue(state, w);
    }
}

}  // namespace

void addPathPointsToGlyph(ObjRef path, TrueTypeWriterState& state) { addMemberPoints(path, state, 0, false); }

bool buildTrueTypeGlyph(ObjRef character, TrueTypeWriterState& state, TrueTypeGlyph& glyph) {
    glyph = TrueTypeGlyph{};
    ObjRef outline = characterOutline(character);
    ObjRef members = compositeMembers(outline);
    if (members == kNullObject) return false;
    bool simple = false;
    for (int32_t i = 0; i < arrayCount(members) && !simple; ++i) {
        ObjRef member = kNullObject;
        getObjectRef(members, i, &member);
        // One direct member that is not itself a generic composite is enough; an outline made of
        // such composites alone, or an empty one, is answered with false.
        simple = member != kNullObject && !isKindOf(member, cls::GenericCompPath);
    }
    if (!simple) return false;
    // The steps below change points, so they run on a copy and the character's own outline stays
    // as it is.
    Retained copy(send(sel::Object::Copy, outline));
    if (!copy) return false;
    insertExtremePointsForGlyph(copy.get(), true, fromUserUnits(kFixedOne));
    Retained quadratic(send(sel::GenericPath::ConvertToQuadratic, copy.get()));
    copy = Retained();
    TrueTypeGlyph* previous = state.glyph;
    state.glyph = &glyph;
    state.pointCount = 0;
    addPathPointsToGlyph(quadratic.get(), state);
    // An outline of lone nodes only still gives an empty glyph with their bounds.
    if (glyph.contourEnds.empty()) addMemberPoints(quadratic.get(), state, 0, true);
    state.glyph = previous;
    if (glyph.contourEnds.empty()) return false;
    markGlyphPointFeatures(glyph);
    removeImpliedPoints(glyph);
    state.pointCount = static_cast<uint16_t>(glyph.points.size());
    // Starting from reversed limits lets the first point set all four bounds.
    int32_t bounds[4] = {32767, 32767, -32768, -32768};
    for (const GlyphPoint& p : glyph.points) {
        bounds[0] = std::min<int32_t>(bounds[0], p.x);
        bounds[1] = std::min<int32_t>(bounds[1], p.y);
        bounds[2] = std::max<int32_t>(bounds[2], p.x);
        bounds[3] = std::max<int32_t>(bounds[3], p.y);
    }
    glyph.xMin = static_cast<int16_t>(bounds[0]);
    glyph.yMin = static_cast<int16_t>(bounds[1]);
    glyph.xMax = static_cast<int16_t>(bounds[2]);
    glyph.yMax = static_cast<int16_t>(bounds[3]);
    // A single point draws nothing: the glyph is empty but keeps the point's bounds.
    if (glyph.points.size() < 2) {
        glyph.points.clear();
        glyph.contourEnds.clear();
        glyph.numberOfContours = 0;
        return true;
    }
    if (glyph.contourEnds.size() > 32767) {
        raiseError(kErrTrueTypeLimit, state.currentCode);
        return false;
    }
    glyph.numberOfContours = static_cast<int16_t>(glyph.contourEnds.size());
    Retained program(newGlyphProgram(glyph, character, state));
    state.glyph = previous;
    if (program) glyph.instructions = programBytes(program.get());
    return true;
}

void buildControlValues(TrueTypeWriterState& state) {
    state.controlValues.clear();
    state.cvtKindStart[0] = 0;
    ObjRef zones = state.font == kNullObject ? kNullObject : taggedObjectOf(state.font, tag::BlueZones, cls::BlueZone);
    int32_t group = 1;
    // Each group ends where the next one starts: two bottom zones and one top zone give the starts
    // 0, 2 and 3.
    auto endGroup = [&] { state.cvtKindStart[group++] = static_cast<uint16_t>(state.controlValues.size()); };
    for (uint32_t topBit : {0u, 1u}) {
        BlueZoneRecord z;
        // Bit 0 picks the group, so baseline zones, kind 2, go with the bottom ones and selection
        // flags have no effect. A zone from 700 to 710 adds its middle, 705.
        for (int32_t k = 0; getBlueZone(zones, k, z); ++k)
            if ((z.zoneFlags & 1) == topBit)
                appendControlValue(state, fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(z.bottom)} + fixedRaw(z.top)) / 2)));
        endGroup();
    }
    // Without a font the remaining starts are all set to the same size by the last loop, which
    // leaves those groups empty rather than unset.
    if (state.font != kNullObject) {
        appendStems(state, tag::VerticalStems, 0);
        endGroup();
        appendStems(state, tag::HorizontalStems, 1);
        endGroup();
        for (int32_t i = 0; i < 4; ++i) {
            const Fixed w = standardStemWidth(state.font, 4, i);
            if (w < 0) break;
            appendControlValue(state, w);
        }
        endGroup();
        // Unlike the kind above, which gives four widths at most, these clusters are read until a
        // negative width marks the end.
        for (int32_t kind : {2, 3}) {
            ObjRef cluster = existingFontCluster(state.font, kind);
            for (int32_t i = 0;; ++i) {
                const Fixed w = clusterStemWidth(cluster, i);
                if (w < 0) break;
                appendControlValue(state, w);
            }
            endGroup();
        }
    }
    while (group < 8) endGroup();
}
