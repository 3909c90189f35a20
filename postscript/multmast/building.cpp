/*
 * Turns open fonts into the masters of one multiple-master font, by two routes that both fill a
 * MultmastRecord and end in createAndAttach. buildMultmastDescription derives the record from the
 * dialog's settings and logs it as text; readMultmastDescriptionFile parses such text, then finds
 * or opens the fonts it names. createAndAttach makes the object and stores it under
 * kMultmastDocumentTag on the masters' documents, where multmastOfFont later looks it up. The
 * custom axis table is shared state: it has to be filled through customAxisEntries before
 * axisTextsFor is asked for a custom kind.
 */
#include "postscript/multmast/building.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fontmodel/model/fontwindows.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontmodel/naming/outputnames.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/support.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/core/textutil.h"
#include "runtime/io/file.h"
#include "runtime/io/log.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"
#include "runtime/tags.h"
#include "fontmodel/selectors.h"

namespace {

constexpr TbxFourCC kFondType = 0x464F4E44;  // 'FOND'
constexpr TbxFourCC kNfntType = 0x4E464E54;  // 'NFNT'
constexpr int16_t kAxisNameList = 3020, kAxisTypeList = 3021, kAxisLabelList = 3022, kAxisLowList = 3030,
                  kAxisHighList = 3031, kAxisMiddleList = 3032;
constexpr int32_t kLogBitmapImport = 14, kLogOutsideFolder = 28, kLogMasterFile = 29;
// In bytes, 1048576: readWholeFile checks the size against it before it allocates the text, and a
// file of exactly this size still passes.
constexpr int32_t kDescriptionFileLimit = 1 << 20;

// Process-wide, as an interactive setting: the custom axes the user described, which the next
// description dialog offers again.
CustomAxisEntry gCustomAxes[2] = {};

// Formats into a 64-byte field: every built text keeps at most 63 characters.
template <size_t N>
void formatField(char (&field)[N], const char* format, auto... args) {
    // N is deduced from the array, so a 16-byte field keeps 15 characters. snprintf terminates the
    // text also when it cuts it.
    std::snprintf(field, N, format, args...);
}

std::string fontText(ObjRef font, int32_t tag) {
    char buffer[256] = {};
    getTaggedString(font, tag, buffer);
    return buffer;
}

ObjRef documentOfFont(ObjRef font) { return font != kNullObject ? tagObject(font, tag::Document) : kNullObject; }

// Attaches the object to every master's document.
void attachToMasters(ObjRef multmast, ObjRef masters) {
    const int32_t n = send(sel::MList::ObjectCount, masters);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef document = documentOfFont(objectAt(masters, i));
        if (document != kNullObject)
            send(sel::Object::SetObject, document, kMultmastDocumentTag, kTagTransient, multmast);
    }
}

void createAndAttach(ObjRef masters, const MultmastRecord& d, const MultmastSettings& settings) {
    // The two flags become bits 0 and 1: both set gives 3, only the second gives 2.
    const int32_t options = (settings.flags[0] ? 1 : 0) | (settings.flags[1] ? 2 : 0);
    // The new object comes with the caller's reference, which the hold takes over.
    const ObjRef created = sendClass(sel::multmast::NewWithRecord, cls::multmast, masters, &d, options);
    // Without an object nothing is attached, and the masters' documents keep the tags they have.
    if (created == kNullObject) return;
    Retained multmast(created);
    release(created);
    attachToMasters(multmast.get(), masters);
}

// Closes the log when the operation ends, also by a failure.
struct LogSession {
    LogSession() : mode(beginLogOutput()) {}
    ~LogSession() {
        // The output mode saved by the constructor is handed back before the file is closed.
        endLogOutput(mode);
        closeLogFile();
    }
    int32_t mode;
};

// Joins log text 1, the middle text and text 1 again. Log texts are formats, but logRaw does no
// formatting, so the doubled percent signs are halved here: "%%%%" comes out as "%%", and a lone
// "%" stays.
std::string bannerLines(int32_t middle) {
    std::string line;
    for (const int32_t n : {1, middle, 1}) {
        const std::string text = getLogText(n);
        for (size_t i = 0; i < text.size(); ++i) {
            line += text[i];
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
        }
    }
    return line;
}

// Writes text to the log as it stands (it may hold "%").
void logRaw(const std::string& text) { logWrite(text.data(), static_cast<int32_t>(text.size())); }

// A master named in a description file, as a file of the description's folder: the name itself,
// else with ".zib". Names that leave the folder are refused.
ObjRef masterFile(const char* name, ObjRef folder) {
    const std::string text = name;
    // The test for ".." looks anywhere in the name, so a harmless "a..b" is refused too, as is an
    // empty name.
    if (text.empty() || text.find('/') != std::string::npos || text.find(':') != std::string::npos ||
        text.find("..") != std::string::npos) {
        logText(kLogOutsideFolder, name);
        logNewLine();
        raiseError(kErrMultmastDescription, 0);
        return kNullObject;
    }
    ObjRef found = kNullObject;
    Failure failure{};
    for (const std::string& candidate : {text, text + ".zib"}) {
        ObjRef file = kNullObject;
        // A failure while the file object is made is caught, so that a name which cannot be used
        // as it stands still gets its second try with ".zib".
        const bool ok = tryWithFailureFrame(
            [&] { file = sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, candidate.c_str(), folder); }, &failure);
        if (!ok || file == kNullObject) continue;
        Retained held(file);
        if (send(sel::MFile::Exists, file)) {
            // held gives up its count at the end of the loop body, so the result needs a count of
            // its own; the caller has to release it.
            found = retain(file);
            break;
        }
    }
    if (found == kNullObject) {
        logText(kLogMasterFile, name);
        logNewLine();
        raiseError(kErrMultmastDescription, 0);
        return kNullObject;
    }
    return found;  // retained
}

// Answers the file's bytes. opened tells a file that could not be opened, for which no error is
// raised here, from one that is merely empty.
std::string readWholeFile(ObjRef file, bool& opened) {
    std::string text;
    opened = false;
    Retained stream(newFileStream(cls::MFileStream, file));
    if (!stream) return text;
    if (!tryWithFailureFrame([&] { streamOpen(stream.get(), kStreamRead); })) return text;
    opened = true;
    // Declared after stream and so destroyed before it: the stream is still held when it is
    // closed. A failure of the close is caught because it must not leave a destructor.
    struct Closer {
        ObjRef s;
        ~Closer() { tryWithFailureFrame([&] { streamClose(s); }); }
    } closer{stream.get()};
    const int32_t size = streamSize(stream.get());
    if (size < 0 || size > kDescriptionFileLimit) {
        raiseError(kErrMultmastDescription, 0);
        return text;
    }
    text.resize(static_cast<size_t>(size));
    // count goes in as the number of bytes wanted and comes back as the number read; after a short
    // read the second resize cuts off the unread tail of zeros.
    int32_t count = size;
    streamRead(stream.get(), &count, text.data());
    text.resize(static_cast<size_t>(std::max(count, 0)));
    return text;
}

}  // namespace

CustomAxisEntry* customAxisEntries() { return gCustomAxes; }

AxisTexts axisTextsFor(int32_t kind, int32_t axisPosition) {
    AxisTexts t{};
    // A custom kind takes its texts from the entry of the axis position, not of the kind, so two
    // custom axes can differ. Positions outside 0..1 are clamped to the nearer entry.
    if (kind > 6) {
        const CustomAxisEntry& c = gCustomAxes[std::clamp(axisPosition, 0, 1)];
        formatField(t.name, "%s", c.name);
        formatField(t.type, "%s", c.type);
        formatField(t.label, "%s", c.label);
        formatField(t.low, "%s", c.low);
        formatField(t.middle, "%s", c.middle);
        formatField(t.high, "%s", c.high);
        return t;
    }
    // Kinds 3..6 become string list entries 1..4; a kind below 3 is treated as 3 and gets entry 1.
    const int16_t entry = static_cast<int16_t>(std::clamp(kind, 3, 6) - 2);
    struct {
        char* field;
        int16_t list;
    } texts[] = {{t.name, kAxisNameList}, {t.type, kAxisTypeList}, {t.label, kAxisLabelList},
                 {t.low, kAxisLowList},   {t.middle, kAxisMiddleList}, {t.high, kAxisHighList}};
    for (auto& text : texts) {
        char buffer[256] = {};
        getIndexedString(buffer, text.list, entry);
        // The fields hold 15 characters and the terminator: longer texts are cut.
        const size_t length = std::min(std::strlen(buffer), size_t{15});
        std::memcpy(text.field, buffer, length);
        text.field[length] = 0;
    }
    return t;
}

void buildMultmastDescription(const MultmastSettings& settings, ObjRef masters, MultmastRecord& d) {
    std::memset(&d, 0, sizeof d);
    const int32_t axes = std::clamp<int32_t>(settings.axisCount, 1, 2);
    // One master per corner of the design space. 2 * axes equals the power of two the description
    // parser demands only because axes is 1 or 2; a third axis would need 8 masters, not 6.
    const int32_t masterCount = 2 * axes;
    if (masters == kNullObject || send(sel::MList::ObjectCount, masters) < masterCount) {
        raiseError(kErrParameter, 0);
        return;
    }
    LogSession log;
    d.format = 2;
    d.axisCount = static_cast<int16_t>(axes);
    d.masterCount = static_cast<int16_t>(masterCount);
    // One primary for the middle of the design space and one per master: 3 with one axis, 5 with
    // two.
    d.primaryCount = static_cast<int16_t>(masterCount + 1);

    std::string family = fontText(objectAt(masters, 0), tag::FamilyName);
    family.resize(std::min<size_t>(family.size(), 255));
    char compacted[256] = {};
    std::snprintf(compacted, sizeof compacted, "%s", family.c_str());
    compactFontName(compacted);
    // "MM" counts towards the 63 characters, so a compacted name of 62 or more loses part of it.
    formatField(d.familyName, "%sMM", compacted);
    std::vector<char> shortName(std::strlen(d.familyName) + 1);
    makeShortFontFileName(d.familyName, shortName.data());
    // The final underscore is required: parseMultmastDescription refuses a file name without it,
    // and the text logged below is meant to be readable again.
    formatField(d.fileName, "%s_", shortName.data());
    // The 5:3:3 rule keeps an all-capital name whole: the underscore must still end the name.
    if (std::strlen(d.fileName) == sizeof d.fileName - 1) d.fileName[sizeof d.fileName - 2] = '_';

    AxisTexts texts[2];
    for (int32_t i = 0; i < axes; ++i) {
        texts[i] = axisTextsFor(settings.axisKinds[i], i);
        MultmastAxis& a = d.axes[i];
        const int16_t low = settings.ranges[2 * i], high = settings.ranges[2 * i + 1];
        // Each end is bounded on one side only: the minimum is at most 30000 and the maximum at
        // least 0. A range of 200 to 900 passes unchanged.
        a.minimum = std::min<int16_t>(low, 30000);
        a.maximum = std::max<int16_t>(high, 0);
        // The two name fields are equally wide; the precision states the bound that holds anyway.
        formatField(a.name, "%.*s", static_cast<int>(sizeof a.name - 1), texts[i].name);
        formatField(a.type, "%s", texts[i].type);
        // Only a label with another axis after it gets a trailing blank: two axes labelled "aa"
        // and "bb" give " aa " and " bb".
        formatField(a.label, i + 1 < axes ? " %s " : " %s", texts[i].label);
        // The map from design to normalised values is a straight line: for a range of 200 to 900
        // its points are (200, 0) and (900, 1).
        a.pointCount = 2;
        a.points[0] = MultmastDesignPoint{a.minimum, 0.0f};
        a.points[1] = MultmastDesignPoint{a.maximum, 1.0f};
    }
    // Bit axis of m picks the end of that axis. With two axes, masters 0 to 3 are low/low,
    // high/low, low/high and high/high, so the list of fonts must come in this order. The parser
    // checks positions by the same rule.
    auto corner = [&](int32_t m, int32_t axis) { return (m >> axis) & 1; };
    auto cornerDesign = [&](int32_t m, int32_t axis) {
        return int32_t{corner(m, axis) ? d.axes[axis].maximum : d.axes[axis].minimum};
    };
    for (int32_t m = 0; m < masterCount; ++m) {
        MultmastMaster& master = d.masters[m];
        formatField(master.name, "%s", fontText(objectAt(masters, m), tag::FontName).c_str());
        for (int32_t i = 0; i < axes; ++i) master.position[i] = static_cast<float>(corner(m, i));
        // The doubled percent sign leaves one. With the file name "AbMM_" and a maximum of 1000,
        // master 1 of a single axis gets "%MAbMM_1000"; with two axes the second design value
        // follows after another underscore.
        if (axes == 1) formatField(master.fondText, "%%M%s%d", d.fileName, cornerDesign(m, 0));
        else formatField(master.fondText, "%%M%s%d_%d", d.fileName, cornerDesign(m, 0), cornerDesign(m, 1));
    }

    // The style axis: the first of kind 3 (weight).
    const int32_t styleAxis = settings.axisKinds[0] == 3 ? 1 : (axes > 1 && settings.axisKinds[1] == 3) ? 2 : 0;
    // styleAxis counts from 1, and 0 means that no axis is of kind 3. The style is filled in
    // either way, from the first axis if need be, but with a count of 0 the description text
    // leaves it out.
    d.styleCount = styleAxis ? 1 : 0;
    const MultmastAxis& pointAxis = d.axes[styleAxis ? styleAxis - 1 : 0];
    // The division is done in integers before the cast: a range of 0 to 1000 gives 200, and 0 to
    // 999 gives 199.
    d.styles[0] = MultmastStyle{{1, 0}, static_cast<int16_t>(styleAxis), 1,
                                {{pointAxis.minimum, static_cast<float>((pointAxis.maximum - pointAxis.minimum) / 5)}}};

    std::string idLines;
    // Builds names such as "500 aa", or "500 aa 300 bb" with two axes. The second abbreviation is
    // read only when there are two axes.
    auto primaryName = [&](MultmastPrimary& p, const char* const* abbreviations) {
        if (axes == 1) formatField(p.name, "%d %s", int32_t{p.design[0]}, abbreviations[0]);
        else formatField(p.name, "%d %s %d %s", int32_t{p.design[0]}, abbreviations[0], int32_t{p.design[1]}, abbreviations[1]);
    };
    MultmastPrimary& middle = d.primaries[0];
    for (int32_t i = 0; i < axes; ++i) {
        // The sum is taken in 32 bits, since two 16-bit ends can overflow 16: 30000 and 30000 add
        // up to 60000. An odd sum is truncated, so 0 and 999 give 499 while the normalised value
        // stays 0.5.
        middle.design[i] = static_cast<int16_t>((int32_t{d.axes[i].minimum} + d.axes[i].maximum) / 2);
        middle.normalised[i] = 0.5f;
    }
    middle.fondId = TbxResourceUniqueId(kFondType);
    middle.nfntId = TbxResourceUniqueId(kNfntType);
    const char* middles[2] = {texts[0].middle, texts[1].middle};
    primaryName(middle, middles);
    for (int32_t m = 0; m < masterCount; ++m) {
        MultmastPrimary& p = d.primaries[m + 1];
        const char* ends[2] = {};
        for (int32_t i = 0; i < axes; ++i) {
            p.design[i] = static_cast<int16_t>(cornerDesign(m, i));
            p.normalised[i] = static_cast<float>(corner(m, i));
            ends[i] = corner(m, i) ? texts[i].high : texts[i].low;
        }
        auto taken = [&](int16_t id, bool fond) {
            for (int32_t k = 1; k <= m; ++k)
                if ((fond ? d.primaries[k].fondId : d.primaries[k].nfntId) == id) return true;
            return false;
        };
        do p.fondId = TbxResourceUniqueId(kFondType);
        while (taken(p.fondId, true));
        do p.nfntId = TbxResourceUniqueId(kNfntType);
        while (taken(p.nfntId, false));
        char line[96];
        std::snprintf(line, sizeof line, ">>>> Primary[%d]: FOND=%d, NFNT=%d\n", m, int32_t{p.fondId}, int32_t{p.nfntId});
        idLines += line;
        primaryName(p, ends);
    }
    // The id lines go ahead of the description as one block; the reader skips lines that start
    // with ">>>>", so the logged text can be parsed with them in it.
    logRaw(idLines + multmastDescriptionText(d));

    // A master that belongs to another multiple-master font leaves it first.
    const int32_t n = send(sel::MList::ObjectCount, masters);
    // The new object gets a list of its own with just the first 2 or 4 fonts; further fonts in the
    // caller's list are ignored.
    Retained list(newList());
    for (int32_t m = 0; m < std::min(n, masterCount); ++m) {
        const ObjRef font = objectAt(masters, m);
        const ObjRef earlier = multmastOfFont(font);
        // This has to come before createAndAttach, which writes the same document tag: afterwards
        // multmastOfFont would find the new object and not the earlier one.
        if (earlier != kNullObject) detachMultmastMasters(earlier);
        send(sel::Atom::Append, list.get(), font);
    }
    createAndAttach(list.get(), d, settings);
}

void readMultmastDescriptionFile(ObjRef file, MultmastSettings& settings, MultmastRecord& d) {
    bool opened = false;
    const std::string text = readWholeFile(file, opened);
    // Nothing has been logged yet and settings and d are untouched.
    if (!opened) return;
    LogSession log;
    logRaw("\n\n" + bannerLines(2) + "\n");
    setBusyCursor(true);
    // Restores the cursor on every way out of the function, the early returns below included.
    struct Busy {
        ~Busy() { setBusyCursor(false); }
    } busy;
    // Besides the record this sets settings.flags, to 1 when the line after the primaries holds
    // "FLAGS" and to 0 otherwise; createAndAttach turns them into options, so the caller's own
    // flags do not count.
    parseMultmastDescription(text, settings, d);

    const ObjRef folder = fileFolder(file);
    Retained masters(newList());
    for (int32_t m = 0; m < d.masterCount; ++m) {
        const ObjRef found = masterFile(d.masters[m].name, folder);  // retained
        if (found == kNullObject) return;
        // masterFile hands over a counted reference. The hold adds its own, and the release drops
        // the first, leaving the hold as the one owner until the end of the pass.
        Retained masterFileRef(found);
        release(found);
        ObjRef font = kNullObject;
        // A font that is already open is used as it is; the file is opened only when no window has
        // it or its document yields no font.
        const ObjRef document = findWindowOfDocument(masterFileRef.get(), kNullObject);
        if (document != kNullObject) font = documentFont(document);
        if (font == kNullObject) font = fontWindowServices().openFontFile(masterFileRef.get());
        if (font == kNullObject) {
            logText(kLogMasterFile, d.masters[m].name);
            logNewLine();
            raiseError(kErrMultmastDescription, 0);
            return;
        }
        // Primary m's bitmap text asks for the master's bitmap strikes from a resource file.
        if (d.primaries[m].bitmapText[0] != '\0' &&
            !bitmapFontWriters().importBitmapStrikesFromResources(font, d.primaries[m].bitmapText)) {
            // The failure is only noted: the font still joins the masters, without the strikes.
            logText(kLogBitmapImport);
            logNewLine();
        }
        send(sel::Atom::Append, masters.get(), font);
    }
    // Attaching waits until all masters are open, so a missing file, which returns from the loop,
    // leaves no document tagged with a new object.
    createAndAttach(masters.get(), d, settings);
    logRaw("\n\n" + bannerLines(3) + "\n");
}

ObjRef multmastOfFont(ObjRef font) {
    const ObjRef document = documentOfFont(font);
    if (document == kNullObject) return kNullObject;
    const ObjRef value = tagObject(document, kMultmastDocumentTag);
    // A tag value of another class is treated as no object at all, so callers can use the result
    // without checking its kind.
    return value != kNullObject && isKindOf(value, cls::multmast) ? value : kNullObject;
}
