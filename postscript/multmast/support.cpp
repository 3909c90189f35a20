#include "postscript/multmast/support.h"

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "runtime/containers/list.h"
#include "runtime/tags.h"
#include "fontmodel/selectors.h"

float mapDesignToNormalized(const MultmastDesignPoint* points, double design, int32_t count) {
    if (count <= 0 || points == nullptr) return 0.0f;
    if (count == 1) return points[0].normalised;
    // The first segment whose end is at or beyond the value; the last one when none is.
    int32_t s = 0;
    while (s < count - 2 && points[s + 1].design < design) ++s;
    const MultmastDesignPoint& a = points[s];
    const MultmastDesignPoint& b = points[s + 1];
    if (a.design == b.design) return a.normalised;
    return static_cast<float>(a.normalised + (design - a.design) / (b.design - a.design) * (b.normalised - a.normalised));
}

void detachMultmastMasters(ObjRef multmast) {
    if (multmast == kNullObject) return;
    // Clearing the last master's value may free the object: hold it until the end.
    Retained self(multmast);
    const ObjRef masters = readField<ObjRef>(multmast, kMultmastListOffset);
    if (masters == kNullObject) return;
    Retained held(masters);
    const int32_t n = send(sel::MList::ObjectCount, masters);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef font = objectAt(masters, i);
        const ObjRef document = font != kNullObject ? tagObject(font, tag::Document) : kNullObject;
        if (document == kNullObject) continue;
        if (tagObject(document, kMultmastDocumentTag) == multmast)
            send(sel::Object::SetObject, document, kMultmastDocumentTag, kTagTransient, kNullObject);
    }
}
