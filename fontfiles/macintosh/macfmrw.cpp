// Metrics and fonts out of Macintosh resource files: the user picks one 'FOND' or 'sfnt'
// resource, whose data goes to the family reader or the TrueType reader. A resource of 50 bytes
// or fewer is not read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fontfiles/macintosh/fond.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "runtime/containers/array.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/filter.h"
#include "runtime/io/resourcechooser.h"
#include "runtime/io/stream.h"

namespace {

constexpr uint32_t kSfntType = 0x73666E74;  // 'sfnt'
// The comparisons are strict: a resource of 50 bytes is skipped, one of 51 is read.
constexpr int32_t kSmallestResource = 50;
constexpr int32_t kChooserTitle = 5;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kProgressMessage = 12;

// The chooser's lists are disposed of however the call ends.
struct ChooserScope {
    ResourceChooser record;
    explicit ChooserScope(ObjRef file) {
        initResourceChooser(record, file);
        record.setting = kChooserTitle;
    }
    ~ChooserScope() { disposeResourceList(record); }
    // A copy would dispose of the same resource list a second time.
    ChooserScope(const ChooserScope&) = delete;
    ChooserScope& operator=(const ChooserScope&) = delete;

    // The chosen entry's type and id; the cancel failure for an index outside the list.
    bool chosen(int32_t index, uint32_t& type, int32_t& id) {
        // This also catches an index still at its initial -1, so a choice that was never made ends
        // as a cancel. Callers test for an empty list first, because with a count of 0 every index
        // would land here.
        if (index < 0 || index >= record.count) {
            raiseError(kErrCancelled, kCancelValue);
            return false;
        }
        // The type occupies bytes 0 to 3 of an entry and the id bytes 4 and 5. The id is read as
        // signed 16-bit, so a negative resource id keeps its sign when widened.
        uint8_t entry[8] = {};
        getArrayElement(record.entries, index, entry);
        std::memcpy(&type, entry, 4);
        id = readAt<int16_t>(entry + 4);
        return true;
    }
};

bool servesClass(ClassId id, SelectorValue selector) { return classServesSelector(id, cls::Object, selector); }

// Returns false only when the file offers nothing to choose from; a cancelled choice or a failed
// read is raised instead.
bool macImportFile(SelectorValue, ClassId, ObjRef font, ObjRef file, int32_t flags) {
    ChooserScope chooser(file);
    const uint32_t types[] = {kFondType, kSfntType};
    // A file without resources, or without a family or font among them, is not one of ours: the
    // metrics import asks this reader last and answers that nothing recognised the file.
    int32_t index = -1;
    Failure failure{};
    if (!tryWithFailureFrame([&] { index = chooseResource(chooser.record, types, 2); }, &failure)) {
        if (failure.code == kErrNoResourcePart) return false;
        raiseError(failure.code, failure.value);
        return false;
    }
    // Must precede chosen(), which would turn an empty list into a cancel rather than a "not
    // recognised" answer.
    if (chooser.record.count == 0) return false;
    uint32_t type = 0;
    int32_t id = 0;
    if (!chooser.chosen(index, type, id)) return false;
    beginProgress(kProgressWindow, 1, 1, 0, 0, 0, 1);
    setProgressMessageId(kProgressMessage);
    // Declared after chooser, so it is released before the chooser's list is disposed of.
    Retained progress(newFilterOnStream(cls::ProgressStream, chooser.record.stream));
    bool open = false;
    withFailureFrame(
        [&] {
            // Tested inside the frame so that running out of memory also ends the progress
            // display.
            if (!progress) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            streamOpen(progress.get(), kStreamRead);
            open = true;
            // The resource is selected on the underlying stream, while opening, reading and
            // closing go through the progress filter around it.
            if (send(sel::MResStrm::LoadById, chooser.record.stream, type, id)) {
                const int32_t size = streamSize(chooser.record.stream);
                setProgressMaximum(0, size, false);
                if (size > kSmallestResource) {
                    if (type == kSfntType) {
                        if (servesClass(cls::TrueType, sel::Object::ImportFromStream.value))
                            sendClass(sel::Object::ImportFromStream, cls::TrueType, font, progress.get(), flags);
                    } else {
                        // Only two types were offered, so this is a family. Flags 3, for example,
                        // takes widths (1) and kerning (2) but leaves ascent and descent (16)
                        // alone.
                        importFondStream(font, progress.get(), flags);
                    }
                }
            }
            // Cleared before closing, so a failure in the close itself does not make the handler
            // close again.
            open = false;
            streamClose(progress.get());
        },
        [&](const Failure& f) {
            // A second failure while closing is swallowed here, so the display still ends and the
            // first failure is the one passed on.
            if (open) tryWithFailureFrame([&] { streamClose(progress.get()); });
            endProgress();
            raiseError(f.code, f.value);
        });
    endProgress();
    return true;
}

// Returns the null object when there is no file, no resource part, no 'sfnt' entry, or the chosen
// resource is not read. Unlike the import it reads directly from the chooser's stream, showing a
// busy cursor instead of progress.
ObjRef macOpenFile(SelectorValue, ClassId, ObjRef, ObjRef file) {
    if (file == kNullObject) return kNullObject;
    ChooserScope chooser(file);
    const uint32_t types[] = {kSfntType};
    int32_t index = -1;
    Failure failure{};
    if (!tryWithFailureFrame([&] { index = chooseResource(chooser.record, types, 1); }, &failure)) {
        if (failure.code == kErrNoResourcePart) return kNullObject;
        raiseError(failure.code, failure.value);
        return kNullObject;
    }
    if (chooser.record.count == 0) return kNullObject;
    uint32_t type = 0;
    int32_t id = 0;
    if (!chooser.chosen(index, type, id)) return kNullObject;
    ObjRef font = kNullObject;
    ObjRef stream = chooser.record.stream;
    bool open = false;
    withFailureFrame(
        [&] {
            streamOpen(stream, kStreamRead);
            open = true;
            // The order matters: the size is that of the chosen resource only once it has been
            // loaded.
            if (send(sel::MResStrm::LoadById, stream, type, id) && streamSize(stream) > kSmallestResource &&
                classServesSelector(cls::TrueType, cls::Object, sel::FontRW::ReadFont.value)) {
                setBusyCursor(true);
                font = sendClass(sel::FontRW::ReadFont, cls::TrueType, stream);
                setBusyCursor(false);
            }
            open = false;
            streamClose(stream);
        },
        [&](const Failure& f) {
            // Reading may have failed with the busy cursor on; resetting it is done whether or not
            // it was set.
            setBusyCursor(false);
            if (open) tryWithFailureFrame([&] { streamClose(stream); });
            raiseError(f.code, f.value);
        });
    return font;
}

}  // namespace

void registerClass_MacFMRW(ClassBuilder& b) {
    b.method(sel::Object::ImportFile, &macImportFile).method(sel::FontRW::OpenFile, &macOpenFile);
}
