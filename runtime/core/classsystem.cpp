/*
 * Collects what each class registers, composes the method tables from it and answers questions
 * about classes and slots. Registration runs in order: beginClassRegistration empties the lists,
 * builders and registerClassInitializer fill them, and endClassRegistration builds the tables and
 * numbers the class tree; classInitAll then runs the collected initialisers. Lookups read the
 * finished tables together with the static class records, and isSubclassOf falls back to the
 * parent chain while classes have no number.
 */
#include "runtime/core/classsystem.h"

#include "runtime/core/services.h"

#include <cstring>

namespace class_detail {
// Process-wide: the class tables, filled once at start-up.
MethodTable gTables[kClassCount];
}
using class_detail::gTables;

namespace {

const char* const kRecordKeys[] = {"class_name", "format", "indexed_format", nullptr};

struct Registry {
    std::vector<ClassBuilder::Entry> entries[kClassCount];
    std::vector<ClassInitializerRow> initializers;
    bool built[kClassCount] = {};
    bool initialized = false;
};

Registry& registry() {
    // Process-wide: the class registrations that build the class tables at start-up.
    static Registry instance;
    return instance;
}

// Composes a class's table: the parent's slots (overrides included), the slots the class
// introduces as abstract traps, then the class's own entries.
void build(ClassId id) {
    Registry& reg = registry();
    if (reg.built[id.value()]) return;
    MethodTable& table = gTables[id.value()];
    const ClassInfo& info = gClassInfo[id.value()];
    // The parent is completed first, whatever order the ids come in. Its whole table is copied,
    // stub marks included, so this must precede adding the class's own slots, which the assignment
    // would discard.
    if (info.parent >= 0) {
        build(ClassId{info.parent});
        table = gTables[info.parent];
    }
    for (int i = 0; i < info.introducedCount; ++i) {
        table.slots.push_back(info.introduced[i].abstractTrap);
        table.stub.push_back(true);
    }
    // Entries apply in the order they were registered, so the last one for a slot wins.
    for (const ClassBuilder::Entry& e : reg.entries[id.value()]) {
        // The introducing class's stubs serve every class below it.
        ClassId owner = id;
        // Climbs until the class's first slot is not above the entry's. For slot 5, a class
        // starting at 12 is passed over and a parent starting at 4 is the owner, with the stubs at
        // index 1 of its introduced slots.
        while (gClassInfo[owner.value()].firstSlot > static_cast<int32_t>(e.slot))
            owner = parentClassOf(owner);
        const SlotStubs& stubs = gClassInfo[owner.value()].introduced[e.slot - gClassInfo[owner.value()].firstSlot];
        switch (e.kind) {
        case ClassBuilder::Kind::Method:
            table.slots[e.slot] = e.fn;
            table.stub[e.slot] = false;
            break;
        case ClassBuilder::Kind::Zero:
            table.slots[e.slot] = stubs.returnZero;
            table.stub[e.slot] = true;
            break;
        case ClassBuilder::Kind::Abstract:
            table.slots[e.slot] = stubs.abstractTrap;
            table.stub[e.slot] = true;
            break;
        }
    }
    reg.built[id.value()] = true;
}

}  // namespace

// Entries reach the registry only here, so a builder must be destroyed before endClassRegistration
// for its slots to count.
ClassBuilder::~ClassBuilder() {
    auto& entries = registry().entries[fId.value()];
    entries.insert(entries.end(), fEntries.begin(), fEntries.end());
}

void beginClassRegistration() {
    Registry& reg = registry();
    for (auto& e : reg.entries) e.clear();
    reg.initializers.clear();
}

void registerClassInitializer(ClassId id, ClassInitializer fn, const char* name) {
    registry().initializers.push_back(ClassInitializerRow{id, fn, name});
}

const std::vector<ClassInitializerRow>& classInitializerRows() { return registry().initializers; }

namespace {

// Numbers the declared classes depth first, children in id order, so that a subclass test is
// one comparison of numbers.
void numberClassTree() {
    std::vector<int16_t> children[kClassCount];
    std::vector<int16_t> roots;
    for (int16_t n = 0; n < kClassCount; ++n) {
        if (!isDeclaredClass(ClassId{n})) continue;
        const int16_t parent = gClassInfo[n].parent;
        (parent >= 0 ? children[parent] : roots).push_back(n);
    }
    // Numbers start at 1 because 0 marks a class without a place in the tree.
    int16_t next = 1;
    // Each entry is a class and how many of its children are numbered.
    std::vector<std::pair<int16_t, size_t>> path;
    for (const int16_t root : roots) {
        gTables[root].treeFirst = next++;
        path.emplace_back(root, 0);
        while (!path.empty()) {
            auto& [id, done] = path.back();
            if (done < children[id].size()) {
                // The child is taken and the count advanced before emplace_back, which may move
                // the path's storage and leave id and done dangling; the loop then fetches them
                // afresh.
                const int16_t child = children[id][done++];
                gTables[child].treeFirst = next++;
                path.emplace_back(child, 0);
                continue;
            }
            // All descendants are numbered by now. If a root has children A and B, and A has one
            // child, the ranges are root 1 to 5, A 2 to 4, A's child 3 to 4 and B 4 to 5, each end
            // excluded.
            gTables[id].treeEnd = next;
            path.pop_back();
        }
    }
}

}  // namespace

void endClassRegistration() {
    for (int32_t n = 0; n < kClassCount; ++n)
        if (isDeclaredClass(ClassId{n})) build(ClassId{n});
    numberClassTree();
}

void classInitAll() {
    Registry& reg = registry();
    if (reg.initialized) return;
    // Set before the loop, so an initialiser that calls back here does not start the rows again.
    // If one fails, a later call does not run the remaining rows.
    reg.initialized = true;
    for (const ClassInitializerRow& row : reg.initializers) row.fn(0, row.id);
}

const char* const* classRecordKeys() { return kRecordKeys; }

void checkClass(ClassId id) {
    if (id == cls::Object || isDeclaredClass(id)) return;
    showFatalMessage("Invalid class %d", id.value());
}

const char* classNameOf(ClassId id) { return isDeclaredClass(id) ? gClassInfo[id.value()].name : nullptr; }

const char* classRecordEntry(ClassId id, const char* key) {
    if (!isDeclaredClass(id) || key == nullptr) return nullptr;
    for (int i = 0; kRecordKeys[i]; ++i) {
        if (std::strcmp(kRecordKeys[i], key) != 0) continue;
        const ClassInfo& info = gClassInfo[id.value()];
        return i == 0 ? info.name : i == 1 ? info.format : info.indexedFormat;
    }
    return nullptr;
}

// Reserved ids have no name and are skipped. A name that matches no class answers cls::Object.
ClassId classIdForName(const char* name) {
    for (int32_t n = 0; n < kClassCount; ++n)
        if (gClassInfo[n].name && std::strcmp(gClassInfo[n].name, name) == 0) return ClassId{n};
    return cls::Object;
}

bool isSubclassOf(ClassId id, ClassId ancestor) {
    if (id.value() >= 0 && id.value() < kClassCount && ancestor.value() >= 0 && ancestor.value() < kClassCount) {
        const MethodTable& of = gTables[ancestor.value()];
        const int16_t number = gTables[id.value()].treeFirst;
        // The unsigned difference tests both bounds at once. For an ancestor range of 2 to 4,
        // number 3 gives 1, below 2, and passes; number 4 gives 2 and fails; number 1 wraps to
        // 65535 and fails.
        if (of.treeFirst != 0 && number != 0)
            return static_cast<uint16_t>(number - of.treeFirst) < static_cast<uint16_t>(of.treeEnd - of.treeFirst);
    }
    // Before the tree is numbered: up the parents.
    for (ClassId c = id; c.value() >= 0; c = parentClassOf(c))
        if (c == ancestor) return true;
    return false;
}

int32_t slotCountOf(ClassId id) { return static_cast<int32_t>(gTables[id.value()].slots.size()); }

// A selector beyond the class's table counts as a stub too. Selector 20 is slot 5.
bool slotIsStub(ClassId id, SelectorValue selector) {
    const MethodTable& t = gTables[id.value()];
    uint32_t slot = selector >> 2;
    return slot >= t.slots.size() || t.stub[slot];
}

// A slot holding a stub also passes, since it only has to be non-null; slotIsStub tells the two
// apart.
bool classImplementsSelector(ClassId id, ClassId ancestor, SelectorValue selector) {
    if (!isDeclaredClass(id) || !isSubclassOf(id, ancestor)) return false;
    uint32_t slot = selector >> 2;
    return slot < gTables[id.value()].slots.size() && gTables[id.value()].slots[slot] != nullptr;
}
