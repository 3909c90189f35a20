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
// ends. The operators work in the scope of their executive's run (InterpreterRun::graphics), or
// in the innermost scope open when the run names none; a scope opened inside another (a run
// started from a progress poll) keeps its own saves and matrix and leaves the outer one's as they
// were.
#pragma once
#include "geometry/math/transform.h"
#include "runtime/core/object.h"

// The largest graphics operator number.
inline constexpr int32_t kLastGraphicsOperator = 23;

// The state of one graphics scope: the gsaves its runs left open, and the default matrix.
struct GraphicsRunState {
    int16_t saveDepth = 0;
    bool defaultEnabled = false;
    TransformRecord defaultMatrix = identityMatrix;
};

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
void setDefaultMatrix(GraphicsRunState& state, const TransformRecord& matrix, bool enabled);
// Restores once for each gsave of the scope still open.
void restoreGraphicsSaves(GraphicsRunState& state);
// The same for the innermost scope open (with none open, the state of runs outside every scope).
void setDefaultMatrix(const TransformRecord& matrix, bool enabled);
void resetGraphicsSaveDepth();
int16_t graphicsSaveDepth();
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

    // For the run that works in the scope (InterpreterRun::graphics).
    GraphicsRunState& state() { return fState; }

private:
    GraphicsRunState fState;
    GraphicsRunState* fOuter;
    bool fSaved = false;
    TransformRecord fCallerCtm{};
};

void initMGXecutiveClass(SelectorValue, ClassId);
