// The resource chooser: labels of the asked types, sorted, and the window asked only when there
// is a choice to make.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/io/file.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/io/resourcechooser.h"

namespace {

// Runs the chooser on real resource files written to a temporary folder and checks the labels,
// their order and the chosen index. A scripted function takes the place of the window: it notes
// the labels it was shown in gShown and returns gAnswer. The choose helper opens the file, fills
// the record and runs the choice, and the test then inspects the record and disposes of its lists.
constexpr TbxFourCC kFont = tbxFourCC("NFNT");
constexpr TbxFourCC kOther = tbxFourCC("snd ");

struct Resource {
    TbxFourCC type;
    int16_t id;
    // At most 255 bytes, because the length is stored in a single byte; an empty name makes the
    // chooser label the resource by its id.
    const char* name;
};

// Writes a resource file in a fresh folder and answers its host path.
std::string makeResourceFile(std::initializer_list<Resource> resources) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/chooserXXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/Fonts";
    TbxFileSpec spec{};
    EXPECT_EQ(tbxFileSpecFromHostPath(path.c_str(), &spec), 0);
    TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
    int16_t reference = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
    EXPECT_GT(reference, 0);
    for (const Resource& r : resources) {
        TbxHandle data = TbxBlockNew(4);
        // A length byte followed by the characters: "Times" becomes 5, 'T', 'i', 'm', 'e', 's'.
        // The initialiser sets the rest to zero.
        uint8_t name[256] = {static_cast<uint8_t>(std::strlen(r.name))};
        std::memcpy(name + 1, r.name, name[0]);
        TbxResourceAdd(data, r.type, r.id, name);
    }
    TbxResourceFileClose(reference);
    return path;
}

std::vector<std::string> gShown;
int32_t gAnswer = -1;

int32_t scriptedWindow(ClassId, ClassId, int32_t textId, ObjRef labels, int32_t, ObjRef* view) {
    EXPECT_EQ(textId, 10002);
    gShown.clear();
    for (int32_t i = 0; i < send(sel::MList::ObjectCount, labels); ++i) {
        char text[256];
        copyObjectText(ObjRef{send(sel::Array::ElementAt, labels, i)}, text);
        gShown.emplace_back(text);
    }
    *view = retain(labels);
    return gAnswer;
}

// Puts the scripted window in the chooser's table for its scope.
class ScriptedWindow {
public:
    // The whole table entry is saved before the constructor body replaces its function. Restoring
    // it in the destructor also covers a test that leaves early through a failed ASSERT.
    ScriptedWindow() : fSaved(resourceChooserWindow()) { resourceChooserWindow().run = &scriptedWindow; }
    ~ScriptedWindow() { resourceChooserWindow() = fSaved; }

private:
    ResourceChooserWindow fSaved;
};

int32_t choose(const std::string& path, std::initializer_list<uint32_t> types, ResourceChooser& record) {
    ObjRef file = retain(newFileFromHostPath(path.c_str()));
    initResourceChooser(record, file);
    std::vector<uint32_t> list(types);
    int32_t chosen = chooseResource(record, list.data(), static_cast<int32_t>(list.size()));
    // The file is let go before the caller looks at the record, so what the tests read afterwards
    // comes from the lists in the record.
    release(file);
    return chosen;
}

TEST(ResourceChooser, SortsTheLabelsAndAsksTheWindow) {
    // The entries are deliberately out of order. The 'snd ' resource is filtered out, leaving
    // three; '#' sorts before '-', so the unnamed 200 comes first, then Courier and Times.
    std::string path = makeResourceFile(
        {{kFont, 300, "Times"}, {kFont, 200, ""}, {kOther, 1, "Beep"}, {kFont, 100, "Courier"}});
    ScriptedWindow scripted;
    gAnswer = 1;
    ResourceChooser record;
    EXPECT_EQ(choose(path, {kFont}, record), 1);
    EXPECT_EQ(gShown, (std::vector<std::string>{"NFNT #200", "NFNT - Courier", "NFNT - Times"}));
    // The entries were sorted with the labels: entry 1 is Courier's id.
    uint8_t entry[8];
    ASSERT_TRUE(getArrayElement(record.entries, 1, entry));
    EXPECT_EQ(readAt<int16_t>(entry + 4), 100);
    EXPECT_EQ(record.count, 3);
    disposeResourceList(record);
    EXPECT_EQ(record.labels, kNullObject);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(ResourceChooser, OneResourceIsChosenWithoutAWindowAndNoneGivesMinusOne) {
    std::string path = makeResourceFile({{kFont, 7, "Only"}, {kOther, 2, "Beep"}});
    ScriptedWindow scripted;
    // A marker that a call to the window would clear. It is still there after the single match, so
    // index 0 was chosen without asking.
    gShown = {"untouched"};
    ResourceChooser one;
    EXPECT_EQ(choose(path, {kFont}, one), 0);
    EXPECT_EQ(gShown, std::vector<std::string>{"untouched"});
    disposeResourceList(one);
    ResourceChooser none;
    EXPECT_EQ(choose(path, {tbxFourCC("FOND")}, none), -1);
    disposeResourceList(none);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
