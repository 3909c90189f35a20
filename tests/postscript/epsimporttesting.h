// Runs EPS text through the import and describes what it collected, for the EPS import's tests,
// its oracle and its benchmark.
#pragma once
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "postscript/interpreter/epsimport.h"
#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "geometry/paths/pathbase.h"
#include "tests/geometry/pathtesting.h"
#include "tests/postscript/interpretertesting.h"

#include <string>

namespace epstest {

struct Imported {
    int16_t code = 0;  // the failure that ended the import, 0 for none
    Retained path;
    Retained style;
    FixedRect target{};
};

// Imports the bytes as they stand into target (by default 0 0 100 100), counting what it drops or
// changes into report when one is given.
inline Imported importBytes(const std::string& bytes, FixedRect target = {0, 0, fixedFromInt(100), fixedFromInt(100)},
                            int32_t nodeLimit = 0, EPSImportReport* report = nullptr) {
    Imported result;
    result.target = target;
    Retained stream(pstest::bytesStream(bytes));
    resetRunLimits();
    Retained ex(newExecutive(cls::EPSXecutive));
    Failure failure{};
    ObjRef style = kNullObject;
    ObjRef path = kNullObject;
    if (!tryWithFailureFrame([&] { path = importEPS(ex.get(), stream.get(), &style, &result.target, nodeLimit, report); },
                             &failure)) {
        result.code = failure.code;
        return result;
    }
    result.path = Retained(path);
    result.style = Retained(style);
    return result;
}

// A drawing: the body follows an EPS header whose setup has ended.
inline Imported importDrawing(const std::string& body, FixedRect target = {0, 0, fixedFromInt(100), fixedFromInt(100)},
                              int32_t nodeLimit = 0) {
    return importBytes("%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n" + body + "\n", target, nodeLimit);
}

// The contours as "M x y | L x y | C ... | Z", in units to 1/1000; "" for no path.
inline std::string walk(ObjRef path) {
    if (path == kNullObject) return "";
    pathtesting::RecordingWalker w;
    pathtesting::initRecordingWalker(path, w);
    send(sel::GenericPath::IterateSegments, path, static_cast<PathWalker*>(&w));
    return w.joined();
}

// The nodes of the path once its contours are normalised; -1 for no path.
inline int32_t nodes(ObjRef path) {
    if (path == kNullObject) return -1;
    send(sel::GenericPath::Normalize, path);
    return nodeCount(path);
}

inline int32_t memberCount(ObjRef path) {
    return send(sel::MList::ObjectCount, send(sel::GenericCompPath::Members, path));
}

}  // namespace epstest
