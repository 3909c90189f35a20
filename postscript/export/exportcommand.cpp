/*
 * Turns a stored settings record into an export: the record is unpacked into an ExportSettings,
 * the save dialog edits that struct through its hook, and the result is packed back and translated
 * into an ExportRequest for the EPS or picture writer. The hook shares the struct with the command
 * through the session pointer, taking over the output choice as it changes and the size and text
 * on OK. Settings, filter and session live on the command's stack, so they have to outlast the
 * dialog call, and the sample text the writer's run as well.
 */
#include "postscript/export/exportcommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "platform/interaction/tbxdialogs.h"
#include "platform/base/tbxbytecursor.h"
#include "postscript/export/exportrequest.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"
#include "postscript/selectors.h"

namespace {

constexpr int16_t kSampleTextList = 9201;
constexpr int16_t kDialogTexts = 3060;
constexpr int16_t kExportPrompt = 2;
constexpr int16_t kFilterString = 4096;
constexpr int16_t kOutputNames = 4224;  // 4224 .. 4226
constexpr int16_t kValueTooLow = 4352;
constexpr int16_t kValueTooHigh = 4353;
constexpr int32_t kFileKindEPS = 5;
constexpr int32_t kFileKindPicture = 6;
constexpr int32_t kFileKindAny = 27;
constexpr int64_t kLargestSize = 800;

void writeShortLE(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void writeLongLE(uint8_t* p, int32_t v) {
    writeShortLE(p, v);
    writeShortLE(p + 2, static_cast<int32_t>(static_cast<uint32_t>(v) >> 16));
}

// Cuts the text at capacity - 1 bytes and terminates it, so capacity must be at least 1. The
// source needs no terminator within that length, which lets readExportSettings pass raw record
// bytes. Bytes behind the terminator keep their old contents.
void copyText(char* out, const char* in, size_t capacity) {
    const size_t n = strnlen(in, capacity - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// A 'STR ' resource as a zero-terminated text (empty when there is none).
std::string stringResource(int16_t id) {
    const TbxHandle resource = loadResource("STR ", id);
    if (resource == 0) return {};
    // The first byte is the length and the characters follow it. They are copied into the string
    // before the resource is released, as the pointer belongs to the resource.
    const uint8_t* data = resourceData(resource);
    std::string text = data != nullptr ? std::string(reinterpret_cast<const char*>(data + 1), data[0]) : std::string();
    releaseResource(resource);
    return text;
}

ObjRef charSelectionKey() {
    // Process-wide, with the interned names: interned once, never changed.
    static ObjRef key = retain(internName("CharSelection", cls::MName));
    return key;
}

// The point-size field as an unsigned whole number of points, held within 0 .. 801 while it is
// read; a minus sign or a text without digits reads as 0.
int64_t readPointSize(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '+') ++text;
    int64_t value = 0;
    // The value is capped at 801 after each digit, so a long entry cannot overflow yet still reads
    // as too large: "8000" gives 8, 80, 800, then 801. Reading stops at the first other character,
    // so "12.5" gives 12.
    for (; *text >= '0' && *text <= '9'; ++text) value = std::min<int64_t>(value * 10 + (*text - '0'), kLargestSize + 1);
    return value;
}

// The extension a file-type text names ("Picture Files (*.pict)" names pict), or empty.
std::string typeExtension(const std::string& type) {
    const size_t dot = type.rfind('.');
    // A wildcard behind the last dot, as in "(*.*)", means the type names no extension; the empty
    // answer makes the hook leave the file name alone.
    if (dot == std::string::npos || type.find('*', dot) != std::string::npos) return {};
    std::string extension = type.substr(dot + 1);
    if (!extension.empty() && extension.back() == ')') extension.pop_back();
    return extension;
}

void showSampleText(const ExportDialogControls& c, int16_t output) {
    c.show(c.context, kExportItemSampleText, output == kExportSampleText);
    c.show(c.context, kExportItemSampleLabel, output == kExportSampleText);
}

std::string controlText(const ExportDialogControls& c, int16_t item) {
    char text[kExportSampleTextSize] = {};
    c.getText(c.context, item, text, static_cast<int32_t>(sizeof text));
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace

// Fills all 264 bytes of the record. The text area is cleared first so that nothing of a longer
// earlier text stays behind the terminator. A size of 96 points has the raw value 0x00600000 and
// is stored as the bytes 00 00 60 00.
void writeExportSettings(const ExportSettings& s, uint8_t* record) {
    std::memset(record, 0, kExportSampleTextSize);
    copyText(reinterpret_cast<char*>(record), s.sampleText, kExportSampleTextSize);
    writeShortLE(record + 256, s.format);
    writeShortLE(record + 258, s.output);
    writeLongLE(record + 260, fixedRaw(s.pointSize));
}

void readExportSettings(const uint8_t* record, ExportSettings& out) {
    copyText(out.sampleText, reinterpret_cast<const char*>(record), kExportSampleTextSize);
    const ExportSettings defaults;
    TbxByteCursor in(record, kExportSettingsSize);
    // The numbers start behind the fixed text area whatever the length of the text, and are read
    // in the order writeExportSettings lays them down.
    in.seek(kExportSampleTextSize);
    out.format = static_cast<int16_t>(in.u16le());
    if (out.format < kExportFormatEPS || out.format > kExportFormatPicture) out.format = defaults.format;
    out.output = static_cast<int16_t>(in.u16le());
    if (out.output < kExportAllCharacters || out.output > kExportSampleText) out.output = defaults.output;
    out.pointSize = fixedFromRaw(static_cast<int32_t>(in.u32le()));
    if (out.pointSize < kFixedOne || out.pointSize > fixedFromInt(kLargestSize)) out.pointSize = defaults.pointSize;
}

// Apart from the sample text, the defaults are the member initialisers of ExportSettings, which
// readExportSettings also falls back on; changing them there changes both.
void initExportEPSDefaults(uint8_t* record) {
    ExportSettings s;
    char text[256] = "";
    getIndexedString(text, kSampleTextList, 1);
    copyText(s.sampleText, text, sizeof s.sampleText);
    writeExportSettings(s, record);
}

// Called for each dialog event with the item concerned; it answers item unchanged in every case,
// also when a pointer is missing and nothing is done.
int16_t exportDialogHook(int16_t item, void* dialog, void* data) {
    if (dialog == nullptr || data == nullptr) return item;
    const ExportDialogControls& c = *static_cast<const ExportDialogControls*>(dialog);
    ExportDialogSession& session = *static_cast<ExportDialogSession*>(data);
    ExportSettings& s = *session.settings;
    switch (item) {
    case kExportHookInitialise: {
        // The output list gets its entries before one of them is selected below. List positions
        // count from 0 while format and output count from 1, hence the - 1 here and the + 1 when a
        // selection is read back.
        for (int16_t i = 0; i < 3; ++i)
            c.appendEntry(c.context, kExportItemOutput, stringResource(static_cast<int16_t>(kOutputNames + i)).c_str());
        c.select(c.context, kExportItemFileType, s.format - 1);
        c.select(c.context, kExportItemOutput, s.output - 1);
        char size[16];
        std::snprintf(size, sizeof size, "%d", int{fixedRound(s.pointSize)});
        c.setText(c.context, kExportItemPointSize, size);
        c.setText(c.context, kExportItemSampleText, s.sampleText);
        showSampleText(c, s.output);
        break;
    }
    case kExportItemFileType: {
        const std::string extension = typeExtension(controlText(c, kExportItemFileType));
        if (extension.empty()) break;
        std::string name = controlText(c, kExportItemFileName);
        // The text behind the last dot is replaced, so "Sample.eps" becomes "Sample.pict" when the
        // type names pict. A name without a dot stays as typed.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) break;
        name = name.substr(0, dot + 1) + extension;
        c.setText(c.context, kExportItemFileName, name.c_str());
        break;
    }
    case kExportItemOutput:
        // The clamp keeps the output a valid value even if the list reports no selection: -1
        // becomes 0 and is raised to 1, all characters.
        s.output = static_cast<int16_t>(std::clamp(c.selection(c.context, kExportItemOutput) + 1, 1, 3));
        showSampleText(c, s.output);
        break;
    case kExportHookOK: {
        // The output is read again here, so the result does not depend on an earlier change event
        // for the list.
        s.output = static_cast<int16_t>(std::clamp(c.selection(c.context, kExportItemOutput) + 1, 1, 3));
        session.chosenType = c.selection(c.context, kExportItemFileType) + 1;
        // The size is held within its range before it becomes 16.16, so no large entry wraps.
        int64_t size = readPointSize(controlText(c, kExportItemPointSize).c_str());
        // An entry outside 1 to 800 is reported and replaced by the nearer limit, not refused: an
        // empty field exports at 1 point, "2000" at 800.
        if (size <= 0) {
            c.message(c.context, stringResource(kValueTooLow).c_str());
            size = 1;
        } else if (size > kLargestSize) {
            c.message(c.context, stringResource(kValueTooHigh).c_str());
            size = kLargestSize;
        }
        s.pointSize = fixedFromInt(static_cast<int32_t>(size));
        copyText(s.sampleText, controlText(c, kExportItemSampleText).c_str(), sizeof s.sampleText);
        break;
    }
    default:
        break;
    }
    return item;
}

void runExportEPSDialog(uint8_t* record, bool keep, ObjRef font) {
    if (!keep) initExportEPSDefaults(record);
    ExportSettings s;
    readExportSettings(record, s);

    char filter[300];
    // The number of the type to select goes directly behind the type texts, in the form
    // ExportDialogSession describes for its filter.
    std::snprintf(filter, sizeof filter, "%s%ld", stringResource(kFilterString).c_str(), static_cast<long>(s.format));
    const int32_t kind = s.format == kExportFormatEPS ? kFileKindEPS : s.format == kExportFormatPicture ? kFileKindPicture
                                                                                                         : kFileKindAny;
    char name[256] = "";
    if (kind != kFileKindAny) {
        char fontName[kTaggedStringCapacity] = "";
        getTaggedString(font, tag::FontName, fontName);
        makeOutputFileName(fontName, kNamingModeDefault, kind, name, nullptr, nullptr);
    }
    char prompt[256] = "";
    getIndexedString(prompt, kDialogTexts, kExportPrompt);
    ExportDialogSession session{filter, &s, s.format};
    TbxDialogHook hook = &exportDialogHook;
    Retained file(sendClass(sel::MFile::ChooseWithFilter, cls::MFile, prompt, name, reinterpret_cast<void*>(hook),
                            int32_t{kExportDialogTemplate}, static_cast<void*>(&session)));
    // The choice of all files (3) names no writer, so the format the dialog started with stays in
    // force.
    if (session.chosenType == kExportFormatEPS || session.chosenType == kExportFormatPicture)
        s.format = static_cast<int16_t>(session.chosenType);
    // Stored before the test for a cancelled dialog: an output choice made before cancelling is
    // kept, whereas size and text change on OK alone.
    writeExportSettings(s, record);
    if (!file) return;

    setBusyCursor(true);
    ExportRequest request;
    // The request borrows the file, the character list and the sample text; file, characters and s
    // must stay alive until WriteFontFile returns.
    request.file = file.get();
    Retained characters(s.output == kExportSelectedCharacters ? lookupContextValue(charSelectionKey()) : kNullObject);
    request.characters = characters.get();
    if (s.output == kExportSampleText) {
        request.text = reinterpret_cast<const uint8_t*>(s.sampleText);
        request.textLength = static_cast<int16_t>(strnlen(s.sampleText, sizeof s.sampleText));
    }
    request.pointSize = s.pointSize;
    // pictWriteFontFile returns without writing when this flag is not set.
    request.flags = kExportWriteFile;
    const ClassId writer = s.format == kExportFormatEPS ? cls::EPSGenerator : cls::PICTGenerator;
    // A failure in the writer has to pass through here so that the busy cursor is taken down
    // before the same code and value are raised again for the caller.
    withFailureFrame([&] { sendClass(sel::FontRW::WriteFontFile, writer, font, static_cast<void*>(&request)); },
                     [&](const Failure& f) {
                         setBusyCursor(false);
                         raiseError(f.code, f.value);
                     });
    setBusyCursor(false);
}
