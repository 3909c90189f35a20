/*
 * Finds the subview under a point: the list's reverse search gets a callback that returns the id
 * of the view found, and the id it ends with is wrapped as an object again.
 */
#include "hinting/editing/subviews.h"

int32_t subviewHitPredicate(ObjRef member, void* point, ObjRef, int32_t) {
    const auto* p = static_cast<const FixedPoint*>(point);
    return send(sel::MView::FindViewAt, member, p->x, p->y).id();
}

ObjRef findSubviewAtPoint(ObjRef view, const FixedPoint* point) {
    if (view == kNullObject || point == nullptr) return kNullObject;
    const ObjRef subviews = send(sel::MView::GetSubviews, view);
    if (subviews == kNullObject) return kNullObject;
    // The callback only reads the point.
    return ObjRef{send(sel::MList::DetectReverse, subviews, &subviewHitPredicate, const_cast<FixedPoint*>(point))};
}
