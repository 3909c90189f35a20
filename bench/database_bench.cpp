// Writing and reading back a font database of 200,000 small objects (points, strings and tagged
// dictionaries) through a file, beside a plain fwrite / fread of the same byte count measured in
// the same run. Counters: MB/s of the database and of the plain reference, their ratio
// (plain / database: how many times slower the database is) and the peak resident memory.
#include <benchmark/benchmark.h>

#include "runtime/io/database.h"
#include "runtime/io/file.h"
#include "runtime/core/forward.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagdict.h"
#include "postscript/values.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kObjects = 200000;

ObjRef benchTagName(int32_t tag) {
    static ObjRef names[kUnknownTag] = {};
    if (tag < 0 || tag >= kUnknownTag) return kNullObject;
    if (names[tag] == kNullObject) {
        char text[16];
        std::snprintf(text, sizeof text, "tag%d", tag);
        names[tag] = internName(text, cls::MName);
    }
    return names[tag];
}

int32_t benchTagForName(const char* name) {
    int tag = -1;
    return std::sscanf(name, "tag%d", &tag) == 1 && tag >= 0 && tag < kUnknownTag ? tag : kUnknownTag;
}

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
            storeTaggedValue(object, 3, kTagKindObject, lastString);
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
        forwardCalls().getTagName = &benchTagName;
        forwardCalls().getTagForName = &benchTagForName;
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

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Plain fwrite of the same bytes, best of three.
double plainWriteSeconds(const std::vector<char>& bytes) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        FILE* out = std::fopen(setup().plainPath.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

double plainReadSeconds(size_t size) {
    std::vector<char> buffer(size);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        FILE* in = std::fopen(setup().plainPath.c_str(), "rb");
        size_t got = std::fread(buffer.data(), 1, size, in);
        std::fclose(in);
        benchmark::DoNotOptimize(got);
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

void report(benchmark::State& state, int64_t bytes, double databaseSeconds, double plainSeconds) {
    double mb = double(bytes) / 1e6;
    state.counters["file_MB"] = mb;
    state.counters["database_MBps"] = mb / databaseSeconds;
    state.counters["plain_MBps"] = mb / plainSeconds;
    state.counters["slower_than_plain"] = databaseSeconds / plainSeconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_RSS_MB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_DatabaseWrite(benchmark::State& state) {
    int64_t bytes = 0;
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bytes = writeDatabase();
        total += seconds(std::chrono::steady_clock::now() - start);
        ++runs;
    }
    state.SetBytesProcessed(bytes * runs);
    report(state, bytes, total / double(runs), plainWriteSeconds(fileBytes(setup().databasePath)));
    std::remove(setup().databasePath.c_str());
    std::remove(setup().plainPath.c_str());
}
BENCHMARK(BM_DatabaseWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DatabaseRead(benchmark::State& state) {
    Setup& s = setup();
    int64_t bytes = writeDatabase();
    std::vector<char> copy = fileBytes(s.databasePath);
    FILE* out = std::fopen(s.plainPath.c_str(), "wb");
    std::fwrite(copy.data(), 1, copy.size(), out);
    std::fclose(out);
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ObjRef stream = openStream(s.databasePath, kStreamRead);
        ObjRef root = readDatabaseRoot(s.filter, stream);
        streamClose(stream);
        release(stream);
        total += seconds(std::chrono::steady_clock::now() - start);
        ++runs;
        state.PauseTiming();
        if (elementCount(root) != kObjects) state.SkipWithError("the list did not read back whole");
        release(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes * runs);
    report(state, bytes, total / double(runs), plainReadSeconds(copy.size()));
    std::remove(s.databasePath.c_str());
    std::remove(s.plainPath.c_str());
}
BENCHMARK(BM_DatabaseRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
