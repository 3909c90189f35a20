#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fontmodel/document/docreport.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/fontrw.h"
#include "fontmodel/document/reencodefont.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/hintservices.h"
#include "runtime/io/database.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/memory.h"
#include "tests/support/sanitizers.h"
#include "tests/geometry/editingtesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/scriptedchooser.h"
#include "tests/support/scriptedprogress.h"

namespace {

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of its own for each test, removed afterwards.
class DocumentFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk-doc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fFolder = pattern;
        tbxClearChooserScript();
    }
    void TearDown() override {
        tbxClearChooserScript();
        std::system(("rm -rf " + fFolder).c_str());
    }
    std::string path(const char* name) const { return fFolder + "/" + name; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        if (DIR* d = opendir(fFolder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }

    // A document whose font has characters A..A+count-1, each with a width.
    static ObjRef newDocumentWith(int32_t count, const char* name = "Test Sans") {
        ObjRef document = sendClass(sel::Object::New, cls::ZibDoc);
        const ObjRef font = documentFont(document);
        setTaggedString(font, tag::FontName, 0, name);
        for (int32_t code = 65; code < 65 + count; ++code) {
            const ObjRef character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, true);
            send(sel::Object::SetFixed, character, tag::Width, 0, fixedFromInt(code - 60));
        }
        return document;
    }
    // Saves, answering the save dialog with the path when the document has no file yet.
    void saveAs(ObjRef document, const std::string& target) {
        tbxScriptChooserAnswer(target.c_str());
        sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(document), false);
    }
    // Opens the file into a new document; answers the document that holds the font (adopted).
    static Retained open(const std::string& file, Failure* failure = nullptr) {
        Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        Retained fileObject(newFileFromHostPath(file.c_str()));
        ObjRef font = kNullObject;
        const bool ok = tryWithFailureFrame(
            [&] { font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), fileObject.get()); }, failure);
        if (!ok || font == kNullObject) return Retained();
        const ObjRef document = tagObject(font, tag::Document);
        Retained adopted(document);
        release(document);  // the count OpenFile handed over
        return adopted;
    }

    std::string fFolder;
};

TEST_F(DocumentFiles, SaveWritesANewFileThatOpensAgain) {
    Retained document(newDocumentWith(5));
    send(sel::Object::Changed, document.get(), kNullObject);
    ScriptedProgress progress;
    saveAs(document.get(), path("Test.zib"));
    EXPECT_EQ(names(), std::set<std::string>{"Test.zib"});  // written directly, no temporary
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, document.get()));
    EXPECT_TRUE(send(sel::ZibDoc::HasDatabaseFile, document.get()));
    EXPECT_EQ(progress.depth(), 0);
    EXPECT_FALSE(progress.busyCursor());
    EXPECT_EQ(tbxLastChooserRequest().templateId, 4101);
    EXPECT_STREQ(tbxLastChooserRequest().prompt, "Save font database as:");
    EXPECT_STREQ(tbxLastChooserRequest().defaultName, "Test Sans.zib");

    const Fixed user = userUnitsPerEm();
    Retained opened = open(path("Test.zib"));
    ASSERT_TRUE(opened);
    EXPECT_NE(opened.get(), document.get());
    EXPECT_EQ(describeDocument(opened.get(), true), describeDocument(document.get(), true));
    EXPECT_TRUE(send(sel::ZibDoc::HasDatabaseFile, opened.get()));
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, opened.get()));
    EXPECT_EQ(userUnitsPerEm(), user);
    EXPECT_EQ(progress.depth(), 0);
    EXPECT_NE(std::find(progress.messages().begin(), progress.messages().end(), 3), progress.messages().end());
}

// A database whose root is a font joins the given document: nothing is counted as changed, and
// the document is not taken for a database file of its own.
TEST_F(DocumentFiles, AFontReadFromADatabaseJoinsTheGivenDocument) {
    Retained source(sendClass(sel::Object::New, cls::OutlineFont));
    for (int32_t code = 65; code < 69; ++code) send(sel::GenericFont::CharacterForCode, source.get(), code, nullptr, true);
    {
        Retained file(newFileFromHostPath(path("Font.zib").c_str()));
        Retained stream(newFileStream(cls::MFileStream, file.get()));
        streamOpen(stream.get(), kStreamWrite);
        sendClass(sel::FontRW::Generate, cls::FontRW, source.get(), stream.get(), nullptr);
        streamClose(stream.get());
    }
    Retained opened = open(path("Font.zib"));
    ASSERT_TRUE(opened);
    const ObjRef font = documentFont(opened.get());
    ASSERT_NE(font, kNullObject);
    EXPECT_NE(font, source.get());
    EXPECT_EQ(tagObject(font, tag::Document), opened.get());
    EXPECT_EQ(send(sel::Dict::EntryCount, fontCharacterTable(font)), 4);
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, opened.get()));
    EXPECT_FALSE(send(sel::ZibDoc::HasDatabaseFile, opened.get()));
}


// What a closed document leaves in object memory: live blocks and zones in use once the class
// pools have given their kept bodies back.
struct MemoryLevel {
    int32_t live;
    int32_t zones;
    bool operator==(const MemoryLevel&) const = default;
};
MemoryLevel memoryLevel() {
    purgeClassPools(0, 0);
    compactZones();
    return {liveBlockCount(), zoneStats().zonesInUse};
}

// Opening a font and letting its document go gives all of it back: the same font opened again
// and again leaves object memory where it was before each open.
TEST_F(DocumentFiles, ClosingAnOpenedDocumentGivesItsMemoryBack) {
    {
        Retained document(newDocumentWith(300));
        const ObjRef font = documentFont(document.get());
        for (int32_t code = 65; code < 65 + 300; ++code) {
            const ObjRef outline = characterOutline(characterForCode(font, code));
            for (int32_t k = 0; k < 3; ++k)
                send(sel::Atom::Append, send(sel::GenericCompPath::Members, outline),
                     editingtesting::polygonContour({{10.0 * k, 0}, {10.0 * k, 700}, {10.0 * k + 80, 700}, {10.0 * k + 80, 0}}));
        }
        saveAs(document.get(), path("Many.zib"));
    }
    ASSERT_TRUE(open(path("Many.zib")));  // names and tables the first read makes stay
    const MemoryLevel before = memoryLevel();
    for (int i = 0; i < 3; ++i) {
        Retained opened = open(path("Many.zib"));
        ASSERT_TRUE(opened);
        EXPECT_EQ(send(sel::Dict::EntryCount, fontCharacterTable(documentFont(opened.get()))), 300);
        opened = Retained();
        EXPECT_EQ(memoryLevel(), before) << "open " << i;
    }
}

// OpenFile hands the caller one count on the document that holds the font, the given one or one
// read from the file alike: a caller that lets go of that count and of its own document the same
// way in either case leaves nothing behind.
TEST_F(DocumentFiles, OpenHandsOneCountOnWhicheverDocumentHoldsTheFont) {
    {
        Retained whole(newDocumentWith(3));
        saveAs(whole.get(), path("Whole.zib"));
        Retained source(sendClass(sel::Object::New, cls::OutlineFont));
        send(sel::GenericFont::CharacterForCode, source.get(), 65, nullptr, true);
        Retained file(newFileFromHostPath(path("Font.zib").c_str()));
        Retained stream(newFileStream(cls::MFileStream, file.get()));
        streamOpen(stream.get(), kStreamWrite);
        sendClass(sel::FontRW::Generate, cls::FontRW, source.get(), stream.get(), nullptr);
        streamClose(stream.get());
    }
    for (const char* name : {"Whole.zib", "Font.zib"}) {
        SCOPED_TRACE(name);
        const auto openAndClose = [&](bool check) {
            const ObjRef given = retain(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
            Retained file(newFileFromHostPath(path(name).c_str()));
            const ObjRef font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given, file.get());
            ASSERT_NE(font, kNullObject);
            const ObjRef document = tagObject(font, tag::Document);
            if (check) {
                EXPECT_EQ(document == given, std::string(name) == "Font.zib");
            }
            ASSERT_EQ(getReferenceCount(document), document == given ? 2 : 1);
            release(document);
            release(given);
        };
        openAndClose(false);  // names and tables the first read makes stay
        const MemoryLevel before = memoryLevel();
        openAndClose(true);
        EXPECT_EQ(memoryLevel(), before);
    }
}

// Saving over the document's file again and again (through a temporary beside it each time)
// keeps nothing of the saves: the temporary's file object goes with the save.
TEST_F(DocumentFiles, SavingOverTheFileAgainKeepsNothingOfTheSave) {
    Retained document(newDocumentWith(20));
    saveAs(document.get(), path("Doc.zib"));
    MemoryLevel first{};
    for (int i = 0; i < 4; ++i) {
        send(sel::Object::Changed, document.get(), kNullObject);
        sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(document.get()), false);
        if (i == 0) first = memoryLevel();
        else EXPECT_EQ(memoryLevel(), first) << "save " << i;
    }
    EXPECT_EQ(names(), std::set<std::string>{"Doc.zib"});
}

// Object memory running out at any point of an open reaches the caller as a memory failure
// (-108, or -1100 for a zone or handle block that cannot be had), never as another code; so does
// a heap too small for the document.
TEST_F(DocumentFiles, RunningOutOfMemoryWhileOpeningFailsWithAMemoryCode) {
    {
        Retained document(newDocumentWith(40));
        const ObjRef font = documentFont(document.get());
        for (int32_t code = 65; code < 65 + 40; ++code)
            send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(characterForCode(font, code))),
                 editingtesting::polygonContour({{0, 0}, {0, 700}, {80, 700}, {80, 0}}));
        saveAs(document.get(), path("Doc.zib"));
    }
    ASSERT_TRUE(open(path("Doc.zib")));
    int32_t failed = 0;
    for (int32_t n = 1;; n += 1 + n / 40) {
        Failure failure{};
        Retained opened;
        setAllocationFailureCountdown(n);
        tryWithFailureFrame([&] { opened = open(path("Doc.zib"), &failure); }, &failure);  // the new document too
        setAllocationFailureCountdown(0);
        if (opened) break;  // past the open's last allocation
        ++failed;
        ASSERT_TRUE(isMemoryError(failure.code)) << "allocation " << n << " failed the open with " << failure.code;
    }
    EXPECT_GT(failed, 20);

    // Free space in the zones given back first, so that the open needs new zones.
    purgeClassPools(0, 0);
    compactZones();
    shrinkZones(1 << 30, 0);
    const int64_t budget = tbxMemoryBudget();
    tbxSetMemoryBudget(tbxMemoryInUse() + 16 * 1024);
    Failure failure{};
    Retained opened;
    tryWithFailureFrame([&] { opened = open(path("Doc.zib"), &failure); }, &failure);
    tbxSetMemoryBudget(budget);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(failure.code == kErrOutOfMemory || failure.code == kErrNoHandles) << failure.code;
}

// A font of 65,535 characters of ordinary complexity (two contours, a width) is saved, opened,
// edited and saved again within the default heap: the zone table grows past its starting size.
TEST_F(DocumentFiles, AFontOf65535CharactersOpensEditsAndSaves) {
    if (kSanitizerBuild || tbxBlockMovingStress()) GTEST_SKIP() << "a whole large font: the release build checks it";
    ASSERT_EQ(tbxMemoryBudget(), kTbxDefaultMemoryBudget);
    constexpr int32_t kCount = 65535;
    {
        Retained document(sendClass(sel::Object::New, cls::ZibDoc));
        const ObjRef font = documentFont(document.get());
        setTaggedString(font, tag::FontName, 0, "Large");
        for (int32_t code = 0; code < kCount; ++code) {
            const ObjRef character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, true);
            send(sel::Object::SetFixed, character, tag::Width, 0, fixedFromInt(500 + code % 100));
            const ObjRef members = send(sel::GenericCompPath::Members, characterOutline(character));
            const double x = code % 50;
            send(sel::Atom::Append, members,
                 editingtesting::polygonContour({{x, 0}, {x, 700}, {x + 40, 720}, {x + 300, 700}, {x + 340, 350},
                                                 {x + 300, 0}, {x + 150, -10}}));
            send(sel::Atom::Append, members,
                 editingtesting::polygonContour({{x + 80, 100}, {x + 80, 600}, {x + 250, 600}, {x + 250, 100}}));
        }
        saveAs(document.get(), path("Large.zib"));
    }
    EXPECT_GT(zoneCapacity(), 1024);
    Retained opened = open(path("Large.zib"));
    ASSERT_TRUE(opened);
    const ObjRef font = documentFont(opened.get());
    ASSERT_EQ(send(sel::Dict::EntryCount, fontCharacterTable(font)), kCount);
    for (int32_t code = 0; code < kCount; code += 7)
        send(sel::Object::SetFixed, characterForCode(font, code), tag::Width, 0, fixedFromInt(600));
    send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(characterForCode(font, 65534))),
         editingtesting::polygonContour({{0, 0}, {0, 10}, {10, 10}}));
    send(sel::Object::Changed, opened.get(), kNullObject);
    sendClass(sel::FontRW::SaveAs, cls::FontRW, font, false);
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, opened.get()));
    EXPECT_EQ(names(), std::set<std::string>{"Large.zib"});
}

// Saving over an existing file goes through a temporary beside it, which then takes the file's
// place: a smaller document saved over a longer file opens again, and nothing is left behind.
TEST_F(DocumentFiles, SavingOverTheFileReplacesItWhole) {
    Retained big(newDocumentWith(40));
    saveAs(big.get(), path("Doc.zib"));
    const size_t bigSize = readBytes(path("Doc.zib")).size();
    writeBytes(path("dbt0.tmp"), "someone else's");  // a taken name is skipped
    Retained small(newDocumentWith(2));
    send(sel::Object::SetObject, small.get(), doctag::File, kTagHold, tagObject(big.get(), doctag::File));
    sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(small.get()), false);
    EXPECT_LT(readBytes(path("Doc.zib")).size(), bigSize);
    EXPECT_EQ(names(), (std::set<std::string>{"Doc.zib", "dbt0.tmp"}));
    EXPECT_EQ(readBytes(path("dbt0.tmp")), "someone else's");
    Retained opened = open(path("Doc.zib"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(describeDocument(opened.get(), true), describeDocument(small.get(), true));
}

// A save that fails half way, or whose final replace fails, leaves the old file byte for byte,
// removes what it wrote and keeps the document unsaved.
TEST_F(DocumentFiles, AFailedSaveLeavesTheOldFileAndTheUnsavedState) {
    Retained document(newDocumentWith(10));
    saveAs(document.get(), path("Doc.zib"));
    const std::string old = readBytes(path("Doc.zib"));
    send(sel::Object::Changed, document.get(), kNullObject);
    struct Case {
        const char* what;
        ClassId id;
        SelectorValue selector;
        Method fn;
    } cases[] = {
        {"write", cls::FontRW, sel::FontRW::Generate.value,
         reinterpret_cast<Method>(+[](SelectorValue, ClassId, ObjRef, ObjRef stream, void*) {
             int32_t count = 100;
             char bytes[100] = {};
             streamWrite(stream, &count, bytes);
             raiseError(kErrDiskFull, 0);
         })},
        {"replace", cls::MFile, sel::MFile::ReplaceWith.value,
         reinterpret_cast<Method>(+[](SelectorValue, ObjRef, ObjRef) { raiseError(kErrIO, 0); })},
    };
    for (const Case& c : cases) {
        SlotPatch failing(c.id, c.selector, c.fn);
        ScriptedProgress progress;
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(document.get()), false); }, &failure))
            << c.what;
        EXPECT_EQ(readBytes(path("Doc.zib")), old) << c.what;
        EXPECT_EQ(names(), std::set<std::string>{"Doc.zib"}) << c.what;
        EXPECT_TRUE(send(sel::ZibDoc::IsModified, document.get())) << c.what;
        EXPECT_EQ(tagObject(document.get(), doctag::FileBeingWritten), kNullObject) << c.what;
        EXPECT_EQ(progress.depth(), 0) << c.what;
    }
}

// The folder cannot be flushed after the new file took the old one's place: the save fails with
// the code that says the new file is in place, and the document counts as saved.
TEST_F(DocumentFiles, AFolderThatCannotBeFlushedAfterTheReplaceFailsTheSave) {
    Retained document(newDocumentWith(10));
    saveAs(document.get(), path("Doc.zib"));
    Retained bigger(newDocumentWith(12));
    send(sel::Object::SetObject, bigger.get(), doctag::File, kTagHold, tagObject(document.get(), doctag::File));
    send(sel::Object::Changed, bigger.get(), kNullObject);
    struct SeamScope {
        TbxFolderFlushSeam saved = tbxFolderFlushSeam();
        SeamScope() { tbxFolderFlushSeam() = [](const char*) -> int16_t { return kTbxIOError; }; }
        ~SeamScope() { tbxFolderFlushSeam() = saved; }
    };
    Failure failure{};
    {
        SeamScope failing;
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(bigger.get()), false); }, &failure));
    }
    EXPECT_EQ(failure.code, kErrSavedFolderNotFlushed);
    EXPECT_NE(std::string(failureText(failure.code)).find("new file is in place"), std::string::npos);
    EXPECT_EQ(names(), std::set<std::string>{"Doc.zib"});
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, bigger.get()));
    EXPECT_EQ(tagObject(bigger.get(), doctag::FileBeingWritten), kNullObject);
    Retained opened = open(path("Doc.zib"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(describeDocument(opened.get(), true), describeDocument(bigger.get(), true));
}

// Opening a file of a folder removes the temporaries of the program's naming that a killed or
// failed save left there before this process started; newer ones and other names stay.
TEST_F(DocumentFiles, OpeningRemovesTemporariesLeftBeforeThisProcessStarted) {
    Retained document(newDocumentWith(3));
    saveAs(document.get(), path("Doc.zib"));
    const time_t anHourAgo = ::time(nullptr) - 3600;
    struct Case {
        const char* name;
        bool old;
        bool removed;
    } cases[] = {
        {"dbt0.tmp", true, true},      {"dbt1a2f.tmp", true, true}, {"dbt3.tmp", false, false},
        {"dbtz.tmp", true, false},     {"dbt.tmp", true, false},    {"dbt123456.tmp", true, false},
        {"DBT4.tmp", true, false},     {"dbt5.tmp.zib", true, false}, {"notes.tmp", true, false},
    };
    for (const Case& c : cases) {
        writeBytes(path(c.name), "left over");
        if (c.old) {
            const struct utimbuf times{anHourAgo, anHourAgo};
            ASSERT_EQ(::utime(path(c.name).c_str(), &times), 0);
        }
    }
    ASSERT_TRUE(open(path("Doc.zib")));
    const std::set<std::string> left = names();
    for (const Case& c : cases) EXPECT_EQ(left.count(c.name) == 0, c.removed) << c.name;
    EXPECT_EQ(left.count("Doc.zib"), 1u);
}

// The look for temporaries reads only the folder's names: opening a document that shares its
// folder with 4,000 other files costs a few milliseconds more than alone (each file was described,
// two calls to the file system apiece: about 27 ms more an open).
TEST_F(DocumentFiles, OpeningInAFolderOfThousandsOfFilesStaysCheap) {
    if (kSanitizerBuild) GTEST_SKIP() << "a time check";
    Retained document(newDocumentWith(3));
    saveAs(document.get(), path("Doc.zib"));
    const auto fastestOpen = [&] {
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(open(path("Doc.zib")));
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    const double alone = fastestOpen();
    for (int i = 0; i < 4000; ++i) writeBytes(path(("Font" + std::to_string(i) + ".zib").c_str()), "x");
    const double crowded = fastestOpen();
    EXPECT_LT(crowded, alone + 20) << alone << " ms alone";
}

TEST_F(DocumentFiles, AFailedSaveToANewFileRemovesOnlyWhatItCreated) {
    Retained document(newDocumentWith(3));
    SlotPatch failing(cls::FontRW, sel::FontRW::Generate.value,
                      reinterpret_cast<Method>(+[](SelectorValue, ClassId, ObjRef, ObjRef, void*) {
                          raiseError(kErrDiskFull, 0);
                      }));
    EXPECT_FALSE(tryWithFailureFrame([&] { saveAs(document.get(), path("New.zib")); }));
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(send(sel::ZibDoc::HasDatabaseFile, document.get()));
}

TEST_F(DocumentFiles, CancellingTheSaveDialogStopsSilently) {
    Retained document(newDocumentWith(3));
    tbxScriptChooserAnswer(nullptr);
    send(sel::Object::Changed, document.get(), kNullObject);
    Failure failure{1, 1};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(document.get()), false); }, &failure));
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(failure.value, 0);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(send(sel::ZibDoc::IsModified, document.get()));
}

// A default name from a font name with a folder separator still saves.
TEST_F(DocumentFiles, DefaultSaveNameIsAPlainFileName) {
    Retained document(newDocumentWith(1, "A/B"));
    tbxScriptChooserAnswer(nullptr);
    tryWithFailureFrame([&] { sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(document.get()), false); });
    EXPECT_STREQ(tbxLastChooserRequest().defaultName, "A_B.zib");
}

// A file another window has open is refused, whether it was given or chosen in the dialog, for
// opening and for saving.
TEST_F(DocumentFiles, AFileOpenInAnotherWindowIsRefused) {
    Retained first(newDocumentWith(2));
    saveAs(first.get(), path("Open.zib"));
    registerOpenDocument(first.get());
    Failure failure{};
    EXPECT_FALSE(open(path("Open.zib"), &failure));
    EXPECT_EQ(failure.code, kErrFileOpenElsewhere);
    tbxScriptChooserAnswer(path("Open.zib").c_str());
    Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), kNullObject); }, &failure));
    EXPECT_EQ(failure.code, kErrFileOpenElsewhere);
    EXPECT_STREQ(tbxLastChooserRequest().prompt, "Open a font file");
    Retained second(newDocumentWith(2));
    tbxScriptChooserAnswer(path("Open.zib").c_str());
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(second.get()), false); }, &failure));
    EXPECT_EQ(failure.code, kErrFileOpenElsewhere);
    unregisterOpenDocument(first.get());
    Retained reopened = open(path("Open.zib"));
    EXPECT_TRUE(reopened);
}

// Damaged and foreign files fail with 11501, attach nothing to the given document, and leave the
// ems and the progress window as they were.
TEST_F(DocumentFiles, DamagedAndForeignFilesFailCleanly) {
    Retained good(newDocumentWith(3));
    saveAs(good.get(), path("Good.zib"));
    const std::string bytes = readBytes(path("Good.zib"));
    const auto database = [](auto&& change) {
        Retained document(newDocumentWith(2));
        Retained font(documentFont(document.get()));  // the guides character's font stays valid
        change(document.get());
        Retained stream(newHeapStream());
        Retained filter(newObjectFilter("Zib4"));
        writeDatabaseRoot(filter.get(), document.get(), stream.get());
        return contents(stream.get());
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short", "Cff2"},
        {"cut in half", bytes.substr(0, bytes.size() / 2)},
        {"text", std::string(200, 'x')},
        {"a string as the font",
         database([](ObjRef d) { setTaggedString(d, doctag::Font, 0, "not a font"); })},
        {"a font as the guides",
         database([](ObjRef d) {
             send(sel::Object::SetObject, d, doctag::GuidesCharacter, kTagHold, sendClass(sel::Object::New, cls::OutlineFont));
         })},
        {"an em of 0", database([](ObjRef d) { putLong(documentFont(d), tag::UnitsPerEm, 0, 0); })},
        {"an em beyond 32767", database([](ObjRef d) { putLong(documentFont(d), tag::UserUnitsPerEm, 0, 40000); })},
        {"a character under another code",
         database([](ObjRef d) { putLong(characterForCode(documentFont(d), 65), tag::Code, 0, 90); })},
        {"a string in the bitmap fonts",
         database([](ObjRef d) {
             send(sel::Array::InsertAt, tagObject(d, doctag::BitmapFonts), 0,
                  retain(sendClass(sel::Atom::NewFromCString, cls::MString, "x")).id());
         })},
    };
    for (const Case& c : cases) {
        writeBytes(path("Bad.zib"), c.bytes);
        Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        const ObjRef givenFont = documentFont(given.get());
        Retained file(newFileFromHostPath(path("Bad.zib").c_str()));
        ScriptedProgress progress;
        const Fixed user = userUnitsPerEm(), internal = internalUnitsPerEm();
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get()); }, &failure))
            << c.what;
        EXPECT_EQ(failure.code, kErrUnreadableFont) << c.what;
        EXPECT_EQ(failure.value, 0xC80003) << c.what;
        EXPECT_EQ(documentFont(given.get()), givenFont) << c.what;
        EXPECT_EQ(userUnitsPerEm(), user);
        EXPECT_EQ(internalUnitsPerEm(), internal);
        EXPECT_EQ(progress.depth(), 0) << c.what;
        EXPECT_FALSE(progress.busyCursor());
    }
}

TEST_F(DocumentFiles, ACancelWhileReadingIsPassedOn) {
    Retained document(newDocumentWith(30));
    saveAs(document.get(), path("Doc.zib"));
    ScriptedProgress progress;
    progress.cancelAtPoll(1);
    const Fixed user = userUnitsPerEm();
    Failure failure{};
    EXPECT_FALSE(open(path("Doc.zib"), &failure));
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(failure.value, kCancelValue);
    EXPECT_EQ(userUnitsPerEm(), user);
    EXPECT_EQ(progress.depth(), 0);
}

// The readers of other kinds stand in here through their ReadFont: a font that does not come from
// a database counts a change, is scaled to 125 units per em, renamed into family and style, and
// hinted; files of 50 bytes or less never reach the TrueType reader.
struct OtherReaders {
    static inline int32_t trueTypeCalls = 0;
    static inline int32_t hinted = 0;
    static inline int32_t hintOptions = -1;
    static ObjRef readPostScript(SelectorValue, ClassId, ObjRef) {
        ObjRef font = sendClass(sel::Object::New, cls::OutlineFont);
        send(sel::Object::SetLong, font, tag::UnitsPerEm, 0, 1000);
        setTaggedString(font, tag::FontName, 0, "Sample-Bold");
        const ObjRef character = send(sel::GenericFont::CharacterForCode, font, 65, nullptr, true);
        send(sel::Object::SetFixed, character, tag::Width, 0, fixedFromInt(600));
        return font;
    }
    static ObjRef readTrueType(SelectorValue, ClassId, ObjRef) {
        ++trueTypeCalls;
        return kNullObject;
    }
    static void autoHint(ObjRef, int32_t options) {
        ++hinted;
        hintOptions = options;
    }
};

TEST_F(DocumentFiles, AFontFromAnotherReaderIsScaledRenamedAndHinted) {
    writeBytes(path("Sample.pfa"), std::string(400, '%'));
    SlotPatch reader(cls::PSFontRead, sel::FontRW::ReadFont.value, reinterpret_cast<Method>(&OtherReaders::readPostScript));
    const HintServices saved = hintServices();
    hintServices().autoHintFont = &OtherReaders::autoHint;
    OtherReaders::hinted = 0;
    Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    Retained file(newFileFromHostPath(path("Sample.pfa").c_str()));
    ScriptedProgress progress;
    const ObjRef font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get());
    hintServices() = saved;
    ASSERT_NE(font, kNullObject);
    EXPECT_EQ(getReferenceCount(given.get()), 2);
    release(tagObject(font, tag::Document));  // the count OpenFile hands over
    EXPECT_EQ(documentFont(given.get()), font);
    EXPECT_EQ(tagObject(font, tag::Document), given.get());
    EXPECT_EQ(documentChangeCount(given.get()), 1);
    EXPECT_FALSE(send(sel::ZibDoc::HasDatabaseFile, given.get()));
    EXPECT_EQ(tagLong(font, tag::UnitsPerEm), 125);
    const ObjRef character = send(sel::GenericFont::CharacterForCode, font, 65, nullptr, false);
    ASSERT_NE(character, kNullObject);
    EXPECT_EQ(tagFixed(character, tag::Width), fixedFromInt(75));
    char family[kTaggedStringCapacity], style[kTaggedStringCapacity];
    getTaggedString(font, tag::FamilyName, family);
    getTaggedString(font, tag::StyleName, style);
    EXPECT_STREQ(family, "Sample");
    EXPECT_STREQ(style, "-Bold");
    EXPECT_EQ(OtherReaders::hinted, 1);
    EXPECT_EQ(OtherReaders::hintOptions, 0);
    EXPECT_NE(std::find(progress.messages().begin(), progress.messages().end(), 1), progress.messages().end());
    EXPECT_EQ(progress.depth(), 0);
}

TEST_F(DocumentFiles, SmallFilesNeverReachTheTrueTypeReader) {
    SlotPatch reader(cls::TrueType, sel::FontRW::ReadFont.value, reinterpret_cast<Method>(&OtherReaders::readTrueType));
    struct Case {
        size_t size;
        int32_t calls;
    } cases[] = {{50, 0}, {51, 1}};
    for (const Case& c : cases) {
        OtherReaders::trueTypeCalls = 0;
        writeBytes(path("Small.ttf"), std::string(c.size, '\1'));
        Failure failure{};
        EXPECT_FALSE(open(path("Small.ttf"), &failure));
        EXPECT_EQ(failure.code, kErrUnreadableFont);
        EXPECT_EQ(OtherReaders::trueTypeCalls, c.calls) << c.size << " bytes";
    }
}

TEST(PrintFont, HandsTheFontAndThePrintSettingsToTheDialog) {
    static ObjRef seenFont;
    static uint8_t* seenRecord;
    const DocumentServices saved = documentServices();
    documentServices().runPrintDialog = [](ObjRef font, uint8_t* record, bool) {
        seenFont = font;
        seenRecord = record;
        return 7;
    };
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    const int32_t result = sendClass(sel::FontRW::PrintFont, cls::FontRW, font.get());
    documentServices() = saved;
    EXPECT_EQ(result, 7);
    EXPECT_EQ(seenFont, font.get());
    EXPECT_EQ(seenRecord, preferenceRecord(kPrefPrintSettings));
}

// Two characters that refer to each other: opening fails with 11202 and leaves the document without
// the font, and renumbering fails before any character moves.
TEST_F(DocumentFiles, AReferenceLoopFailsTheOpenAndTheRenumbering) {
    Retained document(newDocumentWith(2));
    const ObjRef font = documentFont(document.get());
    for (int32_t code : {65, 66}) {
        const ObjRef outline = characterOutline(characterForCode(font, code));
        send(sel::Atom::Append, send(sel::GenericCompPath::Members, outline),
             sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font, nullptr, code == 65 ? 66 : 65));
    }
    // The save refuses to write what the reader would refuse, naming the first character of the
    // loop, before any file is made.
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { saveAs(document.get(), path("Loop.zib")); }, &failure));
    EXPECT_EQ(failure.code, kErrReferenceLoop);
    EXPECT_EQ(failure.value, 65);
    EXPECT_TRUE(names().empty());
    {
        Retained file(newFileFromHostPath(path("Loop.zib").c_str()));
        Retained stream(newFileStream(cls::MFileStream, file.get()));
        streamOpen(stream.get(), kStreamWrite);
        sendClass(sel::FontRW::Generate, cls::FontRW, document.get(), stream.get(), nullptr);
        streamClose(stream.get());
    }
    EXPECT_FALSE(open(path("Loop.zib"), &failure));
    EXPECT_EQ(failure.code, kErrReferenceLoop);

    Retained a(characterForCode(font, 65));
    EXPECT_FALSE(tryWithFailureFrame([&] { reencodeFont(font, 0); }, &failure));
    EXPECT_EQ(failure.code, kErrReferenceLoop);
    EXPECT_EQ(characterForCode(font, 65), a.get());
    EXPECT_EQ(tagLong(a.get(), tag::Code), 65);
}

// A reference refuses a code that would lead back to the outline that holds it, directly or
// through other characters, and keeps its code; any other code is taken.
TEST_F(DocumentFiles, SettingAReferenceRefusesACodeThatClosesALoop) {
    Retained document(newDocumentWith(4));  // A B C D; A uses B, B uses C
    const ObjRef font = documentFont(document.get());
    auto addReference = [&](int32_t from, int32_t to) {
        const ObjRef reference = sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font, nullptr, to);
        send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(characterForCode(font, from))),
             reference);
        return reference;
    };
    const ObjRef aUsesB = addReference(65, 66);
    const ObjRef bUsesC = addReference(66, 67);
    struct Case {
        const char* name;
        ObjRef reference;
        int32_t code;
        bool refused;
    } cases[] = {
        {"A uses A", aUsesB, 65, true},  {"B uses A", bUsesC, 65, true},  {"B uses B", bUsesC, 66, true},
        {"A uses C", aUsesB, 67, false}, {"B uses D", bUsesC, 68, false}, {"B uses a missing code", bUsesC, 90, false},
    };
    for (const Case& c : cases) {
        const int32_t before = send(sel::CharCompPath::CharacterCode, c.reference);
        Failure failure{};
        const bool ok =
            tryWithFailureFrame([&] { send(sel::CharCompPath::SetCharacterCode, c.reference, c.code); }, &failure);
        EXPECT_EQ(!ok, c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(failure.code, kErrReferenceLoop) << c.name;
            EXPECT_EQ(send(sel::CharCompPath::CharacterCode, c.reference), before) << c.name;
        } else {
            EXPECT_EQ(send(sel::CharCompPath::CharacterCode, c.reference), c.code) << c.name;
            send(sel::CharCompPath::SetCharacterCode, c.reference, before);
        }
    }
    // Every character stays savable.
    saveAs(document.get(), path("Refs.zib"));
    EXPECT_TRUE(open(path("Refs.zib")));
}

// Renumbering a font moves its kerning pairs with its characters, and reads the old table without
// emptying it.
TEST(ReencodeFont, KerningFollowsTheCharacters) {
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    const ObjRef font = documentFont(document.get());
    Retained a(send(sel::GenericFont::CharacterForCode, font, 65, nullptr, true));
    Retained b(send(sel::GenericFont::CharacterForCode, font, 66, nullptr, true));
    const ObjRef kerning = tagObject(font, tag::KerningTable);
    send(sel::Kerning::SetKernValue, kerning, 65, 66, fixedFromInt(-3));
    Retained heldKerning(kerning);
    reencodeFont(font, 0);
    const ObjRef after = tagObject(font, tag::KerningTable);
    const int32_t newA = tagLong(a.get(), tag::Code), newB = tagLong(b.get(), tag::Code);
    EXPECT_EQ(characterForCode(font, newA), a.get());
    EXPECT_EQ(characterForCode(font, newB), b.get());
    EXPECT_EQ(send(sel::Kerning::KernValue, after, newA, newB), fixedFromInt(-3));
    EXPECT_TRUE(send(sel::Kerning::HasPair, kerning, 65, 66));
}

// References follow their characters: a chain of references among characters that all move (to
// past the target's names) keeps every link. The check of a character follows its references into
// the next ones, so it must not read a reference that still holds its old code (here a code no
// character has after the move: the link was dropped as missing).
TEST(ReencodeFont, ReferenceChainsFollowTheCharacters) {
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    const ObjRef font = documentFont(document.get());
    const int32_t codes[] = {5000, 5001, 5002, 5003};
    std::vector<Retained> characters;
    for (int32_t code : codes) characters.emplace_back(send(sel::GenericFont::CharacterForCode, font, code, nullptr, true));
    // 5000 uses 5001, which uses 5002, which uses 5003.
    for (size_t k = 0; k + 1 < characters.size(); ++k)
        send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(characters[k].get())),
             sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font, nullptr, codes[k + 1]));
    reencodeFont(font, 0);
    for (size_t k = 0; k + 1 < characters.size(); ++k) {
        const ObjRef members = send(sel::GenericCompPath::Members, characterOutline(characters[k].get()));
        ASSERT_EQ(send(sel::MList::ObjectCount, members), 1) << "character " << codes[k];
        const ObjRef reference{send(sel::Array::ElementAt, members, 0)};
        EXPECT_EQ(send(sel::CharCompPath::CharacterCode, reference), tagLong(characters[k + 1].get(), tag::Code))
            << "character " << codes[k];
    }
}

}  // namespace
