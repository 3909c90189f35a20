/*
 * Feeds a font program token by token through a hook that sits between the lexer and executeToken,
 * then fetches the resulting dictionary with a second, unhooked lexer. The hook and runFontProgram
 * share one WatchState, reached through the run's client pointer: comments fill it while the
 * program runs, and its metrics and notices are copied into the dictionary afterwards. The run and
 * its graphics state must therefore be bound before the first token is read. Comment tokens end in
 * the hook; other tokens go on to the interpreter unless a skipped stretch is open.
 */
#include "postscript/type1read/fontxecutive.h"
#include "postscript/selectors.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagnames.h"
#include "runtime/tags.h"
#include "geometry/math/transform.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/graphicsops.h"
#include "postscript/interpreter/lexer.h"
#include "postscript/type1/fontidentity.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace {

// The watcher's working values for one run: the client state of the run runFontProgram makes.
struct WatchState final : RunClient {
    WatchState() = default;
    // Covers a run that ends before the notices are stored. Copying is deleted because two copies
    // would release the same list.
    ~WatchState() override { release(notices); }
    WatchState(const WatchState&) = delete;
    WatchState& operator=(const WatchState&) = delete;

    bool skipping = false;
    bool metricsSeen = false;
    int16_t ascender = 0;
    int16_t descender = 0;
    int16_t lineGap = 0;
    int32_t pendingNotices = 0;
    ObjRef notices{};  // an OidArray of strings, owned here until stored
    bool resolutionAsked = false;
    Fixed resolutionScale = kFontProgramScale;
};

constexpr char kResolutionMessage[] =
    "This font program asks for the default matrix of its device. Read it at 300 dots per inch "
    "instead of 1200?";

// The length test comes first, so memcmp does not compare beyond a short token.
bool startsWith(const PSLexToken& token, const char* prefix) {
    const auto n = static_cast<int16_t>(std::strlen(prefix));
    return token.length >= n && std::memcmp(token.text, prefix, static_cast<size_t>(n)) == 0;
}

const char* skipBlanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// One number as "%f" reads it, in the C locale whatever the process's.
bool readNumber(const char*& p, const char* end, double& out) {
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over here. It
    // does accept "inf" and "nan", which the isfinite test turns away.
    p = skipBlanks(p, end);
    if (p < end && *p == '+') ++p;
    const auto result = std::from_chars(p, end, out);
    if (result.ec != std::errc() || !std::isfinite(out)) return false;
    p = result.ptr;
    return true;
}

// Adds 0.5 and drops the fraction toward zero; false outside 16 bits.
bool roundedMetric(double value, int16_t& out) {
    // 2.6 becomes 3.1 and then 3, while -2.6 becomes -2.1 and then -2. The range test is written
    // negated so that a NaN fails it too.
    const double r = std::trunc(value + 0.5);
    if (!(r >= -32768.0 && r <= 32767.0)) return false;
    out = static_cast<int16_t>(r);
    return true;
}

// Stores all three metrics or none, so a damaged comment leaves the values of an earlier one in
// place.
void readMetricsComment(WatchState& w, const PSLexToken& token) {
    const char* end = token.text + token.length;
    const char* p = token.text + 6;
    double a = 0, b = 0, c = 0;
    if (!readNumber(p, end, a) || !readNumber(p, end, b) || !readNumber(p, end, c)) return;
    int16_t ascender = 0, sum = 0, gap = 0;
    if (!roundedMetric(a, ascender) || !roundedMetric(a + b, sum) || !roundedMetric(c, gap)) return;
    // The descender is the rounded sum less the rounded ascender, which keeps the two adding up to
    // the rounded sum. With 750.5 and -250.5 the ascender is 751 and the sum 500, giving -251;
    // rounding -250.5 alone would give -250.
    const int32_t descender = int32_t(sum) - ascender;
    if (descender < -32768 || descender > 32767) return;
    w.metricsSeen = true;
    w.ascender = ascender;
    w.descender = static_cast<int16_t>(descender);
    w.lineGap = gap;
}

// Sets how many of the following comments are taken as notice lines. A second header restarts the
// count but goes on filling the same list; a count that is missing, zero, negative or too large
// for 32 bits is ignored.
void readNoticesComment(WatchState& w, const PSLexToken& token) {
    const char* end = token.text + token.length;
    const char* p = skipBlanks(token.text + 9, end);
    if (p < end && *p == '+') ++p;
    int32_t count = 0;
    const auto result = std::from_chars(p, end, count);
    if (result.ec != std::errc() || count <= 0) return;
    w.pendingNotices = count;
    if (w.notices == kNullObject) w.notices = retain(sendClass(sel::Object::New, cls::OidArray));
}

void readNoticeLine(WatchState& w, const PSLexToken& token) {
    // Counted down before decoding, so a line that fails to decode, repeats another or exceeds the
    // limit still uses up its place.
    --w.pendingNotices;
    // Two digits make one byte, so half the token capacity plus the terminator holds the longest
    // line.
    char text[kTokenCapacity / 2 + 1];
    int32_t length = 0;
    if (!decodeNoticeLine(token.text + 1, token.length - 1, text, sizeof text, &length)) return;
    if (w.notices == kNullObject || arrayCount(w.notices) >= kMaxNoticeLines) return;
    Retained line(newMStringWithText(cls::MString, text, length));
    if (line && !listContainsName(w.notices, line.get())) appendObjectRef(w.notices, line.get());
}

// The first two prefixes are tested ahead of the pending count. They cannot hide a valid notice
// line, because their blank after "%" is no hexadecimal digit. While notice lines are pending, a
// "%StemSnapH" comment counts as one of them and starts no skipping.
void watchComment(WatchState& w, const PSLexToken& token) {
    if (startsWith(token, "% ADL:")) readMetricsComment(w, token);
    else if (startsWith(token, "% Notices")) readNoticesComment(w, token);
    else if (w.pendingNotices > 0) readNoticeLine(w, token);
    else if (startsWith(token, "%StemSnapH")) w.skipping = true;
}

void setRunMatrix(ObjRef ex, Fixed scale) {
    TransformRecord m;
    makeScaleMatrix(m, scale, scale);
    gsSetMatrix(m);
    if (GraphicsRunState* graphics = runOf(ex).graphics) setDefaultMatrix(*graphics, m, true);
    else setDefaultMatrix(m, true);
}

// Returning 0 without calling executeToken drops the token. Comments are handled before the skip
// test, so metrics and notices inside a skipped stretch are still collected.
int32_t watchFontProgramToken(PSLexToken* token, void* userData) {
    const ObjRef ex = *static_cast<ObjRef*>(userData);
    WatchState* watching = runClient<WatchState>(ex);
    if (watching == nullptr) return executeToken(token, userData);
    WatchState& w = *watching;
    if (token->kind == kTokenComment) {
        watchComment(w, *token);
        return 0;
    }
    if (w.skipping) {
        // The literal that ends the stretch is itself executed: after the marker everything up to
        // /BlueScale or /Subrs is dropped, and that name then reaches the interpreter with its
        // value following.
        const bool ends = token->kind == kTokenLiteral &&
                          (std::strcmp(token->text, "BlueScale") == 0 || std::strcmp(token->text, "Subrs") == 0);
        if (!ends) return 0;
        w.skipping = false;
    }
    if (token->kind == kTokenName && std::strcmp(token->text, "defaultmatrix") == 0) {
        // Asked once per import: a program that loops over defaultmatrix would ask on every turn.
        if (!w.resolutionAsked) {
            // Set before the dialog opens, so a dialog that fails is not shown again in this run.
            w.resolutionAsked = true;
            w.resolutionScale = showAlertWithTexts(kResolutionAlert, kResolutionMessage) == kLowResolutionAnswer
                                    ? kLowResolutionScale
                                    : kFontProgramScale;
        }
        // Done on each defaultmatrix, before the token executes, so the operator finds the chosen
        // scale already in place.
        setRunMatrix(ex, w.resolutionScale);
    }
    return executeToken(token, userData);
}

// Only capital letters count as digits; a lowercase one makes decodeNoticeLine reject the line.
int32_t hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool decodeNoticeLine(const char* hex, int32_t length, char* out, int32_t capacity, int32_t* outLength) {
    *outLength = 0;
    if (length < 0 || length % 2 != 0 || length / 2 >= capacity) return false;
    const int32_t n = length / 2;
    // The key starts from the byte count, so a shortened line decodes differently from its first
    // byte on. Each decoded byte is then added to the key modulo 256: with key 16, hexadecimal 51
    // gives 0x51 ^ 0x10 = 0x41, "A", and the next key is 16 + 65 = 81.
    auto key = static_cast<uint8_t>(n + kNameMarkKey);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t high = hexDigit(hex[2 * i]);
        const int32_t low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        const auto plain = static_cast<uint8_t>((high << 4 | low) ^ key);
        out[i] = static_cast<char>(plain);
        key = static_cast<uint8_t>(key + plain);
    }
    out[n] = '\0';
    *outLength = n;
    return true;
}

int32_t showAlertWithTexts(int32_t alertId, const char* message) {
    beginDialog(1, 2);
    int32_t answer = 0;
    withFailureFrame(
        [&] {
            addButtonItem(1);
            addButtonItem(2);
            addTextItem(3, message);
            answer = runDialog(alertId);
            disposeDialog();
        },
        [&](const Failure& f) {
            // The dialog is taken down before the failure is raised again with its own code and
            // value.
            abortDialog();
            raiseError(f.code, f.value);
        });
    return answer;
}

ObjRef runFontProgram(ObjRef executive, ObjRef stream) {
    WatchState w;
    InterpreterRun run;
    run.errorBudget = kFontProgramErrorBudget;
    run.client = &w;
    ExecutiveRun bound(executive, run);
    TransformRecord scale;
    makeScaleMatrix(scale, kFontProgramScale, kFontProgramScale);
    GraphicsRunScope graphics(scale);
    run.graphics = &graphics.state();

    streamSetPosition(stream, 0);
    uint8_t first = 0;
    int32_t n = 1;
    // n goes in as the bytes wanted and comes back as the bytes read, so an empty stream fails the
    // test below. The second rewind gives the filters the peeked byte again.
    streamRead(stream, &n, &first);
    streamSetPosition(stream, 0);
    if (n != 1 || (first != 0x80 && first != '%')) {
        raiseError(kErrNotType1Font, 0);
        return kNullObject;
    }
    // Declared before input so that it is destroyed after it, since input reads through it.
    Retained segments;
    if (first == 0x80) segments = Retained(newFilterOnStream(cls::PCFontFilter, stream));
    Retained input(newFilterOnStream(cls::Filter, segments ? segments.get() : stream));
    runInput(executive, input.get(), &watchFontProgramToken);

    // The interpreter's definefont keeps the key of the font it defined last under My_Font_Name.
    {
        Retained lexer(newPSLex());
        ObjRef self = executive;
        // Tokens go straight to executeToken here, bypassing the hook. The first get turns the
        // name into the font's key and the second turns that key into its dictionary; the final
        // return character ends the last token.
        psLexReset(lexer.get(), &executeToken, &self);
        static constexpr char kFetchFont[] = "FontDirectory dup /My_Font_Name get get\r";
        psLexWrite(lexer.get(), kFetchFont, static_cast<int32_t>(sizeof kFetchFont - 1));
    }
    if (operandCount(executive) == 0) {
        raiseError(kErrTypeCheck, 0);
        return kNullObject;
    }
    Popped dictionary(executivePopTyped(executive, cls::OODict));
    if (!dictionary) return kNullObject;
    if (w.metricsSeen) {
        defineIntegerProtected(dictionary.get(), getTagName(tag::Ascent), w.ascender);
        defineIntegerProtected(dictionary.get(), getTagName(tag::Descent), w.descender);
        defineIntegerProtected(dictionary.get(), getTagName(tag::LineGap), w.lineGap);
    }
    if (w.notices != kNullObject) {
        defineValueProtected(dictionary.get(), getTagName(tag::NameList), w.notices);
        release(w.notices);
        // Cleared so that the destructor does not release the list a second time.
        w.notices = kNullObject;
    }
    return retain(dictionary.get());
}
