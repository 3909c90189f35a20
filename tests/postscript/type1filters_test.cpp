// The Type 1 input filters: the cipher, the PFB segment reader, the eexec filter's reading
// (binary and hexadecimal, blanks before the cipher text, a look-ahead across a segment header)
// and writing, and the eexec and closefile operators over them.
#include <gtest/gtest.h>

#include "interpretertesting.h"
#include "postscript/type1/type1filters.h"
#include "runtime/io/filter.h"
#include "tests/support/runtimetesting.h"

#include <string>

using pstest::Interpreter;

namespace {

std::string encrypted(uint16_t key, std::string text) {
    eexecEncrypt(key, text.data(), int32_t(text.size()));
    return text;
}

std::string decrypted(uint16_t key, std::string text) {
    eexecDecrypt(key, text.data(), int32_t(text.size()));
    return text;
}

std::string hexText(const std::string& bytes, size_t lineDigits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (lineDigits && i && (2 * i) % lineDigits == 0) text += "\r\n";
        text += kDigits[uint8_t(bytes[i]) >> 4];
        text += kDigits[uint8_t(bytes[i]) & 15];
    }
    return text;
}

// A PFB segment: marker, type, little-endian length, data.
std::string segment(int type, const std::string& data) {
    const auto n = uint32_t(data.size());
    return std::string{char(0x80), char(type), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + data;
}
const std::string kEndSegment{char(0x80), char(3)};

// Reads everything a stream delivers in requests of step bytes; the failure code, if any, last.
std::string readAll(ObjRef stream, int32_t step, int16_t* code = nullptr) {
    std::string out;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            for (int guard = 0; guard < 100000; ++guard) {
                std::string piece(size_t(step), '\0');
                int32_t n = step;
                const bool end = streamRead(stream, &n, piece.data());
                out.append(piece, 0, size_t(n));
                if (end || n == 0) break;
            }
        },
        &failure);
    if (code) *code = ok ? 0 : failure.code;
    return out;
}

// The plain text of a section behind its four lead bytes ("abcd"), as the font program sees it.
const std::string kPlain = "/Private 8 dict dup begin /lenIV 4 def\r end mark currentfile closefile\n";

std::string cipherSection() { return encrypted(kEexecKey, "abcd" + kPlain); }

TEST(EexecCipher, KnownValuesAndRoundTrip) {
    EXPECT_EQ(uint8_t(encrypted(kEexecKey, "\x01")[0]), 0xD8);
    EXPECT_EQ(uint8_t(encrypted(kCharstringKey, "\x01")[0]), 0x11);
    const std::string text = "any text \x00\xff with every kind of byte";
    EXPECT_EQ(decrypted(kEexecKey, encrypted(kEexecKey, text)), text);

    // Lead bytes first, then the data, with one key: the same as the whole and the lead dropped.
    uint16_t key = kEexecKey;
    std::string cipher = cipherSection();
    std::string lead = cipher.substr(0, 4), data = cipher.substr(4);
    eexecDecrypt(key, lead.data(), 4);
    eexecDecrypt(key, data.data(), int32_t(data.size()));
    EXPECT_EQ(data, kPlain);

    // A length of 0 or less touches neither the bytes nor the key.
    key = kEexecKey;
    char byte = 'x';
    eexecDecrypt(key, &byte, 0);
    eexecEncrypt(key, &byte, -5);
    EXPECT_EQ(key, kEexecKey);
    EXPECT_EQ(byte, 'x');
}

// The decryption works on groups of bytes; it must give what the cipher's one-byte-at-a-time
// definition gives for every length (whole groups and every remainder), every starting key and
// a buffer decrypted in two pieces split anywhere.
TEST(EexecCipher, DecryptionMatchesTheByteRecurrence) {
    const auto byteByByte = [](uint16_t& r, std::string& text) {
        for (char& ch : text) {
            const auto c = uint8_t(ch);
            ch = char(c ^ (r >> 8));
            r = uint16_t((c + r) * 52845u + 22719u);
        }
    };
    std::string cipher;
    for (int i = 0; i < 70; ++i) cipher += char((i * 97 + 13) ^ (i >> 2) * 0x5b);
    cipher[5] = '\x00';
    cipher[6] = '\xff';
    for (const uint16_t start : {kEexecKey, kCharstringKey, uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8001}}) {
        for (size_t length = 0; length <= cipher.size(); ++length) {
            std::string expected = cipher.substr(0, length), actual = expected;
            uint16_t expectedKey = start, key = start;
            byteByByte(expectedKey, expected);
            eexecDecrypt(key, actual.data(), int32_t(actual.size()));
            ASSERT_EQ(actual, expected) << "key " << start << ", length " << length;
            ASSERT_EQ(key, expectedKey) << "key " << start << ", length " << length;
        }
        for (size_t split = 0; split <= cipher.size(); ++split) {
            std::string expected = cipher, head = cipher.substr(0, split), tail = cipher.substr(split);
            uint16_t expectedKey = start, key = start;
            byteByByte(expectedKey, expected);
            eexecDecrypt(key, head.data(), int32_t(head.size()));
            eexecDecrypt(key, tail.data(), int32_t(tail.size()));
            ASSERT_EQ(head + tail, expected) << "key " << start << ", split " << split;
            ASSERT_EQ(key, expectedKey);
        }
    }
}

TEST(PCFontFilter, SegmentsAndTheirEnds) {
    struct Case {
        const char* what;
        std::string file;
        std::string data;  // what the filter delivers
        int16_t code;      // the failure that ends the reading, 0 for none
    };
    const std::string cut4{char(0x80), char(2), char(9), 0};  // a length cut after two bytes
    const Case cases[] = {
        {"segments join, clear and binary alike",
         segment(1, "clear ") + segment(2, "bin\x80\x01" "ary") + segment(1, "!") + kEndSegment + "junk",
         "clear bin\x80\x01" "ary!", 0},
        {"the marker is not tested", std::string{0, 1, 3, 0, 0, 0} + "abc" + kEndSegment, "abc", 0},
        {"a length of 0 ends the stream", segment(1, "ab") + segment(2, "") + segment(1, "cd"), "ab", 0},
        {"a type outside 1..2 ends the stream", segment(1, "ab") + segment(0, "cd"), "ab", 0},
        {"the end of the file where a header would start", segment(1, "ab"), "ab", 0},
        // The bytes before a cut header are delivered; the next read raises.
        {"a header cut inside the type word", segment(1, "ab") + "\x80", "ab", -201},
        {"a header cut inside the length", segment(1, "ab") + cut4, "ab", -201},
        {"a segment longer than the file", segment(1, "ab") + std::string{char(0x80), 2, 0, 0, 0, char(0x80)} + "xyz",
         "abxyz", 0},
    };
    for (const Case& c : cases) {
        for (int32_t step : {1, 3, 64}) {
            Retained file(streamWith(c.file));
            Retained pfb(newFilterOnStream(cls::PCFontFilter, file.get()));
            int16_t code = 0;
            EXPECT_EQ(readAll(pfb.get(), step, &code), c.data) << c.what << ", step " << step;
            EXPECT_EQ(code, c.code) << c.what << ", step " << step;
        }
    }
}

TEST(EexecFilter, ReadsEveryPackagingOfASection) {
    const std::string cipher = cipherSection();
    const std::string hex = hexText(cipher, 64);
    std::string split;  // the binary form over three segments
    split = segment(1, "currentfile eexec\r\n") + segment(2, cipher.substr(0, 2)) + segment(2, cipher.substr(2, 9)) +
            segment(2, cipher.substr(11)) + kEndSegment;
    struct Case {
        const char* what;
        std::string file;
        bool pfb;
        int32_t skip;  // clear bytes in front, read before the filter is pushed
    };
    const Case cases[] = {
        {"binary", cipher, false, 0},
        {"hexadecimal in lines of 64 digits", hex, false, 0},
        {"upper-case hexadecimal without line breaks", [&] {
             std::string h = hexText(cipher, 0);
             for (char& ch : h) ch = char(std::toupper(uint8_t(ch)));
             return h;
         }(),
         false, 0},
        {"hexadecimal after eexec and CR LF", "eexec\r\n" + hex, false, 6},
        {"hexadecimal after blank lines and tabs", "eexec\r\n\r\n \t" + hex, false, 6},
        {"binary over segments, CR LF left in the clear one", split, true, 18},
    };
    for (const Case& c : cases) {
        for (int32_t step : {1, 7, 500}) {
            Retained file(streamWith(c.file));
            Retained below(c.pfb ? newFilterOnStream(cls::PCFontFilter, file.get()) : retain(file.get()));
            Retained plain(newFilterOnStream(cls::Filter, below.get()));
            std::string clear(size_t(c.skip), '\0');
            int32_t n = c.skip;
            if (n) streamRead(plain.get(), &n, clear.data());
            send(sel::Filter::PushFilter, plain.get(), cls::EexecFilter);
            std::string got = readAll(plain.get(), step);
            EXPECT_EQ(got, kPlain) << c.what << ", step " << step;
        }
    }
}

TEST(EexecFilter, LookAheadDecidesOnTheLeadBytesAndGoesBackExactly) {
    // Four digits, then a byte that is not one: hexadecimal (the stray byte is skipped like a
    // line end). Three digits: binary.
    const std::string fourDigits = "7fA0\x01" "0011 2233aabb";
    Retained a(newEexecFilter(streamWith(fourDigits), 4, false));
    EXPECT_EQ(readAll(a.get(), 16), decrypted(kEexecKey, std::string("\x7f\xa0\x00\x11\x22\x33\xaa\xbb", 8)).substr(4));
    EXPECT_TRUE(isKindOf(filterSource(a.get()), cls::HexFilter));

    const std::string threeDigits = "7fAx" + std::string("zz");
    Retained b(newEexecFilter(streamWith(threeDigits), 4, false));
    EXPECT_EQ(readAll(b.get(), 16), decrypted(kEexecKey, threeDigits).substr(4));
    EXPECT_FALSE(isKindOf(filterSource(b.get()), cls::HexFilter));

    // A look-ahead across a segment header leaves the segment reader where it was: the lead bytes
    // are split 1 + 3 over two binary segments.
    const std::string cipher = cipherSection();
    const std::string file = segment(2, cipher.substr(0, 1)) + segment(2, cipher.substr(1, 3)) +
                             segment(2, cipher.substr(4)) + kEndSegment;
    Retained pfb(newFilterOnStream(cls::PCFontFilter, streamWith(file)));
    Retained c(newEexecFilter(pfb.get(), 4, false));
    EXPECT_EQ(readAll(c.get(), 5), kPlain);
}

TEST(EexecFilter, WritesLeadBytesAndKeepsTheCallersBytes) {
    Retained out(newHeapStream());
    Retained filter(newEexecFilter(out.get(), 4, false));
    std::string text = "dup 0 15 RD ";
    const std::string before = text;
    int32_t n = int32_t(text.size());
    streamWrite(filter.get(), &n, text.data());
    EXPECT_EQ(text, before);
    EXPECT_EQ(contents(out.get()), encrypted(kEexecKey, std::string(4, '\x01') + text));

    // SaveKey, a write, RestoreKey: the same bytes encrypt to the same cipher text again.
    send(sel::EexecFilter::SaveKey, filter.get());
    const int32_t mark = streamSize(out.get());
    n = 5;
    streamWrite(filter.get(), &n, "hello");
    send(sel::EexecFilter::RestoreKey, filter.get());
    n = 5;
    streamWrite(filter.get(), &n, "hello");
    const std::string all = contents(out.get());
    EXPECT_EQ(all.substr(size_t(mark), 5), all.substr(size_t(mark) + 5, 5));

    // A write whose source fails: the failure comes through, the caller's bytes are unchanged and
    // the running key has advanced over them.
    Retained dead(newFilterOnStream(cls::Filter, kNullObject));
    send(sel::Filter::SetSource, filter.get(), dead.get());
    uint16_t key = eexecRunningKey(filter.get());
    std::string scratch = "more";
    eexecEncrypt(key, scratch.data(), 4);  // the key after the four bytes
    std::string more = "more";
    Failure failure{};
    n = 4;
    EXPECT_FALSE(tryWithFailureFrame([&] { streamWrite(filter.get(), &n, more.data()); }, &failure));
    EXPECT_EQ(failure.code, kErrStreamNotOpen);
    EXPECT_EQ(more, "more");
    EXPECT_EQ(eexecRunningKey(filter.get()), key);
}

// ---- The operators ----

// Runs a file through a plain executive reading from a plain filter (over a segment reader for a
// PFB file); answers the stack, and the first swallowed error in *error.
std::string runFontFile(const std::string& file, bool pfb, int32_t* error = nullptr, int16_t* ended = nullptr) {
    Interpreter in;
    Retained stream(streamWith(file));
    Retained below(pfb ? newFilterOnStream(cls::PCFontFilter, stream.get()) : retain(stream.get()));
    Retained plain(newFilterOnStream(cls::Filter, below.get()));
    pstest::swallowed().clear();
    Failure failure{};
    const bool ok = tryWithFailureFrame([&] { runInput(in.get(), plain.get(), &pstest::recordingToken); }, &failure);
    if (ended) *ended = ok ? 0 : failure.code;
    if (error) *error = Interpreter::firstError();
    return in.stack();
}

TEST(EexecOperator, RunsAProgramThroughItsEncryptedSectionAndOnAfterClosefile) {
    const std::string section = encrypted(kEexecKey, "abcd2 mark currentfile closefile\n");
    std::string trailer = "\n" + std::string(64, '0') + "\ncleartomark 3\n";
    trailer += std::string(637 - trailer.size(), ' ');  // 637 = 0x27D: its length's low byte is '}'
    const std::string pfa = "%!\n1 currentfile eexec\r\n" + hexText(section, 64) + trailer;
    const std::string pfb = segment(1, "%!\n1 currentfile eexec\r\n") + segment(2, section) + segment(1, trailer) +
                            kEndSegment;
    const std::string pfbWithoutEnd = segment(1, "%!\n1 currentfile eexec\r\n") + segment(2, section) +
                                      segment(1, trailer);
    int32_t error = -1;
    int16_t ended = -1;
    EXPECT_EQ(runFontFile(pfa, false, &error, &ended), "1 2 3");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(runFontFile(pfb, true, &error, &ended), "1 2 3");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(runFontFile(pfbWithoutEnd, true, &error, &ended), "1 2 3");
    EXPECT_EQ(error, 0);
}

TEST(EexecOperator, RefusesWhatIsNotAFilterAndDeepChains) {
    Interpreter in;
    EXPECT_EQ(in.run("(text) eexec"), 0);
    EXPECT_EQ(Interpreter::firstError(), kErrTypeCheck);

    Retained file(streamWith(std::string(64, 'x')));
    Retained plain(newFilterOnStream(cls::Filter, file.get()));
    Failure failure{};
    for (int32_t i = 0; i < kMaxEexecLayers; ++i) {
        executivePush(in.get(), plain.get());
        EXPECT_TRUE(tryWithFailureFrame([&] { doOperator(in.get(), 86); })) << i;
    }
    executivePush(in.get(), plain.get());
    EXPECT_FALSE(tryWithFailureFrame([&] { doOperator(in.get(), 86); }, &failure));
    EXPECT_EQ(failure.code, kErrStackOverflow);
    EXPECT_EQ(eexecLayersBelow(plain.get()), kMaxEexecLayers);

    // A program that asks for eexec over and over ends with the refusal, not with a chain that
    // the next read recurses through.
    int32_t error = 0;
    int16_t ended = -1;
    runFontFile("1 1 100000 { pop currentfile eexec } for\n", false, &error, &ended);
    EXPECT_EQ(error, kErrStackOverflow);
    EXPECT_EQ(ended, 0);
}

}  // namespace
