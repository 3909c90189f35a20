// Runs the older PC database reader's fuzz entry point over its checked-in corpus: a whole file and
// a seed per kind of damage (record lengths that point back or past the end, counts past their
// bytes, template rows that are not their bitmap's, records before the font record). The whole
// one, written by the fixture generator from the record tables, must read.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput pcdatabaseFuzzEntry
#include "fuzz/pcdatabase_fuzz.cpp"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/array.h"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PCDatabaseFuzzCorpus, EveryFileEndsCleanly) {
    fuzzcorpus::replay("pcdatabase", 8, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        if (name.rfind("whole", 0) != 0) return;
        Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        const ObjRef font = readOlderPCDatabase(document.get(), bytes.data(), bytes.size());
        ASSERT_NE(font, kNullObject);
        send(sel::ZibDoc::AttachFont, document.get(), font);
        const ObjRef a = characterForCode(font, 'A');
        ASSERT_NE(a, kNullObject);
        EXPECT_EQ(arrayCount(compositeMembers(characterOutline(a))), 2);
        EXPECT_EQ(tagFixed(font, tag::Ascent), fixedFromRaw(static_cast<int32_t>(1638.4 * 65536)));
        const ObjRef background = tagObject(document.get(), doctag::BackgroundFont);
        const ObjRef templateCharacter = send(sel::LODict::ValueForKey, background, int32_t{'A'});
        ASSERT_NE(templateCharacter, kNullObject);
        EXPECT_EQ(send(sel::MList::ObjectCount, tagObject(templateCharacter, tag::Pixels)), 1);
    });
}

}  // namespace
