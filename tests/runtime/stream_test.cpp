// Memory and printer streams: the stream protocol, growth, clamping and end-of-data answers.
#include <gtest/gtest.h>

#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "runtime/core/services.h"
#include "runtime/io/stream.h"

#include <numeric>
#include <string>
#include <vector>

namespace {

void writeAll(ObjRef s, const void* bytes, int32_t n) {
    int32_t count = n;
    streamWrite(s, &count, bytes);
    ASSERT_EQ(count, n);
}

TEST(HeapStream, GrowsInWholeBlocksAndClampsThePosition) {
    Retained s(newHeapStream());
    std::vector<uint8_t> first(1000, 0xAB), second(100, 0xCD);
    writeAll(s.get(), first.data(), 1000);
    EXPECT_EQ(heapStreamCapacity(s.get()), 1024);
    writeAll(s.get(), second.data(), 100);  // at position 1000: passes the first block
    EXPECT_EQ(heapStreamCapacity(s.get()), 2048);
    EXPECT_EQ(elementCount(s.get()), 2);
    EXPECT_EQ(streamSize(s.get()), 1100);
    streamSetPosition(s.get(), 5000);
    EXPECT_EQ(streamPosition(s.get()), 1100);
    streamSetPosition(s.get(), -5);  // a negative offset would address before the data
    EXPECT_EQ(streamPosition(s.get()), 0);
    // Overwriting inside the data neither grows nor lengthens it.
    streamSetPosition(s.get(), 10);
    writeAll(s.get(), second.data(), 100);
    EXPECT_EQ(streamSize(s.get()), 1100);
    EXPECT_EQ(heapStreamCapacity(s.get()), 2048);
}

// A run of small writes (a font program written into memory a line at a time) grows the data
// by a share of itself, not a block at a time: 8 MB in 100-byte pieces resized it 8,000 times,
// each a copy of everything so far. The data reads back whole.
TEST(HeapStream, SmallWritesGrowItAFewTimes) {
    Retained s(newHeapStream());
    std::vector<uint8_t> piece(100);
    int32_t resizes = 0, capacity = 0;
    constexpr int32_t kTotal = 8 << 20;
    for (int32_t written = 0; written < kTotal; written += 100) {
        std::iota(piece.begin(), piece.end(), static_cast<uint8_t>(written / 100));
        writeAll(s.get(), piece.data(), 100);
        if (heapStreamCapacity(s.get()) != capacity) ++resizes, capacity = heapStreamCapacity(s.get());
        ASSERT_EQ(capacity, elementCount(s.get()) * kHeapBlockSize);
    }
    EXPECT_LT(resizes, 40);
    streamOpen(s.get(), kStreamRead);
    std::vector<uint8_t> back(100);
    for (int32_t read = 0; read < kTotal; read += 100) {
        int32_t count = 100;
        streamRead(s.get(), &count, back.data());
        std::iota(piece.begin(), piece.end(), static_cast<uint8_t>(read / 100));
        ASSERT_EQ(back, piece) << read;
    }
}

// Growth stops at the largest block an object can have; past it a write fails with the memory
// code and leaves the data as it was.
TEST(HeapStream, GrowthStopsAtTheLargestBlock) {
    Retained s(newHeapStream());
    std::vector<uint8_t> chunk(1 << 20, 0x5A);
    int32_t written = 0;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            for (;;) {
                writeAll(s.get(), chunk.data(), static_cast<int32_t>(chunk.size()));
                written += static_cast<int32_t>(chunk.size());
            }
        },
        &failure);
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_EQ(written, 15 << 20);  // 16 MB less the object's own fields does not hold a 16th
    EXPECT_EQ(streamSize(s.get()), written);
    EXPECT_LT(int64_t(heapStreamCapacity(s.get())), int64_t(kLargestBlockSize));
}

TEST(HeapStream, ReadAnswersTheEndOnlyWhenNothingIsDelivered) {
    Retained s(newHeapStream());
    writeAll(s.get(), "abcdef", 6);
    streamOpen(s.get(), kStreamRead);  // rewinds; the data stays
    EXPECT_EQ(streamPosition(s.get()), 0);
    char buffer[16] = {};
    struct Step { int32_t asked, delivered; bool end; const char* bytes; } steps[] = {
        {4, 4, false, "abcd"},
        {4, 2, false, "ef"},  // fewer than asked, yet not at the end: something came
        {4, 0, true, ""},
        {0, 0, true, ""},
    };
    for (const Step& step : steps) {
        int32_t count = step.asked;
        EXPECT_EQ(streamRead(s.get(), &count, buffer), step.end) << step.asked;
        EXPECT_EQ(count, step.delivered);
        EXPECT_EQ(std::string(buffer, count), step.bytes);
    }
    streamClose(s.get());
    EXPECT_EQ(streamPosition(s.get()), 0);
    EXPECT_EQ(streamSize(s.get()), 6);
}

TEST(HeapStream, KeepsItsDataWhileTheBodyMoves) {
    Retained s(newHeapStream());
    std::vector<uint8_t> data(5000);
    std::iota(data.begin(), data.end(), 0);
    // Small writes across block boundaries, with other allocations in between.
    for (size_t at = 0; at < data.size(); at += 333) {
        ObjRef other = newObject(cls::TestAtom, 3);
        writeAll(s.get(), data.data() + at, int32_t(std::min<size_t>(333, data.size() - at)));
        dispose(other);
    }
    std::vector<uint8_t> back(5000);
    streamSetPosition(s.get(), 0);
    int32_t count = 5000;
    streamRead(s.get(), &count, back.data());
    EXPECT_EQ(count, 5000);
    EXPECT_EQ(back, data);
}

std::string gPrinted;
void recordingPrinter(int32_t* count, const void* bytes) {
    gPrinted.append(static_cast<const char*>(bytes), *count);
}

int32_t gSteps = 0;
void countSteps(int32_t bar, int32_t delta) {
    if (bar == 0) gSteps += delta;
}

TEST(PrStream, PassesBytesToThePrinterHookAndStepsProgress) {
    Retained s(newObject(cls::PrStream, 0));
    auto savedStep = frameworkServices().stepProgress;
    frameworkServices().stepProgress = &countSteps;
    gSteps = 0;

    int32_t count = 5;
    streamOpen(s.get(), kStreamWrite);
    streamWrite(s.get(), &count, "hello");
    EXPECT_EQ(count, 0);  // no printer yet: nothing could be passed

    setPostScriptSink(&recordingPrinter);
    count = 5;
    streamWrite(s.get(), &count, "%!PS\r");
    EXPECT_EQ(count, 5);
    EXPECT_EQ(gPrinted, "%!PS\r");
    EXPECT_EQ(gSteps, 2);  // one step per write
    streamClose(s.get());

    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { streamSize(s.get()); }, &failure));
    EXPECT_EQ(failure.code, kErrAbstract);

    setPostScriptSink(nullptr);
    frameworkServices().stepProgress = savedStep;
}

}  // namespace
