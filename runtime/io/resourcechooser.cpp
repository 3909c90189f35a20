/*
 * Collects the resources of the requested types into two parallel lists, labels to show and
 * entries with type and id, sorts both together and answers the index picked. A record goes
 * through initResourceChooser, then chooseResource, then disposeResourceList. The caller sets the
 * window classes and the setting in between, since initialising leaves them alone. The answered
 * index counts in the sorted order, so it fits record.entries as it stands after the call.
 */
#include "runtime/io/resourcechooser.h"

#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sorting.h"
#include "runtime/io/stream.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kChooserTextId = 10002;

int32_t noChooserWindow(ClassId, ClassId, int32_t, ObjRef, int32_t, ObjRef*) { return -1; }

// The sort runs over the record: labels compare as text, and an exchange swaps labels and
// entries together so that both stay parallel.
int32_t compareLabel(uint8_t* context, int32_t i) {
    // The context is the address of the record itself, cast to bytes; chooseResource passes it to
    // quickSort, which hands it to these callbacks.
    auto* record = reinterpret_cast<ResourceChooser*>(context);
    char text[256];
    copyObjectText(ObjRef{send(sel::Array::ElementAt, record->labels, i)}, text);
    const char* key = reinterpret_cast<const char*>(currentSortKey().record);
    return compareTexts(key, static_cast<int32_t>(std::strlen(key)), text,
                        static_cast<int32_t>(std::strlen(text)));
}

// Copies label k into the shared sort key, so the comparison value stays the same while swaps move
// the labels. The recorded size includes the terminator.
void takeLabelKey(uint8_t* context, int32_t k) {
    auto* record = reinterpret_cast<ResourceChooser*>(context);
    SortKey& key = currentSortKey();
    copyObjectText(ObjRef{send(sel::Array::ElementAt, record->labels, k)}, reinterpret_cast<char*>(key.record));
    key.recordBytes = static_cast<int32_t>(std::strlen(reinterpret_cast<char*>(key.record))) + 1;
}

void swapLabels(uint8_t* context, int32_t i, int32_t j) {
    swapChooserEntries(*reinterpret_cast<ResourceChooser*>(context), i, j);
}

// Closes the stream when the walk leaves it open (on a failure too).
struct OpenStream {
    ResourceChooser& record;
    ~OpenStream() {
        if (!record.open) return;
        // Cleared before the Close, so disposeResourceList does not close the stream a second
        // time.
        record.open = 0;
        send(sel::MStream::Close, record.stream);
    }
};

}  // namespace

ResourceChooserWindow& resourceChooserWindow() {
    // Process-wide seam, filled at start-up.
    static ResourceChooserWindow window{&noChooserWindow};
    return window;
}

// Expects a fresh or disposed record: the fields are overwritten without releasing what they held.
// A caller that wants other labels replaces naming afterwards.
void initResourceChooser(ResourceChooser& record, ObjRef file) {
    record.open = 0;
    record.file = file;
    record.listView = kNullObject;
    record.naming = &addResourceToChooser;
    record.stream = retain(newFileStream(cls::MResStrm, file));
    record.labels = retain(sendClass(sel::MList::NewList, cls::MListExt));
    record.entries = retain(newObject(cls::ResList, 0));
}

int32_t addResourceToChooser(uint32_t type, int32_t id, const char* name, void* data, ObjRef) {
    auto* record = static_cast<ResourceChooser*>(data);
    // Type in bytes 0 to 3, id in bytes 4 and 5; the last two bytes stay zero.
    uint8_t element[8] = {};
    std::memcpy(element, &type, 4);  // the type code as held in memory
    writeAt<int16_t>(element + 4, static_cast<int16_t>(id));
    appendArrayElement(record->entries, element);
    // The label shows the type's characters in reading order.
    char typeText[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    // A resource of type FOND with id 128 and the name Times is labelled "FOND - Times"; without a
    // name it becomes "FOND #128".
    char label[300];
    if (name && *name)
        std::snprintf(label, sizeof label, "%s - %s", typeText, name);
    else
        std::snprintf(label, sizeof label, "%s #%d", typeText, id);
    NewObject text(sendClass(sel::Atom::NewFromCString, cls::MString, label));
    if (!text) return 0;
    send(sel::Atom::Append, record->labels, text.get());
    // Given up only after Append has returned; until then the local holder still owns the text.
    text.take();
    return 0;
}

void swapChooserEntries(ResourceChooser& record, int32_t i, int32_t j) {
    send(sel::MListExt::SwapObjects, record.labels, i, j);
    swapObjectElements(record.entries, i, j);
}

// Answers an index into the sorted lists, or -1 both for no matching resource and for a cancelled
// window. The inner block closes the stream before sorting starts and before the window runs.
int32_t chooseResource(ResourceChooser& record, const uint32_t* types, int32_t typeCount) {
    {
        send(sel::MStream::Open, record.stream, 0);
        // Set only once Open has returned, so a failed Open is not followed by a Close.
        record.open = 1;
        OpenStream closer{record};
        // A record that already has labels is not filled again, which would list every resource
        // twice.
        if (send(sel::MList::ObjectCount, record.labels) == 0) {
            for (int32_t t = 0; t < typeCount; ++t)
                send(sel::MResStrm::ForEachResource, record.stream, types[t], false, record.naming,
                     static_cast<void*>(&record));
        }
    }
    int32_t count = send(sel::MList::ObjectCount, record.labels);
    // Only the 16-bit field is capped at 32767; sorting below uses the full count.
    record.count = static_cast<int16_t>(count > 0x7FFF ? 0x7FFF : count);
    if (count == 0) return -1;
    if (count == 1) return 0;
    {
        // The sort callbacks are shared state, so the previous ones are saved for the length of
        // this block.
        ScopedSortState saved;
        setSortCallbacks(&compareLabel, &takeLabelKey, &swapLabels);
        quickSort(reinterpret_cast<uint8_t*>(&record), 0, count - 1);
    }
    ObjRef view = kNullObject;
    int32_t chosen = resourceChooserWindow().run(record.windowClass, record.listViewClass, kChooserTextId,
                                                 record.labels, record.setting, &view);
    // Drops the list kept from an earlier run. The new view arrives already retained, so it is
    // stored without another retain.
    releaseAndClear(&record.listView);
    record.listView = view;
    return chosen;
}

void disposeResourceList(ResourceChooser& record) {
    if (record.open) {
        record.open = 0;
        send(sel::MStream::Close, record.stream);
    }
    releaseAndClear(&record.stream);
    releaseAndClear(&record.labels);
    releaseAndClear(&record.entries);
    releaseAndClear(&record.listView);
}
