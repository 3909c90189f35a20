// Runs the version-3 database reader's fuzz entry point over its checked-in corpus: whole resource
// parts in both byte orders and a seed per kind of damage (counts and lengths past their bytes, a
// picture whose size word is not its length or whose frame is huge, a font record of version 5 or
// cut short). The whole ones, written by the fixture generator from the record tables, must read.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput v3databaseFuzzEntry
#include "fuzz/v3database_fuzz.cpp"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/array.h"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(Version3DatabaseFuzzCorpus, EveryFileEndsCleanly) {
    fuzzcorpus::replay("v3database", 8, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        if (name.rfind("whole", 0) != 0) return;
        const std::string& path = fuzzFile();
        ASSERT_TRUE(writeFile(path + ".rsrc", bytes.data(), bytes.size()));
        Retained file(newFileFromHostPath(path.c_str()));
        Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        const ObjRef font = readVersion3Database(document.get(), file.get());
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
