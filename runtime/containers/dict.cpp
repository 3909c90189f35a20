#include "runtime/containers/dict.h"

#include "runtime/containers/names.h"
#include "runtime/core/nullobject.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// ---- Order codes ----

enum class Word : uint8_t { Long, Object };

// The C++ type of a stored word, and the conversions of the typed protocols.
template <Word W>
using WordType = std::conditional_t<W == Word::Object, ObjRef, int32_t>;
inline int32_t toWord(int32_t word) { return word; }
inline int32_t toWord(ObjRef object) { return object.id(); }
template <Word W>
inline WordType<W> fromWord(int32_t word) {
    if constexpr (W == Word::Object) return ObjRef{word};
    else return word;
}

struct OrderRule {
    bool onValue;     // the primary word is the value
    bool descending;
    bool magnitude;   // absolute values of 32-bit words
    bool tieBreak;    // a sort breaks ties by the other word
};

// Rules 0..15 are the order codes; rule 16 stands for every other code (as 4).
constexpr int32_t kRuleCount = 17;

constexpr int32_t ruleIndex(int32_t order) { return order >= 0 && order <= 15 ? order : 16; }

constexpr OrderRule ruleAt(int32_t r) {
    if (r == 16) r = 4;
    if (r >= 12) r -= 8;
    if (r >= 8) return {r >= 10, (r & 1) != 0, false, true};
    return {r >= 4, (r & 1) != 0, (r & 2) != 0, false};
}

constexpr std::array<OrderRule, kRuleCount> kRules = [] {
    std::array<OrderRule, kRuleCount> rules{};
    for (int32_t r = 0; r < kRuleCount; ++r) rules[static_cast<size_t>(r)] = ruleAt(r);
    return rules;
}();

inline OrderRule ruleForOrder(int32_t order) { return kRules[static_cast<size_t>(ruleIndex(order))]; }

// ---- Comparators ----

inline uint8_t* entryAt(uint8_t* body, int32_t i) {
    return elementBase(body) + static_cast<size_t>(static_cast<uint32_t>(i)) * kDictEntrySize;
}

// The kinds of object words, ordered first: numbers compare by value and strings by text among
// themselves but by handle against other kinds, which alone would not be a total order.
std::array<int8_t, kClassCount> buildKindRanks() {
    std::array<int8_t, kClassCount> t{};
    for (int32_t n = 0; n < kClassCount; ++n) {
        const ClassId id{n};
        if (!isDeclaredClass(id)) continue;
        if (isSubclassOf(id, cls::XNumber)) t[n] = 0;
        else if (isSubclassOf(id, cls::SharedString)) t[n] = 1;
        else if (isSubclassOf(id, cls::MString) && !isSubclassOf(id, cls::NamePool)) t[n] = 2;
        else if (isSubclassOf(id, cls::XLiteral)) t[n] = 3;
        else t[n] = 4;
    }
    return t;
}

// Process-wide: worked out from the class tables on first use.
std::array<int8_t, kClassCount> gKindRanks;
bool gKindRanksBuilt = false;

[[gnu::noinline]] void fillKindRanks() {
    gKindRanks = buildKindRanks();
    gKindRanksBuilt = true;
}

// Built on first use, when every class is registered; searched on every probe.
inline const std::array<int8_t, kClassCount>& kindRanks() {
    if (!gKindRanksBuilt) [[unlikely]] fillKindRanks();
    return gKindRanks;
}

int32_t objectKindRank(ObjRef object) {
    return object == kNullObject ? -1 : kindRanks()[static_cast<size_t>(classOf(object).value())];
}

int32_t compareObjectWords(ObjRef a, ObjRef b) {
    if (a == b) return 0;
    const int32_t rankA = objectKindRank(a);
    const int32_t rankB = objectKindRank(b);
    if (rankA != rankB) return rankA < rankB ? -1 : 1;
    return compareObjects(a, b);
}

template <Word W, bool Descending, bool Magnitude>
inline int32_t compareWord(int32_t k, int32_t w) {
    if constexpr (W == Word::Object) {
        // Handles are positive, so the magnitude orders are the plain ones here.
        return Descending ? compareObjectWords(ObjRef{w}, ObjRef{k}) : compareObjectWords(ObjRef{k}, ObjRef{w});
    } else if constexpr (Magnitude) {
        int32_t a = static_cast<int32_t>(unsignedMagnitude(k));
        int32_t b = static_cast<int32_t>(unsignedMagnitude(w));
        return Descending ? wrappedDifferenceSign(b, a) : wrappedDifferenceSign(a, b);
    } else {
        return Descending ? wrappedDifferenceSign(w, k) : wrappedDifferenceSign(k, w);
    }
}

template <Word KW, Word VW, int32_t R, bool Sorting>
int32_t compareEntry(uint8_t* body, int32_t i) {
    constexpr OrderRule rule = ruleAt(R);
    constexpr Word primaryWord = rule.onValue ? VW : KW;
    constexpr Word secondaryWord = rule.onValue ? KW : VW;
    const uint8_t* e = entryAt(body, i);
    const int32_t primary = readAt<int32_t>(e + (rule.onValue ? 4 : 0));
    const int32_t secondary = readAt<int32_t>(e + (rule.onValue ? 0 : 4));
    const SortKey& key = currentSortKey();
    int32_t c = compareWord<primaryWord, rule.descending, rule.magnitude>(key.primary, primary);
    if constexpr (Sorting && rule.tieBreak) {
        if (c == 0) c = compareWord<secondaryWord, rule.descending, false>(key.secondary, secondary);
    }
    return c;
}

template <int32_t R>
void takeEntryKey(uint8_t* body, int32_t k) {
    constexpr OrderRule rule = ruleAt(R);
    const uint8_t* e = entryAt(body, k);
    const int32_t keyWord = readAt<int32_t>(e);
    const int32_t valueWord = readAt<int32_t>(e + 4);
    SortKey& key = currentSortKey();
    key.primary = rule.onValue ? valueWord : keyWord;
    key.secondary = rule.onValue ? keyWord : valueWord;
}

void swapEntries(uint8_t* body, int32_t i, int32_t j) {
    uint8_t* a = entryAt(body, i);
    uint8_t* b = entryAt(body, j);
    uint64_t t;
    std::memcpy(&t, a, 8);
    std::memcpy(a, b, 8);
    std::memcpy(b, &t, 8);
}

template <Word KW, Word VW, bool Sorting, size_t... R>
constexpr std::array<SortCallbacks, kRuleCount> makeTable(std::index_sequence<R...>) {
    return {SortCallbacks{&compareEntry<KW, VW, static_cast<int32_t>(R), Sorting>,
                          &takeEntryKey<static_cast<int32_t>(R)>, &swapEntries}...};
}

// The callbacks of one class, per rule: sorting breaks ties under the pair orders, searching
// compares the primary word only.
template <Word KW, Word VW>
struct Comparators {
    static constexpr auto sorting = makeTable<KW, VW, true>(std::make_index_sequence<kRuleCount>{});
    static constexpr auto searching =
        makeTable<KW, VW, false>(std::make_index_sequence<kRuleCount>{});
};

// Saves what a dictionary search changes in the engine (the callbacks and the key words), so a
// search started from inside another one's comparison leaves it intact.
class DictSearchScope {
public:
    DictSearchScope()
        : fCallbacks(currentSortCallbacks()),
          fPrimary(currentSortKey().primary),
          fSecondary(currentSortKey().secondary) {}
    ~DictSearchScope() {
        installSortCallbacks(fCallbacks);
        currentSortKey().primary = fPrimary;
        currentSortKey().secondary = fSecondary;
    }
    DictSearchScope(const DictSearchScope&) = delete;
    DictSearchScope& operator=(const DictSearchScope&) = delete;

private:
    SortCallbacks fCallbacks;
    int32_t fPrimary;
    int32_t fSecondary;
};

// ---- The four typed classes ----

// The engine's search for a name that orders by handle under an ascending object order, with
// the comparisons of compareObjectWords done in place: kinds first, then handles. The probes and
// answers are the engine's; nothing here sends a message or allocates, so the data stays put.
inline bool searchNameByHandle(const uint8_t* body, bool onValue, ObjRef sought, int32_t* index) {
    const uint8_t* words = elementBase(const_cast<uint8_t*>(body)) + (onValue ? 4 : 0);
    const auto& ranks = kindRanks();
    const int32_t soughtRank = ranks[static_cast<size_t>(classOf(sought).value())];
    int32_t low = 0;
    int32_t high = bodyCount(body) - 1;
    while (high >= low) {
        const int32_t mid = static_cast<int32_t>((int64_t{low} + high) >> 1);
        const ObjRef word{readAt<int32_t>(words + static_cast<size_t>(mid) * kDictEntrySize)};
        if (word == sought) {
            *index = mid;
            return true;
        }
        const int32_t rank = word == kNullObject ? -1 : ranks[static_cast<size_t>(classOf(word).value())];
        if (rank != soughtRank ? soughtRank < rank : sought < word) high = mid - 1;
        else low = mid + 1;
    }
    *index = low;
    return false;
}

// The engine's search over 32-bit words, with the rule's comparison called in place: comparing
// two numbers neither sends nor allocates, so no callbacks are installed and nothing is locked.
template <bool Descending, bool Magnitude>
bool searchLongWords(const uint8_t* body, bool onValue, int32_t primary, int32_t* index) {
    const uint8_t* words = elementBase(const_cast<uint8_t*>(body)) + (onValue ? 4 : 0);
    int32_t low = 0;
    int32_t high = bodyCount(body) - 1;
    while (high >= low) {
        const int32_t mid = static_cast<int32_t>((int64_t{low} + high) >> 1);
        const int32_t c = compareWord<Word::Long, Descending, Magnitude>(
            primary, readAt<int32_t>(words + static_cast<size_t>(mid) * kDictEntrySize));
        if (c == 0) {
            *index = mid;
            return true;
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    *index = low;
    return false;
}

// The engine's search over entries 0..last, with the comparisons of the order's rule. Kept out of
// line: the searches done in place need none of its state.
template <Word KW, Word VW>
[[gnu::noinline]] bool searchByEngine(ObjRef self, int32_t order, int32_t primary, int32_t last, int32_t* index) {
    DictSearchScope scope;
    installSortCallbacks(Comparators<KW, VW>::searching[static_cast<size_t>(ruleIndex(order))]);
    currentSortKey().primary = primary;
    // Object comparisons send messages: the body is locked while they run.
    ObjectLock lock(self);
    return binarySearchSorted(lock.data(), 0, last, index);
}

// Searches the entries for primary under the stored order: 32-bit words and names that order by
// handle in place, other objects through the engine, whose comparisons send messages, so the body
// is locked while they run (and unlocked on every exit).
template <Word KW, Word VW>
bool searchDict(ObjRef self, int32_t primary, int32_t* index) {
    const uint8_t* body = derefObject(self);
    const int32_t order = readAt<int16_t>(body + kSortableOrderOffset);
    const OrderRule rule = kRules[static_cast<size_t>(ruleIndex(order))];
    if ((rule.onValue ? VW : KW) == Word::Long) {
        if (rule.descending)
            return rule.magnitude ? searchLongWords<true, true>(body, rule.onValue, primary, index)
                                  : searchLongWords<true, false>(body, rule.onValue, primary, index);
        return rule.magnitude ? searchLongWords<false, true>(body, rule.onValue, primary, index)
                              : searchLongWords<false, false>(body, rule.onValue, primary, index);
    }
    if (!rule.descending && nameComparesByHandle(ObjRef{primary}))
        return searchNameByHandle(body, rule.onValue, ObjRef{primary}, index);
    const int32_t last = bodyCount(body) - 1;
    if (last < 0) {  // the engine's answer for no entries, without installing it
        *index = 0;
        return false;
    }
    return searchByEngine<KW, VW>(self, order, primary, last, index);
}

inline void writeEntry(ObjRef self, int32_t index, int32_t key, int32_t value) {
    const uint32_t offset = elementOffset(self, index);
    writeField<int32_t>(self, offset, key);
    writeField<int32_t>(self, offset + 4, value);
}

template <Word W>
inline void retainWord(int32_t word) {
    if constexpr (W == Word::Object) retain(ObjRef{word});
}
template <Word W>
inline void releaseWord(int32_t word) {
    if constexpr (W == Word::Object) release(ObjRef{word});
}

// Opens a zero entry at index and writes both words (counted words retained). False when the
// gap could not be opened (the raise returned: no failure frame).
template <Word KW, Word VW>
bool insertAt(ObjRef self, int32_t index, int32_t key, int32_t value) {
    const int32_t before = arrayCount(self);
    if (!openDictEntryInPlace(self, index)) shiftArrayElements(self, index, 1);
    if (arrayCount(self) != before + 1) return false;
    if (index < 0) index = 0;
    if (index > before) index = before;
    retainWord<KW>(key);
    retainWord<VW>(value);
    writeEntry(self, index, key, value);
    return true;
}

template <Word KW, Word VW>
WordType<VW> valueForKey(ObjRef self, WordType<KW> key) {
    int32_t index = 0;
    return fromWord<VW>(searchDict<KW, VW>(self, toWord(key), &index) ? dictValueAt(self, index) : 0);
}

template <Word KW, Word VW>
bool hasKey(ObjRef self, WordType<KW> key) {
    int32_t index = 0;
    return searchDict<KW, VW>(self, toWord(key), &index);
}

// A store at the index a search of the store's primary word answered.
template <Word KW, Word VW>
void storeAt(ObjRef self, int32_t order, int32_t index, bool found, int32_t key, int32_t value) {
    if (!found || dictOrderNeverReplaces(order)) {
        insertAt<KW, VW>(self, index, key, value);
        return;
    }
    const int32_t oldKey = dictKeyAt(self, index);
    const int32_t oldValue = dictValueAt(self, index);
    // The new words are retained before the old ones are released: storing what the entry
    // already holds keeps it alive.
    retainWord<KW>(key);
    retainWord<VW>(value);
    writeEntry(self, index, key, value);
    releaseWord<KW>(oldKey);
    releaseWord<VW>(oldValue);
}

template <Word KW, Word VW>
void setValueForKey(ObjRef self, WordType<KW> typedKey, WordType<VW> typedValue) {
    const int32_t key = toWord(typedKey);
    const int32_t value = toWord(typedValue);
    const int32_t order = sortableOrder(self);
    int32_t index = 0;
    const bool found = searchDict<KW, VW>(self, dictOrderComparesValue(order) ? value : key, &index);
    storeAt<KW, VW>(self, order, index, found, key, value);
}

template <Word KW, Word VW>
void removeKey(ObjRef self, WordType<KW> key) {
    int32_t index = 0;
    if (!searchDict<KW, VW>(self, toWord(key), &index)) return;
    const int32_t oldKey = dictKeyAt(self, index);
    const int32_t oldValue = dictValueAt(self, index);
    const int32_t before = arrayCount(self);
    shiftArrayElements(self, index, -1);
    if (arrayCount(self) != before - 1) return;
    releaseWord<KW>(oldKey);
    releaseWord<VW>(oldValue);
}

template <Word KW, Word VW>
void removeAll(ObjRef self) {
    if constexpr (KW == Word::Object || VW == Word::Object) {
        // The count is read again at each step: a freed object may take entries out.
        for (int32_t i = 0; i < arrayCount(self); ++i) {
            const int32_t key = dictKeyAt(self, i);
            const int32_t value = dictValueAt(self, i);
            releaseWord<KW>(key);
            releaseWord<VW>(value);
        }
    }
    send(sel::Atom::SetElementCount, self, 0);
}

template <Word KW, Word VW>
ObjRef copyDict(ObjRef self) {
    ObjRef copy = callInherited(cls::Dict, sel::Object::Copy, self);
    if (copy == kNullObject) return kNullObject;
    if constexpr (KW == Word::Object || VW == Word::Object) {
        const int32_t n = arrayCount(copy);
        for (int32_t i = 0; i < n; ++i) {
            retainWord<KW>(dictKeyAt(copy, i));
            retainWord<VW>(dictValueAt(copy, i));
        }
    }
    return copy;
}

// Calls back for entries 0..n-1 of source with n read at the start, naming reported as the
// dictionary. The walk ends early when the entries run out under it.
void walkEntries(ObjRef source, ObjRef reported, ForAllFn callback, void* data) {
    const int32_t n = arrayCount(source);
    for (int32_t i = 0; i < n && i < arrayCount(source); ++i)
        callback(dictKeyAt(source, i), dictValueAt(source, i), data, reported);
}

// The entries' words of a dictionary, held for a walk as a copy of the dictionary would hold
// them: counted words are retained entry by entry (key, then value) as copyDict retains them,
// and released in the same order as removeAll releases a copy's, on every exit of the walk.
template <Word KW, Word VW>
class EntrySnapshot {
public:
    explicit EntrySnapshot(ObjRef self) : fCount(arrayCount(self)) {
        if (fCount > kInline) {
            fHeap.reset(new (std::nothrow) int32_t[static_cast<size_t>(fCount) * 2]);
            if (!fHeap) {
                fCount = 0;
                fWords = nullptr;
                return;
            }
            fWords = fHeap.get();
        }
        // Every word is read before any is retained, as the copy's body is copied whole.
        for (int32_t i = 0; i < fCount; ++i) {
            fWords[2 * i] = dictKeyAt(self, i);
            fWords[2 * i + 1] = dictValueAt(self, i);
        }
        if constexpr (KW == Word::Object || VW == Word::Object) {
            for (int32_t i = 0; i < fCount; ++i) {
                retainWord<KW>(fWords[2 * i]);
                retainWord<VW>(fWords[2 * i + 1]);
            }
        }
    }
    ~EntrySnapshot() {
        if constexpr (KW == Word::Object || VW == Word::Object) {
            for (int32_t i = 0; i < fCount; ++i) {
                releaseWord<KW>(fWords[2 * i]);
                releaseWord<VW>(fWords[2 * i + 1]);
            }
        }
    }
    EntrySnapshot(const EntrySnapshot&) = delete;
    EntrySnapshot& operator=(const EntrySnapshot&) = delete;

    bool held() const { return fWords != nullptr; }
    int32_t count() const { return fCount; }
    int32_t keyAt(int32_t i) const { return fWords[2 * i]; }
    int32_t valueAt(int32_t i) const { return fWords[2 * i + 1]; }

private:
    static constexpr int32_t kInline = 8;
    int32_t fCount;
    std::array<int32_t, 2 * kInline> fInline;
    std::unique_ptr<int32_t[]> fHeap;
    int32_t* fWords = fInline.data();
};

// True when copying self and freeing the copy run the plain dictionary methods of its kind
// (copy and removeAll are the kind's own): a walk may then hold the entries' words itself.
bool copiesAsPlainDict(ObjRef self, Method copy, Method removeAll) {
    const ClassId id = classOf(self);
    return methodFor(id, sel::Object::Copy.value) == copy &&
           methodFor(id, sel::Object::Free.value) == reinterpret_cast<Method>(&dictFree) &&
           methodFor(id, sel::Dict::RemoveAll.value) == removeAll &&
           methodFor(id, sel::Atom::SetElementCount.value) == reinterpret_cast<Method>(&dictSetElementCount);
}

template <Word KW, Word VW>
void forEachEntry(ObjRef self, ForAllFn callback, void* data, bool onCopy, Method copy, Method removeAll) {
    if (!onCopy) {
        walkEntries(self, self, callback, data);
        return;
    }
    // The callback may change the dictionary: walk what the dictionary held when the walk
    // began, kept alive until the walk ends, however it ends.
    if (copiesAsPlainDict(self, copy, removeAll)) {
        EntrySnapshot<KW, VW> entries(self);
        if (entries.held()) {
            for (int32_t i = 0; i < entries.count(); ++i)
                callback(entries.keyAt(i), entries.valueAt(i), data, self);
            return;
        }
    }
    NewObject held(send(sel::Object::Copy, self));
    if (!held) return;
    walkEntries(held.get(), self, callback, data);
}

template <Word KW, Word VW>
bool findNeighbourWords(ObjRef self, int32_t* key, int32_t* value, int32_t mode) {
    const int32_t count = arrayCount(self);
    int32_t index = -1;
    switch (mode) {
    case kNeighbourFirst:
        index = 0;
        setDictPosition(self, index);
        break;
    case kNeighbourPrevious:
    case kNeighbourNext: {
        // The position moves also when there is no entry there.
        const uint32_t step = mode == kNeighbourNext ? 1u : 0xFFFFFFFFu;
        index = static_cast<int32_t>(static_cast<uint32_t>(dictPosition(self)) + step);
        setDictPosition(self, index);
        break;
    }
    case kNeighbourLast:
        index = count - 1;
        setDictPosition(self, index);
        break;
    case kNeighbourBefore:
    case kNeighbourAtOrBefore:
    case kNeighbourAt:
    case kNeighbourAtOrAfter:
    case kNeighbourAfter: {
        const int32_t sought = dictOrderComparesValue(sortableOrder(self)) ? *value : *key;
        int32_t d = 0;
        if (searchDict<KW, VW>(self, sought, &d)) {
            index = mode == kNeighbourBefore ? d - 1 : mode == kNeighbourAfter ? d + 1 : d;
        } else if (mode == kNeighbourAt) {
            return false;
        } else {
            index = mode <= kNeighbourAtOrBefore ? d - 1 : d;
        }
        break;
    }
    default:
        return false;
    }
    if (index < 0 || index >= count) return false;
    *key = dictKeyAt(self, index);
    *value = dictValueAt(self, index);
    return true;
}

template <Word KW, Word VW>
bool findNeighbour(ObjRef self, WordType<KW>* key, WordType<VW>* value, int32_t mode) {
    int32_t keyWord = toWord(*key);
    int32_t valueWord = toWord(*value);
    if (!findNeighbourWords<KW, VW>(self, &keyWord, &valueWord, mode)) return false;
    *key = fromWord<KW>(keyWord);
    *value = fromWord<VW>(valueWord);
    return true;
}

template <Word KW, Word VW>
void selectComparator(SelectorValue, ClassId, int32_t order) {
    installSortCallbacks(Comparators<KW, VW>::sorting[static_cast<size_t>(ruleIndex(order))]);
}

// ---- Dict ----

void dictChanged(SelectorValue, ObjRef, ObjRef) {}
void dictInitialize(SelectorValue, ObjRef) {}
int32_t dictLength(SelectorValue, ObjRef self) { return send(sel::Dict::EntryCount, self); }
int32_t dictEntryCount(SelectorValue, ObjRef self) { return arrayCount(self); }
void dictRemoveAll(SelectorValue, ObjRef) {}
bool dictPurgeEmpty(SelectorValue, ObjRef, void*) { return false; }

ObjRef dictNewWithGranularity(SelectorValue, ClassId classId, int32_t mask) {
    ObjRef dict = sendClass(sel::Object::New, classId);
    if (dict != kNullObject) setDictGranularity(dict, mask);
    return dict;
}

// ---- LLDict: Dict's long-keyed protocol ----

constexpr Word L = Word::Long;
constexpr Word O = Word::Object;

int32_t llValueForKey(SelectorValue, ObjRef self, int32_t key) { return valueForKey<L, L>(self, key); }
bool llHasKey(SelectorValue, ObjRef self, int32_t key) { return hasKey<L, L>(self, key); }
void llSetValueForKey(SelectorValue, ObjRef self, int32_t key, int32_t value) {
    setValueForKey<L, L>(self, key, value);
}
void llRemoveKey(SelectorValue, ObjRef self, int32_t key) { removeKey<L, L>(self, key); }
bool llFindNeighbour(SelectorValue, ObjRef self, int32_t* key, int32_t* value, int32_t mode) {
    return findNeighbour<L, L>(self, key, value, mode);
}
void llRemoveAll(SelectorValue, ObjRef self) { removeAll<L, L>(self); }
ObjRef llCopy(SelectorValue, ObjRef self) { return copyDict<L, L>(self); }
void llForEach(SelectorValue, ObjRef self, ForAllFn callback, void* data, bool onCopy) {
    forEachEntry<L, L>(self, callback, data, onCopy, reinterpret_cast<Method>(&llCopy),
                      reinterpret_cast<Method>(&llRemoveAll));
}
void llForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t onCopy) {
    send(sel::Dict::ForEach, self, callback, data, onCopy != 0);
}

// ---- OODict ----

ObjRef ooValueForKey(SelectorValue, ObjRef self, ObjRef key) { return valueForKey<O, O>(self, key); }
bool ooHasKey(SelectorValue, ObjRef self, ObjRef key) { return hasKey<O, O>(self, key); }
void ooSetValueForKey(SelectorValue, ObjRef self, ObjRef key, ObjRef value) {
    setValueForKey<O, O>(self, key, value);
}
void ooRemoveKey(SelectorValue, ObjRef self, ObjRef key) { removeKey<O, O>(self, key); }
bool ooFindNeighbour(SelectorValue, ObjRef self, ObjRef* key, ObjRef* value, int32_t mode) {
    return findNeighbour<O, O>(self, key, value, mode);
}
void ooRemoveAll(SelectorValue, ObjRef self) { removeAll<O, O>(self); }
ObjRef ooCopy(SelectorValue, ObjRef self) { return copyDict<O, O>(self); }
void ooForEach(SelectorValue, ObjRef self, ForAllFn callback, void* data, bool onCopy) {
    forEachEntry<O, O>(self, callback, data, onCopy, reinterpret_cast<Method>(&ooCopy),
                      reinterpret_cast<Method>(&ooRemoveAll));
}
void ooForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t onCopy) {
    send(sel::OODict::ForEach, self, callback, data, onCopy != 0);
}

// ---- OLDict ----

int32_t olValueForKey(SelectorValue, ObjRef self, ObjRef key) { return valueForKey<O, L>(self, key); }
bool olHasKey(SelectorValue, ObjRef self, ObjRef key) { return hasKey<O, L>(self, key); }
void olSetValueForKey(SelectorValue, ObjRef self, ObjRef key, int32_t value) {
    setValueForKey<O, L>(self, key, value);
}
void olRemoveKey(SelectorValue, ObjRef self, ObjRef key) { removeKey<O, L>(self, key); }
bool olFindNeighbour(SelectorValue, ObjRef self, ObjRef* key, int32_t* value, int32_t mode) {
    return findNeighbour<O, L>(self, key, value, mode);
}
void olRemoveAll(SelectorValue, ObjRef self) { removeAll<O, L>(self); }
ObjRef olCopy(SelectorValue, ObjRef self) { return copyDict<O, L>(self); }
void olForEach(SelectorValue, ObjRef self, ForAllFn callback, void* data, bool onCopy) {
    forEachEntry<O, L>(self, callback, data, onCopy, reinterpret_cast<Method>(&olCopy),
                      reinterpret_cast<Method>(&olRemoveAll));
}
void olForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t onCopy) {
    send(sel::OLDict::ForEach, self, callback, data, onCopy != 0);
}

void loForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t onCopy) {
    send(sel::LODict::ForEach, self, callback, data, onCopy != 0);
}

// ---- SparseDict: element index -> interpreter object; absent elements are the null object ----

int32_t sparseLength(SelectorValue, ObjRef) { return 65535; }

int32_t sparseGetAt(SelectorValue, ObjRef self, int32_t index) {
    int32_t at = 0;
    return searchDict<L, O>(self, index, &at) ? dictValueAt(self, at) : nullObject().id();
}

// Storing the null object (or no object at all) removes the element.
void sparsePutAt(SelectorValue, ObjRef self, int32_t index, int32_t word) {
    const ObjRef object{word};
    if (object == kNullObject || object == nullObject()) {
        send(sel::LODict::RemoveKey, self, index);
        return;
    }
    send(sel::LODict::SetValueForKey, self, index, object);
}

// The key of the last entry in the current order; 0 when there is none.
int32_t sparseLastIndex(SelectorValue, ObjRef self) {
    const int32_t count = arrayCount(self);
    return count == 0 ? 0 : dictKeyAt(self, count - 1);
}

void sparseAppend(SelectorValue, ObjRef self, ObjRef object) {
    const int32_t last = send(sel::Atom::LastIndex, self);
    send(sel::Atom::PutAt, self, static_cast<int32_t>(static_cast<uint32_t>(last) + 1u), object.id());
}

// Later elements keep their indices.
void sparseInsertValueAt(SelectorValue, ObjRef self, int32_t index, int32_t object) {
    send(sel::Atom::PutAt, self, index, object);
}

}  // namespace

// ---- Shared helpers ----

bool ooDictFind(ObjRef dict, ObjRef key, ObjRef* value) {
    const ClassId id = classOf(dict);
    if (methodFor(id, sel::OODict::HasKey.value) == reinterpret_cast<Method>(&ooHasKey) &&
        methodFor(id, sel::OODict::ValueForKey.value) == reinterpret_cast<Method>(&ooValueForKey)) {
        int32_t index = 0;
        if (!searchDict<O, O>(dict, key.id(), &index)) return false;
        *value = dictObjectAt(dict, index);
        return true;
    }
    if (!send(sel::OODict::HasKey, dict, key)) return false;
    *value = send(sel::OODict::ValueForKey, dict, key);
    return true;
}

namespace {

// n zeroed entries opened at index (0..count) in place; index -1 stands for the count.
bool openDictEntriesInPlace(ObjRef dict, int32_t index, int32_t n) {
    const ClassId id = classOf(dict);
    if (methodFor(id, sel::Atom::SetElementCount.value) != reinterpret_cast<Method>(&dictSetElementCount))
        return false;
    // The fields are read through one pointer: nothing allocates before the resize.
    const uint8_t* body = derefObject(dict);
    const int32_t count = bodyCount(body);
    const int32_t size = readAt<int32_t>(body - kBodyHeader + 4);
    if (index == -1) index = count;
    if (index < 0 || index > count || n < 1 || n > (INT32_MAX - size) / kDictEntrySize ||
        readAt<int32_t>(body + kDictGranularityOffset) >= 2 || readAt<int32_t>(body + kArrayCapacityOffset) != count ||
        elementSizeOf(id) != kDictEntrySize || size != baseSizeOf(id) + count * kDictEntrySize)
        return false;
    if (!resizeBlockInPlace(dict, size + n * kDictEntrySize)) return false;
    uint8_t* data = derefObject(dict);
    uint8_t* at = entryAt(data, index);
    if (index < count) std::memmove(at + n * kDictEntrySize, at, static_cast<size_t>(count - index) * kDictEntrySize);
    std::memset(at, 0, static_cast<size_t>(n) * kDictEntrySize);
    writeAt<int32_t>(data + kArrayCapacityOffset, count + n);
    writeAt<int32_t>(data + kArrayCountOffset, count + n);
    return true;
}

}  // namespace

bool openDictEntryInPlace(ObjRef dict, int32_t index) { return index >= 0 && openDictEntriesInPlace(dict, index, 1); }

bool openDictEntriesAtEnd(ObjRef dict, int32_t n) { return openDictEntriesInPlace(dict, -1, n); }

int32_t ooDictEntryIndex(ObjRef dict, ObjRef key) {
    int32_t index = 0;
    return searchDict<O, O>(dict, key.id(), &index) ? index : -1;
}

int32_t ooDictEntryIndexFrom(ObjRef dict, ObjRef key, int32_t hint) {
    const uint8_t* body = derefObject(dict);
    if (readAt<int16_t>(body + kSortableOrderOffset) == kOrderKeyAscending && hint >= 0 && hint < bodyCount(body) &&
        readAt<int32_t>(body + baseSizeOf(classOfData(body)) + static_cast<size_t>(hint) * kDictEntrySize) == key.id())
        return hint;
    return ooDictEntryIndex(dict, key);
}

bool ooDictSearch(ObjRef dict, ObjRef key, int32_t* index) { return searchDict<O, O>(dict, key.id(), index); }

void ooDictStoreAt(ObjRef dict, int32_t index, bool found, ObjRef key, ObjRef value) {
    storeAt<O, O>(dict, sortableOrder(dict), index, found, key.id(), value.id());
}

bool dictOrderComparesValue(int32_t order) { return ruleForOrder(order).onValue; }

int32_t dictCapacityFor(int32_t n, int32_t mask) {
    if (mask < 2) return n;
    const int64_t rounded = (static_cast<int64_t>(n) + mask) & ~static_cast<int64_t>(mask);
    return rounded > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(rounded);
}

void insertDictEntry(ObjRef dict, int32_t key, int32_t value) {
    int32_t index = 0;
    const bool onValue = dictOrderComparesValue(sortableOrder(dict));
    const int32_t primary = onValue ? value : key;
    if (isKindOf(dict, cls::LODict)) {
        searchDict<L, O>(dict, primary, &index);
        insertAt<L, O>(dict, index, key, value);
    } else if (isKindOf(dict, cls::OODict)) {
        searchDict<O, O>(dict, primary, &index);
        insertAt<O, O>(dict, index, key, value);
    } else if (isKindOf(dict, cls::OLDict)) {
        searchDict<O, L>(dict, primary, &index);
        insertAt<O, L>(dict, index, key, value);
    } else {
        searchDict<L, L>(dict, primary, &index);
        insertAt<L, L>(dict, index, key, value);
    }
}

// ---- Dict ----

ObjRef dictNew(SelectorValue, ClassId id) { return dictNewWithRoom(id, 0); }

ObjRef dictNewWithRoom(ClassId id, int32_t entries) {
    ObjRef dict = newObjectWithRoom(id, 0, entries * kDictEntrySize);
    if (dict != kNullObject) setDictPosition(dict, -1);
    return dict;
}

void dictFree(SelectorValue, ObjRef self) {
    send(sel::Dict::RemoveAll, self);
    callInherited(cls::Sortable, sel::Object::Free, self);
}

void dictSetElementCount(SelectorValue, ObjRef self, int32_t n) {
    const int32_t mask = dictGranularity(self);
    if (n >= 0 && mask >= 2 && n > std::numeric_limits<int32_t>::max() - mask) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    const int32_t capacity = dictCapacityFor(n, mask);
    if (capacity != arrayCapacity(self)) {
        setArrayStorage(self, capacity);
        if (arrayCapacity(self) != capacity) return;  // the resize failed without a frame
    }
    setArrayCount(self, n);
}

// Stores the order (-1 too), selects it and quicksorts every entry.
void dictSort(SelectorValue, ObjRef self, int32_t order) {
    setSortableOrder(self, static_cast<int16_t>(order));
    ScopedSortState saved;
    sendClass(sel::Array::SelectComparator, classOf(self), sortableOrder(self));
    ObjectLock lock(self);
    quickSort(lock.data(), 0, bodyCount(lock.data()) - 1);
}

// ---- LODict ----

ObjRef lodictValueForKey(SelectorValue, ObjRef self, int32_t key) { return valueForKey<L, O>(self, key); }
bool lodictHasKey(SelectorValue, ObjRef self, int32_t key) { return hasKey<L, O>(self, key); }
void lodictSetValueForKey(SelectorValue, ObjRef self, int32_t key, ObjRef value) {
    setValueForKey<L, O>(self, key, value);
}
void lodictRemoveKey(SelectorValue, ObjRef self, int32_t key) { removeKey<L, O>(self, key); }
bool lodictFindNeighbour(SelectorValue, ObjRef self, int32_t* key, ObjRef* value, int32_t mode) {
    return findNeighbour<L, O>(self, key, value, mode);
}
ObjRef lodictCopy(SelectorValue, ObjRef self) { return copyDict<L, O>(self); }
void lodictRemoveAll(SelectorValue, ObjRef self) { removeAll<L, O>(self); }
void lodictForEach(SelectorValue, ObjRef self, ForAllFn callback, void* data, bool onCopy) {
    forEachEntry<L, O>(self, callback, data, onCopy, reinterpret_cast<Method>(&lodictCopy),
                      reinterpret_cast<Method>(&lodictRemoveAll));
}

// ---- Registration ----

void registerClass_Dict(ClassBuilder& b) {
    b.method(sel::Object::New, &dictNew)
        .method(sel::Object::Free, &dictFree)
        .method(sel::Object::Changed, &dictChanged)
        .method(sel::Object::Initialize, &dictInitialize)
        .method(sel::Object::Length, &dictLength)
        .method(sel::Atom::SetElementCount, &dictSetElementCount)
        .method(sel::Array::Sort, &dictSort)
        .method(sel::Dict::EntryCount, &dictEntryCount)
        .method(sel::Dict::RemoveAll, &dictRemoveAll)
        .method(sel::Dict::NewWithGranularity, &dictNewWithGranularity)
        .method(sel::Dict::PurgeEmpty, &dictPurgeEmpty);
}

void registerClass_LLDict(ClassBuilder& b) {
    b.method(sel::Object::Copy, &llCopy)
        .method(sel::Object::ForAll, &llForAll)
        .method(sel::Dict::RemoveAll, &llRemoveAll)
        .method(sel::Array::SelectComparator, &selectComparator<L, L>)
        .method(sel::Dict::ForEach, &llForEach)
        .method(sel::Dict::ValueForKey, &llValueForKey)
        .method(sel::Dict::HasKey, &llHasKey)
        .method(sel::Dict::SetValueForKey, &llSetValueForKey)
        .method(sel::Dict::RemoveKey, &llRemoveKey)
        .method(sel::Dict::FindNeighbour, &llFindNeighbour);
}

void registerClass_LODict(ClassBuilder& b) {
    b.method(sel::Object::Copy, &lodictCopy)
        .method(sel::Object::ForAll, &loForAll)
        .method(sel::Dict::RemoveAll, &lodictRemoveAll)
        .method(sel::Array::SelectComparator, &selectComparator<L, O>)
        .method(sel::LODict::ForEach, &lodictForEach)
        .method(sel::LODict::ValueForKey, &lodictValueForKey)
        .method(sel::LODict::HasKey, &lodictHasKey)
        .method(sel::LODict::SetValueForKey, &lodictSetValueForKey)
        .method(sel::LODict::RemoveKey, &lodictRemoveKey)
        .method(sel::LODict::FindNeighbour, &lodictFindNeighbour);
}

void registerClass_OODict(ClassBuilder& b) {
    b.method(sel::Object::Copy, &ooCopy)
        .method(sel::Object::ForAll, &ooForAll)
        .method(sel::Dict::RemoveAll, &ooRemoveAll)
        .method(sel::Array::SelectComparator, &selectComparator<O, O>)
        .method(sel::OODict::ForEach, &ooForEach)
        .method(sel::OODict::ValueForKey, &ooValueForKey)
        .method(sel::OODict::HasKey, &ooHasKey)
        .method(sel::OODict::SetValueForKey, &ooSetValueForKey)
        .method(sel::OODict::RemoveKey, &ooRemoveKey)
        .method(sel::OODict::FindNeighbour, &ooFindNeighbour);
}

void registerClass_OLDict(ClassBuilder& b) {
    b.method(sel::Object::Copy, &olCopy)
        .method(sel::Object::ForAll, &olForAll)
        .method(sel::Dict::RemoveAll, &olRemoveAll)
        .method(sel::Array::SelectComparator, &selectComparator<O, L>)
        .method(sel::OLDict::ForEach, &olForEach)
        .method(sel::OLDict::ValueForKey, &olValueForKey)
        .method(sel::OLDict::HasKey, &olHasKey)
        .method(sel::OLDict::SetValueForKey, &olSetValueForKey)
        .method(sel::OLDict::RemoveKey, &olRemoveKey)
        .method(sel::OLDict::FindNeighbour, &olFindNeighbour);
}

void registerClass_SparseDict(ClassBuilder& b) {
    b.method(sel::Object::Length, &sparseLength)
        .method(sel::Atom::GetAt, &sparseGetAt)
        .method(sel::Atom::PutAt, &sparsePutAt)
        .method(sel::Atom::LastIndex, &sparseLastIndex)
        .method(sel::Atom::Append, &sparseAppend)
        .method(sel::Sortable::InsertValueAt, &sparseInsertValueAt);
}
