// Writing and reading back a font database of 200,000 small objects (points, strings and tagged
// dictionaries) through a file. Writing is set beside a plain fwrite of the same bytes; reading
// beside a plain C++ reader of the same file, which unpacks the same blocks, parses the same
// records and makes C++ objects of them (structs, std::string, vectors, an id table), all
// measured in the same run in process CPU time. Counters: MB/s of the database and of the
// reference, their ratio (how many times slower the database is) and the peak resident memory.
//
// No outside program reads or writes this database format, so the references are plain C++; the
// open of a whole font database is set beside FontForge opening its own SFD file of the same font
// in bench/document_bench.cpp.
#include <benchmark/benchmark.h>

#include "bench/benchsupport.h"
#include "runtime/io/database.h"
#include "runtime/io/file.h"
#include "runtime/core/forward.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagdict.h"
#include "postscript/values.h"
#include "tests/support/tagnamesfake.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <variant>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::peakMegabytes;

constexpr int32_t kObjects = 200000;

// A list of 200,000 objects in turn: a point (two Fixed), a string, and a tagged dictionary
// holding an integer, a Fixed and the string before it.
ObjRef buildGraph() {
    ObjRef list = retain(sendClass(sel::Object::NewWithCount, cls::OidArray, kObjects));
    ObjRef lastString = kNullObject;
    for (int32_t i = 0; i < kObjects; ++i) {
        ObjRef object = kNullObject;
        switch (i % 3) {
        case 0:
            object = newObject(cls::TrellPoint, 0);
            writeField<int32_t>(object, kTrellPointOffset, i * 7);
            writeField<int32_t>(object, kTrellPointOffset + 4, -i);
            break;
        case 1: {
            char text[32];
            int n = std::snprintf(text, sizeof text, "glyph%d", i);
            object = newMStringWithText(cls::MString, text, n);
            lastString = object;
            break;
        }
        default:
            object = sendClass(sel::Object::New, cls::TagDict);
            storeTaggedValue(object, 1, kTagKindInteger, i);
            storeTaggedValue(object, 2, kTagKindFixed, i << 8);
            storeTaggedValue(object, 3, kTagKindObject, lastString.id());
            break;
        }
        writeField<ObjRef>(list, elementOffset(list, i), retain(object));
    }
    return list;
}

struct Setup {
    ObjRef filter = kNullObject;
    ObjRef root = kNullObject;
    std::string databasePath;
    std::string plainPath;

    Setup() {
        tagnamesfake::install();
        filter = retain(newObjectFilter("Zib4"));
        root = buildGraph();
        std::string base = "/tmp/fontdesk_bench_" + std::to_string(getpid());
        databasePath = base + ".zib";
        plainPath = base + ".bin";
    }
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

ObjRef openStream(const std::string& path, int32_t access) {
    ObjRef file = newFileFromHostPath(path.c_str());
    ObjRef stream = retain(newFileStream(cls::MFileStream, file));
    streamOpen(stream, access);
    return stream;
}

int64_t writeDatabase() {
    Setup& s = setup();
    std::remove(s.databasePath.c_str());
    ObjRef stream = openStream(s.databasePath, kStreamWrite);
    writeDatabaseRoot(s.filter, s.root, stream);
    int64_t size = streamSize(stream);
    streamClose(stream);
    release(stream);
    return size;
}

std::vector<char> fileBytes(const std::string& path) {
    std::vector<char> bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
    return bytes;
}

// Process CPU time: the machine may be shared.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Plain fwrite of the same bytes, best of three.
double plainWriteSeconds(const std::vector<char>& bytes) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        double start = cpuSeconds();
        FILE* out = std::fopen(setup().plainPath.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

// ---- The plain C++ reader of the same file ----

struct PlainPoint { int32_t x, y; };
struct PlainObject;
using PlainValue = std::variant<int32_t, PlainObject*>;
struct PlainEntry { uint16_t tag, flags; PlainValue value; };
enum class PlainKind : uint8_t { Other, Point, Text, List, Dict };
struct PlainObject {
    PlainKind kind = PlainKind::Other;
    PlainPoint point{};
    std::string text;
    std::vector<PlainObject*> elements;
    std::vector<PlainEntry> entries;
};

class PlainReader {
public:
    // Unpacks the "Cff1"/"Cff2" blocks (16-bit raw and packed lengths, the mask, the bytes).
    explicit PlainReader(const std::vector<char>& file) {
        const auto* in = reinterpret_cast<const uint8_t*>(file.data());
        size_t at = 8;
        while (at + 4 <= file.size()) {
            size_t raw = size_t(in[at] << 8 | in[at + 1]), packed = size_t(in[at + 2] << 8 | in[at + 3]);
            const uint8_t* mask = in + at + 4;
            const uint8_t* bytes = mask + (raw + 7) / 8;
            size_t start = fData.size();
            fData.resize(start + raw);
            for (size_t i = 0, k = 0; i < raw; ++i)
                fData[start + i] = (mask[i >> 3] >> (7 - (i & 7))) & 1 ? bytes[k++] : 0;
            at += 4 + (raw + 7) / 8 + packed;
        }
        fAt = 8;  // the document tag
    }
    PlainObject* root() { return object(); }
    std::vector<std::unique_ptr<PlainObject>> made;

private:
    uint16_t u16() { uint16_t v = uint16_t(fData[fAt] << 8 | fData[fAt + 1]); fAt += 2; return v; }
    int32_t u32() { int32_t v = int32_t(uint32_t(u16()) << 16 | u16()); return v; }
    // The kind of a class number, from the class name on the number's first use.
    PlainKind kindOf(uint16_t number) {
        if (number >= fKinds.size()) fKinds.resize(number + 1u, -1);
        if (fKinds[number] < 0) {
            uint8_t length = fData[fAt++];
            std::string name(reinterpret_cast<const char*>(&fData[fAt]), length);
            fAt += length;
            PlainKind kind = name == "TrellPoint"                    ? PlainKind::Point
                             : name == "MString" || name == "MName" ? PlainKind::Text
                             : name == "OidArray"                   ? PlainKind::List
                             : name == "TagDict"                    ? PlainKind::Dict
                                                                    : PlainKind::Other;
            fKinds[number] = int8_t(kind);
        }
        return PlainKind(fKinds[number]);
    }
    PlainObject* object() {
        int32_t id = u32();
        if (id == 0) return nullptr;
        if (auto found = fTable.find(id); found != fTable.end()) return found->second;
        PlainKind kind = kindOf(u16());
        made.push_back(std::make_unique<PlainObject>());
        PlainObject* o = made.back().get();
        fTable.emplace(id, o);
        o->kind = kind;
        if (kind == PlainKind::Point) {
            o->point.x = u32();
            o->point.y = u32();
        } else if (kind == PlainKind::Text) {
            int32_t elements = u32();
            int32_t length = u32();
            o->text.assign(reinterpret_cast<const char*>(&fData[fAt]), size_t(length));
            fAt += size_t(elements) * 4;
        } else if (kind == PlainKind::List) {
            int32_t count = u32();
            u16();  // the order
            o->elements.reserve(size_t(count));
            for (int32_t i = 0; i < count; ++i) o->elements.push_back(object());
        } else if (kind == PlainKind::Dict) {
            int32_t count = u32();
            u16();
            o->entries.reserve(size_t(count));
            for (int32_t i = 0; i < count; ++i) {
                uint16_t tag = u16();
                if (!fTags.count(tag)) fTags[tag] = object();  // the tag's name on its first use
                uint16_t flags = u16();
                PlainValue value;
                if ((flags & kTagKindMask) == kTagKindObject) value = object();
                else value = u32();
                o->entries.push_back({tag, flags, value});
            }
        }
        return o;
    }
    std::vector<uint8_t> fData;
    size_t fAt = 0;
    std::unordered_map<int32_t, PlainObject*> fTable;
    std::vector<int8_t> fKinds;
    std::unordered_map<uint16_t, PlainObject*> fTags;
};

// The plain reader over the same file: read into memory, unpacked, parsed; best of three.
double plainReadSeconds(const std::string& path, size_t objects) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        double start = cpuSeconds();
        std::vector<char> bytes = fileBytes(path);
        PlainReader reader(bytes);
        PlainObject* root = reader.root();
        best = std::min(best, cpuSeconds() - start);
        if (root == nullptr || root->elements.size() != objects) return 0;
    }
    return best;
}

// peak: the peak resident memory once the database's runs are done, before the reference runs.
void report(benchmark::State& state, int64_t bytes, double databaseSeconds, double plainSeconds, double peak) {
    double mb = double(bytes) / 1e6;
    state.counters["file_MB"] = mb;
    state.counters["database_MBps"] = mb / databaseSeconds;
    state.counters["plain_MBps"] = mb / plainSeconds;
    state.counters["slower_than_plain"] = databaseSeconds / plainSeconds;
    state.counters["peak_RSS_MB"] = peak;
}

void BM_DatabaseWrite(benchmark::State& state) {
    int64_t bytes = 0;
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        bytes = writeDatabase();
        total += cpuSeconds() - start;
        ++runs;
    }
    state.SetBytesProcessed(bytes * runs);
    double peak = peakMegabytes();
    report(state, bytes, total / double(runs), plainWriteSeconds(fileBytes(setup().databasePath)), peak);
    std::remove(setup().databasePath.c_str());
    std::remove(setup().plainPath.c_str());
}
BENCHMARK(BM_DatabaseWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DatabaseRead(benchmark::State& state) {
    Setup& s = setup();
    int64_t bytes = writeDatabase();
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        ObjRef stream = openStream(s.databasePath, kStreamRead);
        ObjRef root = readDatabaseRoot(s.filter, stream);
        streamClose(stream);
        release(stream);
        total += cpuSeconds() - start;
        ++runs;
        state.PauseTiming();
        if (elementCount(root) != kObjects) state.SkipWithError("the list did not read back whole");
        release(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes * runs);
    double peak = peakMegabytes();
    double plain = plainReadSeconds(s.databasePath, kObjects);
    if (plain == 0) state.SkipWithError("the plain reader did not read the list whole");
    report(state, bytes, total / double(runs), plain, peak);
    std::remove(s.databasePath.c_str());
}
BENCHMARK(BM_DatabaseRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
