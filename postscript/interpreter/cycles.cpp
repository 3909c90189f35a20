#include "postscript/interpreter/cycles.h"

#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/sharedview.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <unordered_map>

namespace {

enum class Container : uint8_t { None, Dictionary, Storage, View };

// A container the collection may take: alive, counted, unlocked, held by someone and of one of
// the four classes (exactly: a subclass may hold more than they do).
Container collectableKind(ObjRef object) {
    if (!isValidHandle(object)) return Container::None;
    const HandleRecord* record = handleRecord(object);
    if (record->countWord == 0 || record->countWord >= kUncounted) return Container::None;
    const ClassId id = classOfWord(record->classWord);
    if (id == cls::OODict) return Container::Dictionary;
    if (id == cls::PSArray) return Container::Storage;
    if (id == cls::SharedArray || id == cls::XProc) return Container::View;
    return Container::None;
}

// Calls visit(offset, reference) for every counted reference the container holds, as its free
// releases them: the keys and values of a dictionary's entries, every element of array storage
// (beyond the count too), a view's storage. visit must not allocate objects: the container's
// data is read through one pointer.
template <typename Visit>
void forEachHeld(ObjRef object, Container kind, Visit&& visit) {
    const uint8_t* data = derefObject(object);
    auto at = [&](uint32_t offset) {
        const ObjRef ref = readAt<ObjRef>(data + offset);
        if (ref.id() > 0) visit(offset, ref);
    };
    switch (kind) {
    case Container::Dictionary: {
        const uint32_t first = elementOffset(object, 0);
        const int32_t n = std::min(bodyCount(data), elementCount(object));
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t entry = first + static_cast<uint32_t>(i) * kDictEntrySize;
            at(entry);
            at(entry + 4);
        }
        break;
    }
    case Container::Storage: {
        const uint32_t first = elementOffset(object, 0);
        const int32_t n = std::min(readAt<int32_t>(data + kArrayCapacityOffset), elementCount(object));
        for (int32_t i = 0; i < n; ++i) at(first + static_cast<uint32_t>(i) * 4);
        break;
    }
    case Container::View:
        at(kSharedObjectOffset);
        break;
    case Container::None:
        break;
    }
}

// Handles met, in an open table kept under half full (handles are never 0).
class HandleSet {
public:
    // Answers whether the handle is new to the set.
    bool insert(ObjRef object) {
        if (2 * (fUsed + 1) > fSlots.size()) grow();
        int32_t& slot = slotFor(fSlots, object.id());
        if (slot == object.id()) return false;
        slot = object.id();
        ++fUsed;
        return true;
    }

private:
    // The slot that holds id, or the empty one where it would go.
    static int32_t& slotFor(std::vector<int32_t>& slots, int32_t id) {
        size_t at = (static_cast<uint32_t>(id) * 2654435761u) & (slots.size() - 1);
        while (slots[at] != 0 && slots[at] != id) at = (at + 1) & (slots.size() - 1);
        return slots[at];
    }
    void grow() {
        std::vector<int32_t> larger(2 * fSlots.size(), 0);
        for (const int32_t id : fSlots)
            if (id != 0) slotFor(larger, id) = id;
        fSlots.swap(larger);
    }

    std::vector<int32_t> fSlots = std::vector<int32_t>(64, 0);
    size_t fUsed = 0;
};

struct Node {
    ObjRef object;
    Container kind;
    int32_t outside;  // the count less the references the other nodes hold
    bool kept = false;
    uint32_t firstEdge = 0;
    uint32_t edgeEnd = 0;
};

// The containers of the list and all they hold, with their references to each other.
struct Graph {
    std::vector<Node> nodes;
    std::vector<int32_t> edges;  // node indices, per node from firstEdge to edgeEnd
    std::unordered_map<int32_t, int32_t> index;

    int32_t nodeOf(ObjRef object) {
        const auto found = index.find(object.id());
        return found == index.end() ? -1 : found->second;
    }

    int32_t add(ObjRef object) {
        const Container kind = collectableKind(object);
        if (kind == Container::None) return -1;
        const auto found = index.find(object.id());
        if (found != index.end()) return found->second;
        const auto n = static_cast<int32_t>(nodes.size());
        index.emplace(object.id(), n);
        nodes.push_back(Node{object, kind, handleRecord(object)->countWord & kCountMask});
        return n;
    }

    // False when the references found pass a count: counts that are not exact somewhere, so
    // nothing may be freed.
    bool build(std::span<const ObjRef> seeds) {
        for (ObjRef seed : seeds) add(seed);
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].firstEdge = static_cast<uint32_t>(edges.size());
            forEachHeld(nodes[i].object, nodes[i].kind, [&](uint32_t, ObjRef ref) {
                const int32_t target = add(ref);
                if (target < 0) return;
                edges.push_back(target);
                --nodes[static_cast<size_t>(target)].outside;
            });
            nodes[i].edgeEnd = static_cast<uint32_t>(edges.size());
        }
        return std::none_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.outside < 0; });
    }

    // Keeps every node held from outside and everything it reaches.
    void markKept() {
        std::vector<int32_t> work;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].outside > 0) {
                nodes[i].kept = true;
                work.push_back(static_cast<int32_t>(i));
            }
        while (!work.empty()) {
            const Node& n = nodes[static_cast<size_t>(work.back())];
            work.pop_back();
            for (uint32_t e = n.firstEdge; e < n.edgeEnd; ++e) {
                Node& target = nodes[static_cast<size_t>(edges[e])];
                if (target.kept) continue;
                target.kept = true;
                work.push_back(edges[e]);
            }
        }
    }
};

struct HeldInside {
    uint32_t offset;
    ObjRef ref;
};

// The nodes that are not kept (only the others hold them), and room for the references of the
// one with most: every allocation of the frees, made before them.
struct Garbage {
    std::vector<ObjRef> objects;
    std::vector<HeldInside> inside;

    explicit Garbage(const Graph& graph) {
        size_t most = 0;
        for (const Node& n : graph.nodes)
            if (!n.kept) {
                objects.push_back(n.object);
                most = std::max<size_t>(most, n.edgeEnd - n.firstEdge);
            }
        inside.reserve(most);
    }

    // Held once more each, so that clearing their references to each other frees none of them;
    // then each holds only what is kept or no container, and giving back the hold frees it as
    // usual.
    void free(Graph& graph) {
        for (ObjRef object : objects) retain(object);
        for (ObjRef object : objects) {
            inside.clear();
            forEachHeld(object, graph.nodes[static_cast<size_t>(graph.nodeOf(object))].kind,
                        [&](uint32_t offset, ObjRef ref) {
                            const int32_t target = graph.nodeOf(ref);
                            if (target >= 0 && !graph.nodes[static_cast<size_t>(target)].kept)
                                inside.push_back({offset, ref});
                        });
            for (const HeldInside& held : inside) {
                writeField<ObjRef>(object, held.offset, kNullObject);
                release(held.ref);
            }
        }
        for (ObjRef object : objects) release(object);
    }
};

}  // namespace

void pruneCollectionList(std::vector<ObjRef>& list) {
    std::erase_if(list, [](ObjRef object) { return collectableKind(object) == Container::None; });
    // The repeats (a loop makes and drops its containers under the same few handles).
    HandleSet seen;
    std::erase_if(list, [&](ObjRef object) { return !seen.insert(object); });
}

std::vector<ObjRef> containersReachableFrom(std::span<const ObjRef> roots) {
    std::vector<ObjRef> found;
    HandleSet seen;
    for (const ObjRef root : roots)
        if (collectableKind(root) != Container::None && seen.insert(root)) found.push_back(root);
    for (size_t next = 0; next < found.size(); ++next) {
        const ObjRef object = found[next];
        forEachHeld(object, collectableKind(object), [&](uint32_t, ObjRef ref) {
            if (collectableKind(ref) != Container::None && seen.insert(ref)) found.push_back(ref);
        });
    }
    return found;
}

int32_t collectContainerCycles(std::span<const ObjRef> seeds) {
    Graph graph;
    // The collection is work the program can do without: when the host cannot hold the graph, it
    // is not done. Every allocation comes before the first count changes, so nothing has changed
    // then.
    std::unique_ptr<Garbage> garbage;
    try {
        if (!graph.build(seeds)) return 0;
        graph.markKept();
        garbage = std::make_unique<Garbage>(graph);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    garbage->free(graph);
    return static_cast<int32_t>(garbage->objects.size());
}

void releaseCollectingCycles(ObjRef object) {
    std::vector<ObjRef> reachable;
    try {
        reachable = containersReachableFrom(std::span(&object, 1));
    } catch (const std::bad_alloc&) {
        reachable.clear();  // the cycles stay: the collection is work the program can do without
    }
    release(object);
    collectContainerCycles(reachable);
}
