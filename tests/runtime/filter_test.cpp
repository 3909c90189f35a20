// Filters, byte order and text output over memory streams.
#include <gtest/gtest.h>

#include "tests/support/runtimetesting.h"

#include "runtime/io/filter.h"
#include "runtime/core/services.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs body under a failure frame and turns the outcome into one number. Finishing normally
// answers 0, so a failure raised with code 0 would look the same as no failure.
int16_t failureOf(const std::function<void()>& body) {
    Failure failure{};
    if (tryWithFailureFrame(body, &failure)) return 0;
    return failure.code;
}

TEST(Filter, EmptySourceFailsTypedReadsCleanly) {
    Retained heap(newHeapStream());
    Retained f(newFilterOnStream(cls::Filter, heap.get()));
    EXPECT_EQ(failureOf([&] { send(sel::Filter::ReadLong, f.get()); }), kErrShortRead);
    EXPECT_EQ(failureOf([&] { send(sel::Filter::ReadShort, f.get()); }), kErrShortRead);
    // The two byte readers differ at the end of the data: readByteOrEnd answers 0xFFFF, which no
    // byte can equal, while readByte raises a failure.
    EXPECT_EQ(readByteOrEnd(f.get()), 0xFFFF);
    EXPECT_EQ(failureOf([&] { readByte(f.get()); }), kErrNoMoreData);
    // Array reads fail on a short read as single reads do.
    Retained three(streamWith("\x01\x02\x03"));
    int32_t words[2] = {};
    // One long needs four bytes and the stream holds three, so even a count of 1 comes up short.
    EXPECT_EQ(failureOf([&] { readLongsBigEndian(three.get(), 1, words); }), kErrShortRead);
}

// Writes the same values through each filter class and compares the raw bytes in the heap stream,
// then reads them back through the same filter. Filter stores the high byte first and PCFilter the
// low byte first.
TEST(Filter, ByteOrderOfFilterAndPCFilter) {
    struct Case { ClassId filterClass; const char* expected; } cases[] = {
        {cls::Filter,   "\x12\x34\x56\x78" "\xAB\xCD" "\x01\x02\x03\x04\x05\x06\x07\x08" "\x0A\x0B"},
        {cls::PCFilter, "\x78\x56\x34\x12" "\xCD\xAB" "\x04\x03\x02\x01\x08\x07\x06\x05" "\x0B\x0A"},
    };
    for (const Case& c : cases) {
        Retained heap(newHeapStream());
        Retained f(newFilterOnStream(c.filterClass, heap.get()));
        send(sel::Filter::WriteLong, f.get(), 0x12345678);
        send(sel::Filter::WriteShort, f.get(), 0xABCD);
        int32_t longs[2] = {0x01020304, 0x05060708};
        int16_t shorts[1] = {0x0A0B};
        send(sel::Filter::WriteLongs, f.get(), 2, static_cast<void*>(longs));
        send(sel::Filter::WriteShorts, f.get(), 1, static_cast<void*>(shorts));
        // The 16 bytes are 4 for the long, 2 for the short, 8 for the two longs and 2 for the one
        // short. The PCFilter row also shows that swapping works per element: 01 to 08 becomes 04
        // 03 02 01 08 07 06 05, not one reversed run of eight.
        EXPECT_EQ(contents(heap.get()), std::string(c.expected, 16)) << classNameOf(c.filterClass);
        // The caller's buffers are as they were.
        EXPECT_EQ(longs[0], 0x01020304);
        EXPECT_EQ(shorts[0], 0x0A0B);

        // Rewinding the heap stream itself is enough for the filter above it to read from the
        // start again.
        streamSetPosition(heap.get(), 0);
        int32_t place = 0;
        // ReadLongInto delivers the value twice, as its answer and through the pointer, and the
        // two must agree.
        EXPECT_EQ(send(sel::Filter::ReadLongInto, f.get(), &place), 0x12345678);
        EXPECT_EQ(place, 0x12345678);
        // The short comes back sign-extended: the bits 0xABCD are -21555 as an int16_t, so
        // comparing with plain 0xABCD would not match.
        EXPECT_EQ(send(sel::Filter::ReadShort, f.get()), int16_t(0xABCD));
        int32_t longsBack[2] = {};
        int16_t shortsBack[1] = {};
        send(sel::Filter::ReadLongs, f.get(), 2, static_cast<void*>(longsBack));
        send(sel::Filter::ReadShorts, f.get(), 1, static_cast<void*>(shortsBack));
        EXPECT_EQ(longsBack[1], 0x05060708);
        EXPECT_EQ(shortsBack[0], 0x0A0B);
    }
}

TEST(Filter, BigEndianArrayWriteRestoresTheBufferWhenTheWriteFails) {
    Retained heap(newHeapStream());
    Retained f(newFilterOnStream(cls::Filter, heap.get()));
    send(sel::Filter::SetSource, f.get(), kNullObject);  // detached: every write fails with -38
    int32_t longs[2] = {0x11223344, 0x55667788};
    int16_t words[2] = {0x1122, 0x3344};
    EXPECT_EQ(failureOf([&] { writeLongsBigEndian(f.get(), 2, longs); }), kErrStreamNotOpen);
    EXPECT_EQ(failureOf([&] { writeWordsBigEndian(f.get(), 2, words); }), kErrStreamNotOpen);
    // The caller's values must survive a write that raises halfway. An array still byte-swapped at
    // that moment would show 0x44332211 here instead of 0x11223344.
    EXPECT_EQ(longs[0], 0x11223344);
    EXPECT_EQ(longs[1], 0x55667788);
    EXPECT_EQ(words[1], 0x3344);
}

TEST(Filter, PushAndPopLeaveTheSourceAndItsCount) {
    Retained heap(newHeapStream());
    Retained f(newFilterOnStream(cls::Filter, heap.get()));
    // This baseline already includes the hold that f has on the heap stream, so the later checks
    // measure only what pushing, popping and copying change.
    int32_t before = getReferenceCount(heap.get());
    // Pushing inserts a new filter directly below f, so the chain becomes f, pushed, heap. The
    // next checks walk it link by link, once through filterSource and once through NextInChain.
    send(sel::Filter::PushFilter, f.get(), cls::PCFilter);
    ObjRef pushed = filterSource(f.get());
    EXPECT_TRUE(isMemberOf(pushed, cls::PCFilter));
    EXPECT_EQ(filterSource(pushed), heap.get());
    EXPECT_EQ(send(sel::Object::NextInChain, f.get()), pushed);
    send(sel::Filter::WriteLong, pushed, 1);  // little-endian below the big-endian filter
    // Popping takes the pushed filter out and joins f to the heap stream again. The reference in
    // pushed is not used after this point.
    send(sel::Filter::PopFilter, f.get());
    EXPECT_EQ(filterSource(f.get()), heap.get());
    EXPECT_EQ(getReferenceCount(heap.get()), before);
    // The length is given because the expected text contains zero bytes, at which a plain C string
    // would end after one character.
    EXPECT_EQ(contents(heap.get()), std::string("\x01\0\0\0", 4));
    // Popping from a filter whose source is no filter, or pushing a class that is no filter, is
    // refused, not sent blindly.
    EXPECT_EQ(failureOf([&] { send(sel::Filter::PopFilter, f.get()); }), kErrAbstract);
    EXPECT_EQ(failureOf([&] { send(sel::Filter::PushFilter, f.get(), cls::HeapStream); }), kErrAbstract);
    // A filter is made only over a stream.
    EXPECT_EQ(failureOf([&] { sendClass(sel::Object::New, cls::Filter); }), kErrOutOfMemory);
    // A copy holds its own count on the source.
    ObjRef copy = send(sel::Object::Copy, f.get());
    EXPECT_EQ(getReferenceCount(heap.get()), before + 1);
    dispose(copy);
    EXPECT_EQ(getReferenceCount(heap.get()), before);
}

TEST(HexFilter, ReadsDigitPairsSkippingOtherCharacters) {
    // "4A 6b\r0": two pairs, a blank and a CR to skip, then a lone digit at the end of the data.
    Retained heap(streamWith("4A 6b\r0"));
    Retained hex(newFilterOnStream(cls::HexFilter, heap.get()));
    uint8_t bytes[3] = {};
    // The count goes in as the number of bytes wanted and comes back as the number delivered.
    // Three are asked for, the pairs 4A and 6b give two, and the lone 0 gives none.
    int32_t count = 3;
    EXPECT_TRUE(streamRead(hex.get(), &count, bytes));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes[0], 0x4A);
    EXPECT_EQ(bytes[1], 0x6B);
    // The size is worked out from the character count alone, so it says 3 although the read above
    // could deliver just 2 bytes.
    EXPECT_EQ(streamSize(hex.get()), 3);  // 7 characters / 2
    // A position is likewise doubled without looking at the text: byte 1 maps to character 2, even
    // where blanks or line breaks shift the real pairs.
    streamSetPosition(hex.get(), 1);
    EXPECT_EQ(streamPosition(heap.get()), 2);
}

TEST(HexWrite, BreaksLinesAndContinuesTheLastOne) {
    Retained heap(newHeapStream());
    Retained hex(newFilterOnStream(cls::HexWrite, heap.get()));
    // The line length counts data bytes, not characters, so 40 gives lines of 80 hex digits.
    send(sel::HexWrite::SetLineLength, hex.get(), 40);
    std::vector<uint8_t> bytes(100, 0x5A);
    int32_t count = 100;
    streamWrite(hex.get(), &count, bytes.data());
    EXPECT_EQ(count, 100);
    std::string line(80, '\0');
    for (size_t i = 0; i < 80; i += 2) line[i] = '5', line[i + 1] = 'A';
    // 100 bytes split into 40, 40 and 20. A full line gets its CR at once, while the partial third
    // line gets none, so that a later write can continue it.
    EXPECT_EQ(contents(heap.get()), line + "\r" + line + "\r" + line.substr(0, 40));
    // The third line has 20 bytes free: 20 more fill it and end it at once.
    count = 20;
    streamWrite(hex.get(), &count, bytes.data());
    EXPECT_EQ(contents(heap.get()), line + "\r" + line + "\r" + line + "\r");
    // Ending the third line resets the free space to a whole line of 40 bytes.
    EXPECT_EQ(readField<int32_t>(hex.get(), kHexWriteFreeOffset), 40);
}

TEST(HexWrite, LineLengthZeroWritesNoBreaks) {
    Retained heap(newHeapStream());
    Retained hex(newFilterOnStream(cls::HexWrite, heap.get()));  // line length 0 as made
    int32_t count = 3;
    streamWrite(hex.get(), &count, "\x01\xAB\xFF");
    EXPECT_EQ(count, 3);
    // Each byte gives two uppercase digits with a leading zero where needed, so 0x01 appears as
    // 01.
    EXPECT_EQ(contents(heap.get()), "01ABFF");
}

// The format contributes two CRs and the argument contributes one. The first two follow the line
// end mode, while the one inside the argument must come through unchanged in each row.
TEST(TextOutput, StreamPrintfConvertsOnlyTheFormatsCRs) {
    struct Case { int32_t mode; const char* expected; } cases[] = {
        {kLineEndCR, "a\rx\rb\r"}, {kLineEndCRLF, "a\r\nx\rb\r\n"}, {kLineEndLF, "a\nx\rb\n"},
        {7, "a\rx\rb\r"},  // an unknown mode leaves CRs alone
    };
    // The line end mode is shared state that outlives the test, so it is saved here and put back
    // at the end. The checks in between are EXPECTs, which do not leave the test early.
    int32_t saved = getLineEndMode();
    for (const Case& c : cases) {
        Retained heap(newHeapStream());
        setLineEndMode(c.mode);
        int32_t written = streamPrintf(heap.get(), "a\r%s\r", "x\rb");
        EXPECT_EQ(contents(heap.get()), c.expected) << c.mode;
        // The answer counts the characters after conversion: 8 in CRLF mode, where each CR of the
        // format became two, and 6 in the others.
        EXPECT_EQ(written, streamSize(heap.get()));
    }
    setLineEndMode(saved);
}

TEST(TextOutput, LongOutputIsWrittenWhole) {
    Retained heap(newHeapStream());
    std::string name(3000, 'N');
    int32_t saved = getLineEndMode();
    setLineEndMode(kLineEndLF);
    // 3006 is the slash, 3000 name characters, the four of " def" and one line end.
    EXPECT_EQ(streamPrintf(heap.get(), "/%s def\r", name.c_str()), 3006);
    EXPECT_EQ(contents(heap.get()), "/" + name + " def\n");
    setLineEndMode(saved);

    Retained ps(newHeapStream());
    std::string text(1000, '\n');  // each byte becomes four characters
    writePSString(ps.get(), text.c_str(), true);
    // A newline is written as the four characters \012, so 1000 of them give 4000, plus the two
    // enclosing parentheses.
    EXPECT_EQ(streamSize(ps.get()), 4002);
}

TEST(TextOutput, PostScriptStringEscapes) {
    struct Case { const char* text; bool parenthesised; const char* expected; } cases[] = {
        {"a(b\n", true, "(a\\(b\\012)"},
        {")\\", false, "\\)\\\\"},
        {"\x7F\x80\x81\x1F", false, "\x7F\x80\\201\\037"},
        {"", true, "()"},
    };
    for (const Case& c : cases) {
        Retained heap(newHeapStream());
        // Parentheses and backslashes get a backslash, and control characters become three octal
        // digits. 0x7F and 0x80 pass through as they are, while 0x81 is already written as \201.
        writePSString(heap.get(), c.text, c.parenthesised);
        EXPECT_EQ(contents(heap.get()), c.expected) << c.expected;
    }
}

TEST(TextOutput, LineEndsAndCheckedWrites) {
    int32_t saved = getLineEndMode();
    struct Case { int32_t mode; const char* expected; } cases[] = {
        {kLineEndCR, "\r"}, {kLineEndCRLF, "\r\n"}, {kLineEndLF, "\n"}, {9, "\r"},
    };
    for (const Case& c : cases) {
        Retained heap(newHeapStream());
        setLineEndMode(c.mode);
        writeLineEnd(heap.get());
        EXPECT_EQ(contents(heap.get()), c.expected);
    }
    setLineEndMode(saved);
    struct Kind { int32_t kind, mode; } kinds[] = {{1, 2}, {3, 2}, {2, 1}, {6, 1}, {0, 0}, {4, 0}};
    // Kinds 1 and 3 share mode 2, kinds 2 and 6 share mode 1, and kinds 0 and 4 get mode 0.
    for (const Kind& k : kinds) EXPECT_EQ(lineEndModeForFileKind(k.kind), k.mode) << k.kind;

    Retained heap(newHeapStream());
    writePascalString(heap.get(), "abc");
    writeCString(heap.get(), "de");
    // The Pascal string has a length byte in front, and the C string is written without its
    // closing zero. The literal is split because the letters after \x03 are hex digits and would
    // be read as part of the escape.
    EXPECT_EQ(contents(heap.get()), "\x03" "abcde");
    // 256 characters are one more than a single length byte can state.
    std::string tooLong(256, 'x');
    EXPECT_EQ(failureOf([&] { writePascalString(heap.get(), tooLong.c_str()); }), kErrParameter);
    // The printer stream passes nothing while there is no printer: checked writes fail.
    Retained printer(newObject(cls::PrStream, 0));
    EXPECT_EQ(failureOf([&] { writeCString(printer.get(), "x"); }), kErrShortWrite);
    EXPECT_EQ(failureOf([&] { writeByteChecked(printer.get(), 'x'); }), kErrShortWrite);
}

TEST(TextInput, LinesAndTextsAreBoundedAndTerminated) {
    Retained heap(streamWith("first\r\nsecond line\nlast"));
    char buffer[8];
    struct Step { const char* line; bool end; } steps[] = {
        {"first", false}, {"", false},  // CR LF: the LF ends an empty line
        {"second ", false}, {"line", false},  // longer than the buffer: continued
        {"last", true}, {"", true},
    };
    for (const Step& step : steps) {
        // Filling the buffer with Z makes a missing terminator visible, since no zero byte is left
        // over from the previous step.
        std::memset(buffer, 'Z', sizeof buffer);
        // A buffer of 8 takes seven characters and the zero, so "second line" is cut after its
        // blank and the next call goes on with "line". The answer turns true when the data ends,
        // which happens together with "last".
        EXPECT_EQ(readTextLine(heap.get(), buffer, sizeof buffer), step.end) << step.line;
        EXPECT_STREQ(buffer, step.line);
    }

    Retained texts(streamWith(std::string("ab\0cdefghij", 11)));
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_FALSE(readCStringFromStream(texts.get(), buffer, 8));
    EXPECT_STREQ(buffer, "ab");
    // Position 3 means the zero byte was consumed along with "ab", so the next read starts at c.
    EXPECT_EQ(streamPosition(texts.get()), 3);
    std::memset(buffer, 'Z', sizeof buffer);
    readCStringFromStream(texts.get(), buffer, 4);  // no zero within the buffer: cut, terminated
    // Capacity 4 leaves room for three characters. The cut loses nothing: the next read picks up
    // at f.
    EXPECT_STREQ(buffer, "cde");
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_TRUE(readCStringFromStream(texts.get(), buffer, 8));  // the end of the data
    EXPECT_STREQ(buffer, "fghij");
}

TEST(TextInput, CopyingStopsAtAShortRead) {
    Retained source(streamWith("0123456789"));
    Retained sink(newHeapStream());
    streamSetPosition(source.get(), 4);
    EXPECT_TRUE(copyStreamRest(source.get(), sink.get()));
    EXPECT_EQ(contents(sink.get()), "456789");
    streamSetPosition(source.get(), 8);
    // Five bytes are asked for with two left, so the copy reports false.
    EXPECT_FALSE(copyStreamBytes(source.get(), sink.get(), 5));
    EXPECT_EQ(contents(sink.get()), "45678989");  // what came is still written
    streamSetPosition(source.get(), 0);
    skipStreamBytes(source.get(), 3);
    EXPECT_EQ(readByte(source.get()), '3');
}

// Collects what the three progress callbacks report. They have no context argument, hence the
// global instance, and the -1 values mean that no call has come yet.
struct ProgressLog {
    int32_t maximum = -1, value = -1, steps = 0;
};
ProgressLog gProgress;
void logMaximum(int32_t bar, int32_t maximum, bool) { if (bar == 0) gProgress.maximum = maximum; }
void logValue(int32_t bar, int32_t value) { if (bar == 0) gProgress.value = value; }
void logStep(int32_t bar, int32_t delta) { if (bar == 0) gProgress.steps += delta; }

TEST(ProgressStream, MovesTheOverallBarAsDataPasses) {
    // This is a copy of the whole service table. The test replaces three entries in the shared one
    // and restores it from this copy at the end, before later tests can reach the logging
    // functions.
    FrameworkServices saved = frameworkServices();
    frameworkServices().setProgressMaximum = &logMaximum;
    frameworkServices().setProgressValue = &logValue;
    frameworkServices().stepProgress = &logStep;
    gProgress = {};

    Retained heap(streamWith("abcdefghij"));
    Retained p(newFilterOnStream(cls::ProgressStream, heap.get()));
    streamOpen(p.get(), kStreamRead);
    // Opening the stream announces its size, 10 bytes, as the bar's maximum.
    EXPECT_EQ(gProgress.maximum, 10);
    char buffer[4];
    int32_t count = 4;
    streamRead(p.get(), &count, buffer);
    streamSetPosition(p.get(), 8);
    // Moving the position sets the bar to an absolute value, while reads advance it by steps. The
    // jump to 8 therefore does not show in the sum of steps below.
    EXPECT_EQ(gProgress.value, 8);
    count = 4;
    streamRead(p.get(), &count, buffer);
    EXPECT_EQ(gProgress.steps, 6);  // 4, then the 2 bytes that were left

    frameworkServices() = saved;
}

}  // namespace
