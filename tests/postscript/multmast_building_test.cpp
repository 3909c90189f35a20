// Making a multiple-master font from open fonts: the description built from the settings, its log
// text read back by the reader, the object attached to every master, and description files whose
// masters lie in their folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fontmodel/model/fontwindows.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontmodel/multmast/multmast.h"
#include "framework/log/logfile.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/building.h"
#include "postscript/multmast/support.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "runtime/tags.h"
#include "tests/postscript/multmasttesting.h"
#include "tests/support/runtimetesting.h"
#include "fontmodel/selectors.h"

using multmasttesting::describeRecord;

namespace {

namespace fs = std::filesystem;

// Turns fonts held by fresh documents into a multiple-master description and checks three results:
// the record filled in, the text written to the log, and the object that multmastOfFont finds on
// the fonts. The log goes to a heap stream so that a test can search its text or feed it back to
// the reader. The documents vector owns the fonts, which are passed around as plain references.
// DescriptionFile adds a temporary folder, so that the same record can come from a description
// file whose master names are looked up beside it.
class Building : public ::testing::Test {
protected:
    // The log stream exists before the body runs, because members are initialised first. The fixed
    // seed makes the drawn ids the same on every run.
    Building() : log(newHeapStream()) {
        setLogStream(log.get());
        initMultmastDefaults(settings);
        TbxResourceSeedUniqueIds(11);
    }
    // The body of the destructor runs before the members go, so the log is switched off while its
    // stream still exists.
    ~Building() override { setLogStream(kNullObject); }

    // A font of a new document with its family and font names.
    ObjRef font(const char* family, const char* name) {
        // The document is kept in the vector, and the font answered is borrowed from it: it must
        // not be used once the fixture is gone.
        documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
        const ObjRef f = documentFont(documents.back().get());
        setTaggedString(f, tag::FamilyName, 0, family);
        setTaggedString(f, tag::FontName, 0, name);
        return f;
    }
    // The order of the fonts matters: the first becomes master 0, and the index of a master fixes
    // its corner of the design space.
    ObjRef masters(const std::vector<ObjRef>& fonts) {
        ObjRef list = newList();
        for (ObjRef f : fonts) send(sel::Atom::Append, list, f);
        return list;
    }

    Retained log;
    std::vector<Retained> documents;
    MultmastSettings settings{};
    MultmastRecord d{};
};

TEST_F(Building, TwoAxesFromTheDefaultRangesAndTheLogReadsBack) {
    settings.axisCount = 2;
    // The first axis varies fastest: Light and Bold alternate, while Cond and Wide change after
    // two fonts. This is the corner order that the positions below expect.
    const ObjRef fonts[] = {font("Serif", "Serif-LightCond"), font("Serif", "Serif-BoldCond"),
                            font("Serif", "Serif-LightWide"), font("Serif", "Serif-BoldWide")};
    Retained list(masters({fonts[0], fonts[1], fonts[2], fonts[3]}));
    buildMultmastDescription(settings, list.get(), d);

    // The names come from the family the fonts share, with "MM" added. The file name also gets the
    // "_" that the reader insists on.
    EXPECT_STREQ(d.familyName, "SerifMM");
    EXPECT_STREQ(d.fileName, "SerifMM_");
    EXPECT_EQ(d.masterCount, 4);
    // One more than the masters: index 0 is the middle of the ranges, 500 of 0 to 1000, which
    // normalises to 0.5.
    EXPECT_EQ(d.primaryCount, 5);
    const char* fondTexts[] = {"%MSerifMM_0_0", "%MSerifMM_1000_0", "%MSerifMM_0_1000", "%MSerifMM_1000_1000"};
    for (int m = 0; m < 4; ++m) {
        EXPECT_STREQ(d.masters[m].fondText, fondTexts[m]);
        // Bit 0 of the index is the place on the first axis and bit 1 the place on the second:
        // master 2 is at (0, 1), hence "_0_1000".
        EXPECT_EQ(d.masters[m].position[0], float(m & 1));
        EXPECT_EQ(d.masters[m].position[1], float(m >> 1));
    }
    EXPECT_STREQ(d.masters[3].name, "Serif-BoldWide");
    EXPECT_EQ(d.primaries[0].design[0], 500);
    EXPECT_EQ(d.primaries[0].design[1], 500);
    EXPECT_EQ(d.primaries[0].normalised[1], 0.5f);
    EXPECT_EQ(d.primaries[4].design[0], 1000);
    // Compares primaries 1 to 4 with one another, six pairs in all.
    for (int i = 1; i < 5; ++i)
        for (int j = 1; j < i; ++j) EXPECT_NE(d.primaries[i].fondId, d.primaries[j].fondId);
    // Axis 1 is of kind 3: it carries the style, with one point (minimum, range / 5).
    EXPECT_EQ(d.styleCount, 1);
    // Styles count axes from 1, so this 1 means axes[0].
    EXPECT_EQ(d.styles[0].axis, 1);
    EXPECT_EQ(d.styles[0].points[0].design, 0);
    EXPECT_EQ(d.styles[0].points[0].value, 200.0f);
    EXPECT_EQ(d.axes[0].label[0], ' ');

    // Every master's document holds the object, whose record is the description.
    const ObjRef mm = multmastOfFont(fonts[0]);
    ASSERT_NE(mm, kNullObject);
    for (ObjRef f : fonts) EXPECT_EQ(multmastOfFont(f), mm);
    const MultmastRecord held = multmastRecord(mm);
    EXPECT_EQ(describeRecord(held), describeRecord(d));

    // The log holds the id lines and the description, which the reader reads back whole.
    const std::string logged = contents(log.get());
    // A backward search from position 0 can match only at the start, so this tests that the log
    // begins with the id line.
    EXPECT_EQ(logged.rfind(">>>> Primary[0]: FOND=", 0), 0u);
    MultmastRecord back{};
    // The reader changes the option flags, so it gets a copy and the second build below still uses
    // the settings of the first.
    MultmastSettings readSettings = settings;
    ASSERT_TRUE(tryWithFailureFrame([&] { parseMultmastDescription(logged, readSettings, back); })) << logged;
    EXPECT_EQ(describeRecord(back), describeRecord(d));

    // Building again from two of the masters detaches them all from the first object.
    settings.axisCount = 1;
    // One axis needs two masters. Fonts 2 and 3 are left out of the list on purpose, to see that
    // they lose the old object too.
    Retained two(masters({fonts[0], fonts[1]}));
    buildMultmastDescription(settings, two.get(), d);
    EXPECT_NE(multmastOfFont(fonts[0]), kNullObject);
    EXPECT_EQ(multmastOfFont(fonts[0]), multmastOfFont(fonts[1]));
    EXPECT_EQ(multmastOfFont(fonts[2]), kNullObject);
    EXPECT_EQ(multmastOfFont(fonts[3]), kNullObject);
    // The two masters' documents hold the object, nothing else; detaching leaves only a holder's.
    const ObjRef second = multmastOfFont(fonts[0]);
    EXPECT_EQ(getReferenceCount(second), 2);
    // Without this reference, detaching would drop the last one and the count below would be read
    // from a freed object. Two documents and this holder make three; detaching takes two away.
    Retained keep(second);
    detachMultmastMasters(second);
    EXPECT_EQ(getReferenceCount(second), 1);
    EXPECT_EQ(multmastOfFont(fonts[1]), kNullObject);
}

TEST_F(Building, RangesClampedStyleOnlyForWeightAndLongNamesCut) {
    settings.axisCount = 2;
    settings.axisKinds[0] = 4;
    settings.axisKinds[1] = 5;
    // Each end is limited on its own, to 0 at the bottom and 30000 at the top: 31000 becomes 30000
    // and -5 becomes 0, with the minimum left above the maximum.
    settings.ranges[0] = 31000;
    settings.ranges[1] = -5;
    // Seventy characters are more than the 63 that the name fields can hold before their closing
    // zero.
    const std::string capitals(70, 'Q');
    std::vector<ObjRef> fonts;
    for (int i = 0; i < 4; ++i) fonts.push_back(font(capitals.c_str(), ("F" + std::to_string(i)).c_str()));
    Retained list(masters(fonts));
    buildMultmastDescription(settings, list.get(), d);
    EXPECT_EQ(d.axes[0].minimum, 30000);
    EXPECT_EQ(d.axes[0].maximum, 0);
    EXPECT_EQ(d.styleCount, 0);
    // With no style lines in between, the primaries line follows the styles line at once, so one
    // search covers both counts.
    EXPECT_EQ(contents(log.get()).find("0 styles\n1 primaries"), std::string::npos);
    EXPECT_NE(contents(log.get()).find("0 styles\n5 primaries"), std::string::npos);
    // An all-capital family keeps its whole name in the 5:3:3 rule: every text stays within 63
    // characters and the file name still ends with "_".
    EXPECT_EQ(std::strlen(d.familyName), 63u);
    EXPECT_EQ(std::strlen(d.fileName), 63u);
    EXPECT_EQ(d.fileName[62], '_');
    for (int m = 0; m < 4; ++m) EXPECT_LE(std::strlen(d.masters[m].fondText), 63u);
}

class DescriptionFile : public Building {
protected:
    // The base constructor has already set up the log and settings. The process id keeps test
    // programs running side by side out of each other's folder.
    DescriptionFile() {
        folder = fs::temp_directory_path() / ("fontdesk_mmdesc_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    ~DescriptionFile() override { fs::remove_all(folder); }

    // Writes a one-axis file with the two given master names and reads it; answers 0 or the
    // failure code.
    int32_t readFile(const std::string& masterA, const std::string& masterB) {
        const fs::path path = folder / "desc.txt";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the reader opens the file.
        std::ofstream(path) << "\"F\"\n\"F_\"\n1 axes\n\"W\" \"W\" \"w\" [[0 0][10 1]]\n2 masters\n\"" << masterA
                            << "\" \"x\" [0]\n\"" << masterB << "\" \"y\" [1]\n0 styles\n1 primaries\n\"p\" [5] [1 2]\n";
        Retained file(newFileFromHostPath(path.string().c_str()));
        Failure failure{};
        if (tryWithFailureFrame([&] { readMultmastDescriptionFile(file.get(), settings, d); }, &failure)) return 0;
        return failure.code;
    }

    fs::path folder;
};

TEST_F(DescriptionFile, MasterNamesThatLeaveTheFolderOrAreMissingAreRefused) {
    // The first three names leave the folder by a parent step, a subfolder or a colon. "Missing"
    // is a plain name, so it gets as far as being opened and fails there.
    struct Case {
        const char* a;
        const char* b;
        const char* logged;
    } cases[] = {
        {"../A", "B", "outside"},
        {"sub/A", "B", "outside"},
        {"Vol:A", "B", "outside"},
        {"Missing", "B", "could not be opened"},
    };
    for (const Case& c : cases) {
        // A new log for each case, so that a message from an earlier case cannot satisfy the
        // search.
        Retained fresh(newHeapStream());
        setLogStream(fresh.get());
        EXPECT_EQ(readFile(c.a, c.b), kErrMultmastDescription) << c.a;
        EXPECT_NE(contents(fresh.get()).find(c.logged), std::string::npos) << c.a << ": " << contents(fresh.get());
    }
    // A file that cannot be opened does nothing.
    Retained missing(newFileFromHostPath((folder / "none.txt").string().c_str()));
    EXPECT_TRUE(tryWithFailureFrame([&] { readMultmastDescriptionFile(missing.get(), settings, d); }));
}

// Masters found in the folder are opened; a primary with a bitmap text has strikes imported into
// the master of its index, and a failed import is logged without stopping the reading.
TEST_F(DescriptionFile, BitmapTextsImportStrikesIntoTheirMasters) {
    // The replacement functions below capture nothing and reach the test through these statics.
    // The documents themselves live in the local docs, so they are released when the test ends.
    static std::vector<Retained>* opened = nullptr;
    static std::vector<std::string> imports;
    std::vector<Retained> docs;
    opened = &docs;
    imports.clear();
    // The two tables are shared by the whole program, so their contents are saved before functions
    // are replaced.
    const FontWindowServices savedWindows = fontWindowServices();
    const BitmapFontWriters savedWriters = bitmapFontWriters();
    fontWindowServices().openFontFile = [](ObjRef file) {
        char name[256] = {};
        send(sel::MFile::GetName, file, name);
        opened->emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
        const ObjRef f = documentFont(opened->back().get());
        setTaggedString(f, tag::FontName, 0, name);
        return f;
    };
    // Notes the call, then reports failure, to take the reader down the path that logs and carries
    // on.
    bitmapFontWriters().importBitmapStrikesFromResources = [](ObjRef font, const char* text) {
        char name[256] = {};
        getTaggedString(font, tag::FontName, name);
        imports.push_back(std::string(name) + " " + text);
        return false;
    };
    // The second master is written as "B" in the description but exists as "B.zib", so finding it
    // depends on the extension being tried.
    for (const char* name : {"A", "B.zib"}) std::ofstream(folder / name) << "";
    const fs::path path = folder / "desc.txt";
    std::ofstream(path) << "\"F\"\n\"F_\"\n1 axes\n\"W\" \"W\" \"w\" [[0 0][10 1]]\n2 masters\n\"A\" \"x\" [0]\n"
                           "\"B\" \"y\" [1]\n0 styles\n2 primaries\n\"p\" [0] [1 2]\n\"q\" [10] [3 4] \"strikes\"\n";
    Retained file(newFileFromHostPath(path.string().c_str()));
    const bool read = tryWithFailureFrame([&] { readMultmastDescriptionFile(file.get(), settings, d); });
    // Restored before the assertion, which leaves the test when it fails and would otherwise leave
    // the replacements in place for later tests.
    fontWindowServices() = savedWindows;
    bitmapFontWriters() = savedWriters;
    ASSERT_TRUE(read) << contents(log.get());
    // The first primary has no bitmap text and imports nothing; the second has index 1 and so goes
    // to master 1.
    EXPECT_EQ(imports, std::vector<std::string>{"B.zib strikes"});
    EXPECT_NE(contents(log.get()).find("could not be imported"), std::string::npos);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_NE(multmastOfFont(documentFont(docs[1].get())), kNullObject);
}

}  // namespace
