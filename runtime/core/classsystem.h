// The class system: static class records, method tables and message sending.
//
// Every class has a record (name, parent, instance sizes, stored-field layouts) generated from
// runtime/classlist.txt, and one method table: its parent's slots in the same order, with its own
// overrides in place, followed by the slots it introduces. A selector is the byte offset of a slot
// (slot index times 4). A method receives the selector's value and the receiver (an object, or a
// class id for class messages) in front of its own arguments.
//
// Slots nobody implements hold one of two shared stubs: the abstract trap, which raises 0xBEEF,
// or a stub that answers zero. Which slots hold a stub is recorded per class, so
// implementsSelector never compares function addresses.
#pragma once
#include "runtime/classids.h"
#include "runtime/core/failure.h"
#include "runtime/core/selector.h"

#include <type_traits>
#include <vector>

// The two stubs of one slot, made for that slot's signature.
struct SlotStubs {
    Method abstractTrap;
    Method returnZero;
};

namespace class_detail {
template <typename R, typename Receiver, typename... Args>
R abstractTrap(SelectorValue, Receiver, Args...) {
    raiseError(kErrAbstract, 0);
    if constexpr (!std::is_void_v<R>) return R{};
}

template <typename R, typename Receiver, typename... Args>
R returnZero(SelectorValue, Receiver, Args...) {
    if constexpr (!std::is_void_v<R>) return R{};
}
}  // namespace class_detail

template <typename R, typename Receiver, typename... Args>
constexpr SlotStubs stubsFor(Selector<R(Args...), Receiver>) {
    return {reinterpret_cast<Method>(&class_detail::abstractTrap<R, Receiver, Args...>),
            reinterpret_cast<Method>(&class_detail::returnZero<R, Receiver, Args...>)};
}

// One class record. A reserved id has a null name.
struct ClassInfo {
    const char* name;
    int16_t parent;          // -1 for Object
    int16_t baseSize;        // fixed part of the data, the 2-byte class word included
    int16_t elementSize;     // 0 for a fixed-size class
    const char* format;      // own stored-field layout, or null
    const char* indexedFormat;  // own element layout, or null
    int16_t firstSlot;       // index of the first slot the class introduces
    int16_t introducedCount;
    const SlotStubs* introduced;
};

extern const ClassInfo gClassInfo[kClassCount];

// Method tables, built once by registerAllClasses().
struct MethodTable {
    std::vector<Method> slots;
    std::vector<bool> stub;  // slot holds the abstract trap or the return-zero stub
    // The class's place in a depth-first numbering of the class tree: its subclasses (itself
    // included) are the classes numbered from treeFirst up to treeEnd. Both 0 until registration
    // ends, and for a reserved id.
    int16_t treeFirst = 0;
    int16_t treeEnd = 0;
};

namespace class_detail {
// Process-wide: the class tables, filled once at start-up.
extern MethodTable gTables[kClassCount];
}

// Registration: each class's registerClass_NAME fills a ClassBuilder with the slots it
// implements; the tables are composed parent first when registration ends.
class ClassBuilder {
public:
    explicit ClassBuilder(ClassId id) : fId(id) {}
    ~ClassBuilder();
    ClassBuilder(const ClassBuilder&) = delete;
    ClassBuilder& operator=(const ClassBuilder&) = delete;

    // The slot runs fn. The signature must be the selector's own.
    template <typename Sig, typename Receiver>
    ClassBuilder& method(Selector<Sig, Receiver> sel,
                         typename Selector<Sig, Receiver>::Function fn) {
        fEntries.push_back({sel.slot(), reinterpret_cast<Method>(fn), Kind::Method});
        return *this;
    }
    // The slot answers zero (a shared stub: implementsSelector says no).
    template <typename Sig, typename Receiver>
    ClassBuilder& returnsZero(Selector<Sig, Receiver> sel) {
        fEntries.push_back({sel.slot(), nullptr, Kind::Zero});
        return *this;
    }
    // The slot raises 0xBEEF again, undoing an inherited implementation.
    template <typename Sig, typename Receiver>
    ClassBuilder& abstract(Selector<Sig, Receiver> sel) {
        fEntries.push_back({sel.slot(), nullptr, Kind::Abstract});
        return *this;
    }

    enum class Kind { Method, Zero, Abstract };
    struct Entry {
        uint32_t slot;
        Method fn;
        Kind kind;
    };

private:
    ClassId fId;
    std::vector<Entry> fEntries;
};

using ClassInitializer = void (*)(SelectorValue, ClassId);

void beginClassRegistration();
// One row of classInitAll: the class, its initialiser and the initialiser's name.
struct ClassInitializerRow {
    ClassId id;
    ClassInitializer fn;
    const char* name;
};
void registerClassInitializer(ClassId id, ClassInitializer fn, const char* name);
// The rows classInitAll runs, in order.
const std::vector<ClassInitializerRow>& classInitializerRows();
void endClassRegistration();
// Generated (classregistry.cpp): registers every class's slots and initialisers.
void registerAllClasses();
// Runs the class initialisers once each, in their fixed order (classInitializerRows), each with
// (0, class id). A failure goes to the caller's frame.
void classInitAll();

// ---- Class records ----

inline bool isDeclaredClass(ClassId id) {
    return id.value() >= 0 && id.value() < kClassCount && gClassInfo[id.value()].name != nullptr;
}
// Quiet for 0 and ids of declared classes; otherwise reports "Invalid class %d" (fatal).
void checkClass(ClassId id);
// The parent of Object is ClassId{-1}.
inline ClassId parentClassOf(ClassId id) { return ClassId{gClassInfo[id.value()].parent}; }
inline int32_t baseSizeOf(ClassId id) { return gClassInfo[id.value()].baseSize; }
inline int32_t elementSizeOf(ClassId id) { return gClassInfo[id.value()].elementSize; }
const char* classNameOf(ClassId id);
const char* classRecordEntry(ClassId id, const char* key);
ClassId classIdForName(const char* name);
bool isSubclassOf(ClassId id, ClassId ancestor);
int32_t slotCountOf(ClassId id);

// ---- Method lookup ----

inline Method methodFor(ClassId id, SelectorValue selector) {
    return class_detail::gTables[id.value()].slots[selector >> 2];
}
bool slotIsStub(ClassId id, SelectorValue selector);
bool classImplementsSelector(ClassId id, ClassId ancestor, SelectorValue selector);
// The keys of a class record, in order ("class_name", "format", "indexed_format"), null-terminated.
const char* const* classRecordKeys();
