/*
 * Carries out the graphics-state operators of a PostScript executive on the device's current
 * state. A table gives each operator name a number, class initialization defines the names with
 * those numbers, and a call comes back through one method to the switch in doGraphicsOperator.
 * Operands come off the executive's stack and results go back on it; matrices pass between
 * six-element arrays and TransformRecords through readMatrixArray and storeMatrixInArray. The
 * shared state is gInnermostScope, whose record counts open gsaves and holds the default matrix.
 * GraphicsRunScope objects link themselves in and out of it, so they must end in the reverse of
 * the order they began.
 */
#include "postscript/interpreter/graphicsops.h"
#include "postscript/selectors.h"

#include "geometry/math/transform.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/numbers.h"
#include "runtime/containers/sharedview.h"

namespace {

// Several names may carry one number, as Q and grestore both carry 12. A negative number ends the
// table, since 0 is a real operator (concat).
struct OperatorEntry {
    int16_t number;
    const char* name;
};

// In the order of the names: 24 operators and 9 short aliases.
constexpr OperatorEntry kGraphicsOperators[] = {
    {23, "ZibMetricsFile"}, {17, "J"}, {20, "M"}, {12, "Q"}, {1, "cf"}, {0, "concat"},
    {1, "currentflat"}, {2, "currentlinecap"}, {3, "currentlinejoin"}, {4, "currentlinewidth"},
    {5, "currentmatrix"}, {6, "currentmiterlimit"}, {7, "currentpoint"}, {8, "defaultmatrix"},
    {9, "dtransform"}, {10, "idtransform"}, {11, "itransform"}, {12, "grestore"}, {13, "gsave"},
    {16, "i"}, {18, "j"}, {13, "q"}, {14, "rotate"}, {15, "scale"}, {16, "setflat"},
    {17, "setlinecap"}, {18, "setlinejoin"}, {19, "setlinewidth"}, {20, "setmiterlimit"}, {16, "sf"},
    {21, "transform"}, {22, "translate"}, {19, "w"}, {-1, nullptr},
};

// Process-wide, scoped, like the one device whose saves the scopes pair: the state of the
// innermost GraphicsRunScope open, else of the runs outside every scope. A scope puts back the
// outer one when it ends.
GraphicsRunState gOutsideScopes;
// Not null at any time: it starts at gOutsideScopes and is otherwise set to a scope's own state or
// back to the outer one, so its users dereference it without a test.
GraphicsRunState* gInnermostScope = &gOutsideScopes;

GraphicsRunState& graphicsOf(ObjRef ex) {
    GraphicsRunState* state = runOf(ex).graphics;
    return state != nullptr ? *state : *gInnermostScope;
}

bool isMatrixOperand(ObjRef object) {
    // The order of the tests matters: the length is asked only of an object known to be a
    // SharedArray.
    return object != kNullObject && isKindOf(object, cls::SharedArray) && sharedLength(object) == 6;
}

// The matrix operand that must be on top (1003 otherwise; nothing is popped).
ObjRef requiredMatrixOperand(ObjRef ex, TransformRecord& out) {
    const ObjRef top = operandAt(ex, 0);
    if (!isMatrixOperand(top)) {
        raiseError(kErrTypeCheck, 0);
        return kNullObject;
    }
    readMatrixArray(top, out);
    return top;
}

// The CTM as it was, set again however the operator ends: an operand matrix lasts only for the
// operator's own mapping.
class SavedCtm {
public:
    SavedCtm() { gsCurrentMatrix(fMatrix); }
    ~SavedCtm() { gsSetMatrix(fMatrix); }
    SavedCtm(const SavedCtm&) = delete;
    SavedCtm& operator=(const SavedCtm&) = delete;

private:
    TransformRecord fMatrix;
};

// dtransform, idtransform, itransform and transform: x y [matrix] -> x' y'.
void mapPoint(ObjRef ex, void (*map)(Fixed, Fixed, FixedPoint&)) {
    SavedCtm saved;
    TransformRecord matrix;
    {
        // The matrix lies above the point, so it has to come off first. Its coefficients are in
        // the record by then, so the array can be let go at the end of this block.
        Popped operand(popMatrixOperandIfAny(ex, matrix));
        // The map functions take no matrix argument, so an operand matrix can only reach them by
        // standing in as the CTM.
        if (operand) gsSetMatrix(matrix);
    }
    FixedPoint point;
    popPoint(ex, point);
    FixedPoint mapped{};
    map(point.x, point.y, mapped);
    executivePushFixed(ex, mapped.x);
    executivePushFixed(ex, mapped.y);
}

// scale and translate: with a matrix operand the matrix is stored into it and it is pushed back;
// without one the CTM changes.
void scaleOrTranslate(ObjRef ex, bool scale) {
    // The old coefficients are not used, but they are still read: a six-element array holding
    // something other than numbers raises the type error even though it is about to be
    // overwritten.
    TransformRecord ignored;
    Popped operand(popMatrixOperandIfAny(ex, ignored));
    FixedPoint point;
    popPoint(ex, point);
    if (!operand) {
        // For "2 3 scale", popPoint gives y = 3 and x = 2, and the call is gsScale(2, 3).
        if (scale) gsScale(point.x, point.y);
        else gsTranslate(point.x, point.y);
        return;
    }
    TransformRecord matrix;
    if (scale) makeScaleMatrix(matrix, point.x, point.y);
    else makeTranslateMatrix(matrix, point.x, point.y);
    storeMatrixInArray(operand.get(), matrix);
    executivePush(ex, operand.get());
}

void storeCurrentMatrix(ObjRef ex, bool defaultMatrix) {
    TransformRecord ignored;
    // The array is only looked at, not popped, so it is already in place as the operator's result
    // and nothing is pushed.
    const ObjRef array = requiredMatrixOperand(ex, ignored);
    TransformRecord matrix;
    const GraphicsRunState& graphics = graphicsOf(ex);
    if (!defaultMatrix) gsCurrentMatrix(matrix);
    else if (graphics.defaultEnabled) matrix = graphics.defaultMatrix;
    else gsDefaultMatrix(matrix);
    storeMatrixInArray(array, matrix);
}

void mgxDoGraphicsOperator(SelectorValue, ObjRef self, int32_t number) { doGraphicsOperator(self, number); }

}  // namespace

// The numbers are those of kGraphicsOperators. Rotate has a name in the table, so a program finds
// it and gets the error from here.
void doGraphicsOperator(ObjRef ex, int32_t number) {
    switch (number) {
    case 0: {
        TransformRecord matrix;
        requiredMatrixOperand(ex, matrix);
        gsConcat(matrix);
        // Dropped last, so the operand is still on the stack while it is checked and concatenated.
        dropOperands(ex, 1);
        return;
    }
    case 1: executivePushFixed(ex, gsCurrentFlatness()); return;
    case 2: executivePushInteger(ex, gsCurrentLineCap()); return;
    case 3: executivePushInteger(ex, gsCurrentLineJoin()); return;
    case 4: executivePushFixed(ex, gsLineWidth()); return;
    case 5: storeCurrentMatrix(ex, false); return;
    case 6: executivePushFixed(ex, gsCurrentMiterLimit()); return;
    case 7: {
        FixedPoint point{};
        gsCurrentPoint(point);
        executivePushFixed(ex, point.x);
        executivePushFixed(ex, point.y);
        return;
    }
    case 8: storeCurrentMatrix(ex, true); return;
    case 9: mapPoint(ex, &gsTransformDistance); return;
    case 10: mapPoint(ex, &gsInverseTransformDistance); return;
    case 11: mapPoint(ex, &gsInverseTransformPoint); return;
    case 12: {
        GraphicsRunState& graphics = graphicsOf(ex);
        // The depth counts only this scope's gsaves, not the save made on entry. After two gsaves
        // it is 2, two grestores bring it to 0, and a third is refused before it can undo the
        // entry's save.
        if (graphics.saveDepth <= 0) {
            raiseError(kErrGrestore, 0);
            return;
        }
        gsRestore();
        --graphics.saveDepth;
        return;
    }
    case 13:
        // The device would only note a full stack in its own error word: refuse here instead.
        if (!gsCanSave()) {
            raiseError(kErrGraphicsStateFull, 0);
            return;
        }
        gsSave();
        // Counted only once the save is made, so the depth matches the restores owed.
        ++graphicsOf(ex).saveDepth;
        return;
    case 14: raiseError(kErrOperatorNumber, 0); return;  // rotate is not supported
    case 15: scaleOrTranslate(ex, true); return;
    case 16: gsSetFlatness(executivePopFixed(ex)); return;
    case 17: gsSetLineCap(static_cast<int16_t>(executivePopInteger(ex))); return;
    case 18: gsSetLineJoin(static_cast<int16_t>(executivePopInteger(ex))); return;
    case 19: gsSetLineWidth(executivePopFixed(ex)); return;
    case 20: gsSetMiterLimit(executivePopFixed(ex)); return;
    case 21: mapPoint(ex, &gsTransformPoint); return;
    case 22: scaleOrTranslate(ex, false); return;
    case 23: raiseError(kErrMetricsFile, 0); return;
    default: raiseError(kErrOperatorNumber, 0); return;
    }
}

void readMatrixArray(ObjRef array, TransformRecord& out) {
    // Gathered here first, so out is left untouched when an element is refused.
    Fixed values[kCoefficientCount];
    for (int i = 0; i < kCoefficientCount; ++i) {
        const ObjRef element{send(sel::Atom::GetAt, array, i)};
        if (element == kNullObject || !isKindOf(element, cls::XNumber)) {
            raiseError(kErrTypeCheck, 0);
            return;
        }
        values[i] = send(sel::XNumber::FixedValue, element);
    }
    out = identityMatrix;
    for (int i = 0; i < kCoefficientCount; ++i) out.setFixed(i, values[i]);
    updateMatrixFlags(out, true);
}

ObjRef matrixOperandIfAny(ObjRef ex, TransformRecord& out) {
    if (operandCount(ex) == 0) return kNullObject;
    const ObjRef top = operandAt(ex, 0);
    // Length and kind alone decide: a six-element array with a bad element is not passed over as
    // "no matrix" but raises in readMatrixArray.
    if (!isMatrixOperand(top)) return kNullObject;
    readMatrixArray(top, out);
    return top;
}

ObjRef popMatrixOperandIfAny(ObjRef ex, TransformRecord& out) {
    if (matrixOperandIfAny(ex, out) == kNullObject) return kNullObject;
    return executivePop(ex);
}

void popPoint(ObjRef ex, FixedPoint& out) {
    out.y = executivePopFixed(ex);
    out.x = executivePopFixed(ex);
}

void storeMatrixInArray(ObjRef array, const TransformRecord& matrix) {
    for (int i = 0; i < kCoefficientCount; ++i) {
        // A new number object goes into each place instead of the old one being changed, so a
        // number also held elsewhere keeps its value.
        Retained value(matrix.isFloatForm() ? newXReal(static_cast<double>(matrix.floatAt(i)))
                                            : newTrellReal(matrix.fixedAt(i)));
        send(sel::Atom::PutAt, array, i, value.get().id());
    }
}

void setDefaultMatrix(GraphicsRunState& state, const TransformRecord& matrix, bool enabled) {
    copyTransformRecord(matrix, state.defaultMatrix);
    state.defaultEnabled = enabled;
}

void restoreGraphicsSaves(GraphicsRunState& state) {
    // The count falls with each restore and ends at 0, so a second call restores nothing.
    for (; state.saveDepth > 0; --state.saveDepth) gsRestore();
}

void setDefaultMatrix(const TransformRecord& matrix, bool enabled) {
    setDefaultMatrix(*gInnermostScope, matrix, enabled);
}
// Clears only the count and restores nothing: gsaves made before this can no longer be undone by
// grestore or restoreGraphicsSaves.
void resetGraphicsSaveDepth() { gInnermostScope->saveDepth = 0; }
int16_t graphicsSaveDepth() { return gInnermostScope->saveDepth; }
void restoreGraphicsSaves() { restoreGraphicsSaves(*gInnermostScope); }

GraphicsRunScope::GraphicsRunScope(const TransformRecord& matrix) : fOuter(gInnermostScope) {
    if (gsCanSave()) {
        gsSave();
        fSaved = true;
    } else {
        gsCurrentMatrix(fCallerCtm);
    }
    // Must follow the save or the copy of the CTM above, or the caller's matrix would be lost.
    gsSetMatrix(matrix);
    setDefaultMatrix(fState, matrix, true);
    gInnermostScope = &fState;
}

GraphicsRunScope::~GraphicsRunScope() {
    gInnermostScope = fOuter;
    // The run's open gsaves lie above the entry's save and go first: with two left open, the
    // device restores twice here and once more below.
    restoreGraphicsSaves(fState);
    if (fSaved) gsRestore();
    else gsSetMatrix(fCallerCtm);  // no state of the caller's to restore: only its matrix back
}

void initMGXecutiveClass(SelectorValue, ClassId) {
    // Every name gets the same selector; the entry's number is what tells the operators apart when
    // the method is called.
    for (const OperatorEntry* entry = kGraphicsOperators; entry->number >= 0; ++entry)
        defineOperator(entry->name, sel::MGXecutive::DoGraphicsOperator.value, cls::MGXecutive, entry->number);
}

void registerClass_MGXecutive(ClassBuilder& b) {
    b.method(sel::MGXecutive::DoGraphicsOperator, &mgxDoGraphicsOperator);
}
