// Helpers shared by the font model's tests: a font with outline characters, and a canonical text
// of an object graph for comparing what a file read gave back with what was written.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/guides/guidelines.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/tagdict.h"
#include "runtime/containers/tagprops.h"
#include "tests/geometry/editingtesting.h"
#include "tests/geometry/pathtesting.h"
#include "fontmodel/selectors.h"

namespace fonttesting {

using namespace pathtesting;

inline ObjRef newOutlineFont() { return sendClass(sel::Object::New, cls::OutlineFont); }

inline ObjRef characterOf(ObjRef font, int32_t code, bool create = true) {
    return send(sel::GenericFont::CharacterForCode, font, code, nullptr, create);
}

inline ObjRef outlineOf(ObjRef character) { return characterOutline(character); }

// The character of code in font, made when missing, given a square outline of side size at (x, y).
inline ObjRef squareCharacter(ObjRef font, int32_t code, double x, double y, double size) {
    ObjRef ch = characterOf(font, code);
    editingtesting::addMember(outlineOf(ch),
                              editingtesting::polygonContour({{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}}));
    return ch;
}

inline std::string text(ObjRef string) {
    char buffer[256] = {};
    send(sel::Atom::GetCString, string, buffer, static_cast<int32_t>(sizeof buffer));
    return buffer;
}

// Every value reachable through counted references, in a fixed order: the entries of tagged
// dictionaries (transient ones left out, owner references by class only), dictionaries by key,
// lists in order, texts, rectangles and points by value, paths by their walk.
inline std::string describe(ObjRef o, int depth = 0) {
    if (o == kNullObject) return "null";
    if (depth > 12) return "...";
    std::string out = classNameOf(classOf(o));
    if (isKindOf(o, cls::TagDict)) {
        out += "{";
        for (int32_t i = 0; i < send(sel::Atom::ElementCount, o); ++i) {
            TaggedValue entry{};
            send(sel::Array::GetElement, o, i, static_cast<void*>(&entry));
            if (entry.flags & kTagTransient) continue;
            out += " " + std::to_string(entry.tag) + ":" + std::to_string(entry.flags) + "=";
            if ((entry.flags & kTagKindMask) != kTagKindObject) out += std::to_string(entry.value);
            else if (entry.flags & kTagUncounted) out += entry.object() == kNullObject ? "null" : classNameOf(classOf(entry.object()));
            else out += describe(entry.object(), depth + 1);
        }
        return out + " }";
    }
    if (isKindOf(o, cls::GenericPath)) return out + "(" + walkText(o) + ")";
    if (isKindOf(o, cls::MString)) return out + "\"" + text(o) + "\"";
    if (isKindOf(o, cls::TrellRect)) {
        FixedRect r;
        send(sel::TrellRect::GetRect, o, &r);
        return out + "(" + formatUnits(r.xmin) + " " + formatUnits(r.ymin) + " " + formatUnits(r.xmax) + " " +
               formatUnits(r.ymax) + ")";
    }
    if (isKindOf(o, cls::TrellPoint)) {
        FixedPoint p;
        send(sel::TrellPoint::GetPoint, o, &p);
        return out + "(" + formatUnits(p.x) + " " + formatUnits(p.y) + ")";
    }
    if (isKindOf(o, cls::Kerning)) {
        out += "{";
        uint16_t left = 0;
        uint16_t right = 0;
        for (bool more = send(sel::Kerning::FirstPair, o, &left, &right); more;
             more = send(sel::Kerning::NextPair, o, &left, &right))
            out += " " + std::to_string(left) + "," + std::to_string(right) + "=" +
                   std::to_string(fixedRaw(send(sel::Kerning::KernValue, o, left, right)));
        return out + " }";
    }
    if (isKindOf(o, cls::Guidelines)) {
        out += "(" + std::to_string(horizontalGuideCount(o)) + "," + std::to_string(verticalGuideCount(o)) + ":";
        for (int32_t i = 0; i < arrayCount(o); ++i) out += " " + formatUnits(readField<Fixed>(o, elementOffset(o, i)));
        return out + ")";
    }
    if (isKindOf(o, cls::LODict)) {
        out += "{";
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, o); ++i)
            out += " " + std::to_string(dictKeyAt(o, i)) + "=" + describe(dictObjectAt(o, i), depth + 1);
        return out + " }";
    }
    if (isKindOf(o, cls::OidArray) || isKindOf(o, cls::MList)) {
        out += "[";
        for (int32_t i = 0; i < arrayCount(o); ++i) {
            ObjRef element = kNullObject;
            getObjectRef(o, i, &element);
            out += " " + describe(element, depth + 1);
        }
        return out + " ]";
    }
    return out + "#" + std::to_string(send(sel::Atom::ElementCount, o));
}

}  // namespace fonttesting
