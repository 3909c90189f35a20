// Fonts written by tests/postscript/type1write_oracle.py ("font", "zone", "enc", "glyph" blocks)
// made into fonts of the database at the internal em of 125 (font units of a 1000-unit em divided
// by 8), every glyph with a hand-made hint set of its first hint group; and a font program
// written into memory. Shared by the writer's oracle test and its benchmark.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/hintservices.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/array.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace type1writefonts {

// Turns text lines into live font objects and writes such fonts out as program bytes. forEachFont
// cuts the lines into one group per font and feeds each group to a new FontBuilder, which gathers
// state line by line and gives up the font in finish(). The lines need an order: font first, enc
// before the glyph it names, glyph before its hints, references and contours, and M before L, C or
// Z. program() takes a finished font through preparation and generation into a memory stream.
inline Fixed internal(double units) { return doubleToFixed(units / 8.0); }  // 1000 font units to the 125 of the em

struct Built {
    std::string name;
    Retained font;
};

// Use one builder per font: a font line resets the names and codes but leaves a pending glyph
// alone, which only the next glyph line or finish() completes.
class FontBuilder {
public:
    // into: the font to fill (a document's font) in place of a new one.
    explicit FontBuilder(bool stemTags, ObjRef into = kNullObject) : fStemTags(stemTags), fInto(into) {}

    // The first word picks the branch; an empty line or an unknown word matches none and is
    // ignored.
    void line(const std::string& text) {
        std::istringstream in(text);
        std::string op;
        in >> op;
        if (op == "font") {
            in >> fBuilt.name;
            fBuilt.font = Retained(fInto != kNullObject ? fInto : sendClass(sel::Object::New, cls::OutlineFont));
            ObjRef f = fBuilt.font.get();
            putFixed(f, tag::UnitsPerEm, 0, fixedFromInt(125));
            send(sel::Object::SetLong, f, tag::UserUnitsPerEm, 0, 1000);
            // These two calls take no font: they set shared state that must agree with the em tags
            // just stored.
            setInternalUnitsPerEm(fixedFromInt(125));
            setUserUnitsPerEm(fixedFromInt(1000));
            setTaggedString(f, tag::FontName, 0, fBuilt.name.c_str());
            // Every code starts with a name, so finish() finds no gaps and the first unencoded
            // glyph lands at 256.
            fNames.assign(256, ".notdef");
            fCodes.clear();
        } else if (op == "stdhw" || op == "stdvw") {
            double v;
            in >> v;
            if (!fStemTags) return;
            NewObject array(newObject(cls::MRealArray, 0));
            Fixed value = internal(v);
            appendArrayElement(array.get(), &value);
            putNewObject(fBuilt.font.get(), op == "stdhw" ? tag::HorizontalStems : tag::VerticalStems, 0, array.take());
        } else if (op == "zone") {
            uint32_t kind;
            double bottom, top;
            in >> kind >> bottom >> top;
            ObjRef zones = fontZones(fBuilt.font.get());
            send(sel::BlueZone::SetFlags, zones, kZonesUserDefined);
            BlueZoneRecord z{kind, internal(bottom), internal(top)};
            insertBlueZone(zones, &z);
        } else if (op == "enc") {
            int32_t code;
            std::string glyph;
            in >> code >> glyph;
            // The code must lie in 0..255, as the vector is indexed without growing.
            fNames[code] = glyph;
            // If a glyph is listed at 32 and then at 160, both codes get its name, but the
            // character is built at 32 and references point there.
            if (!fCodes.count(glyph)) fCodes[glyph] = code;
        } else if (op == "glyph") {
            // The glyph before this one is complete only now, since its hints and contours came on
            // the lines after its own.
            finishGlyph();
            std::string glyph;
            double advance;
            in >> glyph >> advance;
            int32_t code;
            if (fCodes.count(glyph)) {
                code = fCodes[glyph];
            } else {
                // The vector's size is the next free code: 256, then 257. Recording it lets later
                // references find the glyph.
                code = static_cast<int32_t>(fNames.size());
                fNames.push_back(glyph);
                fCodes[glyph] = code;
            }
            // The character is fetched by code alone, since the names reach the font only in
            // finish().
            fCharacter = send(sel::GenericFont::CharacterForCode, fBuilt.font.get(), code, nullptr, true);
            putFixed(fCharacter, tag::Width, 0, internal(advance));
            fHints = Retained(sendClass(sel::CharHint::NewForCharacter, cls::CharHint, fCharacter, 0));
            send(sel::CharHint::SetOrigin, fHints.get(), kOriginHandMade);
        } else if (op == "h" || op == "v") {
            double a, b;
            in >> a >> b;
            HintRecord r;
            r.e[0] = internal(a);
            r.e[1] = internal(b);
            ObjRef list = hintList(fHints.get(), op == "v" ? 0 : 1, true);
            addHintOrdered(list, fCharacter, kDefaultHintSettings, r);
        } else if (op == "ref") {
            std::string glyph;
            double dx, dy;
            in >> glyph >> dx >> dy;
            TransformRecord m = identityMatrix;
            m.setFixed(kCoefTx, internal(dx));
            m.setFixed(kCoefTy, internal(dy));
            // Comes after both offsets are set, because the flags copied from the identity matrix
            // know of no translation.
            updateMatrixFlags(m, true);
            // A component that no enc or glyph line has named yet falls back to code 0, so an
            // unencoded component must come before the glyph that refers to it.
            NewObject ref(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, fBuilt.font.get(), &m,
                                    fCodes.count(glyph) ? fCodes[glyph] : 0));
            send(sel::Atom::Append, compositeMembers(characterOutline(fCharacter)), ref.get());
            ref.take();
        } else if (op == "M" || op == "L" || op == "C") {
            double v[6] = {};
            for (int k = 0; k < (op == "C" ? 6 : 2); ++k) in >> v[k];
            if (op == "M") {
                NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
                send(sel::PointArray::AddCornerPoint, fresh.get(), internal(v[0]), internal(v[1]));
                send(sel::Atom::Append, compositeMembers(characterOutline(fCharacter)), fresh.get());
                // The outline already has the contour; this handle only lets the following L, C
                // and Z lines reach it.
                fContour = fresh.take();
            } else if (op == "L") {
                send(sel::PointArray::AddLineTo, fContour, internal(v[0]), internal(v[1]));
            } else {
                send(sel::CubicPath::AddCurveTo, fContour, internal(v[0]), internal(v[1]), internal(v[2]),
                     internal(v[3]), internal(v[4]), internal(v[5]));
            }
        } else if (op == "Z") {
            // Clearing the handle below makes a second Z, or one without an M, do nothing.
            if (fContour == kNullObject) return;
            send(sel::GenericPath::SetClosed, fContour, true);
            send(sel::GenericPath::Normalize, fContour);
            fContour = kNullObject;
        }
    }

    // The encoding (every glyph named: the unencoded ones after code 255) and the last glyph.
    Built finish() {
        finishGlyph();
        const auto n = static_cast<int32_t>(fNames.size());
        ObjRef vector = sendClass(sel::Object::NewWithCount, cls::PSArray, n);
        for (int32_t code = 0; code < n; ++code)
            putObjectRef(vector, code, internName(fNames[code].c_str(), cls::MName));
        putNewObject(fBuilt.font.get(), tag::Encoding, 0, vector);
        return std::move(fBuilt);
    }

private:
    // Does nothing without a pending glyph, so the first glyph line may call it too. The hints
    // must be attached before the stems are registered, because registerHintStems gets only the
    // character.
    void finishGlyph() {
        if (fCharacter == kNullObject) return;
        send(sel::Object::SetObject, fCharacter, tag::Hints, 0, fHints.get());
        hintServices().registerHintStems(fCharacter);
        fCharacter = kNullObject;
        fHints = Retained();
    }

    bool fStemTags;
    ObjRef fInto;
    Built fBuilt;
    std::vector<std::string> fNames;
    std::map<std::string, int32_t> fCodes;
    ObjRef fCharacter = kNullObject;
    ObjRef fContour = kNullObject;
    Retained fHints;
};

inline std::string streamBytes(ObjRef stream) {
    const int32_t n = streamSize(stream);
    std::string bytes(static_cast<size_t>(n), '\0');
    streamSetPosition(stream, 0);
    int32_t count = n;
    streamRead(stream, &count, bytes.data());
    return bytes;
}

inline std::string program(ObjRef font, uint32_t flags) {
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, flags);
    // The line-end mode is not part of the run, so it is switched to CR around the generation and
    // then put back; the bytes do not depend on the caller's setting.
    const int32_t saved = getLineEndMode();
    setLineEndMode(kLineEndCR);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    generateFontProgram(run, font, stream.get(), flags);
    setLineEndMode(saved);
    return streamBytes(stream.get());
}


// Builds each font of the lines in turn (each freed before the next is read) and hands it over.
template <typename F>
void forEachFont(const std::vector<std::string>& lines, F&& visit) {
    size_t start = 0;
    int index = 0;
    while (start < lines.size()) {
        // Starting one past the group's first line guarantees progress. With "font" lines at 0 and
        // 5 of 8 lines, the groups are 0..4 and 5..7.
        size_t end = start + 1;
        while (end < lines.size() && lines[end].rfind("font ", 0) != 0) ++end;
        // Fonts 0, 2, 4 and so on get stem tags; for the others the stdhw and stdvw values are
        // read and dropped.
        FontBuilder builder(index % 2 == 0);
        for (size_t i = start; i < end; ++i) builder.line(lines[i]);
        Built b = builder.finish();
        visit(b, index);
        ++index;
        start = end;
    }
}

}  // namespace type1writefonts
