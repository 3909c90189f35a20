// Reads the outline text the oracle scripts write: "M x y" starts a contour, "L x y" and
// "C x1 y1 x2 y2 x y" extend it, "Z" closes it. Shared by the tests and benchmarks that load
// real glyphs through those scripts; each caller handles its own other lines.
#pragma once
#include <cmath>
#include <istream>
#include <string>
#include <vector>

#include "geometry/paths/comppath.h"
#include "geometry/selectors.h"
#include "runtime/core/object.h"

namespace outlinetext {

// Rounds to the nearest 16.16 word, as a font's own units are meant.
inline Fixed roundedFixed(double units) { return fixedFromRaw(static_cast<int32_t>(std::lround(units * 65536.0))); }

class ContourReader {
public:
    using Convert = Fixed (*)(double);

    // normalizeOnClose: "Z" also normalises the contour (the path engine's callers expect it).
    explicit ContourReader(Convert convert = roundedFixed, bool normalizeOnClose = false)
        : convert_(convert), normalizeOnClose_(normalizeOnClose) {}

    // Takes one line's operator and the rest of its words; "M" appends a new CubicPath to
    // members. Answers false for an operator it does not know, leaving the line to the caller.
    bool read(const std::string& op, std::istream& words, ObjRef members) {
        if (op != "M") return extend(op, words);
        NewObject fresh(start(words));
        send(sel::Atom::Append, members, fresh.get());
        contour_ = fresh.take();
        return true;
    }

    // The same with the contours kept in a plain list, each retained for the caller.
    bool read(const std::string& op, std::istream& words, std::vector<ObjRef>& kept) {
        if (op != "M") return extend(op, words);
        contour_ = retain(start(words));
        kept.push_back(contour_);
        return true;
    }

    // Forgets the open contour (a new glyph starts).
    void reset() { contour_ = kNullObject; }

private:
    ObjRef start(std::istream& words) {
        double x = 0, y = 0;
        words >> x >> y;
        NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
        send(sel::PointArray::AddCornerPoint, fresh.get(), convert_(x), convert_(y));
        return fresh.take();
    }

    bool extend(const std::string& op, std::istream& words) {
        if (op == "L") {
            double x = 0, y = 0;
            words >> x >> y;
            if (contour_) send(sel::PointArray::AddLineTo, contour_, convert_(x), convert_(y));
        } else if (op == "C") {
            double v[6] = {};
            for (double& d : v) words >> d;
            if (contour_)
                send(sel::CubicPath::AddCurveTo, contour_, convert_(v[0]), convert_(v[1]), convert_(v[2]),
                     convert_(v[3]), convert_(v[4]), convert_(v[5]));
        } else if (op == "Z") {
            if (contour_) {
                send(sel::GenericPath::SetClosed, contour_, true);
                if (normalizeOnClose_) send(sel::GenericPath::Normalize, contour_);
            }
        } else {
            return false;
        }
        return true;
    }

    Convert convert_;
    bool normalizeOnClose_;
    ObjRef contour_ = kNullObject;
};

}  // namespace outlinetext
