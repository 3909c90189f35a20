// The Import Bitmaps file dialog through the standard file dialog: the file types it lists and
// the files they take, the options it shows from its record and writes back on OK only, and the
// record reset unless the settings are kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fontmodel/model/docservices.h"
#include "platform/interaction/tbxstandardfile.h"
#include "runtime/io/file.h"

namespace {

namespace fs = std::filesystem;

int16_t targetOf(const uint8_t* options) {
    int16_t target = 0;
    std::memcpy(&target, options + 4, 2);
    return target;
}

// What the person sees and does.
struct Person {
    std::vector<std::string> listed, types, targets;
    int32_t target = -1, checked = -1;
    int32_t chooseTarget = 2;  // "Both"
    int32_t check = 0;
    bool allFiles = false;
    bool confirm = true;
};

std::vector<std::string> listedNames(const TbxFileDialog& d) {
    std::vector<std::string> out;
    for (const auto& e : d.entries()) out.push_back(e.name + (e.isFolder ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

bool act(TbxFileDialog& d, TbxFileReply& reply, void* context) {
    Person& p = *static_cast<Person*>(context);
    p.listed = listedNames(d);
    p.types = d.item(kTbxFileTypeItem).entries;
    p.targets = d.item(4098).entries;
    p.target = d.item(4098).selection;
    p.checked = d.item(4102).selection;
    if (p.allFiles) {
        // Another file type, then into a folder and back: the list follows the type.
        d.chooseType(1);
        d.openFolder("sub");
        d.openParent();
        p.listed = listedNames(d);
    }
    d.select(4098, p.chooseTarget);
    d.select(4102, p.check);
    if (!p.confirm) return false;
    d.selectFile("a.fon");
    return d.confirm(reply);
}

class BitmapImportChooser : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("fontdesk_bic_" + std::to_string(getpid()));
        fs::create_directories(root / "sub");
        for (const char* name : {"a.fon", "B.FON", "c.bdf", "fon"}) std::ofstream(root / name) << "x";
        TbxGetDefaultDirectory(&savedVolume, &savedFolder);
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath((root / "x").c_str(), &spec), kTbxNoError);
        TbxSetDefaultDirectory(kTbxVolume, spec.parentId);
        savedChooser = tbxChooser().choose;
        savedPresenter = tbxFileDialogPresenter();
        tbxChooser().choose = &tbxStandardFileChoose;
        tbxFileDialogPresenter() = {&act, &person};
    }
    void TearDown() override {
        tbxChooser().choose = savedChooser;
        tbxFileDialogPresenter() = savedPresenter;
        TbxSetDefaultDirectory(savedVolume, savedFolder);
        fs::remove_all(root);
    }
    // Runs the chooser; answers the name of the file chosen, empty for none.
    std::string choose(bool keep) {
        overwrite = toStrikes = toTemplate = false;
        Retained file(chooseBitmapImportFile(options, &overwrite, &toStrikes, &toTemplate, keep));
        if (!file) return {};
        char name[256] = {};
        send(sel::MFile::GetName, file.get(), name);
        return name;
    }

    fs::path root;
    Person person;
    uint8_t options[8] = {};
    bool overwrite = false, toStrikes = false, toTemplate = false;
    int16_t savedVolume = 0;
    int32_t savedFolder = 0;
    void (*savedChooser)(const TbxChooserRequest&, TbxFileReply*) = nullptr;
    TbxFileDialogPresenter savedPresenter{};
};

TEST_F(BitmapImportChooser, ListsFontLibrariesAndKeepsTheOptionsChosen) {
    // Reset: the strikes, overwritten; "Both" and the check box cleared are chosen.
    EXPECT_EQ(choose(false), "a.fon");
    EXPECT_EQ(person.types, (std::vector<std::string>{"FON Files (*.fon)", "All Files (*.*)"}));
    EXPECT_EQ(person.listed, (std::vector<std::string>{"B.FON", "a.fon", "sub/"}));
    EXPECT_EQ(person.targets, (std::vector<std::string>{"Internal Bitmaps", "Template Layer", "Both"}));
    EXPECT_EQ(person.target, 0);
    EXPECT_EQ(person.checked, 1);
    EXPECT_TRUE(toStrikes);
    EXPECT_TRUE(toTemplate);
    EXPECT_FALSE(overwrite);
    EXPECT_EQ(targetOf(options), 3);
    EXPECT_EQ(options[6], 0);

    // Kept: the dialog opens as it was left; the template layer alone is chosen.
    person.chooseTarget = 1;
    EXPECT_EQ(choose(true), "a.fon");
    EXPECT_EQ(person.target, 2);
    EXPECT_EQ(person.checked, 0);
    EXPECT_FALSE(toStrikes);
    EXPECT_TRUE(toTemplate);

    // Cancelled: nothing chosen, and the record stays as the last OK left it.
    person.confirm = false;
    person.chooseTarget = 0;
    person.check = 1;
    EXPECT_EQ(choose(true), "");
    EXPECT_EQ(targetOf(options), 2);
    EXPECT_EQ(options[6], 0);

    // Not kept: reset before the dialog shows.
    person.confirm = true;
    person.check = 1;
    person.allFiles = true;
    EXPECT_EQ(choose(false), "a.fon");
    EXPECT_EQ(person.target, 0);
    EXPECT_EQ(person.checked, 1);
    EXPECT_EQ(person.listed, (std::vector<std::string>{"B.FON", "a.fon", "c.bdf", "fon", "sub/"}));
}

}  // namespace
