/*
 * Shows the page set-up and the print job as modal dialogs, in functions shaped like the two calls
 * of TbxPrintPresenter. Each one builds a PrintDialog from a list of items, fills in the record's
 * values and calls run, which passes item hits to a lambda until it confirms or the person
 * cancels. The dialog's controls hold the choices meanwhile, and the record and output path are
 * written only on confirmation. Item numbers tie the lists to the enums, so both have to change
 * together.
 */
#include "platform/interaction/tbxprintwindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/interaction/tbxdialogmanager.h"
#include "platform/interaction/tbxdialogs.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/interaction/tbxscreen.h"

namespace {

// Item numbers are places in the item list, counted from 1. Both dialogs must therefore list the
// confirming button first and Cancel second, as run depends on these two.
enum CommonItem : int16_t { kOKItem = 1, kCancelItem = 2 };

// One of the print dialogs on the screen: made from its items, centred under the menu bar, and
// run until OK is accepted or the person cancels.
class PrintDialog {
public:
    // The member initialisers have run before this body, so saved_ already holds the port that was
    // current before the dialog was made.
    PrintDialog(int16_t width, int16_t height, const std::vector<TbxDialogTemplateItem>& items) {
        const TbxRect16 screen = TbxScreenBounds();
        // On a screen 1024 wide, a dialog 400 wide starts at (1024 - 400) / 2 = 312. On a screen
        // too narrow for it the left edge stays at 4 instead of going negative.
        const int16_t left = static_cast<int16_t>(std::max(4, (screen.right - screen.left - width) / 2));
        const int16_t top = static_cast<int16_t>(TbxMenuBarHeight() + 40);
        static const uint8_t kNoTitle[1] = {0};
        dialog_ = tbxDialogNewFromItems(TbxRect16{top, left, static_cast<int16_t>(top + height), static_cast<int16_t>(left + width)},
                                        kNoTitle, 1, items);
    }
    // The port is restored last, so the caller gets back its own port and not one belonging to the
    // dialog.
    ~PrintDialog() {
        if (dialog_ != 0) TbxDialogDispose(dialog_);
        TbxPortSetCurrent(saved_);
    }
    // A copy would dispose of the same dialog a second time.
    PrintDialog(const PrintDialog&) = delete;
    PrintDialog& operator=(const PrintDialog&) = delete;

    TbxDialog dialog() const { return dialog_; }

    void setValue(int16_t item, bool on) { TbxControlSetValue(control(item), on ? 1 : 0); }
    bool value(int16_t item) const { return TbxControlGetValue(control(item)) != 0; }
    void setText(int16_t item, const std::string& text) { TbxDialogItemSetText(dialog_, item, tbxPStrOf(text).data()); }
    std::string text(int16_t item) const {
        // Room for the length byte and the 255 characters it can count at most.
        uint8_t p[256];
        TbxDialogItemReadText(dialog_, item, p);
        return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
    }

    // Shows the dialog and hands every item hit to hit, which answers 1 to confirm, -1 to cancel
    // and 0 to go on. True when confirmed.
    template <typename Hit>
    bool run(Hit hit) {
        // A dialog that could not be made counts as cancelled, so the callers leave their record
        // alone.
        if (dialog_ == 0) return false;
        TbxDialogSetDefaultItem(dialog_, kOKItem);
        TbxWindowShow(dialog_);
        TbxWindowSelect(dialog_);
        for (;;) {
            TbxEvent event{};
            TbxNextEventWithSleep(kTbxModalEvents, &event, 30, 0);
            if (TbxHostHasQuit()) return false;
            if (event.what == kTbxKeyDown || event.what == kTbxAutoKey) {
                const uint8_t c = static_cast<uint8_t>(event.message & 0xFF);
                // Escape and Command-period are tested before the dialog is given the key, so they
                // cancel instead of reaching an edit field.
                if (c == kTbxEscapeChar || ((event.modifiers & kTbxCommandKey) != 0 && c == '.')) return false;
            }
            if (TbxDialogIsEvent(event)) {
                TbxDialog in = 0;
                int16_t item = 0;
                // Events that hit no item, or an item of another dialog, go no further than this.
                if (!TbxDialogHandleEvent(event, &in, &item) || in != dialog_) continue;
                // Cancel ends the loop here, so the hit functions never see that item and need no
                // case for it.
                if (item == kCancelItem) return false;
                const int answer = hit(item);
                if (answer != 0) return answer > 0;
                continue;
            }
            if (event.what == kTbxUpdateEvent) {
                // The dialog draws no window but its own: for other updates the pair is called
                // with nothing drawn between.
                TbxWindowUpdateBegin(static_cast<TbxWindow>(event.message));
                TbxWindowUpdateEnd(static_cast<TbxWindow>(event.message));
            } else if (event.what == kTbxMouseDown) {
                TbxSoundBeep(5);
            }
        }
    }

private:
    TbxControl control(int16_t item) const {
        TbxControl c = 0;
        TbxDialogItemGet(dialog_, item, nullptr, &c, nullptr);
        return c;
    }

    TbxPort saved_ = TbxPortGetCurrent();
    TbxDialog dialog_ = 0;
};

// ---- Page set-up ----

enum StyleItem : int16_t { kPaperItem = 3, kOrientationItem = 4, kPortraitItem = 5, kLandscapeItem = 6 };

// Cuts needless zeros from two decimals: 612 pixels at 72 give "8.50" and then "8.5"; 792 give
// "11.00", then "11." and at last "11". The point stops the loop, so 10 inches keeps its zero. A
// resolution of 0 or less gives "0" instead of a division by it.
std::string inches(int32_t pixels, int16_t resolution) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", resolution > 0 ? static_cast<double>(pixels) / resolution : 0.0);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// ---- The job ----

enum JobItem : int16_t {
    // Numbering goes on after OK and Cancel in the order of the list in tbxPrintJobShow; an item
    // put in the middle of that list shifts every number after it.
    kPagesItem = 3,
    kAllItem = 4,
    kFromItem = 5,
    kFirstItem = 6,
    kToItem = 7,
    kLastItem = 8,
    kCopiesLabelItem = 9,
    kCopiesItem = 10,
    kOutputItem = 11,
    kPostScriptItem = 12,
    kPagesAsPNGItem = 13,
    kSpoolItem = 14,
    kFileLabelItem = 15,
    kFileItem = 16,
    kChooseItem = 17,
    kMessageItem = 18,
};

// A whole number from lowest to highest, or -1.
int32_t numberIn(const std::string& text, int32_t lowest, int32_t highest) {
    // At most five digits keep n at 99999 or below, so it cannot overflow. "007" gives 7, while
    // "+7", "7 " and an empty text give -1, which callers take as refused.
    if (text.empty() || text.size() > 5) return -1;
    int32_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n >= lowest && n <= highest ? n : -1;
}

// "/tmp/a.ps" gives "a.ps"; a path without a slash comes back whole, and one that ends in a slash
// gives an empty name, for which chooseOutput puts a default.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The output file, chosen with the save dialog; false when the person cancelled.
bool chooseOutput(std::string& path, bool postScript) {
    std::string name = fileNameOf(path);
    if (name.empty()) name = postScript ? "print.ps" : "print.png";
    const std::vector<uint8_t> prompt = tbxPStrOf("Print to the file:");
    const std::vector<uint8_t> defaultName = tbxPStrOf(name);
    TbxFileReply reply{};
    TbxAskSaveFileCustom(TbxPoint16{-1, -1}, prompt.data(), defaultName.data(), nullptr, 0, nullptr, &reply);
    if (!reply.chosen) return false;
    char chosen[4096];
    // A file whose path cannot be had is treated like a cancel. path is assigned only after this
    // test, so an earlier choice survives both cases.
    if (TbxGetFilePath(&reply.spec, chosen, sizeof chosen) != kTbxNoError) return false;
    path = chosen;
    return true;
}

}  // namespace

// Changes only the landscape byte. Swapping the sides of the paper and page is left to
// TbxPrintStyleDialog, which compares the byte with its earlier value; doing it here as well would
// turn them twice.
bool tbxPrintStyleShow(TbxPrintRecord& record, void*) {
    const std::string paper = "Paper: " + inches(record.rPaper.right - record.rPaper.left, record.iHRes) + " x " +
                              inches(record.rPaper.bottom - record.rPaper.top, record.iVRes) + " inches";
    PrintDialog d(300, 136, {tbxDialogItemOf(kTbxButtonItem, TbxRect16{102, 210, 122, 284}, "OK"),
                             tbxDialogItemOf(kTbxButtonItem, TbxRect16{102, 120, 122, 194}, "Cancel"),
                             tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{12, 16, 30, 284}, paper, true),
                             tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{40, 16, 58, 284}, "Orientation:", true),
                             tbxDialogItemOf(kTbxRadioButtonItem, TbxRect16{62, 24, 80, 140}, "Portrait"),
                             tbxDialogItemOf(kTbxRadioButtonItem, TbxRect16{62, 150, 80, 284}, "Landscape")});
    const bool turned = record.landscape != 0;
    d.setValue(kPortraitItem, !turned);
    d.setValue(kLandscapeItem, turned);
    // The two radio buttons are set together on each hit, so exactly one is on when the dialog is
    // confirmed. Every item but OK answers 0 and keeps the dialog open.
    const bool confirmed = d.run([&](int16_t item) {
        if (item == kPortraitItem || item == kLandscapeItem) {
            d.setValue(kPortraitItem, item == kPortraitItem);
            d.setValue(kLandscapeItem, item == kLandscapeItem);
        }
        return item == kOKItem ? 1 : 0;
    });
    if (confirmed) record.landscape = d.value(kLandscapeItem) ? 1 : 0;
    return confirmed;
}

// Fills the dialog from the record, then checks the whole form when Print is hit. Nothing reaches
// the record until every check has passed, so a refused or cancelled form leaves it untouched.
bool tbxPrintJobShow(TbxPrintRecord& record, std::string& outputPath, void*) {
    PrintDialog d(400, 250, {
        tbxDialogItemOf(kTbxButtonItem, TbxRect16{216, 310, 236, 384}, "Print"),
        tbxDialogItemOf(kTbxButtonItem, TbxRect16{216, 220, 236, 294}, "Cancel"),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{14, 16, 32, 80}, "Pages:", true),
        tbxDialogItemOf(kTbxRadioButtonItem, TbxRect16{12, 84, 30, 140}, "All"),
        tbxDialogItemOf(kTbxRadioButtonItem, TbxRect16{12, 146, 30, 210}, "From:"),
        tbxDialogItemOf(kTbxEditTextItem, TbxRect16{14, 215, 30, 259}),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{14, 270, 32, 292}, "to", true),
        tbxDialogItemOf(kTbxEditTextItem, TbxRect16{14, 299, 30, 343}),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{44, 16, 62, 80}, "Copies:", true),
        tbxDialogItemOf(kTbxEditTextItem, TbxRect16{44, 87, 60, 131}),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{74, 16, 92, 80}, "Output:", true),
        tbxDialogItemOf(kTbxRadioButtonItem, TbxRect16{72, 84, 90, 230}, "PostScript file"),
        tbxDialogItemOf(kTbxRadioButtonItem, TbxRect16{72, 236, 90, 384}, "PNG pages"),
        tbxDialogItemOf(kTbxCheckBoxItem, TbxRect16{98, 84, 116, 384}, "Spool the job"),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{128, 16, 146, 80}, "File:", true),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{128, 84, 164, 384}, std::string(), true),
        tbxDialogItemOf(kTbxButtonItem, TbxRect16{168, 84, 188, 184}, "Choose..."),
        tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{192, 16, 210, 384}, std::string(), true),
    });
    // Pages 1 to 9999 count as all and leave the last field empty; 3 to 7 turns on From and shows
    // both numbers.
    const bool all = record.iFstPage <= 1 && record.iLstPage >= 9999;
    d.setValue(kAllItem, all);
    d.setValue(kFromItem, !all);
    d.setText(kFirstItem, std::to_string(std::max<int>(record.iFstPage, 1)));
    d.setText(kLastItem, all ? std::string() : std::to_string(record.iLstPage));
    d.setText(kCopiesItem, std::to_string(std::clamp<int>(record.iCopies, 1, 99)));
    // Any device kind other than raster shows as PostScript, so one of the two buttons is on
    // whatever the record holds.
    d.setValue(kPostScriptItem, record.deviceKind != kTbxPrintRaster);
    d.setValue(kPagesAsPNGItem, record.deviceKind == kTbxPrintRaster);
    d.setValue(kSpoolItem, record.bJDocLoop == 1);
    TbxDialogSelectItemText(d.dialog(), kFirstItem, 0, kTbxTextEditMaxLength);
    // The path is kept here and never read back from the item, which may show "(none chosen)"
    // instead of a path.
    std::string path = outputPath;
    d.setText(kFileItem, path.empty() ? std::string("(none chosen)") : path);
    // Answers 0, so that returning its result from the hit function keeps the dialog open with the
    // reason shown. The message stays until another refusal replaces it.
    const auto refuse = [&](const std::string& why) {
        d.setText(kMessageItem, why);
        TbxSoundBeep(3);
        return 0;
    };
    const bool confirmed = d.run([&](int16_t item) {
        switch (item) {
        case kAllItem:
        case kFromItem:
            d.setValue(kAllItem, item == kAllItem);
            d.setValue(kFromItem, item == kFromItem);
            return 0;
        case kFirstItem:
        case kLastItem:
            // A hit in either page field means a range is wanted, so the choice moves from All to
            // From without a click on the button.
            d.setValue(kAllItem, false);
            d.setValue(kFromItem, true);
            return 0;
        case kPostScriptItem:
        case kPagesAsPNGItem:
            d.setValue(kPostScriptItem, item == kPostScriptItem);
            d.setValue(kPagesAsPNGItem, item == kPagesAsPNGItem);
            return 0;
        case kSpoolItem:
            // The box is turned over here from its present value; run only reports the hit.
            d.setValue(kSpoolItem, !d.value(kSpoolItem));
            return 0;
        case kChooseItem:
            if (chooseOutput(path, d.value(kPostScriptItem))) d.setText(kFileItem, path);
            return 0;
        case kOKItem: {
            // With All chosen the page fields are not read, so whatever they hold cannot cause a
            // refusal. With From, an empty last field means 9999: "5" and nothing prints from page
            // 5 to the end.
            const bool range = d.value(kFromItem);
            const int32_t first = range ? numberIn(d.text(kFirstItem), 1, 9999) : 1;
            const int32_t last = range ? (d.text(kLastItem).empty() ? 9999 : numberIn(d.text(kLastItem), 1, 9999)) : 9999;
            // Both numbers need their own test against 0: a first page refused as -1 would
            // otherwise pass as smaller than a last page of 5. Pages 5 to 3 fail on the last test.
            if (first < 0 || last < 0 || last < first) return refuse("Pages are numbered from 1 to 9999, the first before the last.");
            const int32_t copies = numberIn(d.text(kCopiesItem), 1, 99);
            if (copies < 0) return refuse("The number of copies lies between 1 and 99.");
            // The save dialog opens only when no file has been chosen yet; cancelling it refuses
            // the form but does not close this dialog.
            if (path.empty() && !chooseOutput(path, d.value(kPostScriptItem))) return refuse("Choose the file to print to.");
            d.setText(kFileItem, path);
            // The casts to 16 bits lose nothing, as the checks above hold pages to 9999 and copies
            // to 99.
            record.iFstPage = static_cast<int16_t>(first);
            record.iLstPage = static_cast<int16_t>(last);
            record.iCopies = static_cast<int16_t>(copies);
            record.deviceKind = d.value(kPagesAsPNGItem) ? kTbxPrintRaster : kTbxPrintPostScript;
            record.bJDocLoop = d.value(kSpoolItem) ? 1 : 0;
            return 1;
        }
        default:
            return 0;
        }
    });
    // A file picked with Choose is dropped when the job is then cancelled; the caller keeps its
    // earlier path.
    if (confirmed) outputPath = path;
    return confirmed;
}
