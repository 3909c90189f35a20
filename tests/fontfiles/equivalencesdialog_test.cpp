// The equivalences dialog run by script: the table's rows, scrolling, keys, editing, insert and
// delete, import and export, and what OK and Cancel leave in the document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fontfiles/equivalences/equivalencesdialog.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/model/tagged.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/dialogs.h"
#include "tests/support/scriptedchooser.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kKerningDialog = 182, kMetricsDialog = 184;
constexpr int32_t kSlider = 47, kCreatePairs = 46, kDelete = 49, kInsert = 50;

std::string text(int32_t item) {
    char buffer[1024];
    readDialogItemText(item, buffer, sizeof buffer);
    return buffer;
}

class EquivalencesDialog : public ::testing::Test {
protected:
    EquivalencesDialog() : document(sendClass(sel::Object::New, cls::ZibDoc)) {
        clearDialogScripts();
        tbxClearChooserScript();
        char pattern[] = "/tmp/fontdesk_eqdialog_XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir = fs::canonical(pattern);
    }
    ~EquivalencesDialog() override {
        clearDialogScripts();
        tbxClearChooserScript();
        if (!dir.empty()) fs::remove_all(dir);
    }

    ObjRef font() const { return documentFont(document.get()); }
    ObjRef list(int32_t tag) const { return tagObject(document.get(), tag); }
    void add(int32_t tag, int32_t key, Fixed value, int32_t flags, const std::string& codes) {
        const ObjRef item = sendClass(sel::MEItem::NewItem, cls::MEItem, key, value, flags);
        send(sel::Atom::Append, list(tag), item);
        for (unsigned char c : codes) send(sel::MEItem::AddCode, item, int32_t{c});
    }
    std::vector<std::string> texts(int32_t tag) const {
        std::vector<std::string> out;
        const ObjRef l = list(tag);
        for (int32_t i = 0; i < send(sel::MList::ObjectCount, l); ++i)
            out.push_back(meItemRangeText(ObjRef{send(sel::Array::ElementAt, l, i)}));
        return out;
    }
    int32_t keyOf(int32_t tag, int32_t index) const {
        int32_t key = 0, flags = 0;
        Fixed value = 0;
        send(sel::MEItem::AccessFields, ObjRef{send(sel::Array::ElementAt, list(tag), index)}, &key, &value, &flags,
             true);
        return key;
    }
    void runKerning(uint8_t& settings, bool keep = true) {
        runEquivalencesDialog(font(), EquivalenceVariant::Kerning, &settings, keep);
    }
    void runMetrics() { runEquivalencesDialog(font(), EquivalenceVariant::Metrics, nullptr, false); }

    Retained document;
    fs::path dir;
};

// 15 left items and 3 right ones: the slider reaches the last left item; a row past a list's end
// shows blank with its check box on; Cancel leaves the document's lists alone.
TEST_F(EquivalencesDialog, TheTableScrollsOverTheLongerColumnAndCancelKeepsTheDocument) {
    for (int i = 0; i < 15; ++i) add(doctag::LeftKernEquivalences, 0, 0, 0, std::string(1, static_cast<char>('A' + i)));
    for (int i = 0; i < 3; ++i) add(doctag::RightKernEquivalences, 0, 0, 0x200, std::string(1, static_cast<char>('a' + i)));
    const auto left = texts(doctag::LeftKernEquivalences);
    scriptDialog(kKerningDialog,
                 {DialogStep::lookAt([] {
                      EXPECT_EQ(getItemControlMaximum(kSlider), 6);
                      EXPECT_EQ(text(6), "A");
                      EXPECT_EQ(readDialogItemValue(7), 0);
                      EXPECT_EQ(text(8), "a");
                      EXPECT_EQ(readDialogItemValue(9), 1);
                      EXPECT_EQ(text(8 + 4 * 3), "");  // right index 3: blank, check box on
                      EXPECT_EQ(readDialogItemValue(9 + 4 * 3), 1);
                  }),
                  DialogStep::change(kSlider, 6),
                  DialogStep::lookAt([] {
                      EXPECT_EQ(text(6), "G");
                      EXPECT_EQ(text(6 + 4 * 8), "O");  // the last left item
                      EXPECT_EQ(text(8), "");
                  }),
                  DialogStep::changeText(6, "xyz"), DialogStep::press(2)});
    uint8_t settings = 1;
    runKerning(settings);
    EXPECT_EQ(texts(doctag::LeftKernEquivalences), left);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(openDialogDescriptions(), 0);
}

// Edits: a row replaced in place, a new row past the end appended, an emptied row dropped at OK,
// the settings byte and the document's flag from the check box.
TEST_F(EquivalencesDialog, OKStoresTheEditedListsAndTheSetting) {
    add(doctag::LeftKernEquivalences, 0, 0, 0x200, "AB");
    add(doctag::LeftKernEquivalences, 0, 0, 0x200, "C");
    add(doctag::RightKernEquivalences, 0, 0, 0x200, "x");
    putLong(document.get(), doctag::Flags, 0, 0x11);
    scriptDialog(kKerningDialog, {DialogStep::changeText(6, "a-c"), DialogStep::changeText(10, ""),
                                  DialogStep::changeText(8 + 4 * 2, "q\r"), DialogStep::change(9 + 4 * 2, 0),
                                  DialogStep::change(kCreatePairs, 0), DialogStep::press(1)});
    uint8_t settings = 7;
    runKerning(settings, false);
    EXPECT_EQ(texts(doctag::LeftKernEquivalences), (std::vector<std::string>{"a-c "}));
    EXPECT_EQ(texts(doctag::RightKernEquivalences), (std::vector<std::string>{"x", "q"}));
    EXPECT_EQ(settings, 0);
    EXPECT_EQ(tagLong(document.get(), doctag::Flags), 0x10);
    EXPECT_GT(documentChangeCount(document.get()), 0);
}

// Tab and Shift-Tab step across a row's two text cells, the arrows across rows; at the edges the
// focus stays and the table scrolls when it can.
TEST_F(EquivalencesDialog, KeysMoveTheFocusAndScrollAtTheEdges) {
    for (int i = 0; i < 12; ++i) add(doctag::LeftKernEquivalences, 0, 0, 0, std::string(1, static_cast<char>('A' + i)));
    auto focusIs = [](int32_t item) { return DialogStep::lookAt([item] { EXPECT_EQ(currentDialogEditItem(), item); }); };
    auto sliderIs = [](int32_t value) {
        return DialogStep::lookAt([value] { EXPECT_EQ(readDialogControlValue(kSlider), value); });
    };
    std::vector<DialogStep> steps{focusIs(6),
                                  DialogStep::key(kDialogKeyUp), focusIs(6), sliderIs(0),  // the very first cell
                                  DialogStep::key(kDialogKeyTab), focusIs(8),
                                  DialogStep::key(kDialogKeyTab), focusIs(10),
                                  DialogStep::key(kDialogKeyTab, kDialogModifierShift), focusIs(8),
                                  DialogStep::key(kDialogKeyDown), focusIs(12)};
    for (int i = 0; i < 8; ++i) steps.push_back(DialogStep::key(kDialogKeyDown));
    steps.insert(steps.end(), {focusIs(44), sliderIs(0), DialogStep::key(kDialogKeyDown), focusIs(44), sliderIs(1),
                               DialogStep::lookAt([] { EXPECT_EQ(text(42), "K"); }),
                               DialogStep::key(kDialogKeyTab), focusIs(42), sliderIs(2),
                               DialogStep::key(kDialogKeyTab), focusIs(44), DialogStep::key(kDialogKeyTab),
                               focusIs(42), sliderIs(3), DialogStep::key(kDialogKeyTab), DialogStep::key(kDialogKeyTab),
                               focusIs(42), sliderIs(3),  // the maximum: 12 items less 9
                               DialogStep::press(2)});
    scriptDialog(kKerningDialog, steps);
    uint8_t settings = 1;
    runKerning(settings);
}

TEST_F(EquivalencesDialog, InsertCopiesTheRowAndDeleteRemovesIt) {
    add(doctag::LeftKernEquivalences, 0, 0, 0, "A");
    add(doctag::LeftKernEquivalences, 0, 0, 0, "B");
    add(doctag::RightKernEquivalences, 0, 0, 0, "x");
    scriptDialog(kKerningDialog, {DialogStep::key(kDialogKeyDown),  // row 1: only the left list reaches it
                                  DialogStep::press(kInsert),
                                  DialogStep::lookAt([] {
                                      EXPECT_EQ(text(10), "B");
                                      EXPECT_EQ(text(14), "B");
                                      // The right column's new item ("A", no characters) at its end.
                                      EXPECT_EQ(text(12), "");
                                  }),
                                  DialogStep::key(kDialogKeyUp), DialogStep::press(kDelete), DialogStep::press(1)});
    uint8_t settings = 1;
    runKerning(settings);
    EXPECT_EQ(texts(doctag::LeftKernEquivalences), (std::vector<std::string>{"B", "B"}));
    // Deleting row 0 took "x"; the new item without characters is dropped at OK.
    EXPECT_EQ(texts(doctag::RightKernEquivalences), (std::vector<std::string>{}));
}

// Metrics rows: the key field keeps one character, Return empties it (the row is dropped at OK);
// at most two of the three linked check boxes; a value shown as typed is kept to the last bit.
TEST_F(EquivalencesDialog, MetricsRowsKeysChecksAndValues) {
    add(doctag::MetricEquivalences, 'O', 0, 0x1002, "CQ");
    add(doctag::MetricEquivalences, 'H', 0, 0x1002, "IN");
    scriptDialog(kMetricsDialog, {DialogStep::lookAt([] {
                                      EXPECT_EQ(text(6), "O");
                                      EXPECT_EQ(text(10), "CQ");
                                      EXPECT_EQ(readDialogItemValue(12), 1);
                                      EXPECT_EQ(readDialogItemValue(6 + 9 * 2 + 7), 1);  // blank row: b+7 on
                                  }),
                                  DialogStep::changeText(6, "OD"),
                                  DialogStep::lookAt([] { EXPECT_EQ(text(6), "D"); }),
                                  DialogStep::changeText(11, "12.34567"),
                                  DialogStep::change(7, 1), DialogStep::change(8, 1),
                                  DialogStep::change(9, 1),
                                  DialogStep::lookAt([] {
                                      EXPECT_EQ(readDialogItemValue(8), 0);
                                      EXPECT_EQ(readDialogItemValue(9), 1);
                                  }),
                                  DialogStep::changeText(15, "H\r"), DialogStep::press(1)});
    runMetrics();
    EXPECT_EQ(texts(doctag::MetricEquivalences), (std::vector<std::string>{"CQ"}));
    EXPECT_EQ(keyOf(doctag::MetricEquivalences, 0), 'D');
    int32_t key = 0, flags = 0;
    Fixed value = 0;
    send(sel::MEItem::AccessFields, ObjRef{send(sel::Array::ElementAt, list(doctag::MetricEquivalences), 0)}, &key,
         &value, &flags, true);
    EXPECT_EQ(value, fixedFromRaw(0xC587E));
    EXPECT_EQ(flags, 0x1400 | 0x2);
}

// Export writes the table, import appends a file's items; a damaged file shows its message and
// leaves the table as it was.
TEST_F(EquivalencesDialog, ExportAndImportThroughFiles) {
    ASSERT_FALSE(dir.empty());
    add(doctag::LeftKernEquivalences, 0, 0, 0x200, "AV");
    add(doctag::RightKernEquivalences, 0, 0, 0x200, "W");
    const fs::path saved = dir / "saved.keq";
    const fs::path damaged = dir / "damaged.keq";
    std::ofstream(damaged) << "KernEquData1 0 0 0 (C) NewEquItem 0 0 0 (" << std::string(9000, 'x') << ") NewEquItem";
    tbxScriptChooserAnswer(saved.c_str());
    tbxScriptChooserAnswer(saved.c_str());
    tbxScriptChooserAnswer(damaged.c_str());
    scriptDialog(kKerningDialog, {DialogStep::press(5), DialogStep::press(4), DialogStep::press(4),
                                  DialogStep::lookAt([] { EXPECT_EQ(text(10), "AV"); }), DialogStep::press(1)});
    uint8_t settings = 1;
    runKerning(settings);
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(texts(doctag::LeftKernEquivalences), (std::vector<std::string>{"AV", "AV"}));
    EXPECT_EQ(texts(doctag::RightKernEquivalences), (std::vector<std::string>{"W", "W"}));
    EXPECT_EQ(dialogRuns(), (std::vector<int32_t>{kKerningDialog, 210}));
}

}  // namespace
