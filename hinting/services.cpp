#include "hinting/services.h"

#include "geometry/editing/hintservices.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"

void installHintingServices() {
    HintServices& h = hintServices();
    h.autoHintFont = &autoHintFont;
    h.setHintState = [](ObjRef hints, int32_t state) {
        if (hints != kNullObject && isKindOf(hints, cls::CharHint))
            send(sel::CharHint::SetOrigin, hints, static_cast<uint16_t>(state));
    };
    h.withdrawHintStems = &removeCharacterHintWidths;
    h.registerHintStems = &addCharacterHintWidths;
    h.transformHintLists = [](ObjRef hints, const TransformRecord* matrix) {
        if (hints != kNullObject) send(sel::Atom::Transform, hints, matrix);
    };
}
