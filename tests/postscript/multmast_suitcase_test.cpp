// The bitmap suitcase of a multiple-master font: the calls it makes of the bitmap-font writers
// (recorded), the resources they leave in the file, the ids and the master of each primary, and a
// failure that leaves no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontmodel/multmast/multmast.h"
#include "fontmodel/naming/outputnames.h"
#include "fontfiles/output/fontoutput.h"
#include "platform/base/tbxresources.h"
#include "fontfiles/macintosh/multmastsuitcase.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "runtime/tags.h"
#include "tests/support/runtimetesting.h"
#include "fontmodel/selectors.h"

namespace {

namespace fs = std::filesystem;

// The four bytes of each constant are the ASCII letters of the resource type: 46 4F 4E 44 spells
// FOND.
constexpr uint32_t kFond = 0x464F4E44, kNfnt = 0x4E464E54;

// What the recording writers share with the test. Their lambdas capture nothing, so they reach the
// current recorder through gRecorder, which the fixture sets and clears.
struct Recorder {
    std::vector<std::string> calls;
    // With -1 no call fails, since the count it is compared with starts at 0 and goes up.
    int failNfntAt = -1;  // the generate call (from 0) that raises
    int generated = 0;
};
Recorder* gRecorder = nullptr;

std::string fontName(ObjRef font) {
    char name[256] = {};
    getTaggedString(font, tag::FontName, name);
    return name;
}

// The order matters: the bytes go into the stream first, and SaveAsResource then makes a resource
// of them under the given type, id and name.
void saveResource(ObjRef stream, uint32_t type, int16_t id, const char* name, const std::string& data) {
    int32_t count = static_cast<int32_t>(data.size());
    streamWrite(stream, &count, data.data());
    send(sel::MResStrm::SaveAsResource, stream, type, int32_t{id}, name, -1);
}

// Writers that record each call and leave a small resource for each 'FOND' and 'NFNT'.
BitmapFontWriters recordingWriters() {
    BitmapFontWriters w{};
    // An empty list serves as the builder, because the other recording writers ignore the builder
    // they are handed.
    w.newFondBuilder = [](ObjRef font, int16_t id, const MultmastRecord*) {
        gRecorder->calls.push_back("builder " + fontName(font) + " " + std::to_string(id));
        return newList();
    };
    w.addStrike = [](ObjRef, int32_t size, int32_t style, int16_t nfnt) {
        gRecorder->calls.push_back("strike " + std::to_string(size) + " " + std::to_string(style) + " " +
                                   std::to_string(nfnt));
    };
    // Unlike generateNfnt, which gets an open stream, this writer gets the file and must open and
    // close a stream of its own.
    w.writeFond = [](ObjRef, ObjRef font, ObjRef file, const char* name) {
        gRecorder->calls.push_back("fond " + fontName(font) + " '" + name + "'");
        Retained s(newFileStream(cls::MResStrm, file));
        streamOpen(s.get(), kStreamWrite);
        // The counter lives on between calls, so the FONDs of one file get different ids and do
        // not replace one another. These are not the ids given to newFondBuilder; those are
        // checked through the recorded calls.
        static int16_t next = 0;
        saveResource(s.get(), kFond, static_cast<int16_t>(1000 + next++), name, "FOND");
        streamClose(s.get());
    };
    w.generateNfnt = [](ObjRef font, ObjRef stream, ObjRef bitmapFont, const MultmastRecord* d, int16_t id) {
        // The call is counted before the comparison takes effect, so the failing one counts too:
        // with failNfntAt = 1 the first call succeeds and the second raises, without being
        // recorded.
        if (gRecorder->generated++ == gRecorder->failNfntAt) {
            raiseError(kErrParameter, 0);
            return;
        }
        gRecorder->calls.push_back("nfnt " + fontName(font) + " " + std::to_string(id) + " primary " +
                                   std::to_string(d->currentPrimary) + (bitmapFont ? " bitmap" : " none"));
        saveResource(stream, kNfnt, id, "", "NFNT");
    };
    return w;
}

// Puts the recording writers, a new output folder and a fixed id seed in place of the process-wide
// state for one test, and puts back the writers and the chosen folder afterwards. The tests then
// look at the recorded calls, the files in the folder and the resources in them.
class Suitcase : public ::testing::Test {
protected:
    // The table is copied in the initialiser, before the body overwrites it; the destructor writes
    // this copy back.
    Suitcase() : saved(bitmapFontWriters()) {
        gRecorder = &recorder;
        bitmapFontWriters() = recordingWriters();
        static int run = 0;
        // The process id separates test processes running at once, the counter the tests within
        // one process. The tests compare the whole content of the folder, so it must start out
        // empty.
        folder = fs::temp_directory_path() / ("fd_suit_" + std::to_string(getpid()) + "_" + std::to_string(run++));
        fs::create_directories(folder);
        // The output folder is set as an object, which is obtained as the parent of a file inside
        // it. The probe itself is not created on disk: the tests later find just the suitcase
        // there.
        Retained probe(newFileFromHostPath((folder / "probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        TbxResourceSeedUniqueIds(5);
    }
    ~Suitcase() override {
        setChosenOutputFolder(kNullObject);
        bitmapFontWriters() = saved;
        gRecorder = nullptr;
        fs::remove_all(folder);
    }

    // The result is a plain reference; the document kept in documents holds the font, so it can be
    // used as long as the fixture lives.
    ObjRef font(const char* name) {
        documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
        const ObjRef f = documentFont(documents.back().get());
        setTaggedString(f, tag::FontName, 0, name);
        return f;
    }

    // One axis, two masters, three primaries: the middle, then each master's corner.
    MultmastRecord oneAxis() {
        MultmastRecord d{};
        d.format = 2;
        d.axisCount = 1;
        d.masterCount = 2;
        std::snprintf(d.familyName, sizeof d.familyName, "SansMM");
        std::snprintf(d.fileName, sizeof d.fileName, "SansMM_");
        for (int m = 0; m < 2; ++m) {
            d.masters[m].position[0] = float(m);
            // The doubled percent sign leaves one in the text: the masters are called "%MSansMM_0"
            // and "%MSansMM_1000".
            std::snprintf(d.masters[m].fondText, sizeof d.masters[m].fondText, "%%MSansMM_%d", m * 1000);
        }
        d.primaryCount = 3;
        const char* names[] = {"500 RG", "0 LT", "1000 BL"};
        const float at[] = {0.5f, 0.0f, 1.0f};
        for (int p = 0; p < 3; ++p) {
            // The primaries get fixed ids, 300 to 302 and 400 to 402, while those of the masters
            // stay 0 for the suitcase to draw.
            d.primaries[p].normalised[0] = at[p];
            d.primaries[p].fondId = static_cast<int16_t>(300 + p);
            d.primaries[p].nfntId = static_cast<int16_t>(400 + p);
            std::snprintf(d.primaries[p].name, sizeof d.primaries[p].name, "%s", names[p]);
        }
        return d;
    }

    std::vector<std::string> filesInFolder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    // "TYPE id 'name'" of every resource of the file, sorted.
    std::set<std::string> resources(const std::string& name) {
        // Reads the file back through a resource stream. The set travels through the callback's
        // untyped data pointer, and returning 0 lets the enumeration go on. A FOND is listed
        // without its id, which the recording writer made up, as in "FOND 'SansMM_0 LT'"; an NFNT
        // with it, as in "NFNT 400''".
        Retained file(newFileFromHostPath((folder / name).c_str()));
        Retained s(newFileStream(cls::MResStrm, file.get()));
        streamOpen(s.get(), kStreamRead);
        std::set<std::string> found;
        for (uint32_t type : {kFond, kNfnt})
            send(sel::MResStrm::ForEachResource, s.get(), type, false,
                 [](uint32_t t, int32_t id, const char* n, void* data, ObjRef) {
                     static_cast<std::set<std::string>*>(data)->insert(
                         std::string(t == kFond ? "FOND " : "NFNT ") + (t == kFond ? "" : std::to_string(id)) + "'" + n + "'");
                     return int32_t{0};
                 },
                 static_cast<void*>(&found));
        streamClose(s.get());
        return found;
    }

    BitmapFontWriters saved;
    Recorder recorder;
    fs::path folder;
    std::vector<Retained> documents;
};

TEST_F(Suitcase, AFondAndAnNfntForEveryMasterAndPrimary) {
    const ObjRef light = font("Sans-Light"), bold = font("Sans-Bold");
    Retained masters(newList());
    send(sel::Atom::Append, masters.get(), light);
    send(sel::Atom::Append, masters.get(), bold);
    MultmastRecord d = oneAxis();
    // The next ids the generator draws stand in the primaries already: the masters must not take
    // them, or their resources would replace the primaries'.
    TbxResourceSeedUniqueIds(5);
    // Drawing the two ids and then seeding again with the same number means the suitcase's own
    // first draws would give just these ids.
    const int16_t firstFond = TbxResourceUniqueId(kFond), firstNfnt = TbxResourceUniqueId(kNfnt);
    TbxResourceSeedUniqueIds(5);
    d.primaries[0].fondId = firstFond;
    d.primaries[1].nfntId = firstNfnt;
    writeMultmastSuitcase(masters.get(), d);

    // The record is updated in place, so the ids drawn for the masters can be read from it. Two
    // masters and three primaries must give five different ids of each type; a clash would make a
    // set smaller.
    std::set<int16_t> fonds, nfnts;
    for (int m = 0; m < 2; ++m) {
        fonds.insert(d.masters[m].fondId);
        nfnts.insert(d.masters[m].nfntId);
    }
    for (int p = 0; p < 3; ++p) {
        fonds.insert(d.primaries[p].fondId);
        nfnts.insert(d.primaries[p].nfntId);
    }
    EXPECT_EQ(fonds.size(), 5u);
    EXPECT_EQ(nfnts.size(), 5u);
    EXPECT_EQ(d.currentPrimary, 2);

    const auto id = [](int v) { return std::to_string(v); };
    // Four calls for each of the five fonts, masters first: builder, NFNT, strike, FOND. The
    // strike names the id of the NFNT made just before it. Masters are written with the current
    // primary at -1, primaries with their own index. A primary takes the master nearest to it, so
    // the one at 0 uses Light and the one at 1 Bold.
    const std::vector<std::string> expected = {
        "builder Sans-Light " + id(d.masters[0].fondId), "nfnt Sans-Light " + id(d.masters[0].nfntId) + " primary -1 bitmap",
        "strike 10 0 " + id(d.masters[0].nfntId),        "fond Sans-Light '%MSansMM_0'",
        "builder Sans-Bold " + id(d.masters[1].fondId),  "nfnt Sans-Bold " + id(d.masters[1].nfntId) + " primary -1 bitmap",
        "strike 10 0 " + id(d.masters[1].nfntId),        "fond Sans-Bold '%MSansMM_1000'",
        // The middle primary is as near to both masters: the first is taken.
        "builder Sans-Light " + id(firstFond),           "nfnt Sans-Light 400 primary 0 bitmap",
        "strike 10 0 400",                               "fond Sans-Light 'SansMM_500 RG'",
        "builder Sans-Light 301",                        "nfnt Sans-Light " + id(firstNfnt) + " primary 1 bitmap",
        "strike 10 0 " + id(firstNfnt),                  "fond Sans-Light 'SansMM_0 LT'",
        "builder Sans-Bold 302",                         "nfnt Sans-Bold 402 primary 2 bitmap",
        "strike 10 0 402",                               "fond Sans-Bold 'SansMM_1000 BL'",
    };
    EXPECT_EQ(recorder.calls, expected);

    // One file of kind 21 named from the family, holding every resource written.
    char name[256] = {};
    // The expected name comes from the same naming function and settings, so the check does not
    // depend on the platform chosen.
    makeOutputFileName("SansMM", namingModeForPlatform(generateSettings().platform), 21, name, nullptr, nullptr);
    std::vector<std::string> files = filesInFolder();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], name);
    const std::set<std::string> held = resources(name);
    // Five FONDs and five NFNTs. As a set drops equal entries, ten also means that no resource
    // replaced another.
    EXPECT_EQ(held.size(), 10u);
    for (const char* fond : {"'%MSansMM_0'", "'%MSansMM_1000'", "'SansMM_500 RG'", "'SansMM_0 LT'", "'SansMM_1000 BL'"})
        EXPECT_EQ(held.count(std::string("FOND ") + fond), 1u) << fond;
    for (int p = 0; p < 3; ++p) EXPECT_EQ(held.count("NFNT " + id(d.primaries[p].nfntId) + "''"), 1u);
}

TEST_F(Suitcase, AFailureLeavesNoFileAndAnEarlierSuitcaseAsItWas) {
    Retained masters(newList());
    send(sel::Atom::Append, masters.get(), font("Sans-Light"));
    send(sel::Atom::Append, masters.get(), font("Sans-Bold"));
    MultmastRecord d = oneAxis();
    writeMultmastSuitcase(masters.get(), d);
    const std::vector<std::string> before = filesInFolder();
    ASSERT_EQ(before.size(), 1u);
    const std::set<std::string> earlier = resources(before[0]);

    // The second master's strike fails: the failure passes, the first suitcase stays whole.
    recorder = Recorder{};
    // By the second call the first master's NFNT and FOND are already written, so the failure
    // comes in the middle of the output.
    recorder.failNfntAt = 1;
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { writeMultmastSuitcase(masters.get(), d); }, &failure));
    EXPECT_EQ(failure.code, kErrParameter);
    // The same names as before mean that no partial file stays behind; the resources compared next
    // show that the earlier suitcase was not overwritten.
    EXPECT_EQ(filesInFolder(), before);
    EXPECT_EQ(resources(before[0]), earlier);
}

TEST_F(Suitcase, TheObjectWritesFromItsMastersAndKeepsItsRecord) {
    Retained masters(newList());
    send(sel::Atom::Append, masters.get(), font("Sans-Light"));
    send(sel::Atom::Append, masters.get(), font("Sans-Bold"));
    const MultmastRecord d = oneAxis();
    Retained mm(sendClass(sel::multmast::NewWithRecord, cls::multmast, masters.get(), &d, int32_t{0}));
    release(mm.get());  // the creator's reference: the hold keeps one
    // Taken once the object holds the list, so the comparison at the end shows whether writing
    // left a reference behind.
    const int32_t listCount = getReferenceCount(masters.get());
    send(sel::multmast::WriteSuitcase, mm.get());
    // Four calls for each of two masters and three primaries, the same number as when the suitcase
    // is written directly.
    EXPECT_EQ(recorder.calls.size(), 20u);
    // The suitcase wrote into a copy: the object's record keeps its ids and primary.
    const MultmastRecord held = multmastRecord(mm.get());
    EXPECT_EQ(std::memcmp(&d, &held, sizeof d), 0);
    EXPECT_EQ(getReferenceCount(mm.get()), 1);
    EXPECT_EQ(getReferenceCount(masters.get()), listCount);
}

}  // namespace
