/*
 * Puts imported glyph images into characters, and runs the command that lets the user pick a font
 * library to import. runImportBitmapFont gathers the file and the flags and leaves the reading to
 * importWindowsFontLibrary. storeImportedImage handles one image, either as a strike bitmap with
 * its advance or as a scaled addition to a template list. The manager decides whether the result
 * goes straight into the character or through an undoable command.
 */
#include "fontfiles/bitmap/bitmapimport.h"

#include <algorithm>
#include <cstdlib>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/fonlibrary.h"
#include "fontfiles/generate/generate.h"
#include "fontfiles/selectors.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"

namespace {

constexpr int32_t kMessageKind = 16;
constexpr int32_t kMessageNotAFontLibrary = 22;

// Whether the image, scaled from whole pixels into font units, stays inside 16-bit coordinates.
bool fitsFontUnits(const FixedRect& pixels, Fixed scale) {
    // Products are taken in 64 bits, since pixels times a 16.16 scale can pass 32. The far edges
    // get one pixel of margin: at 64 units a pixel an xmax of 510 counts as 511, giving 32704,
    // which fits; 511 counts as 512, giving 32768, which does not.
    const int64_t largest = std::max({std::abs(int64_t{fixedFloorToInt(pixels.xmin)}), std::abs(int64_t{fixedFloorToInt(pixels.xmax)} + 1),
                                      std::abs(int64_t{fixedFloorToInt(pixels.ymin)}), std::abs(int64_t{fixedFloorToInt(pixels.ymax)} + 1)});
    return largest * std::abs(int64_t{fixedRaw(scale)}) <= wideFromInt(0x7FFF);
}

// The template character's image list to add to: a copy of its own, or a new one with replace.
ObjRef newImageList(ObjRef character, bool replace) {
    const ObjRef images = taggedObjectOf(character, tag::Pixels, cls::MList);
    // Appending to a copy leaves the list the character still holds untouched, so undoing the
    // command can bring it back.
    return replace || images == kNullObject ? newList(cls::MListExt) : send(sel::Object::Copy, images);
}

}  // namespace

bool characterHasBitmap(ObjRef character) {
    const ObjRef existing = taggedObjectOf(character, tag::Pixels, cls::Bitmap);
    if (existing == kNullObject) return false;
    FixedRect box;
    send(sel::Bitmap::GetBounds, existing, &box, false, false);
    return !isRectEmpty(box);
}

void storeImportedImage(ObjRef manager, ObjRef character, NewObject& bitmap, bool toTemplate, bool replace,
                        Fixed scale, Fixed advance) {
    if (!bitmap || character == kNullObject) return;
    FixedRect bounds{};
    if (toTemplate) {
        packBitmap(bitmap.get());
        send(sel::Bitmap::GetBounds, bitmap.get(), &bounds, false, true);
        // Checked before a list is made, so an image out of range leaves the character unchanged
        // and the bitmap with the caller.
        if (!fitsFontUnits(bounds, scale)) return;
    }
    NewObject list(toTemplate ? newImageList(character, replace) : kNullObject);
    if (toTemplate) {
        if (!list) return;
        TransformRecord translation{}, scaling{};
        // The corner must be read before moveRectToOrigin clears it from bounds, or the image's
        // place would be lost.
        makeTranslateMatrix(translation, bounds.xmin, bounds.ymin);
        moveRectToOrigin(bounds);
        send(sel::Bitmap::SetBounds, bitmap.get(), &bounds);
        makeScaleMatrix(scaling, scale, scale);
        // The translation is in pixels and has to pass through the scale: at 64 units a pixel, a
        // corner at (2, -3) belongs at (128, -192).
        concatMatrix(translation, scaling);
        send(sel::Atom::Transform, bitmap.get(), &scaling);
        send(sel::Atom::Append, list.get(), bitmap.get());
        bitmap.take();
    }
    // From here one handle stands for either case. It gives up its object only after the send that
    // stores it, so a failure raised by that send leaves the object owned.
    NewObject& stored = toTemplate ? list : bitmap;
    if (manager == kNullObject) {
        send(sel::Object::SetObject, character, tag::Pixels, 0, stored.get());
        stored.take();
        // The advance belongs to strike characters; a template image leaves the outline's width
        // alone.
        if (!toTemplate) putFixed(character, tag::Width, 0, advance);
        return;
    }
    Retained command(newCommand(cls::TDictCmd, manager, kBitmapImportCommandName));
    if (!command) return;
    // The image and the change notice make two records; a strike character adds its width as a
    // third.
    reserveCommandRecords(command.get(), toTemplate ? 2 : 3);
    send(sel::TDictCmd::RecordObject, command.get(), character, tag::Pixels, 0, stored.get());
    stored.take();
    if (!toTemplate) send(sel::TDictCmd::RecordFixed, command.get(), character, tag::Width, 0, advance);
    send(sel::TDictCmd::RecordChangeNotice, command.get(), character, tag::Pixels);
    performCommandForCharacter(manager, character, command.get());
}

void runImportBitmapFont() {
    const ObjRef font = lookupContextValue(commandAtom(CommandAtom::Font));
    if (font == kNullObject) return;
    const ObjRef document = tagObject(font, tag::Document);
    if (document == kNullObject) return;
    bool overwrite = false, toStrikes = false, toTemplate = false;
    Retained file(chooseBitmapImportFile(preferenceRecord(kPrefFontOpenOptions), &overwrite, &toStrikes, &toTemplate,
                                         preference(kPrefKeepDialogSettings) != 0));
    if (!file) return;
    // The choices are separate bits, so one import can serve both targets; all three together give
    // 7.
    const int32_t flags = (overwrite ? kBitmapImportReplace : 0) | (toStrikes ? kBitmapImportToStrikes : 0) |
                          (toTemplate ? kBitmapImportToTemplate : 0);
    withFailureFrame([&] { importWindowsFontLibrary(file.get(), document, flags); },
                     [&](const Failure& f) {
                         if (f.code == kErrBadFontLibrary) {
                             showMessage(kMessageKind, kMessageNotAFontLibrary);
                             return;
                         }
                         raiseError(f.code, f.value);
                     });
}
