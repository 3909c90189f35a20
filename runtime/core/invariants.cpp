/*
 * Keeps a list of check functions per class id and runs those of an object's class first, then
 * those of each parent class, stopping at the first that fails.
 */
#include "runtime/core/invariants.h"

#include "runtime/core/object.h"

#include <algorithm>
#include <vector>

namespace {

// Process-wide: registered with the classes at start-up.
std::vector<InvariantCheck>* gChecks = nullptr;  // one list per class id

std::vector<InvariantCheck>& checksOf(ClassId id) {
    if (!gChecks) gChecks = new std::vector<InvariantCheck>[kClassCount];
    return gChecks[id.value()];
}

}  // namespace

void registerInvariantCheck(ClassId id, InvariantCheck check) {
    if (!isDeclaredClass(id) || check == nullptr) return;
    std::vector<InvariantCheck>& list = checksOf(id);
    // A check registered twice for one class is stored once.
    if (std::find(list.begin(), list.end(), check) == list.end()) list.push_back(check);
}

bool checkInvariants(ObjRef object) {
    if (object == kNullObject || gChecks == nullptr) return true;
    // The climb ends when parentClassOf answers a negative id.
    for (ClassId id = classOf(object); id.value() >= 0; id = parentClassOf(id))
        for (InvariantCheck check : gChecks[id.value()])
            if (!check(object)) return false;
    return true;
}
