// MGXecutive: the executive that knows the graphics-state operators (transformations, line
// attributes, gsave and grestore, the current point). It keeps no graphics state of its own:
// every operator reads or changes the device's current state, so what a program does to the
// state is what the drawing code sees. A plain Xecutive skips these operators.
//
// Matrix operands are six-element arrays of numbers, read as Fixed into a fixed-form record in
// the order a b c d tx ty. Results are pushed as 16.16 reals.
//
// A run that uses these operators holds a GraphicsRunScope: gsave and grestore pair within the
// run (grestore refuses, 1010, to go below the state the run started in), the run has its own
// current and default matrix, and whatever it left saved is restored when it ends, however it
// ends.
#pragma once
#include "geometry/math/transformrecord.h"
#include "runtime/core/object.h"

// The largest graphics operator number.
inline constexpr int32_t kLastGraphicsOperator = 23;

void doGraphicsOperator(ObjRef ex, int32_t number);

// ---- Supporting operations ----

// Elements 0 to 5 must be numbers (else 1003); out is the fixed-form matrix they make.
void readMatrixArray(ObjRef array, TransformRecord& out);
// The top operand when it is a six-element array (read into out, left on the stack), else null.
ObjRef matrixOperandIfAny(ObjRef ex, TransformRecord& out);
// As matrixOperandIfAny, popped: the caller holds the count handed over (a Popped).
ObjRef popMatrixOperandIfAny(ObjRef ex, TransformRecord& out);
// Pops y, then x.
void popPoint(ObjRef ex, FixedPoint& out);
// Replaces elements 0 to 5 by the coefficients: XReal for a float-form record, TrellReal for a
// fixed one.
void storeMatrixInArray(ObjRef array, const TransformRecord& matrix);
// While enabled, defaultmatrix answers this matrix instead of the device's.
void setDefaultMatrix(const TransformRecord& matrix, bool enabled);
void resetGraphicsSaveDepth();
int16_t graphicsSaveDepth();
// Restores once for each gsave of the run still open.
void restoreGraphicsSaves();

// The run protocol: on entry the gsave depth is reset, the device's state saved, and the matrix
// made its current and the default matrix; on exit the run's open gsaves and the entry's own save
// are restored and the default matrix is the identity again, disabled. When the device had no
// room for the entry's save, the exit restores nothing of the caller's but its matrix.
class GraphicsRunScope {
public:
    explicit GraphicsRunScope(const TransformRecord& matrix);
    ~GraphicsRunScope();
    GraphicsRunScope(const GraphicsRunScope&) = delete;
    GraphicsRunScope& operator=(const GraphicsRunScope&) = delete;

private:
    bool fSaved = false;
    TransformRecord fCallerCtm{};
};

void initMGXecutiveClass(SelectorValue, ClassId);
