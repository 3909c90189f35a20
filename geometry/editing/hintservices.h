// What outline editing and the font model call of the hinting library: the hint holders
// (CharHint per character under tag 131, BlueZone per font under tag 186) and the operations on
// them. The hinting library fills this table at start-up; until then hints do not exist: counts
// are 0, copies and look-ups null, and the operations do nothing.
#pragma once
#include "geometry/editing/pointref.h"
#include "runtime/core/types.h"


struct HintServices {
    // Hints every character of the font whose hints are not valid yet (option bit 0: two passes).
    void (*autoHintFont)(ObjRef font, int32_t options);
    // Selected hints of the kinds in mask (0x10..0x100); their bounds united into bounds.
    uint16_t (*countSelectedHints)(ObjRef character, FixedRect* bounds, int32_t mask);
    // A copy of the holder without its selected hints, or null for null.
    ObjRef (*copyWithoutSelectedHints)(ObjRef hints);
    // Stores the holder's 16-bit state word (the delete command stores 2).
    void (*setHintState)(ObjRef hints, int32_t state);
    // Take the character's stem widths out of, or add them to, its font's stem clusters.
    void (*withdrawHintStems)(ObjRef character);
    void (*registerHintStems)(ObjRef character);
    // The character's hint holder when its hints are marked selected, else null.
    ObjRef (*getHintsIfSelected)(ObjRef character);
    // Applies the matrix to each of the holder's five hint lists.
    void (*transformHintLists)(ObjRef hints, const TransformRecord* matrix);
    // Exchanges the two edges of the hint named by the reference (index and list kind).
    void (*swapHintEdges)(ObjRef character, int32_t part, int32_t reference);
    // Moves the selected hints by the drag along its dominant axis.
    void (*moveSelectedHints)(ObjRef character, Fixed dx, Fixed dy);
    // Hit tests of hints and alignment-zone edges against a pick rectangle; they fill the
    // editor's hit record (kind, point reference).
    bool (*hitTestHints)(ObjRef character, const FixedRect* pick, int32_t flags, HitRecord* hit);
    bool (*hitTestZoneEdges)(ObjRef character, const FixedRect* pick, int32_t flags, int32_t operation,
                             HitRecord* hit);
    uint16_t (*countSelectedZones)(ObjRef character, FixedRect* bounds, int32_t mask);
    void (*moveCharacterZoneEdges)(ObjRef font, Fixed dy);
    void (*marqueeSelectHints)(ObjRef character, const FixedRect* marquee, bool extend, FixedRect* area);
    void (*drawZonesForDrag)(ObjRef character, const TransformRecord* matrix, int32_t markMode,
                             FixedRect* area);
    void (*drawHintsForDrag)(ObjRef character, const TransformRecord* matrix, int32_t markMode,
                             FixedRect* area);
    // Whether the hint data a font read from a file holds (hint sets, width statistics, zones)
    // is of the kinds the hint code reads; the stand-in accepts everything.
    bool (*hintDataIsSound)(ObjRef font);
};

HintServices& hintServices();
// The stand-ins the table starts with.
const HintServices& hintServiceStandIns();
