/*
 * Implements operators, procedures and files as objects that an executive can execute or use.
 * Executing an operator sends its stored selector and number back to the executive, while
 * executing a procedure walks its own elements. Operators and files hold a one-based index into a
 * process-wide table, names for the former and stdio streams for the latter, so 0 means no entry.
 * The exported constructors send class messages that reach the code here through the registration
 * functions at the end.
 */
#include "postscript/interpreter/primitives.h"
#include "postscript/selectors.h"

#include "postscript/interpreter/executive.h"
#include "runtime/containers/sharedview.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Cuts text that is too long and still ends it with a zero byte; a null buffer or a capacity of 0
// or less is left untouched.
void putText(char* buffer, int32_t capacity, const char* text) {
    if (buffer == nullptr || capacity <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", text);
}

// ---- XPrim ----

// The names of the operators made so far; a primitive holds its index.
std::vector<const char*>& primitiveNames() {
    // Process-wide, like the class tables: filled as the operators are made at start-up.
    static std::vector<const char*> names;
    return names;
}

// The name pointer is kept as it is, so the text must outlive the process-wide table. A failed
// allocation returns before the table grows.
ObjRef xprimNewPrim(SelectorValue, ClassId classId, int32_t selector, int16_t number, int16_t executiveClass,
                    const char* name) {
    ObjRef primitive = newObject(classId, 0);
    if (primitive == kNullObject) return kNullObject;
    primitiveNames().push_back(name);
    writeField<int32_t>(primitive, kXPrimSelectorOffset, selector);
    writeField<int16_t>(primitive, kXPrimNumberOffset, number);
    // The class number arrives as a signed 16-bit argument and is turned back to unsigned here:
    // 40000 travels as -25536 and is stored as 40000.
    writeField<uint16_t>(primitive, kXPrimClassOffset, static_cast<uint16_t>(executiveClass));
    // The size after the push is the one-based index, so the first operator made gets 1.
    writeField<int32_t>(primitive, kXPrimNameOffset, static_cast<int32_t>(primitiveNames().size()));
    return primitive;
}

// An operator of a class of executive that the running one is not of is skipped.
void xprimExecute(SelectorValue, ObjRef self, ObjRef executive, int32_t) {
    const auto selector = static_cast<SelectorValue>(readField<int32_t>(self, kXPrimSelectorOffset));
    const ClassId owner{readField<uint16_t>(self, kXPrimClassOffset)};
    if (!implementsSelector(executive, owner, selector)) return;
    sendCommand(selector, executive, xPrimNumber(self));
}

void xprimPrintString(SelectorValue, ObjRef self, int32_t withSyntax, char* buffer, int32_t capacity) {
    char text[300];
    std::snprintf(text, sizeof text, withSyntax ? "--%s--" : "%s", xPrimName(self));
    putText(buffer, capacity, text);
}

// ---- XProc ----

void xprocExecute(SelectorValue, ObjRef self, ObjRef executive, int32_t run) {
    if (run == 0) {
        executivePush(executive, self);
        return;
    }
    // The length is read once, so a change made by a running element does not alter the number of
    // passes.
    const int32_t length = sharedLength(self);
    for (int32_t i = 0; i < length; ++i) {
        // Held while it runs: the procedure may be changed under it.
        Retained element(ObjRef{send(sel::Atom::GetAt, self, i)});
        executeObject(executive, element.get(), false);
    }
}

// Copies the elements into an array of its own, so storing into the source array later does not
// change the procedure.
ObjRef xprocNewFromArray(SelectorValue, ClassId classId, ObjRef array) {
    const int32_t n = send(sel::Object::Length, array);
    NewObject proc(sendClass(sel::Atom::NewArray, classId, n));
    if (!proc) return kNullObject;
    for (int32_t i = 0; i < n; ++i) send(sel::Atom::PutAt, proc.get(), i, send(sel::Atom::GetAt, array, i));
    return proc.take();
}

// ---- XFile ----

std::vector<FILE*>& openFiles() {
    // Process-wide, like the host's descriptors: each file object holds the index of its stream.
    static std::vector<FILE*> files;
    return files;
}

// Gives null for a closed file, whose index is 0, and for an index outside the table.
FILE* fileOf(ObjRef self) {
    const int32_t index = readField<int32_t>(self, kXFileIndexOffset);
    if (index <= 0 || static_cast<size_t>(index) > openFiles().size()) return nullptr;
    return openFiles()[static_cast<size_t>(index - 1)];
}

// Closing twice is harmless because the index is zeroed. The table entry is emptied, not erased,
// since erasing it would shift the indexes held by other file objects.
void xfileClose(SelectorValue, ObjRef self) {
    const int32_t index = readField<int32_t>(self, kXFileIndexOffset);
    if (FILE* file = fileOf(self)) {
        std::fclose(file);
        openFiles()[static_cast<size_t>(index - 1)] = nullptr;
    }
    writeField<int32_t>(self, kXFileIndexOffset, 0);
}

void xfileOpen(SelectorValue selector, ObjRef self, const char* name, const char* mode) {
    // The old stream is closed before the new name is tried, so a failed open leaves the object
    // closed.
    xfileClose(selector, self);
    FILE* file = std::fopen(name, mode);
    if (file == nullptr) {
        raiseError(kErrFileAccess, 0);
        return;
    }
    // The lowest empty entry is reused before the table grows: with entries 0 and 2 in use, the
    // new stream goes to entry 1 and the object stores 2.
    auto& files = openFiles();
    size_t slot = 0;
    while (slot < files.size() && files[slot] != nullptr) ++slot;
    if (slot == files.size()) files.push_back(nullptr);
    files[slot] = file;
    writeField<int32_t>(self, kXFileIndexOffset, static_cast<int32_t>(slot + 1));
}

// The text up to its zero byte, padded with zeros to count bytes.
void xfileWrite(SelectorValue, ObjRef self, const char* text, int32_t count) {
    FILE* file = fileOf(self);
    // Writing to a closed file, or a count of 0 or less, does nothing and raises no error.
    if (file == nullptr || count <= 0) return;
    // The block starts as zeros, so stopping at the zero byte leaves the padding in place: "ab"
    // with count 5 writes a, b and three zeros. Nothing after that zero byte is read from the
    // text.
    std::vector<char> block(static_cast<size_t>(count), '\0');
    for (int32_t i = 0; i < count; ++i) {
        block[static_cast<size_t>(i)] = text[i];
        if (text[i] == '\0') break;
    }
    // A full count means that stdio accepted the bytes; they may still be in its buffer.
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) raiseError(kErrShortWrite, 0);
}

// The stream must be closed while the object still exists, because its data holds the only index
// to the table entry.
void xfileFree(SelectorValue selector, ObjRef self) {
    xfileClose(selector, self);
    sendInherited(cls::XFile, sel::Object::Free, self);
}

}  // namespace

ObjRef newXPrim(SelectorValue selector, int16_t number, ClassId executiveClass, const char* name) {
    return sendClass(sel::XPrim::NewPrim, cls::XPrim, static_cast<int32_t>(selector), number,
                     static_cast<int16_t>(executiveClass.value()), name);
}

// The answer is never null for a primitive made here with a name; an index outside the table gives
// an empty text.
const char* xPrimName(ObjRef primitive) {
    const int32_t index = readField<int32_t>(primitive, kXPrimNameOffset);
    if (index <= 0 || static_cast<size_t>(index) > primitiveNames().size()) return "";
    return primitiveNames()[static_cast<size_t>(index - 1)];
}

ObjRef newXProcFromArray(ObjRef array) { return sendClass(sel::XProc::NewFromArray, cls::XProc, array); }
ObjRef newXFile() { return sendClass(sel::Object::New, cls::XFile); }

void registerClass_XPrim(ClassBuilder& b) {
    b.method(sel::Object::Execute, &xprimExecute)
        .method(sel::Object::PrintString, &xprimPrintString)
        .method(sel::XPrim::NewPrim, &xprimNewPrim);
}

void registerClass_XProc(ClassBuilder& b) {
    b.method(sel::Object::Execute, &xprocExecute).method(sel::XProc::NewFromArray, &xprocNewFromArray);
}

void registerClass_XFile(ClassBuilder& b) {
    b.method(sel::Object::Free, &xfileFree)
        .method(sel::XFile::Open, &xfileOpen)
        .method(sel::XFile::Close, &xfileClose)
        .method(sel::XFile::Write, &xfileWrite);
}
