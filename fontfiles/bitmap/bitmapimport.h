// Bitmap characters brought in from existing bitmap fonts (Windows font libraries and the strikes
// of Macintosh font files): every imported character is one undoable command (name 650) that
// stores its image in the document's strike of its size, or adds it to the template layer of the
// outline character scaled into font units. The Import Bitmaps command asks for a font library
// and the targets and runs its reader.
#pragma once
#include <cstdint>

#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

// What an import of bitmap fonts brings in, and where.
enum BitmapImportFlags : int32_t {
    kBitmapImportReplace = 1,     // replace images that are there already
    kBitmapImportToStrikes = 2,   // into the document's bitmap strikes
    kBitmapImportToTemplate = 4,  // onto the template layer of the outline characters
};

inline constexpr int32_t kBitmapImportCommandName = 650;

// True when the strike character holds a bitmap with pixels: an import without the replace flag
// leaves it alone.
bool characterHasBitmap(ObjRef character);

// Stores one imported image, placed in pixels about the glyph origin, in the character: the
// bitmap is taken when it is stored and left to the caller otherwise.
// - Strike character: its bitmap (value 7) and its advance (value 184, 16.16 pixels).
// - Template character: the bitmap packed, moved to the origin and scaled by scale (font units a
//   pixel) from its corner, appended to a copy of the character's images (to a new list with
//   replace). An image that would reach past the 16-bit coordinate range is left out.
// With a document manager the change is one command performed with the character's context
// pushed, so that undoing it brings the previous image back; without one (a document nobody has
// open) the values are stored directly.
void storeImportedImage(ObjRef manager, ObjRef character, NewObject& bitmap, bool toTemplate, bool replace,
                        Fixed scale, Fixed advance);

// The Import Bitmaps command over the current font ("Font" of the context): the open dialog of
// bitmap files with its three options (preference record 52), then the Windows font library
// reader with the flags chosen. A file that is not a font library shows message 22 of 'STR#'
// 211 instead of failing; other failures are raised.
void runImportBitmapFont();
