// Runs the family-lookup fuzz target over its corpus: valid-* records are read (a box table
// outside the record or a missing outline only lose the bounds or the outline widths), damaged-*
// ones are refused and give no font.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput fontLookupFuzzEntry
#include "fuzz/fontlookup_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(FontLookupCorpus, EveryRecordIsReadOrRefused) {
    fuzzcorpus::replay("fontlookup", 6, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        FamilyRecord family;
        const bool read = readFamilyRecord(bytes.data(), static_cast<int32_t>(bytes.size()), family);
        Retained font(sendClass(sel::MFont::CreateNamed, cls::MFont, "Fuzz"));
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(read);
            ASSERT_TRUE(font);
            EXPECT_EQ(fontFields(font.get()).family, 900);
            EXPECT_NE(textAdvance(font.get(), 1, "A"), Fixed{0});
        }
        if (name.starts_with("damaged-")) {
            EXPECT_FALSE(read);
            EXPECT_FALSE(font);
        }
    });
}

}  // namespace
