/*
 * Keeps a master list and a fixed-size design record in one object and serialises the record as a
 * resource. Writing goes from the object's method to writeBlendResource, which checks the counts
 * and sends a copy of the record through a filter over a resource stream. writeBlend lays out the
 * sections and fills in their offsets last, so the stream must allow moving back. The suitcase
 * route passes the list and a record copy to an installed hook instead.
 */
#include "fontmodel/multmast/multmast.h"

#include <cstring>

#include "fontmodel/multmast/bitmapwriters.h"
#include "runtime/core/fixed.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "fontmodel/selectors.h"

namespace {

// The bound matters for a name that fills its array without a terminator: the result is then the
// capacity.
size_t textLength(const char* text, size_t capacity) { return strnlen(text, capacity); }

// writeBlend uses these counts as loop limits over fixed arrays, so a larger count would read past
// them. The point count of an axis without flag bit 0 is not checked, because writeBlend skips
// those points.
bool countsFit(const MultmastRecord& r) {
    if (r.axisCount < 0 || r.axisCount > 4 || r.masterCount < 0 || r.masterCount > 16 || r.styleCount < 0 ||
        r.styleCount > 16 || r.primaryCount < 0 || r.primaryCount > 16)
        return false;
    for (int i = 0; i < r.axisCount; ++i)
        if ((r.axes[i].flags & 1) && (r.axes[i].pointCount < 0 || r.axes[i].pointCount > 8)) return false;
    for (int i = 0; i < r.styleCount; ++i)
        if (r.styles[i].pointCount < 0 || r.styles[i].pointCount > 2) return false;
    return true;
}

// Reserves the offset table as zeros, writes the sections while noting where each starts, then
// goes back and fills the table. With 2 axes the header takes 14 bytes and the 6 offsets 24, so
// the first axis block starts at 38.
void writeBlend(ObjRef out, MultmastRecord& r) {
    const int32_t a = r.axisCount;
    for (int32_t word : {int32_t{r.format}, 0, a, int32_t{r.masterCount}, int32_t{r.reserved}, 1, a + 4})
        writeWordBigEndian(out, word);
    const int32_t table = streamPosition(out);
    for (int32_t i = 0; i < a + 4; ++i) writeLongBigEndian(out, 0);
    // Room for the largest case, 4 axes and 4 further sections; countsFit keeps the axis count
    // within it.
    int32_t offsets[8] = {};

    for (int32_t i = 0; i < a; ++i) {
        const MultmastAxis& axis = r.axes[i];
        offsets[i] = streamPosition(out);
        writeWordBigEndian(out, axis.flags);
        writeWordBigEndian(out, axis.minimum);
        writeWordBigEndian(out, axis.maximum);
        for (const char* name : {axis.name, axis.type, axis.label}) writePaddedPascalString(out, name, sizeof axis.name);
        if (!(axis.flags & 1)) continue;
        writeWordBigEndian(out, axis.pointCount);
        for (int32_t k = 0; k < axis.pointCount; ++k) {
            writeWordBigEndian(out, axis.points[k].design);
            writeLongBigEndian(out, fixedRaw(doubleToFixed(axis.points[k].normalised)));
        }
    }
    offsets[a] = streamPosition(out);
    for (int32_t i = 0; i < r.masterCount; ++i)
        writePaddedPascalString(out, r.masters[i].name, sizeof r.masters[i].name);

    offsets[a + 1] = streamPosition(out);
    writeWordBigEndian(out, r.styleCount);
    for (int32_t i = 0; i < r.styleCount; ++i) {
        const MultmastStyle& style = r.styles[i];
        writeByteChecked(out, style.bytes[0]);
        writeByteChecked(out, style.bytes[1]);
        writeWordBigEndian(out, style.axis);
        writeWordBigEndian(out, style.pointCount);
        for (int32_t k = 0; k < style.pointCount; ++k) {
            writeLongBigEndian(out, fixedRaw(fixedFromInt(style.points[k].design)));
            writeLongBigEndian(out, fixedRaw(doubleToFixed(style.points[k].value)));
        }
    }

    // The names block comes before the primaries table, which points into it.
    offsets[a + 3] = streamPosition(out);
    writePaddedPascalString(out, r.fileName, sizeof r.fileName);
    for (int32_t i = 0; i < r.primaryCount; ++i) {
        // The position is kept in the record because the primaries table, written further on,
        // needs it for each name. This is why the record parameter is not const.
        r.primaries[i].scratch = streamPosition(out);
        writePaddedPascalString(out, r.primaries[i].name, sizeof r.primaries[i].name);
    }
    // This section is third among the four after the axes in the offset table, but last in the
    // data, so its slot is filled after slot a + 3.
    offsets[a + 2] = streamPosition(out);
    writeWordBigEndian(out, r.primaryCount);
    for (int32_t i = 0; i < r.primaryCount; ++i) {
        const MultmastPrimary& primary = r.primaries[i];
        for (int32_t k = 0; k < a; ++k) writeWordBigEndian(out, primary.design[k]);
        writeLongBigEndian(out, primary.scratch);
        writeWordBigEndian(out, primary.fondId);
        writeWordBigEndian(out, primary.nfntId);
    }

    const int32_t end = streamPosition(out);
    streamSetPosition(out, table);
    for (int32_t i = 0; i < a + 4; ++i) writeLongBigEndian(out, offsets[i]);
    // Returns to the end, so the stream is not left in the middle of the resource, just after the
    // offset table.
    streamSetPosition(out, end);
}

// Closes the filter when the writing ends, also when a failure passes.
class OpenStream {
public:
    explicit OpenStream(ObjRef stream) : fStream(stream) { streamOpen(stream, kStreamWrite); }
    ~OpenStream() {
        // Still set only when close() was not reached. The closing has a failure frame of its own
        // because the destructor may run while another failure is passing.
        if (fStream != kNullObject) tryWithFailureFrame([&] { streamClose(fStream); });
    }
    void close() {
        ObjRef s = fStream;
        // Cleared before the closing, so that a failure in streamClose does not make the
        // destructor close the stream a second time.
        fStream = kNullObject;
        streamClose(s);
    }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;

private:
    ObjRef fStream;
};

// ---- Slots ----

ObjRef multmastNewWithRecord(SelectorValue, ClassId classId, ObjRef masters, const MultmastRecord* record, int32_t flags) {
    // The new object is returned with a count taken for the caller. It holds its own count on the
    // master list and a whole copy of the record, so the caller's record may go away afterwards.
    // The master count is taken from the list at this moment, 0 for a null list.
    ObjRef self = newObject(classId, 0);
    if (self == kNullObject) return kNullObject;
    retain(self);
    writeField<ObjRef>(self, kMultmastListOffset, retain(masters));
    MultmastRecord copy;
    std::memcpy(&copy, record, sizeof copy);
    writeField<MultmastRecord>(self, kMultmastRecordOffset, copy);
    const int32_t count = masters != kNullObject ? send(sel::MList::ObjectCount, masters) : 0;
    writeField<int16_t>(self, kMultmastMasterCountOffset, static_cast<int16_t>(count));
    writeField<int16_t>(self, kMultmastFailuresOffset, 0);
    writeField<int32_t>(self, kMultmastFlagsOffset, flags);
    return self;
}

void multmastFree(SelectorValue, ObjRef self) {
    ObjRef masters = readField<ObjRef>(self, kMultmastListOffset);
    // The field is emptied before the release, so nothing that runs during it can reach the list
    // through this object. objectFree comes last because the fields are still needed until then.
    writeField<ObjRef>(self, kMultmastListOffset, kNullObject);
    release(masters);
    objectFree(0, self);
}

void multmastWriteBlendResource(SelectorValue, ObjRef self, ObjRef file) {
    writeBlendResource(file, multmastRecord(self));
}

// The suitcase writer gets the master list and a copy of the description.
void multmastWriteSuitcase(SelectorValue, ObjRef self) {
    // The writer fills in ids and the current primary; working on a copy keeps those changes out
    // of the object's record. The extra count on the list holds it for the length of the call.
    MultmastRecord copy = multmastRecord(self);
    Retained masters(readField<ObjRef>(self, kMultmastListOffset));
    multmastSuitcaseWriter().write(masters.get(), &copy);
}

}  // namespace

// Returns the record by value, so changes to the result do not reach the object.
MultmastRecord multmastRecord(ObjRef multmast) { return readField<MultmastRecord>(multmast, kMultmastRecordOffset); }

// The length must fit one byte, so capacity may be at most 255; the arrays written here hold 16 or
// 64. From an even position, "Weight" takes 1 + 6 = 7 bytes and gets a zero byte, while "Width"
// takes 6 and gets none.
void writePaddedPascalString(ObjRef stream, const char* text, size_t capacity) {
    const size_t n = textLength(text, capacity);
    writeByteChecked(stream, static_cast<uint8_t>(n));
    int32_t count = static_cast<int32_t>(n);
    // The count goes in as the bytes wanted and comes back as the bytes written, so a difference
    // means a short write.
    streamWrite(stream, &count, text);
    if (count != static_cast<int32_t>(n)) {
        raiseError(kErrShortWrite, 0);
        return;
    }
    if (streamPosition(stream) & 1) writeByteChecked(stream, 0);
}

void writeBlendResource(ObjRef file, const MultmastRecord& record) {
    if (!countsFit(record)) {
        raiseError(kErrParameter, 0);
        return;
    }
    // writeBlend stores name offsets in the primaries, which the caller's const record must not
    // receive.
    MultmastRecord copy = record;
    Retained resources(newFileStream(cls::MResStrm, file));
    if (!resources) return;
    Retained filter(newFilterOnStream(cls::Filter, resources.get()));
    if (!filter) return;
    OpenStream open(filter.get());
    writeBlend(filter.get(), copy);
    // Saved only after writeBlend has returned, so a failure during the writing passes over this
    // step, and the destructor of open closes the filter.
    send(sel::MResStrm::SaveAsResource, resources.get(), kBlendResourceType, kBlendResourceId, "", -1);
    open.close();
}

void registerClass_multmast(ClassBuilder& b) {
    b.method(sel::Object::Free, &multmastFree)
        .method(sel::multmast::NewWithRecord, &multmastNewWithRecord)
        .method(sel::multmast::WriteBlendResource, &multmastWriteBlendResource)
        .method(sel::multmast::WriteSuitcase, &multmastWriteSuitcase);
}
