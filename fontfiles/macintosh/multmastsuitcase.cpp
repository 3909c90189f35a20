/*
 * Builds a bitmap suitcase in one pass over the masters and a second over the primaries, each step
 * writing one font family through a shared resource stream. The 'FOND' and 'NFNT' writers are
 * reached through the bitmapFontWriters table, so that table has to be filled before a suitcase is
 * written. The description carries state between the steps: its currentPrimary tells the writers
 * whether they are producing a master or a primary. The output file is committed after the last
 * family, and a failure at any point inside the frame discards it.
 */
#include "fontfiles/macintosh/multmastsuitcase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontmodel/naming/outputfiles.h"
#include "platform/base/tbxresources.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"
#include "runtime/tags.h"
#include "fontmodel/selectors.h"

namespace {

constexpr TbxFourCC kFondType = 0x464F4E44;  // 'FOND'
constexpr TbxFourCC kNfntType = 0x4E464E54;  // 'NFNT'
constexpr int32_t kSuitcaseKind = 21;
constexpr int32_t kStrikeSize = 10;

// A fresh id of the type that no other resource of the suitcase has: the platform knows only the
// ids of the resource files that are open, and the primaries' ids were drawn before.
int16_t freshId(TbxFourCC type, std::set<int16_t>& used) {
    int16_t id = TbxResourceUniqueId(type);
    for (int32_t tries = 0; used.count(id) != 0 && tries < 32767; ++tries) id = TbxResourceUniqueId(type);
    used.insert(id);
    return id;
}

// One 'FOND' and its 'NFNT' for the font: the strike of size 10 through the stream, then the
// 'FOND' under name. The stream is closed and the builder released also when a failure passes.
void writeFamily(ObjRef file, ObjRef stream, ObjRef font, const char* name, int16_t fondId, int16_t nfntId,
                 const MultmastRecord& d) {
    const BitmapFontWriters& writers = bitmapFontWriters();
    Retained builder(writers.newFondBuilder(font, fondId, &d));
    const ObjRef document = tagObject(font, tag::Document);
    // Without a document the strike stays null, and writeNfntStrike then produces just its
    // built-in entries at height 0.
    const ObjRef bitmapFont = document != kNullObject
                                  ? send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, kStrikeSize, true, kStepExact)
                                  : kNullObject;
    bool open = false;
    withFailureFrame(
        [&] {
            streamOpen(stream, kStreamWrite);
            open = true;
            writers.generateNfnt(font, stream, bitmapFont, &d, nfntId);
            writers.addStrike(builder.get(), kStrikeSize, 0, nfntId);
            // Cleared before the close, so that a close which itself fails is not tried again by
            // the handler.
            open = false;
            streamClose(stream);
            // The 'FOND' goes to the file rather than the stream, after the strike has been added
            // to the builder and the stream closed.
            writers.writeFond(builder.get(), font, file, name);
        },
        [&](const Failure& f) {
            // This close has a failure frame of its own, so the failure raised again below is
            // still the first one.
            if (open) tryWithFailureFrame([&] { streamClose(stream); });
            raiseError(f.code, f.value);
        });
}

}  // namespace

int32_t nearestMasterOfPrimary(const MultmastRecord& d, int32_t primary, int32_t masterCount) {
    const int32_t axes = std::clamp<int32_t>(d.axisCount, 0, 4);
    const MultmastPrimary& p = d.primaries[std::clamp(primary, 0, 15)];
    int32_t nearest = 0;
    double best = 32767.0;
    for (int32_t m = 0; m < std::min(masterCount, 16); ++m) {
        double distance = 0;
        for (int32_t i = 0; i < axes; ++i) distance += std::fabs(double{d.masters[m].position[i]} - p.normalised[i]);
        // The strict comparison keeps the earlier master on a tie: for a primary at (0.25, 0.5),
        // masters at (0, 0), (1, 0) and (0, 1) lie 0.75, 1.25 and 0.75 away, so index 0 stays.
        // With no axes every distance is 0 and index 0 wins too.
        if (distance < best) {
            best = distance;
            nearest = m;
        }
    }
    return nearest;
}

void writeMultmastSuitcase(ObjRef masters, MultmastRecord& d) {
    const int32_t listed = masters != kNullObject ? send(sel::MList::ObjectCount, masters) : 0;
    // The smallest of the three bounds keeps m valid both in the list and in d.masters: a
    // description of 4 masters with 3 listed writes 3.
    const int32_t masterCount = std::min({int32_t{d.masterCount}, listed, 16});
    if (masterCount < 1) {
        raiseError(kErrParameter, 0);
        return;
    }
    const int32_t primaryCount = std::clamp<int32_t>(d.primaryCount, 0, 16);
    Retained hold(createOutputFile(objectAt(masters, 0), d.familyName, kSuitcaseKind, 0));
    if (!hold) return;
    withFailureFrame(
        [&] {
            Retained stream(newFileStream(cls::MResStrm, hold.get()));
            if (!stream) {
                raiseError(kErrParameter, 0);
                return;
            }
            // A negative index makes the masters' strikes keep their own advances instead of
            // blended ones.
            d.currentPrimary = -1;
            std::set<int16_t> fondIds, nfntIds;
            // The primaries' ids are fixed in the description, so they are reserved before any
            // master draws one. Each resource type has its own set, since an id need only be
            // unique within its type.
            for (int32_t p = 0; p < primaryCount; ++p) {
                fondIds.insert(d.primaries[p].fondId);
                nfntIds.insert(d.primaries[p].nfntId);
            }
            for (int32_t m = 0; m < masterCount; ++m) {
                MultmastMaster& master = d.masters[m];
                master.fondId = freshId(kFondType, fondIds);
                master.nfntId = freshId(kNfntType, nfntIds);
                writeFamily(hold.get(), stream.get(), objectAt(masters, m), master.fondText, master.fondId,
                            master.nfntId, d);
            }
            for (int32_t p = 0; p < primaryCount; ++p) {
                const MultmastPrimary& primary = d.primaries[p];
                char name[128];
                // Two parts of at most 63 characters and the terminator take 127 bytes, which fits
                // the buffer.
                std::snprintf(name, sizeof name, "%.63s%.63s", d.fileName, primary.name);
                const int32_t m = nearestMasterOfPrimary(d, p, masterCount);
                // Set before writeFamily, because the advances are blended for this primary while
                // the images come from the nearest master.
                d.currentPrimary = static_cast<int16_t>(p);
                writeFamily(hold.get(), stream.get(), objectAt(masters, m), name, primary.fondId, primary.nfntId, d);
            }
            commitOutputFile(hold.get());
        },
        [&](const Failure& f) {
            discardOutputFile(hold.get());
            raiseError(f.code, f.value);
        });
}

void installMultmastSuitcaseWriter() {
    multmastSuitcaseWriter().write = [](ObjRef masters, MultmastRecord* description) {
        if (description != nullptr) writeMultmastSuitcase(masters, *description);
    };
}
