/*
 * Lets the user choose an instance of a multiple-master font, either one master or a point in the
 * design space, and turns the choice into one blend weight per master. The font dictionary is
 * first read and checked into a plain record. That record sets the dialog's ranges and labels and
 * serves the item callback as hook data, so it has to outlive the dialog. After OK, a design point
 * is normalised axis by axis and then multiplied out into weights.
 */
#include "postscript/multmast/instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "postscript/interpreter/numbers.h"
#include "postscript/interpreter/operators.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"

namespace {

// Axis items follow each other in groups of five from item 10, so four axes fill items 10 to 29.
constexpr int32_t kMasterItem = 3, kMasterCountItem = 5, kDesignModeItem = 9, kFirstAxisItem = 10;
constexpr int32_t kAxisItems = 5;  // name, slider, number field, maximum, minimum

// ---- The font dictionary ----

// The value under a key of a dictionary, or null (not retained).
ObjRef entry(ObjRef dictionary, const char* key) {
    // Null and non-dictionaries give null as well, so a lookup can be chained on a missing outer
    // dictionary without a test in between.
    if (dictionary == kNullObject || !isKindOf(dictionary, cls::OODict)) return kNullObject;
    Retained name(namePoolIntern(cls::MName, key));
    if (!send(sel::OODict::HasKey, dictionary, name.get())) return kNullObject;
    return send(sel::OODict::ValueForKey, dictionary, name.get());
}

// Strings are excluded explicitly because they would otherwise pass as shared arrays.
bool isArray(ObjRef v) { return v != kNullObject && isKindOf(v, cls::Shared) && !isKindOf(v, cls::SharedString); }
// The -1 for anything but an array lets one length comparison reject both a wrong type and a wrong
// count.
int32_t arrayLength(ObjRef v) { return isArray(v) ? sharedLength(v) : -1; }
ObjRef element(ObjRef array, int32_t i) { return ObjRef{send(sel::Atom::GetAt, array, i)}; }
bool isNumber(ObjRef v) { return v != kNullObject && isKindOf(v, cls::XNumber); }

void refuse() { raiseError(kErrNotType1Font, 0); }

// A number of an array, checked.
bool numberAt(ObjRef array, int32_t i, double& out) {
    const ObjRef v = element(array, i);
    if (!isNumber(v)) return false;
    out = numberDouble(v);
    // Infinity and not-a-number are refused here, before the value is converted to fixed point.
    return std::isfinite(out);
}

Fixed toFixed(double v) { return saturatingFixed(v); }

// For example, the slider of the third axis (axis 2, part 1) is item 10 + 10 + 1 = 21.
int32_t axisItem(int32_t axis, int32_t part) { return kFirstAxisItem + kAxisItems * axis + part; }

void instanceItemCallback(int32_t phase, int32_t item) {
    const InstanceDesign& d = *static_cast<const InstanceDesign*>(dialogHookData());
    if (phase == kDialogSetUp) {
        if (item == kDesignModeItem && !d.hasDesignSpace) showDialogItem(item, false);
        // The dialog has room for four axes; with two in the font, items 20 and up are hidden.
        if (item >= kFirstAxisItem + kAxisItems * d.axisCount) showDialogItem(item, false);
        return;
    }
    if (item >= kFirstAxisItem) {
        const int32_t part = (item - kFirstAxisItem) % kAxisItems, axis = (item - kFirstAxisItem) / kAxisItems;
        if (part == 1 || part == 2) {
            // Touching a slider or number field switches to design mode, so the values just set
            // are the ones used on OK.
            if (d.hasDesignSpace) setDialogItemValue(kDesignModeItem, 1);
            const int32_t value = readDialogItemValue(item);
            if (part == 1) {
                // Slider and number field mirror each other; the result is later read from the
                // number field.
                setDialogItemValue(axisItem(axis, 2), value);
                selectDialogItemText(axisItem(axis, 2));
            } else {
                setDialogItemValue(axisItem(axis, 1), value);
            }
        }
        return;
    }
    if (item == kMasterItem) {
        // Entering a master number switches design mode off, since the two ways of choosing
        // exclude each other.
        setDialogItemValue(kDesignModeItem, 0);
    } else if (item == kDesignModeItem) {
        const bool on = readDialogItemValue(kDesignModeItem) != 0;
        const int32_t focus = currentDialogEditItem();
        // Moves the text selection to the part now in use: the first axis's number field when
        // design mode goes on, the master number when it goes off.
        if (on && focus <= kMasterItem && d.axisCount > 0) selectDialogItemText(axisItem(0, 2));
        if (!on && focus >= kFirstAxisItem) selectDialogItemText(kMasterItem);
    }
}

}  // namespace

void readInstanceDesign(ObjRef dictionary, InstanceDesign& d) {
    // Zeroing first means an early return below leaves the axis count, the map counts and the
    // design-space flag at 0.
    std::memset(&d, 0, sizeof d);
    const ObjRef vector = entry(dictionary, "WeightVector");
    const int32_t n = arrayLength(vector);
    if (n < 1 || n > 16) return refuse();
    d.masterCount = n;
    Fixed sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        double w = 0;
        if (!numberAt(vector, j, w)) return refuse();
        d.weights[j] = toFixed(w);
        sum += d.weights[j];
    }
    // The last weight completes the sum to 1.0.
    d.weights[n - 1] += kFixedOne - sum;

    const ObjRef info = entry(dictionary, "FontInfo");
    const ObjRef types = entry(info, "BlendAxisTypes");
    // Without axis types the font can still be used by master number, so this is not an error.
    if (types == kNullObject) return;
    const int32_t axes = arrayLength(types);
    if (axes < 0 || axes > 4) return refuse();
    d.axisCount = axes;
    for (int32_t i = 0; i < axes; ++i) {
        char text[kValueTextCapacity];
        formatValueText(element(types, i), false, text);
        // A literal name prints with its slash; the field keeps the name's first 31 characters.
        const char* name = text[0] == '/' ? text + 1 : text;
        std::snprintf(d.axisNames[i], sizeof d.axisNames[i], "%.*s", static_cast<int>(sizeof d.axisNames[i] - 1), name);
    }
    const ObjRef map = entry(info, "BlendDesignMap");
    const ObjRef positions = entry(info, "BlendDesignPositions");
    // The axis names are kept, but the design-space flag stays off and the dialog offers only the
    // choice by master.
    if (map == kNullObject || positions == kNullObject || axes == 0) return;
    // The map holds one list of pairs per axis, the positions one point per master.
    if (arrayLength(map) != axes || arrayLength(positions) != n) return refuse();
    for (int32_t i = 0; i < axes; ++i) {
        const ObjRef pairs = element(map, i);
        const int32_t count = arrayLength(pairs);
        if (count < 1 || count > kInstanceMapLimit) return refuse();
        d.mapCount[i] = count;
        for (int32_t k = 0; k < count; ++k) {
            const ObjRef pair = element(pairs, k);
            double design = 0, normalised = 0;
            if (arrayLength(pair) != 2 || !numberAt(pair, 0, design) || !numberAt(pair, 1, normalised)) return refuse();
            d.maps[i][k] = InstanceDesignPair{saturatingTruncate(design), toFixed(normalised)};
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        const ObjRef position = element(positions, j);
        if (arrayLength(position) != axes) return refuse();
        for (int32_t i = 0; i < axes; ++i) {
            double v = 0;
            if (!numberAt(position, i, v)) return refuse();
            d.positions[j][i] = toFixed(v);
        }
    }
    // Set only after each map and position has passed its checks, so the callback and the result
    // code can rely on complete data.
    d.hasDesignSpace = true;
}

Fixed normalisedDesignValue(const InstanceDesign& d, int32_t axis, int32_t value) {
    const int32_t count = d.mapCount[axis];
    if (count < 1) return 0;
    const InstanceDesignPair* p = d.maps[axis];
    for (int32_t k = 1; k < count; ++k) {
        // Both ends are inclusive, so a value on a shared breakpoint takes the earlier segment.
        // With pairs (200, 0), (400, 0.25) and (800, 1), the value 600 gives 0.25 + 0.75 * 200 /
        // 400 = 0.625.
        if (!(p[k - 1].design <= value && value <= p[k].design)) continue;
        // Two pairs with the same design value would otherwise divide by zero.
        if (p[k].design == p[k - 1].design) return p[k - 1].normalised;
        return p[k - 1].normalised + fixedScale(p[k].normalised - p[k - 1].normalised, value - p[k - 1].design,
                                               p[k].design - p[k - 1].design);
    }
    // Reached with a single pair, or with a value that falls in no segment.
    return p[0].normalised;
}

void designPointWeights(const InstanceDesign& d, const int32_t* values, Fixed* weights) {
    Fixed normalised[4] = {};
    for (int32_t i = 0; i < d.axisCount; ++i) normalised[i] = normalisedDesignValue(d, i, values[i]);
    for (int32_t j = 0; j < d.masterCount; ++j) {
        Fixed w = kFixedOne;
        for (int32_t i = 0; i < d.axisCount; ++i) {
            // For a master at 0 on the axis this is 1 minus the value, and for one at 1 its size
            // is the value itself. With normalised values 0.25 and 0.5, the master at (0, 0) gets
            // 0.75 * 0.5 = 0.375 and the one at (1, 0) gets 0.25 * 0.5 = 0.125; the four corners
            // add up to 1.
            const Fixed distance = kFixedOne - d.positions[j][i] - normalised[i];
            w = fixedMul(w, distance < 0 ? -distance : distance);
        }
        weights[j] = w;
    }
}

int32_t runMultmastInstanceDialog(Fixed* weights, ObjRef fontDictionary) {
    InstanceDesign design;
    readInstanceDesign(fontDictionary, design);
    // The caller's array receives the font's own weights first, so after a cancel it holds those.
    // It needs room for as many weights as there are masters, up to 16.
    std::copy(design.weights, design.weights + design.masterCount, weights);
    const int32_t n = design.masterCount;

    int32_t minimum[4] = {}, maximum[4] = {}, current[4] = {};
    for (int32_t i = 0; i < 4; ++i) {
        // These ranges stand for axes without a map; the others take theirs from the first and
        // last pair.
        minimum[i] = 0;
        maximum[i] = 1000;
        current[i] = 500;
        if (i < design.axisCount && design.mapCount[i] > 0) {
            minimum[i] = current[i] = design.maps[i][0].design;
            maximum[i] = design.maps[i][design.mapCount[i] - 1].design;
            // A map running downwards is turned round for the controls: from 900 to 100 the range
            // is 100 to 900, and the starting value stays 900.
            if (maximum[i] < minimum[i]) std::swap(minimum[i], maximum[i]);
        }
    }

    // Ends the description also when a failure passes.
    struct DialogRun {
        bool disposed = false;
        ~DialogRun() {
            if (!disposed) abortDialog();
        }
    } run;
    beginDialog(1, 2);
    setDialogHookData(&design);
    addButtonItem(1);
    addButtonItem(2);
    addIntegerItem(kMasterItem, 1, 1, n);
    char text[64];
    std::snprintf(text, sizeof text, "%2d", n);
    addTextItem(kMasterCountItem, text);
    addCheckBoxItem(kDesignModeItem, false);
    std::vector<int32_t> callbackItems{kMasterItem, kDesignModeItem};
    // All four axes are described whatever the font has; the callback hides the surplus ones at
    // set-up.
    for (int32_t i = 0; i < 4; ++i) {
        const char* name = i < design.axisCount ? design.axisNames[i] : "None";
        const int32_t length = static_cast<int32_t>(std::strlen(name));
        char label[64];
        // Right-aligns short names to 20 columns; names of 19 characters or more print at their
        // own length.
        std::snprintf(label, sizeof label, "%*s", length >= 19 ? length : 20, name);
        addTextItem(axisItem(i, 0), label);
        // A twentieth of the range, but at least 1: a range of 1000 steps by 50, while one of 10
        // would otherwise give 0.
        const int32_t step = std::max((maximum[i] - minimum[i]) / 20, 1);
        addSliderItem(axisItem(i, 1), current[i], minimum[i], maximum[i], step);
        addIntegerItem(axisItem(i, 2), current[i], minimum[i], maximum[i]);
        std::snprintf(text, sizeof text, "%d", maximum[i]);
        addTextItem(axisItem(i, 3), text);
        std::snprintf(text, sizeof text, "%d", minimum[i]);
        addTextItem(axisItem(i, 4), text);
        // Labels and limits are registered too, because the set-up call is what hides them for
        // unused axes.
        for (int32_t part = 0; part < kAxisItems; ++part) callbackItems.push_back(axisItem(i, part));
    }
    dialogServices().setDialogItemCallback(&instanceItemCallback, callbackItems.data(),
                                           static_cast<int32_t>(callbackItems.size()));
    const int32_t hit = runDialog(kInstanceDialog);
    int32_t master = 0;
    if (hit == 1) {
        // Also returned in design mode, so a nonzero answer means OK and does not tell which way
        // was chosen; 0 means the dialog was not confirmed.
        master = std::clamp(getDialogItemValue(kMasterItem), 1, n);
        if (design.hasDesignSpace && getDialogItemValue(kDesignModeItem) != 0) {
            int32_t values[4] = {};
            for (int32_t i = 0; i < design.axisCount; ++i) values[i] = getDialogItemValue(axisItem(i, 2));
            designPointWeights(design, values, weights);
        } else {
            // A master chosen by number gets the full weight and the others none.
            for (int32_t j = 0; j < n; ++j) weights[j] = j == master - 1 ? kFixedOne : 0;
        }
    }
    run.disposed = true;
    disposeDialog();
    return master;
}
