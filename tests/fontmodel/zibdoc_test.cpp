/*
 * Exercises a font document from creation to release. The tests cover the parts a new document
 * makes and links, a second initialisation, a round trip through the database writer and reader,
 * the release of the document with its manager, the change count, and the search for bitmap fonts
 * by size. Objects come back from creation without a held count, so each test retains its document
 * before using it, through a scoped holder or by hand. Parts are found by tag, and the links
 * between them are checked in both directions where they matter.
 */
#include <gtest/gtest.h>

#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "runtime/containers/list.h"
#include "runtime/io/database.h"
#include "tests/support/runtimetesting.h"

namespace {

ObjRef newDocument() { return sendClass(sel::Object::New, cls::ZibDoc); }

TEST(ZibDoc, NewDocumentHasAllItsPartsLinked) {
    Retained document(newDocument());
    ASSERT_TRUE(document);
    const ObjRef doc = document.get();
    struct Part {
        int32_t tag;
        ClassId id;
    } parts[] = {
        {doctag::ScratchStream, cls::HeapStream},      {doctag::BackgroundFont, cls::BackgroundFont},
        {doctag::BitmapFonts, cls::MListExt},          {doctag::MoreBitmapFonts, cls::MListExt},
        {doctag::Font, cls::OutlineFont},              {doctag::GuidesCharacter, cls::GuidesCharacter},
        {doctag::MetricEquivalences, cls::MListExt},   {doctag::Dictionary148, cls::LODict},
        {doctag::LeftKernEquivalences, cls::MListExt}, {doctag::RightKernEquivalences, cls::MListExt},
    };
    // The look-up asks for a class as well as a tag, so a part of the wrong kind counts as
    // missing.
    for (const Part& p : parts) EXPECT_NE(taggedObjectOf(doc, p.tag, p.id), kNullObject) << "tag " << p.tag;
    for (int32_t tag : {doctag::File, doctag::FileBeingWritten, doctag::MultipleMaster, doctag::BlendGroups})
        EXPECT_TRUE(hasTag(doc, tag)) << "tag " << tag;
    EXPECT_EQ(tagLong(doc, doctag::Setting129), 1);
    EXPECT_EQ(tagLong(doc, doctag::ModelVersion), 1);
    const int32_t stamp = tagLong(doc, doctag::Stamp);
    EXPECT_GE(stamp, 1024);
    // The stamp lies in a range of 15000 values starting at 1024, so the highest is 16023.
    EXPECT_LT(stamp, 15000 + 1024);
    const ObjRef font = documentFont(doc);
    EXPECT_EQ(tagObject(font, tag::Document), doc);
    // The guides character belongs to the document's outline font, not to the document itself.
    EXPECT_EQ(tagObject(tagObject(doc, doctag::GuidesCharacter), tag::OwnerFont), font);
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, doc));
    EXPECT_FALSE(send(sel::ZibDoc::HasDatabaseFile, doc));
}

// A document read from a file is initialised by the reader and again by the opener: the second
// run keeps every stored part and makes nothing new (a part made and then dropped would leave the
// cross links on a freed object).
TEST(ZibDoc, InitialisingAgainKeepsEveryPart) {
    Retained document(newDocument());
    const ObjRef doc = document.get();
    const int32_t tags[] = {doctag::ScratchStream, doctag::BackgroundFont, doctag::BitmapFonts, doctag::Font,
                            doctag::GuidesCharacter, doctag::MetricEquivalences, doctag::Stamp};
    int32_t before[std::size(tags)];
    // Object entries are read as plain numbers here, so an equal number later means the very same
    // object, not an equal new one.
    for (size_t i = 0; i < std::size(tags); ++i) before[i] = tagLong(doc, tags[i]);
    // Counts a change first, so the last check shows that initialising leaves the document
    // unmodified.
    send(sel::ZibDoc::CountChange, doc, true);
    send(sel::Object::Initialize, doc);
    for (size_t i = 0; i < std::size(tags); ++i) EXPECT_EQ(tagLong(doc, tags[i]), before[i]) << "tag " << tags[i];
    EXPECT_EQ(tagObject(tagObject(doc, doctag::GuidesCharacter), tag::OwnerFont), documentFont(doc));
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, doc));
}

TEST(ZibDoc, ReadDocumentKeepsItsStoredPartsAndGetsTheTransientOnes) {
    Retained document(newDocument());
    // 7 differs from the 1 a new document gets, so finding it after the read proves that the value
    // came from the stream and was not overwritten by the defaults.
    putLong(document.get(), doctag::Setting129, 0, 7);
    Retained stream(newHeapStream());
    Retained filter(newObjectFilter("Zib4"));
    writeDatabaseRoot(filter.get(), document.get(), stream.get());
    // The written bytes go into a fresh stream, so the read starts at their beginning.
    Retained bytes(streamWith(contents(stream.get())));
    Retained read(readDatabaseRoot(filter.get(), bytes.get()));
    // The reader's result already carries a count and the holder has added its own; one is dropped
    // so that the holder is the sole owner.
    release(read.get());
    ASSERT_TRUE(isKindOf(read.get(), cls::ZibDoc));
    EXPECT_EQ(tagLong(read.get(), doctag::Setting129), 7);
    // The scratch stream has to be there after a read as well, made anew if the file did not bring
    // one.
    EXPECT_NE(taggedObjectOf(read.get(), doctag::ScratchStream, cls::HeapStream), kNullObject);
    EXPECT_EQ(tagObject(documentFont(read.get()), tag::Document), read.get());
    EXPECT_EQ(tagLong(read.get(), doctag::ModelVersion), 1);
}

// The font window breaks the document's pair with its manager before it lets the document go:
// then both are freed.
TEST(ZibDoc, BreakingThePairWithItsManagerFreesBoth) {
    // Retained by hand because the test has to choose the moment of the last release.
    const ObjRef doc = retain(newDocument());
    const ObjRef manager = send(sel::ZibDoc::DocumentManager, doc);
    ASSERT_NE(manager, kNullObject);
    const ObjRef font = documentFont(doc);
    send(sel::ZibDoc::SetDocumentManager, doc, kNullObject);
    release(doc);
    // A freed handle's record has its count word set to 0xDEAD, which lets the test tell freed
    // from live by handle alone.
    for (ObjRef h : {doc, manager, font}) EXPECT_EQ(handleRecord(h)->countWord, 0xDEAD) << h.id();
}

// Letting the document go frees it, its manager and its font; a manager that something else still
// holds outlives it and no longer names it.
TEST(ZibDoc, ReleasingTheDocumentFreesItsManagerToo) {
    // Taken before anything is made; the same number after the release shows that no block of the
    // document, its manager or its font was left behind.
    const int32_t live = liveBlockCount();
    {
        const ObjRef doc = retain(newDocument());
        const ObjRef manager = send(sel::ZibDoc::DocumentManager, doc);
        const ObjRef font = documentFont(doc);
        ASSERT_NE(manager, kNullObject);
        release(doc);
        for (ObjRef h : {doc, manager, font}) EXPECT_EQ(handleRecord(h)->countWord, 0xDEAD) << h.id();
    }
    EXPECT_EQ(liveBlockCount(), live);

    const ObjRef doc = retain(newDocument());
    // This second holder keeps the manager alive past the document's release.
    Retained view(send(sel::ZibDoc::DocumentManager, doc));
    EXPECT_EQ(docManDocument(view.get()), doc);
    release(doc);
    EXPECT_EQ(handleRecord(doc)->countWord, 0xDEAD);
    // The manager's link back is cleared when the document goes, so a holder of the manager reads
    // null and not a freed handle.
    EXPECT_EQ(docManDocument(view.get()), kNullObject);
}

TEST(ZibDoc, CountChangeAndClear) {
    Retained document(newDocument());
    // Each change notice adds one to the count, whoever sent it; the sender here is null.
    for (int i = 0; i < 3; ++i) send(sel::Object::Changed, document.get(), kNullObject);
    EXPECT_TRUE(send(sel::ZibDoc::IsModified, document.get()));
    EXPECT_EQ(documentChangeCount(document.get()), 3);
    // Passing false clears the whole count at once, from 3 to unmodified.
    send(sel::ZibDoc::CountChange, document.get(), false);
    EXPECT_FALSE(send(sel::ZibDoc::IsModified, document.get()));
}

TEST(ZibDoc, StepInListFindsAndMakesBitmapFontsBySize) {
    Retained document(newDocument());
    const ObjRef doc = document.get();
    // The search keeps a position between calls, so it is reset where an answer must not depend on
    // an earlier step.
    resetStepInListIndex();
    // The fourth word allows a missing size to be made; the size is stored as the new font's units
    // per em.
    const ObjRef made = send(sel::ZibDoc::StepInList, doc, doctag::BitmapFonts, 12, true, kStepExact);
    ASSERT_NE(made, kNullObject);
    EXPECT_TRUE(isKindOf(made, cls::BitmapFont));
    EXPECT_EQ(tagLong(made, tag::UnitsPerEm), 12);
    EXPECT_EQ(tagObject(made, tag::Document), doc);
    // An exact match that exists is returned even with making allowed, so asking twice gives one
    // font.
    EXPECT_EQ(send(sel::ZibDoc::StepInList, doc, doctag::BitmapFonts, 12, true, kStepExact), made);
    ASSERT_NE(send(sel::ZibDoc::StepInList, doc, doctag::BitmapFonts, 24, true, kStepExact), kNullObject);
    ASSERT_NE(send(sel::ZibDoc::StepInList, doc, doctag::BitmapFonts, 9, true, kStepExact), kNullObject);
    const ObjRef list = tagObject(doc, doctag::BitmapFonts);
    ASSERT_EQ(send(sel::MList::ObjectCount, list), 3);
    // The list holds sizes 9, 12 and 24, made in the order 12, 24, 9. From the absent 10, stepping
    // after gives 24 and stepping before gives 9; stepping past either end gives nothing, and the
    // first is 9.
    struct Case {
        int32_t size, mode;
        int32_t expected;  // size of the answer, 0 for none
    } cases[] = {{10, kStepAfter, 24}, {10, kStepBefore, 9}, {9, kStepBefore, 0}, {24, kStepAfter, 0},
                 {10, kStepExact, 0},  {30, kStepAfter, 0}, {0, kStepFirst, 9},  {12, 3, 0}};
    for (const Case& c : cases) {
        resetStepInListIndex();
        const ObjRef answer = send(sel::ZibDoc::StepInList, doc, doctag::BitmapFonts, c.size, false, c.mode);
        EXPECT_EQ(answer == kNullObject ? 0 : tagLong(answer, tag::UnitsPerEm), c.expected)
            << "size " << c.size << " mode " << c.mode;
    }
    // With making turned off, the failed searches added no font.
    EXPECT_EQ(send(sel::MList::ObjectCount, list), 3);
}

}  // namespace
