/*
 * Ends a bitmap tool's stroke in one of three ways, tried in order: a working bitmap takes a
 * preview, a character without a floating selection has its image marked in place, and otherwise
 * the selection is merged into a copy of the image. Only the merge goes through a command. It
 * fills that command inside a failure frame and performs it last, so a failure while recording
 * leaves the character as it was. The preview and the merge cut the selection to the same clip
 * area.
 */
#include "fontmodel/edits/bitmapedit.h"

#include "bitmapfonts/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/edits/parts.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "geometry/math/fixedrect.h"
#include "runtime/core/failure.h"
#include "runtime/tags.h"

namespace {

// The strike's room for a character: 8 ems either side of the origin, from the lowest image
// bottom to the highest image top.
FixedRect strikeClip(ObjRef character) {
    const ObjRef strike = characterFont(character);
    const int32_t em = strike != kNullObject ? tagLong(strike, tag::UnitsPerEm) : 0;
    const int32_t top = strike != kNullObject ? tagLong(strike, tag::MaxAscent) : 0;
    const int32_t bottom = strike != kNullObject ? tagLong(strike, tag::MaxDescent) : 0;
    // The edges are inclusive, hence the two subtractions of 1: an em of 10, an ascent of 8 and a
    // descent of 2 give -80 to 79 across and -2 to 7 up. Without a strike the right edge is -1 and
    // the left edge 0, which is an empty clip.
    return {fixedFromInt(-8 * em), fixedFromInt(-bottom), fixedFromInt(8 * em - 1), fixedFromInt(top - 1)};
}

FixedRect pixelBounds(ObjRef bitmap) {
    FixedRect r;
    send(sel::Bitmap::GetBounds, bitmap, &r, false, true);
    return r;
}

// The bitmap's bounds when shown, else the empty rectangle.
FixedRect markFor(ObjRef bitmap, bool showBounds) { return showBounds ? pixelBounds(bitmap) : emptyFixedRect; }

}  // namespace

void commitBitmapToolEdit(ObjRef character, ObjRef docMan, bool showBounds, ObjRef working, const FixedRect* clip,
                          FixedRect* out) {
    const FixedRect area = clip != nullptr ? *clip : strikeClip(character);
    const ObjRef image = taggedObjectOf(character, tag::Pixels, cls::WqBitmap);
    const ObjRef selection = taggedObjectOf(character, tag::FloatingSelection, cls::Bitmap);
    FixedRect drawn = emptyFixedRect;

    if (working != kNullObject) {
        if (selection != kNullObject) {
            intersectRects(pixelBounds(selection), area, drawn);
            // With inclusive edges, equal xmin and xmax still mean one pixel column; only a
            // smaller xmax means there is nothing to copy.
            if (drawn.xmax >= drawn.xmin) send(sel::Bitmap::CopyBitsFrom, selection, working, &drawn, &drawn, int32_t{1});
        } else if (isKindOf(working, cls::WqBitmap)) {
            // Read before the mark is set below, which would overwrite the rectangle that out has
            // to report.
            send(sel::WqBitmap::GetMarkedRect, working, &drawn);
        }
        if (isKindOf(working, cls::WqBitmap)) {
            const FixedRect mark = markFor(working, showBounds);
            send(sel::WqBitmap::SetMarkedRect, working, &mark);
        }
        if (out != nullptr) *out = drawn;
        return;
    }
    if (selection == kNullObject) {
        if (image != kNullObject) {
            const FixedRect mark = markFor(image, showBounds);
            send(sel::WqBitmap::SetMarkedRect, image, &mark);
        }
        postValue("DictChanged", character);
        if (out != nullptr) *out = emptyFixedRect;
        return;
    }

    Retained command(newCommand(cls::TDictCmd, docMan, kNameMergeBitmapSelection));
    if (!command) return;
    ObjRef copy = kNullObject;
    withFailureFrame(
        [&] {
            drawn = pixelBounds(selection);
            copy = image != kNullObject ? ObjRef{send(sel::Object::Copy, image)}
                                        : ObjRef{sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &emptyFixedRect)};
            if (copy == kNullObject) raiseError(kErrOutOfMemory, 0);
            intersectRects(drawn, area, drawn);
            if (drawn.xmax >= drawn.xmin) send(sel::Bitmap::CopyBitsFrom, selection, copy, &drawn, &drawn, int32_t{1});
            edits::recordObject(command.get(), character, tag::Pixels, copy);
            // The record holds the copy from here on.
            const ObjRef recorded = copy;
            // Cleared so that the failure handler does not dispose of a bitmap the record now
            // holds; if recording it fails, the handler still does.
            copy = kNullObject;
            send(sel::TDictCmd::RecordAbsentKey, command.get(), character, tag::FloatingSelection);
            // Trimmed after the selection is in and before the bounds are read, so that the mark
            // fits the final pixels.
            send(sel::Bitmap::TrimToContents, recorded);
            drawn = markFor(recorded, showBounds);
            const ObjRef mark = sendClass(sel::TrellRect::NewWithRect, cls::TrellRect, &drawn);
            if (mark == kNullObject) raiseError(kErrOutOfMemory, 0);
            edits::recordNewPart(command.get(), recorded, tag::MarkedRect, mark);
            edits::recordNotice(command.get(), character, tag::Pixels);
            send(sel::DocMan::PerformCommand, docMan, command.get());
        },
        [&](const Failure& f) {
            if (copy != kNullObject) dispose(copy);
            // Raised again with the same code and value, so out is not written on a failure.
            raiseError(f.code, f.value);
        });
    if (out != nullptr) *out = drawn;
}
