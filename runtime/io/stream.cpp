#include "runtime/io/stream.h"

#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/io/file.h"
#include "runtime/core/services.h"

#include <algorithm>
#include <cstring>

// ---- HeapStream ----
//
// The data lives in the object's own elements, 1024 bytes each; capacity is always the element
// count times 1024 once the stream has grown. Every copy addresses the data afresh after any
// resize, since a resize may move the body.

namespace {

int32_t heapPosition(ObjRef s) { return readField<int32_t>(s, kHeapPositionOffset); }
int32_t heapLength(ObjRef s) { return readField<int32_t>(s, kHeapLengthOffset); }

void heapRewind(SelectorValue, ObjRef self) { writeField<int32_t>(self, kHeapPositionOffset, 0); }
void heapOpen(SelectorValue, ObjRef self, int32_t) { writeField<int32_t>(self, kHeapPositionOffset, 0); }
int32_t heapSize(SelectorValue, ObjRef self) { return heapLength(self); }
int32_t heapPositionMethod(SelectorValue, ObjRef self) { return heapPosition(self); }

// The offset is clamped to the data: 0 to the length.
void heapSetPosition(SelectorValue, ObjRef self, int32_t offset) {
    writeField<int32_t>(self, kHeapPositionOffset, std::clamp(offset, 0, heapLength(self)));
}

// Nothing here allocates: the data is reached once. Readers often ask for one byte at a time.
bool heapRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    uint8_t* data = derefObject(self);
    const int32_t position = readAt<int32_t>(data + kHeapPositionOffset);
    const int32_t n = std::clamp(*count, 0, readAt<int32_t>(data + kHeapLengthOffset) - position);
    if (n > 0) {
        const uint8_t* from = elementBase(data) + position;
        if (n == 1) *static_cast<uint8_t*>(buffer) = *from;
        else std::memcpy(buffer, from, static_cast<size_t>(n));
        writeAt<int32_t>(data + kHeapPositionOffset, position + n);
    }
    *count = n;
    return n == 0;
}

void heapWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    int32_t n = *count;
    if (n <= 0) return;
    int32_t position = heapPosition(self);
    int64_t end = int64_t(position) + n;
    if (end > heapLength(self)) {
        if (end > readField<int32_t>(self, kHeapCapacityOffset)) {
            // Grows by half its blocks at least, so that a long run of small writes copies the
            // data a bounded number of times; never past the largest block.
            const int64_t largest = (kLargestBlockSize - 1 - baseSizeOf(cls::HeapStream)) / kHeapBlockSize;
            const int64_t needed = (end + kHeapBlockSize - 1) / kHeapBlockSize;
            if (needed > largest) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            const int64_t current = elementCount(self);
            const int64_t blocks = std::min(std::max(needed, current + current / 2), largest);
            setElementCount(self, static_cast<int32_t>(blocks));
            if (elementCount(self) != blocks) return;  // the resize failed without a frame
            writeField<int32_t>(self, kHeapCapacityOffset, static_cast<int32_t>(blocks * kHeapBlockSize));
        }
        writeField<int32_t>(self, kHeapLengthOffset, static_cast<int32_t>(end));
    }
    std::memcpy(elementBase(derefObject(self)) + position, buffer, static_cast<size_t>(n));
    writeField<int32_t>(self, kHeapPositionOffset, static_cast<int32_t>(end));
}

// ---- PrStream ----

void noPrinter(int32_t* count, const void*) { *count = 0; }
// Process-wide seam, filled at start-up.
PostScriptSink gPostScriptSink = &noPrinter;

void printerNothing(SelectorValue, ObjRef) {}
void printerOpen(SelectorValue, ObjRef, int32_t) {}

void printerWrite(SelectorValue, ObjRef, int32_t* count, const void* buffer) {
    frameworkServices().stepProgress(0, 1);
    gPostScriptSink(count, buffer);
}

// ---- MFileStream ----
//
// The data part of a file. Every operation but Open raises -38 while the stream is not open. A
// read at the end of the file is no failure: it answers true when it delivered nothing.

ObjRef streamFile(ObjRef s) { return readField<ObjRef>(s, kFileStreamFileOffset); }
int16_t streamReference(ObjRef s) { return readField<int16_t>(s, kFileStreamRefOffset); }
bool streamIsOpen(ObjRef s) { return readField<uint8_t>(s, kFileStreamOpenOffset) != 0; }

bool checkOpen(ObjRef s) {
    if (streamIsOpen(s)) return true;
    raiseError(kErrStreamNotOpen, 0);
    return false;
}

void raiseResult(int16_t result) {
    if (result != 0) raiseError(result, 0);
}

TbxHandle writeBuffer(ObjRef s) { return readField<TbxHandle>(s, kFileStreamBufferOffset); }
int32_t pendingBytes(ObjRef s) { return readField<int32_t>(s, kFileStreamPendingOffset); }

void disposeWriteBuffer(ObjRef s) {
    const TbxHandle buffer = writeBuffer(s);
    writeField<TbxHandle>(s, kFileStreamBufferOffset, 0);
    writeField<int32_t>(s, kFileStreamPendingOffset, 0);
    if (buffer != 0) TbxBlockDispose(buffer);
}

// Writes the bytes waiting in the buffer to the file and answers the file call's result. They
// leave the buffer whatever the result: bytes that failed to reach the file are not tried again.
int16_t writePending(ObjRef s) {
    const int32_t pending = pendingBytes(s);
    if (pending == 0) return 0;
    writeField<int32_t>(s, kFileStreamPendingOffset, 0);
    int32_t count = pending;
    return TbxFileWrite(streamReference(s), &count, TbxBlockPointer(writeBuffer(s)));
}

// Raises the failure to write the waiting bytes; answers whether the stream can go on.
bool flushWrites(ObjRef s) {
    const int16_t result = writePending(s);
    raiseResult(result);
    return result == 0;
}

ObjRef fileStreamNewOnFile(SelectorValue, ClassId classId, ObjRef file) {
    ObjRef s = sendClass(sel::Object::New, classId);
    if (s != kNullObject) {
        writeField<ObjRef>(s, kFileStreamFileOffset, retain(file));
        writeField<TbxHandle>(s, kFileStreamBufferOffset, 0);
        writeField<int32_t>(s, kFileStreamPendingOffset, 0);
    }
    return s;
}

ObjRef fileStreamFile(SelectorValue, ObjRef self) { return streamFile(self); }

// A stream freed while still open leaves the file as an unbuffered one would have: what was
// written is in it (there is no caller left to hear of a failure).
void fileStreamFree(SelectorValue selector, ObjRef self) {
    if (streamIsOpen(self)) writePending(self);
    disposeWriteBuffer(self);
    ObjRef file = streamFile(self);
    writeField<ObjRef>(self, kFileStreamFileOffset, kNullObject);
    release(file);
    objectFree(selector, self);
}

void markOpen(ObjRef self, int32_t reference) {
    writeField<int16_t>(self, kFileStreamRefOffset, static_cast<int16_t>(reference));
    writeField<uint8_t>(self, kFileStreamOpenOffset, 1);
}

// Only a stream opened for writing alone gets a buffer (see stream.h); without the memory for
// one it writes straight through.
void fileStreamOpen(SelectorValue, ObjRef self, int32_t access) {
    if (streamIsOpen(self)) writePending(self);  // opened again without a close: what was written stays
    disposeWriteBuffer(self);
    int32_t reference = send(sel::MFile::OpenData, streamFile(self), permissionForAccess(access));
    if (reference <= 0) return;
    markOpen(self, reference);
    if (access == kStreamWrite)
        writeField<TbxHandle>(self, kFileStreamBufferOffset, TbxBlockNew(kFileStreamBufferSize));
}

// The result of the close is looked at: data that did not reach the disk is a failure. The file
// is closed even when the waiting bytes could not be written.
void fileStreamClose(SelectorValue, ObjRef self) {
    if (!checkOpen(self)) return;
    const int16_t written = writePending(self);
    disposeWriteBuffer(self);
    writeField<uint8_t>(self, kFileStreamOpenOffset, 0);
    int16_t reference = streamReference(self);
    int16_t volume = 0;
    int16_t result = TbxFileVolume(reference, &volume);
    int16_t closed = TbxFileClose(reference);
    raiseResult(written);
    raiseResult(result);
    raiseResult(closed);
    raiseResult(TbxFlushVolume(volume));
}

int32_t fileStreamSize(SelectorValue, ObjRef self) {
    int32_t length = 0;
    if (checkOpen(self) && flushWrites(self)) raiseResult(TbxFileGetLength(streamReference(self), &length));
    return length;
}

int32_t fileStreamPosition(SelectorValue, ObjRef self) {
    int32_t position = 0;
    if (checkOpen(self) && flushWrites(self)) raiseResult(TbxFileGetPosition(streamReference(self), &position));
    return position;
}

void fileStreamSetPosition(SelectorValue, ObjRef self, int32_t offset) {
    if (checkOpen(self) && flushWrites(self))
        raiseResult(TbxFileSetPosition(streamReference(self), kTbxFromStart, offset));
}

bool fileStreamRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    if (!checkOpen(self)) {
        *count = 0;
        return true;
    }
    if (*count <= 0) {
        *count = 0;
        return false;
    }
    if (!flushWrites(self)) {
        *count = 0;
        return false;
    }
    int16_t result = TbxFileRead(streamReference(self), count, buffer);
    if (result == kErrEndOfFile) return *count == 0;
    raiseResult(result);
    return false;
}

// A piece that fits goes into the buffer, after what waits there when it does not fit beside
// it; a piece larger than the whole buffer goes to the file.
void fileStreamWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    if (!checkOpen(self)) {
        *count = 0;
        return;
    }
    if (*count <= 0) return;
    const TbxHandle block = writeBuffer(self);
    if (block != 0 && *count > kFileStreamBufferSize - pendingBytes(self) && !flushWrites(self)) {
        *count = 0;
        return;
    }
    const int32_t pending = pendingBytes(self);
    if (block != 0 && *count <= kFileStreamBufferSize - pending) {
        std::memcpy(TbxBlockPointer(block) + pending, buffer, static_cast<size_t>(*count));
        writeField<int32_t>(self, kFileStreamPendingOffset, pending + *count);
        return;
    }
    raiseResult(TbxFileWrite(streamReference(self), count, buffer));
}

// ---- MResStrm ----
//
// One resource of a file's resource part at a time. The current data block is either a loaded
// resource (the fresh flag clear) or a block made by writing that is not yet a resource (fresh):
// writing after a load replaces the resource's data with what is written.

TbxHandle resourceBlock(ObjRef s) { return readField<TbxHandle>(s, kResStreamBlockOffset); }
int32_t resourcePosition(ObjRef s) { return readField<int32_t>(s, kResStreamPositionOffset); }
int32_t resourceSize(ObjRef s) { return readField<int32_t>(s, kResStreamSizeOffset); }
bool resourceFresh(ObjRef s) { return readField<int16_t>(s, kResStreamFreshOffset) != 0; }

void clearResourceFields(ObjRef s) {
    std::memset(derefObject(s) + kResStreamBlockOffset, 0, kResStreamFieldBytes);
}

void raiseResourceResult() { raiseResult(TbxResourceResult()); }

// The stream's resource file becomes the current one: the look-ups and additions go to it.
void selectResourceFile(ObjRef s) { TbxResourceFileSelect(streamReference(s)); }

void resDiscardData(SelectorValue, ObjRef self) {
    TbxHandle block = resourceBlock(self);
    bool fresh = resourceFresh(self);
    clearResourceFields(self);
    if (block == 0) return;
    if (fresh) TbxBlockDispose(block);
    else TbxResourceRelease(block);
}

ObjRef resNewOnFile(SelectorValue selector, ClassId classId, ObjRef file) {
    ObjRef s = fileStreamNewOnFile(selector, classId, file);
    if (s != kNullObject) clearResourceFields(s);
    return s;
}

void resFree(SelectorValue selector, ObjRef self) {
    resDiscardData(selector, self);
    fileStreamFree(selector, self);
}

void resOpen(SelectorValue, ObjRef self, int32_t access) {
    int32_t reference = send(sel::MFile::OpenResources, streamFile(self), permissionForAccess(access));
    markOpen(self, reference);
}

// Closing the resource file disposes of its loaded resources' blocks: a loaded block is forgotten
// with it, so nothing later releases a block that is gone.
void resClose(SelectorValue, ObjRef self) {
    if (!checkOpen(self)) return;
    writeField<uint8_t>(self, kFileStreamOpenOffset, 0);
    if (resourceBlock(self) != 0 && !resourceFresh(self)) clearResourceFields(self);
    TbxResourceFileClose(streamReference(self));
    raiseResourceResult();
}

int32_t resSize(SelectorValue, ObjRef self) { return resourceSize(self); }
int32_t resPosition(SelectorValue, ObjRef self) { return resourcePosition(self); }

// Answers true when fewer bytes than asked were delivered.
bool resRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    int32_t asked = *count;
    int32_t position = resourcePosition(self);
    int32_t n = std::clamp(asked, 0, std::max(resourceSize(self) - position, 0));
    TbxHandle block = resourceBlock(self);
    if (n > 0 && block != 0) {
        if (!resourceFresh(self) && TbxBlockIsPurged(block)) {
            TbxResourceReload(block);
            raiseResourceResult();
        }
        const uint8_t* data = TbxBlockPointer(block);
        if (data == nullptr || TbxBlockGetSize(block) < position + n) {
            n = 0;  // a block that lost its data delivers nothing
        } else {
            std::memcpy(buffer, data + position, static_cast<size_t>(n));
        }
    } else {
        n = 0;
    }
    *count = n;
    writeField<int32_t>(self, kResStreamPositionOffset, position + n);
    return n < asked;
}

void resSetPosition(SelectorValue, ObjRef self, int32_t offset) {
    int32_t size = resourceSize(self);
    if (offset > size) {
        writeField<int32_t>(self, kResStreamPositionOffset, size);
        raiseError(kErrBeyondResource, offset);
        return;
    }
    writeField<int32_t>(self, kResStreamPositionOffset, std::max(offset, 0));
}

void resWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    int32_t n = *count;
    if (n < 0) return;
    TbxHandle block = resourceBlock(self);
    int32_t position = resourcePosition(self);
    int32_t size = resourceSize(self);
    if (block != 0 && resourceFresh(self)) {
        int64_t end = int64_t(position) + n;
        if (end > TbxBlockGetSize(block)) {
            if (end >= kLargestBlockSize) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            TbxBlockResize(block, static_cast<int32_t>(end));
            if (int16_t result = TbxMemoryResult()) {
                raiseError(result, 0);
                return;
            }
        }
    } else {
        // A loaded resource gives way to a new block that holds what is written.
        if (block != 0) TbxResourceRelease(block);
        clearResourceFields(self);
        block = TbxBlockNew(n);
        if (block == 0 || TbxBlockGetSize(block) < n) {
            if (block != 0) TbxBlockDispose(block);
            raiseError(kErrOutOfMemory, 0);
            return;
        }
        writeField<TbxHandle>(self, kResStreamBlockOffset, block);
        position = 0;
        size = n;
    }
    if (n > 0) std::memcpy(TbxBlockPointer(block) + position, buffer, static_cast<size_t>(n));
    writeField<int16_t>(self, kResStreamFreshOffset, 1);
    writeField<int32_t>(self, kResStreamPositionOffset, position + n);
    writeField<int32_t>(self, kResStreamSizeOffset, std::max(size, position + n));
}

int32_t resForEachResource(SelectorValue, ObjRef self, uint32_t type, bool allTypes,
                           int32_t (*callback)(uint32_t, int32_t, const char*, void*, ObjRef), void* data) {
    if (!checkOpen(self)) return 0;
    selectResourceFile(self);
    int32_t last = 0;
    int32_t typeCount = allTypes ? TbxCountResourceTypesCurrentFile() : 1;
    for (int32_t t = typeCount; t >= 1; --t) {
        if (allTypes) {
            selectResourceFile(self);  // a callback may have made another file current
            type = TbxResourceTypeByIndexCurrentFile(static_cast<int16_t>(t));
            if (TbxResourceResult() != 0) continue;
        }
        selectResourceFile(self);
        for (int32_t i = TbxResourceCountInCurrentFile(type); i >= 1; --i) {
            selectResourceFile(self);
            TbxHandle resource = TbxResourceByIndexInCurrentFile(type, static_cast<int16_t>(i));
            if (resource == 0 || TbxResourceResult() != 0) continue;
            int16_t id = 0;
            TbxFourCC resourceType = 0;
            TbxPStr name[256] = {};
            TbxResourceGetInfo(resource, &id, &resourceType, name);
            int16_t result = TbxResourceResult();
            if (resourceBlock(self) != resource) TbxResourceRelease(resource);
            raiseResult(result);
            TbxPStrToCStr(name);
            last = callback(type, id, reinterpret_cast<const char*>(name), data, self);
        }
    }
    return last;
}

bool takeLoaded(ObjRef self, TbxHandle resource) {
    if (resource == 0 || TbxResourceResult() != 0) return false;
    writeField<TbxHandle>(self, kResStreamBlockOffset, resource);
    writeField<int32_t>(self, kResStreamSizeOffset, TbxResourceSize(resource));
    writeField<int32_t>(self, kResStreamPositionOffset, 0);
    writeField<int16_t>(self, kResStreamFreshOffset, 0);
    return true;
}

bool resLoadNamed(SelectorValue selector, ObjRef self, uint32_t type, const char* name) {
    if (!checkOpen(self)) return false;
    resDiscardData(selector, self);
    size_t length = std::strlen(name);
    if (length > 255) return false;
    TbxPStr text[256];
    text[0] = static_cast<uint8_t>(length);
    std::memcpy(text + 1, name, length);
    selectResourceFile(self);
    return takeLoaded(self, TbxResourceByNameInCurrentFile(type, text));
}

bool resLoadById(SelectorValue selector, ObjRef self, uint32_t type, int32_t id) {
    if (!checkOpen(self)) return false;
    resDiscardData(selector, self);
    selectResourceFile(self);
    return takeLoaded(self, TbxResourceByIdInCurrentFile(type, static_cast<int16_t>(id)));
}

// Makes a block a resource of the stream's file; the block is released (the file keeps its
// bytes) in every case, and a failure to add it is raised after that. The file is written, once
// and whole, when the stream closes (which raises a failure to write): writing it for every
// resource added would rewrite everything before it each time.
void addBlockAsResource(ObjRef self, TbxHandle block, uint32_t type, int32_t id, const char* name,
                        int32_t attributes) {
    TbxPStr text[256] = {0};
    if (name != nullptr) {
        size_t length = std::min<size_t>(std::strlen(name), 255);
        text[0] = static_cast<uint8_t>(length);
        std::memcpy(text + 1, name, length);
    }
    selectResourceFile(self);
    TbxResourceAdd(block, type, static_cast<int16_t>(id), text);
    if (int16_t result = TbxResourceResult()) {
        TbxBlockDispose(block);
        raiseError(result, 0);
        return;
    }
    if (attributes != -1)
        TbxResourceSetAttributes(block, static_cast<int16_t>(TbxResourceGetAttributes(block) | attributes));
    TbxResourceRelease(block);
}

void resSaveAsResource(SelectorValue selector, ObjRef self, uint32_t type, int32_t id, const char* name,
                       int32_t attributes) {
    if (!checkOpen(self)) return;
    TbxHandle block = resourceBlock(self);
    bool fresh = resourceFresh(self);
    clearResourceFields(self);
    if (block == 0) return;
    if (fresh) addBlockAsResource(self, block, type, id, name, attributes);
    else TbxResourceRelease(block);
    resDiscardData(selector, self);
}

int32_t resCountResources(SelectorValue, ObjRef self, uint32_t type, bool allTypes) {
    if (!checkOpen(self)) return 0;
    selectResourceFile(self);
    int32_t total = 0;
    if (!allTypes) {
        total = TbxResourceCountInCurrentFile(type);
    } else {
        for (int32_t t = TbxCountResourceTypesCurrentFile(); t >= 1; --t)
            total += TbxResourceCountInCurrentFile(TbxResourceTypeByIndexCurrentFile(static_cast<int16_t>(t)));
    }
    raiseResourceResult();
    return total;
}

bool resHasResource(SelectorValue, ObjRef self, uint32_t type, int32_t id) {
    if (!checkOpen(self)) return false;
    selectResourceFile(self);
    TbxResourceSetAutoLoad(false);
    TbxHandle resource = TbxResourceByIdInCurrentFile(type, static_cast<int16_t>(id));
    int16_t result = TbxResourceResult();
    TbxResourceSetAutoLoad(true);
    return resource != 0 && result == 0;
}

void resAddBlockAsResource(SelectorValue, ObjRef self, int32_t block, uint32_t type, int32_t id,
                           const char* name, int32_t attributes) {
    if (!checkOpen(self) || block == 0) return;
    addBlockAsResource(self, block, type, id, name, attributes);
}

}  // namespace

ObjRef newHeapStream() { return newObject(cls::HeapStream, 0); }

void streamCutAt(ObjRef s, int32_t length) {
    if (length < 0 || length >= streamSize(s)) return;
    if (isKindOf(s, cls::HeapStream)) {
        writeField<int32_t>(s, kHeapLengthOffset, length);
        if (heapPosition(s) > length) writeField<int32_t>(s, kHeapPositionOffset, length);
    } else if (isKindOf(s, cls::MFileStream) && !isKindOf(s, cls::MResStrm)) {
        if (checkOpen(s) && flushWrites(s)) raiseResult(TbxFileSetLength(streamReference(s), length));
    }
}

void setPostScriptSink(PostScriptSink sink) { gPostScriptSink = sink ? sink : &noPrinter; }

void registerClass_HeapStream(ClassBuilder& b) {
    b.method(sel::MStream::Close, &heapRewind)
        .method(sel::MStream::Size, &heapSize)
        .method(sel::MStream::Position, &heapPositionMethod)
        .method(sel::MStream::Open, &heapOpen)
        .method(sel::MStream::Read, &heapRead)
        .method(sel::MStream::SetPosition, &heapSetPosition)
        .method(sel::MStream::Write, &heapWrite);
}

void registerClass_MFileStream(ClassBuilder& b) {
    b.method(sel::Object::Free, &fileStreamFree)
        .method(sel::MStream::Close, &fileStreamClose)
        .method(sel::MStream::Size, &fileStreamSize)
        .method(sel::MStream::Position, &fileStreamPosition)
        .method(sel::MStream::Open, &fileStreamOpen)
        .method(sel::MStream::Read, &fileStreamRead)
        .method(sel::MStream::SetPosition, &fileStreamSetPosition)
        .method(sel::MStream::Write, &fileStreamWrite)
        .method(sel::MFileStream::NewOnFile, &fileStreamNewOnFile)
        .method(sel::MFileStream::File, &fileStreamFile);
}

void registerClass_MResStrm(ClassBuilder& b) {
    b.method(sel::Object::Free, &resFree)
        .method(sel::MStream::Close, &resClose)
        .method(sel::MStream::Size, &resSize)
        .method(sel::MStream::Position, &resPosition)
        .method(sel::MStream::Open, &resOpen)
        .method(sel::MStream::Read, &resRead)
        .method(sel::MStream::SetPosition, &resSetPosition)
        .method(sel::MStream::Write, &resWrite)
        .method(sel::MFileStream::NewOnFile, &resNewOnFile)
        .method(sel::MResStrm::ForEachResource, &resForEachResource)
        .method(sel::MResStrm::LoadNamed, &resLoadNamed)
        .method(sel::MResStrm::LoadById, &resLoadById)
        .method(sel::MResStrm::SaveAsResource, &resSaveAsResource)
        .method(sel::MResStrm::CountResources, &resCountResources)
        .method(sel::MResStrm::HasResource, &resHasResource)
        .method(sel::MResStrm::DiscardData, &resDiscardData)
        .method(sel::MResStrm::AddBlockAsResource, &resAddBlockAsResource);
}

void registerClass_PrStream(ClassBuilder& b) {
    b.method(sel::MStream::Close, &printerNothing)
        .method(sel::MStream::Open, &printerOpen)
        .method(sel::MStream::Write, &printerWrite);
}
