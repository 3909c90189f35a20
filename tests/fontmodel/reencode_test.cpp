#include "tests/fontmodel/fonttesting.h"

#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagnames.h"
#include "runtime/containers/array.h"
#include "runtime/containers/names.h"
#include "fontmodel/selectors.h"

using namespace fonttesting;

namespace {

constexpr int32_t kTargetSlot = 98;

ObjRef name(const char* text) { return internName(text, cls::MName); }

// A 256-entry encoding naming 65 "A", 66 "B", 67 "C" and nothing else.
ObjRef smallEncoding() {
    ObjRef vector = sendClass(sel::Object::NewWithCount, cls::PSArray, 256);
    for (int32_t code = 0; code < 256; ++code) putObjectRef(vector, code, getTagName(tag::Notdef));
    putObjectRef(vector, 65, name("A"));
    putObjectRef(vector, 66, name("B"));
    putObjectRef(vector, 67, name("C"));
    return vector;
}

std::string nameAt(ObjRef vector, int32_t code) { return text(glyphNameAt(vector, code)); }

class Reencode : public ::testing::Test {
protected:
    void SetUp() override {
        Retained target(smallEncoding());
        setEncodingSlot(target.get(), kTargetSlot);
        send(sel::Object::SetObject, f, tag::Encoding, kTagHold, smallEncoding());
        for (int32_t code : {65, 66, 256, 257}) send(sel::Object::SetFixed, characterOf(f, code), tag::Width, 0, U(code));
        map = Retained(sendClass(sel::Object::New, cls::LLDict));
    }
    void TearDown() override {
        setEncodingSlot(kNullObject, kTargetSlot);
        clearPostedValues();
    }
    int32_t widthAt(int32_t code) {
        ObjRef ch = characterOf(f, code, false);
        return ch == kNullObject ? -1 : send(sel::Object::GetLong, ch, tag::Width);
    }
    Retained font{newOutlineFont()};
    ObjRef f = font.get();
    Retained map;
};

// Unnamed characters past the names keep distinct codes and extend the names; nothing is lost.
TEST_F(Reencode, UnmappedCharactersPastTheNamesKeepTheirPlaces) {
    ObjRef built = send(sel::OutlineFont::BuildRecodeMap, f, kTargetSlot);
    map = Retained(built);
    EXPECT_EQ(send(sel::Dict::EntryCount, map.get()), 3);  // A, B and C by name
    send(sel::GenericFont::Reencode, f, map.get(), kTargetSlot);
    for (int32_t code : {65, 66, 256, 257}) EXPECT_EQ(widthAt(code), code) << code;
    EXPECT_EQ(send(sel::Dict::EntryCount, fontCharacterTable(f)), 4);
    ObjRef names = taggedObjectOf(f, tag::Encoding, cls::Atom);
    EXPECT_EQ(send(sel::Atom::LastIndex, names), 257);
    EXPECT_EQ(nameAt(names, 256), "eec256");
    EXPECT_EQ(nameAt(names, 257), "eec257");
    EXPECT_EQ(send(sel::Object::GetLong, f, tag::CodeCount), 258);
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 257), 257);  // written back for the followers
}

// A taken or missing target moves the character past both the names and every code placed.
TEST_F(Reencode, TakenTargetsFallBackPastEverythingPlaced) {
    send(sel::Dict::SetValueForKey, map.get(), 65, 66);
    send(sel::Dict::SetValueForKey, map.get(), 66, 66);   // taken by 'A' first
    send(sel::Dict::SetValueForKey, map.get(), 256, 300);
    send(sel::Dict::SetValueForKey, map.get(), 257, -1);
    send(sel::GenericFont::Reencode, f, map.get(), kTargetSlot);
    EXPECT_EQ(widthAt(66), 65);
    EXPECT_EQ(widthAt(256), 66);   // past the names, in old-code order
    EXPECT_EQ(widthAt(300), 256);
    EXPECT_EQ(widthAt(301), 257);  // past the highest code placed, 300
    EXPECT_EQ(send(sel::Object::GetLong, characterOf(f, 256, false), tag::Code), 256);
    ObjRef names = taggedObjectOf(f, tag::Encoding, cls::Atom);
    EXPECT_EQ(nameAt(names, 256), "B");  // the name it had
    EXPECT_EQ(nameAt(names, 300), "eec300");
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 66), 256);
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 257), 301);
    EXPECT_EQ(send(sel::Object::GetLong, f, tag::CodeCount), 302);
}

// With a target encoding of three names a character whose target is taken goes to one past the
// names (3), not past the first 256 codes, and the next one past that.
TEST_F(Reencode, TakenTargetsOfAShortEncodingGoJustPastItsNames) {
    Retained shortNames(sendClass(sel::Object::NewWithCount, cls::PSArray, 3));
    putObjectRef(shortNames.get(), 0, name("A"));
    putObjectRef(shortNames.get(), 1, name("B"));
    putObjectRef(shortNames.get(), 2, name("C"));
    setEncodingSlot(shortNames.get(), kTargetSlot);
    send(sel::Dict::SetValueForKey, map.get(), 65, 0);
    send(sel::Dict::SetValueForKey, map.get(), 66, 0);    // taken by 'A' first
    send(sel::Dict::SetValueForKey, map.get(), 256, 0);   // taken again
    send(sel::Dict::SetValueForKey, map.get(), 257, 2);
    send(sel::GenericFont::Reencode, f, map.get(), kTargetSlot);
    EXPECT_EQ(widthAt(0), 65);
    EXPECT_EQ(widthAt(3), 66);
    EXPECT_EQ(widthAt(4), 256);
    EXPECT_EQ(widthAt(2), 257);
    EXPECT_EQ(send(sel::Dict::EntryCount, fontCharacterTable(f)), 4);
    ObjRef names = taggedObjectOf(f, tag::Encoding, cls::Atom);
    EXPECT_EQ(send(sel::Atom::LastIndex, names), 4);
    EXPECT_EQ(nameAt(names, 3), "B");       // the name it had
    EXPECT_EQ(nameAt(names, 4), "eec4");    // it had none
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 66), 3);
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 256), 4);
    EXPECT_EQ(send(sel::Object::GetLong, f, tag::CodeCount), 256);
}

TEST(CharacterLabels, Labels) {
    char label[16];
    const std::pair<int32_t, const char*> cases[] = {{0, "C-@"}, {13, "C-m"}, {1, "C-A"}, {65, "A"}, {127, ""},
                                                     {160, "0160"}, {300, ""}};
    for (auto [code, expected] : cases) {
        EXPECT_EQ(formatCharacterLabel(code, label), code);
        EXPECT_STREQ(label, expected) << code;
    }
}

}  // namespace
