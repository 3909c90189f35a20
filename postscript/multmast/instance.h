// Choosing the instance of a multiple-master Type 1 font while it is read: one master, or a point
// of the design space, gives the weight of every master (16.16, adding up to 1.0).
//
// The font dictionary comes from outside, so its multiple-master entries are read through
// readInstanceDesign, which refuses with 5 (not a usable Type 1 font) a weight vector of no or
// more than 16 weights, more than 4 axes, and design arrays of the wrong shape (BlendDesignMap:
// one array of at most 16 [design normalised] pairs per axis; BlendDesignPositions: one array of
// one number per axis for each master). Names keep at most 31 bytes. The design point can be
// chosen only when all three arrays of FontInfo are there.
#pragma once
#include <cstdint>

#include "runtime/core/fixed.h"
#include "runtime/core/failure.h"
#include "runtime/core/object.h"

inline constexpr int32_t kInstanceDialog = 168;
inline constexpr int32_t kInstanceMapLimit = 16;

struct InstanceDesignPair {
    int32_t design;
    Fixed normalised;
};

struct InstanceDesign {
    int32_t masterCount;      // 1..16
    Fixed weights[16];        // the weight vector, its last weight completing the sum to 1.0
    int32_t axisCount;        // 0..4; 0 without BlendAxisTypes
    char axisNames[4][32];
    bool hasDesignSpace;      // BlendDesignMap and BlendDesignPositions were there as well
    int32_t mapCount[4];
    InstanceDesignPair maps[4][kInstanceMapLimit];
    Fixed positions[16][4];   // master j's position on axis i
};

// Reads the weight vector (the dictionary's WeightVector) and FontInfo's BlendAxisTypes,
// BlendDesignMap and BlendDesignPositions. Raises 5 for a dictionary without a usable weight
// vector or with design arrays of the wrong shape.
void readInstanceDesign(ObjRef fontDictionary, InstanceDesign& design);

// The normalised value of a design value on axis i: the first pair k >= 1 whose designs enclose it
// interpolates (a pair of equal designs gives its start), else the first pair's value.
Fixed normalisedDesignValue(const InstanceDesign& design, int32_t axis, int32_t value);

// Weights for a design point (one design value per axis): each master's weight is the product
// over the axes of |1.0 - position - normalised|.
void designPointWeights(const InstanceDesign& design, const int32_t* values, Fixed* weights);

// The dialog (168): answers the master chosen (1..n) and fills weights (the master's weight 1.0,
// or the design point's weights); 0 when cancelled, the weights then as the font gives them.
int32_t runMultmastInstanceDialog(Fixed* weights, ObjRef fontDictionary);
