// The picture writer: where characters land (pen, kerning, returns, spaces, line wrap), the
// polygons and comments of a contour, the frame, the file, and the failures that leave the old
// file in place.
#include "postscript/export/pictwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "platform/base/tbxmemory.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/runtimetesting.h"
#include "postscript/selectors.h"

namespace {

namespace fs = std::filesystem;
using namespace fonttesting;

int word(const std::vector<uint8_t>& b, size_t at) { return int16_t(b[at] << 8 | b[at + 1]); }

// The picture as text: "C<kind>" for a comment (long ones with their data bytes or, for kind
// 192, their size), "P<w>,<h>" for a pen size, "L<h>,<v>-<h>,<v>" for a line.
struct Decoded {
    std::vector<std::string> ops;
    int top = 0, left = 0, bottom = 0, right = 0;
    bool ended = false;
};

Decoded decode(const std::vector<uint8_t>& b) {
    Decoded d;
    if (b.size() < 10) return d;
    d.top = word(b, 2), d.left = word(b, 4), d.bottom = word(b, 6), d.right = word(b, 8);
    size_t at = 40;  // past the size, frame, version and header
    int penH = 0, penV = 0;
    auto line = [&](int fh, int fv, int th, int tv) {
        d.ops.push_back("L" + std::to_string(fh) + "," + std::to_string(fv) + "-" + std::to_string(th) + "," +
                        std::to_string(tv));
        penH = th, penV = tv;
    };
    while (at + 2 <= b.size()) {
        const int op = word(b, at);
        at += 2;
        if (op == 0x00FF) {
            d.ended = true;
            break;
        }
        if (op == 0x0007) {
            d.ops.push_back("P" + std::to_string(word(b, at + 2)) + "," + std::to_string(word(b, at)));
            at += 4;
        } else if (op == 0x0020) {
            line(word(b, at + 2), word(b, at), word(b, at + 6), word(b, at + 4));
            at += 8;
        } else if (op == 0x0021) {
            line(penH, penV, word(b, at + 2), word(b, at));
            at += 4;
        } else if (op == 0x0022) {
            const int h = word(b, at + 2), v = word(b, at);
            line(h, v, h + int8_t(b[at + 4]), v + int8_t(b[at + 5]));
            at += 6;
        } else if (op == 0x0023) {
            line(penH, penV, penH + int8_t(b[at]), penV + int8_t(b[at + 1]));
            at += 2;
        } else if (op == 0x00A0) {
            d.ops.push_back("C" + std::to_string(word(b, at)));
            at += 2;
        } else if (op == 0x00A1) {
            const int kind = word(b, at), size = word(b, at + 2);
            std::string text = "C" + std::to_string(kind) + ":";
            if (kind == kPicCommentPostScriptHandle) {
                text += std::to_string(size);
            } else {
                for (int i = 0; i < size; ++i) text += (i ? "," : "") + std::to_string(b[at + 4 + i]);
            }
            d.ops.push_back(text);
            at += 4 + size + (size & 1);
        } else {
            d.ops.push_back("?" + std::to_string(op));
            break;
        }
    }
    return d;
}

std::vector<uint8_t> pictureBytes(TbxPicture picture) {
    const uint8_t* p = TbxBlockPointer(picture);
    return std::vector<uint8_t>(p, p + TbxBlockGetSize(picture));
}

// The start of each contour's plain polygon (the line after comment 163): the character's origin
// for the fixture's contours, which start at (0, 0).
std::vector<std::string> origins(const Decoded& d) {
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < d.ops.size(); ++i)
        if (d.ops[i] == "C163") out.push_back(d.ops[i + 1].substr(1, d.ops[i + 1].find('-') - 1));
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// A font of a 1000-unit em, ascender 800, descender 200: 'A' a closed square of 500 on an
// advance of 600, 'V' an open zigzag on 600, space 250 without an outline.
class PictureWriter : public ::testing::Test {
protected:
    void SetUp() override {
        font = Retained(newOutlineFont());
        ObjRef f = font.get();
        putLong(f, tag::UnitsPerEm, 0, 1000);
        putLong(f, tag::Ascent, 0, 800);
        putLong(f, tag::Descent, 0, 200);
        ObjRef a = squareCharacter(f, 'A', 0, 0, 500);
        putFixed(a, tag::Width, 0, fixedFromInt(600));
        ObjRef v = characterOf(f, 'V');
        editingtesting::addMember(outlineOf(v), polygon({{0, 0}, {300, 700}, {600, 0}}, false));
        putFixed(v, tag::Width, 0, fixedFromInt(600));
        putFixed(characterOf(f, ' '), tag::Width, 0, fixedFromInt(250));
    }

    Decoded record(const ExportRequest& request) {
        TbxPicture picture = recordCharacterPicture(font.get(), request);
        EXPECT_NE(picture, 0);
        if (picture == 0) return {};
        Decoded d = decode(pictureBytes(picture));
        TbxPictureDispose(picture);
        return d;
    }

    Decoded recordText(const std::string& text, int points) {
        ExportRequest request;
        request.text = reinterpret_cast<const uint8_t*>(text.data());
        request.textLength = static_cast<int16_t>(text.size());
        request.pointSize = fixedFromInt(points);
        return record(request);
    }

    void kern(int left, int right, int value) {
        ObjRef kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
        if (kerning == kNullObject) {
            putNewObject(font.get(), tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
            kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
        }
        send(sel::Kerning::SetKernValue, kerning, left, right, fixedFromInt(value));
    }

    Retained font;
};

// At 100 points (a tenth of a unit per point) the first baseline lies 20 + 80 points down and
// the first character starts 20 points in.
TEST_F(PictureWriter, PlacesCharactersAlongLines) {
    struct Case {
        const char* text;
        int points;
        int kernAA;
        const char* origins;
    } cases[] = {
        {"AA", 100, 0, "20,100 80,100"},
        {"AA", 100, -100, "20,100 70,100"},         // the pair's value is added after the first A
        {"A\rA", 100, -100, "20,100 20,180"},       // a return starts a line and ends the pair
        {"A A", 100, -100, "20,100 105,100"},       // a space moves the pen without drawing
        {"AxA", 100, 0, "20,100 80,100"},           // a code without a character is skipped
        {"AAAA", 800, 0, "20,660 500,660 980,660 20,1300"},  // past 1656 points: a new line
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.kernAA) kern('A', 'A', c.kernAA);
        EXPECT_EQ(joined(origins(recordText(c.text, c.points))), c.origins) << c.text << " at " << c.points;
    }
}

// The frame reaches the widest line's end and the last line's descender.
TEST_F(PictureWriter, FrameCoversTheLastLinesDescender) {
    const Decoded d = recordText("AA\rA", 100);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.right, 140);
    EXPECT_EQ(d.bottom, 180 + 20);
    EXPECT_TRUE(d.ended);
}

// A closed contour: the smoothed polygon with every on-curve point twice, then the plain polygon
// back to its start; an open one has no close comment, smooths with 1 and stays open.
TEST_F(PictureWriter, RecordsEachContourAsSmoothedAndPlainPolygons) {
    Retained list(sendClass(sel::Object::New, cls::MList));
    send(sel::Atom::Append, list.get(), characterOf(font.get(), 'A'));
    send(sel::Atom::Append, list.get(), characterOf(font.get(), 'V'));
    ExportRequest request;
    request.characters = list.get();
    request.pointSize = fixedFromInt(100);
    const std::vector<std::string> expected = {
        "C130",
        // The square: polygon, closed, smoothed as closed; each corner twice, the sides' straight
        // controls once.
        "C160", "C165", "C164:5,0",
        "L20,100-20,100",                                     // corner (0, 0), twice
        "L20,100-20,50", "L20,50-20,50", "L20,50-20,50",      // control, corner (0, 500) twice
        "L20,50-70,50", "L70,50-70,50", "L70,50-70,50",
        "L70,50-70,100", "L70,100-70,100", "L70,100-70,100",
        "L70,100-20,100",                                     // the closing side's control
        // The plain polygon, back at its start.
        "C163", "L20,100-20,50", "L20,50-20,50", "L20,50-70,50", "L70,50-70,50", "L70,50-70,100",
        "L70,100-70,100", "L70,100-20,100",
        "C161",
        // The open zigzag 60 points on: smoothed as open, no close comment, no closing line.
        "C160", "C164:1,0",
        "L80,100-80,100", "L80,100-110,30", "L110,30-110,30", "L110,30-110,30", "L110,30-140,100",
        "L140,100-140,100", "L140,100-140,100",
        "C163", "L80,100-110,30", "L110,30-110,30", "L110,30-140,100", "L140,100-140,100",
        "C161",
        "C131",
    };
    EXPECT_EQ(record(request).ops, expected);

    // A contour closed by a curve ends on that curve's control: the plain polygon gets the line
    // back to its first point.
    ObjRef o = characterOf(font.get(), 'O');
    editingtesting::addMember(outlineOf(o), editingtesting::contour({{250, 0, -138, 0, 138, 0},
                                                                     {500, 250, 0, -138, 0, 138},
                                                                     {250, 500, 138, 0, -138, 0},
                                                                     {0, 250, 0, 138, 0, -138}},
                                                                    true));
    send(sel::MList::RemoveAllObjects, list.get());
    send(sel::Atom::Append, list.get(), o);
    const std::vector<std::string> ops = record(request).ops;
    const auto ignore = std::find(ops.begin(), ops.end(), "C163");
    ASSERT_NE(ignore, ops.end());
    ASSERT_EQ(ops.end()[-2], "C161");
    const std::string& first = ignore[1];
    const std::string& last = ops.end()[-3];
    const std::string& beforeLast = ops.end()[-4];
    EXPECT_EQ(last.substr(last.find('-') + 1), first.substr(1, first.find('-') - 1)) << last;
    EXPECT_NE(beforeLast.substr(beforeLast.find('-') + 1), first.substr(1, first.find('-') - 1)) << beforeLast;
}

// The EPS text of the same request follows the drawing as PostScript comments of 80 bytes, the
// last one shorter; without the flag there are none.
TEST_F(PictureWriter, EmbedsTheEPSTextInPiecesOf80Bytes) {
    ExportRequest request;
    request.pointSize = fixedFromInt(100);
    request.flags = kExportEmbedEPS;
    Retained direct(newHeapStream());
    streamOpen(direct.get(), kStreamReadWrite);
    ExportRequest copy = request;
    sendClass(sel::FontRW::Generate, cls::EPSGenerator, font.get(), direct.get(), static_cast<void*>(&copy));
    const int32_t total = streamSize(direct.get());
    ASSERT_GT(total, 80);
    std::vector<int> pieces;
    const Decoded d = record(request);
    for (const std::string& op : d.ops)
        if (op.rfind("C192:", 0) == 0) pieces.push_back(std::stoi(op.substr(5)));
    ASSERT_FALSE(pieces.empty());
    int sum = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        sum += pieces[i];
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(pieces[i], 80) << i;
        }
    }
    EXPECT_GT(pieces.back(), 0);
    EXPECT_LE(pieces.back(), 80);
    EXPECT_EQ(sum, total);
    EXPECT_EQ(d.ops.back(), "C131");
    request.flags = 0;
    for (const std::string& op : record(request).ops) EXPECT_NE(op.rfind("C192", 0), 0u) << op;
}

// Both writers place a kerned pair's second character alike: the pair's value is added after the
// first character, 60 - 10 points on at 100 points, in the EPS text's numbers line and in the
// picture's polygons.
TEST_F(PictureWriter, AKernedPairLandsAtTheSameOffsetInBothWriters) {
    kern('A', 'A', -100);
    Retained list(sendClass(sel::Object::New, cls::MList));
    send(sel::Atom::Append, list.get(), characterOf(font.get(), 'A'));
    send(sel::Atom::Append, list.get(), characterOf(font.get(), 'A'));
    ExportRequest request;
    request.characters = list.get();
    request.pointSize = fixedFromInt(100);
    EXPECT_EQ(joined(origins(record(request))), "20,100 70,100");

    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    ExportRequest copy = request;
    sendClass(sel::FontRW::Generate, cls::EPSGenerator, font.get(), stream.get(), static_cast<void*>(&copy));
    std::string text = contents(stream.get());
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream lines(text);
    std::vector<double> xs;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("%%Note:", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(' ') + 1));
        double x = 0;
        words >> x;
        xs.push_back(x);
    }
    ASSERT_EQ(xs.size(), 2u) << text;
    EXPECT_NEAR(xs[1] - xs[0], 50.0, 0.01);  // 16.16 of a tenth: 0.099991 a unit
}

// A point past 16 bits fails with 12042 and no picture; the recording is ended with it.
TEST_F(PictureWriter, FailsWithoutAPictureWhenAPointLeaves16Bits) {
    ExportRequest request;
    Failure failure{};
    TbxPicture picture = 0;
    // A character reaching 48,000 points to the right (in 32 bits its coordinates would wrap).
    putLong(font.get(), tag::UnitsPerEm, 0, 500);
    ObjRef far = squareCharacter(font.get(), 'F', 29000, 0, 1000);
    putFixed(far, tag::Width, 0, fixedFromInt(600));
    const std::string text = "AF";
    request.text = reinterpret_cast<const uint8_t*>(text.data());
    request.textLength = 2;
    request.pointSize = fixedFromInt(800);
    EXPECT_FALSE(tryWithFailureFrame([&] { picture = recordCharacterPicture(font.get(), request); }, &failure));
    EXPECT_EQ(failure.code, kErrPictureTooLarge);
    // The recording was ended: the next picture records.
    request.textLength = 1;
    picture = recordCharacterPicture(font.get(), request);
    ASSERT_NE(picture, 0);
    EXPECT_TRUE(decode(pictureBytes(picture)).ended);
    TbxPictureDispose(picture);
}

}  // namespace
