#include "postscript/multmast/description.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/base/tbxresources.h"
#include "postscript/multmast/support.h"
#include "runtime/core/failure.h"
#include "runtime/io/log.h"

namespace {

constexpr int32_t kLogBannerRule = 1, kLogBannerOpen = 2, kLogBannerClose = 3;
constexpr int32_t kLogMapEnd = 7, kLogMasterPosition = 8, kLogPrimaryDesign = 9, kLogPrimaryIds = 10;
constexpr int32_t kLogFileName = 13, kLogCount = 23, kLogStylePoints = 24, kLogAxisPairs = 25, kLogStyleLine = 26,
                  kLogMasterCorner = 27;

constexpr TbxFourCC kFondType = 0x464F4E44;  // 'FOND'
constexpr TbxFourCC kNfntType = 0x4E464E54;  // 'NFNT'

// Copies at most limit bytes of text, zero-terminated, into a field of the given capacity.
void setText(char* field, size_t capacity, std::string_view text, size_t limit) {
    const size_t n = std::min({text.size(), limit, capacity - 1});
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string fieldText(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// Logs the text (a format with integer arguments) and raises 12010.
template <typename... Args>
void fail(int32_t text, Args... args) {
    logText(text, args...);
    logNewLine();
    raiseError(kErrMultmastDescription, 0);
}

// ---- Lines ----

class LineReader {
public:
    explicit LineReader(std::string_view text) : fText(text) {}

    // The next line that is neither empty nor a comment; an empty one at the end of the text.
    std::string_view next() {
        while (fPosition < fText.size()) {
            std::string_view line = raw();
            // The log's id notes (">>>> Primary...") stand before a logged description.
            if (!line.empty() && line[0] != '%' && line.substr(0, 4) != ">>>>") return line;
        }
        return {};
    }

private:
    std::string_view raw() {
        const size_t start = fPosition;
        size_t end = start;
        while (end < fText.size() && fText[end] != '\r' && fText[end] != '\n') ++end;
        fPosition = end < fText.size() ? end + 1 : end;
        return fText.substr(start, std::min<size_t>(end - start, kMultmastLineLimit));
    }

    std::string_view fText;
    size_t fPosition = 0;
};

// ---- Words of a line ----

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The quoted text after position (from the first double quote up to the next or the end of the
// line); position moves past it. False when there is no double quote.
bool quotedText(std::string_view line, size_t& position, std::string_view& out) {
    const size_t open = line.find('"', position);
    if (open == std::string_view::npos) {
        out = {};
        return false;
    }
    size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) close = line.size();
    out = line.substr(open + 1, close - open - 1);
    position = std::min(close + 1, line.size());
    return true;
}

// A number at position (blanks skipped first, then an optional "+"), a real only when finite;
// position moves past it.
template <typename T>
bool readNumber(std::string_view line, size_t& position, T& out) {
    size_t p = position;
    while (p < line.size() && isBlank(line[p])) ++p;
    if (p < line.size() && line[p] == '+') ++p;
    T v = 0;
    const auto [end, error] = std::from_chars(line.data() + p, line.data() + line.size(), v);
    if (error != std::errc()) return false;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v)) return false;
    }
    out = v;
    position = static_cast<size_t>(end - line.data());
    return true;
}

// The count at the start of a line; 0 when it has none (words after it are ignored).
int32_t lineCount(std::string_view line) {
    size_t p = 0;
    int32_t n = 0;
    return readNumber(line, p, n) ? n : 0;
}

int16_t truncatedShort(double v) {
    v = std::trunc(v);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// count reals inside the bracket group that starts at the first "[" at or after position, which
// must close after them; position moves past the "]". False when a number or the bracket is
// missing.
bool bracketedReals(std::string_view line, size_t& position, double* out, int32_t count) {
    size_t p = line.find('[', position);
    if (p == std::string_view::npos) return false;
    ++p;
    for (int32_t i = 0; i < count; ++i)
        if (!readNumber(line, p, out[i])) return false;
    while (p < line.size() && isBlank(line[p])) ++p;
    if (p >= line.size() || line[p] != ']') return false;
    position = p + 1;
    return true;
}

// The index after the "]" that closes the "[" at open, counting nesting, or npos.
size_t closingBracket(std::string_view text, size_t open) {
    int32_t depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']' && --depth == 0) return i + 1;
    }
    return std::string_view::npos;
}

// One line of fields, read from the left: quoted texts, bracket groups of numbers, integers and
// design pairs, each reader moving past what it took.
struct FieldLine {
    std::string_view text;
    size_t at = 0;

    // The next quoted text into a field (at most limit characters; an empty text when the line
    // has no further quote); answers the whole text as read.
    template <size_t N>
    std::string_view quoted(char (&field)[N], size_t limit) {
        std::string_view word;
        quotedText(text, at, word);
        setText(field, N, word, limit);
        return word;
    }
    bool reals(double* out, int32_t count) { return bracketedReals(text, at, out, count); }
    bool integer(int32_t& out) { return readNumber(text, at, out); }
    // The design pairs of the rest of the line.
    int32_t pairs(int16_t designs[8], float values[8]) const { return parseDesignPairs(text.substr(at), 1, designs, values); }
};

// The description's lines: the next line of fields, and count lines checked against their table.
class DescriptionLines {
public:
    explicit DescriptionLines(std::string_view text) : fLines(text) {}

    FieldLine fields() { return FieldLine{fLines.next()}; }

    // The count of a count line, low..high (low >= 0); otherwise logged (with what is counted),
    // 12010 raised and -1 answered.
    int32_t count(const char* what, int32_t low, int32_t high) {
        const int32_t n = lineCount(fLines.next());
        if (n >= low && n <= high) return n;
        fail(kLogCount, what, n, low, high);
        return -1;
    }

    std::string_view next() { return fLines.next(); }

private:
    LineReader fLines;
};

int16_t freshId(TbxFourCC type, const int16_t* taken, int32_t takenCount) {
    for (;;) {
        const int16_t id = TbxResourceUniqueId(type);
        if (std::find(taken, taken + takenCount, id) == taken + takenCount) return id;
    }
}

// ---- Writing ----

void appendf(std::string& out, const char* format, auto... args) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// A number written with "%d": the real truncated toward zero.
int32_t truncated(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// The log texts are formats: "%%" stands for "%".
std::string banner(int32_t middle) {
    std::string line;
    for (const int32_t n : {kLogBannerRule, middle, kLogBannerRule}) {
        std::string text = getLogText(n);
        for (size_t i = 0; i < text.size(); ++i) {
            line += text[i];
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
        }
    }
    return line + "\n";
}

}  // namespace

void initMultmastDefaults(MultmastSettings& s) {
    std::memset(&s, 0, sizeof s);
    s.mode = 5;
    s.axisCount = 1;
    s.axisKinds[0] = 3;
    s.axisKinds[1] = 4;
    s.ranges[0] = 0;
    s.ranges[1] = 1000;
    s.ranges[2] = 0;
    s.ranges[3] = 1000;
    s.flags[0] = s.flags[1] = 1;
}

std::string multmastDescriptionText(const MultmastRecord& d) {
    std::string out = "\n\n" + banner(kLogBannerOpen);
    const int32_t axes = std::clamp<int32_t>(d.axisCount, 0, 4);
    appendf(out, "\"%s\"\n\"%s\"\n", fieldText(d.familyName, sizeof d.familyName).c_str(),
            fieldText(d.fileName, sizeof d.fileName).c_str());
    appendf(out, "%d axes\n", int32_t{d.axisCount});
    for (int32_t i = 0; i < axes; ++i) {
        const MultmastAxis& a = d.axes[i];
        appendf(out, "\"%s\" \"%s\" \"%s\" [[%d 0][%d 1]]\n", fieldText(a.name, sizeof a.name).c_str(),
                fieldText(a.type, sizeof a.type).c_str(), fieldText(a.label, sizeof a.label).c_str(),
                int32_t{a.minimum}, int32_t{a.maximum});
    }
    appendf(out, "%d masters\n", int32_t{d.masterCount});
    for (int32_t m = 0; m < std::clamp<int32_t>(d.masterCount, 0, 16); ++m) {
        const MultmastMaster& master = d.masters[m];
        appendf(out, "\"%s\"", fieldText(master.name, sizeof master.name).c_str());
        appendf(out, " \"%s\"", fieldText(master.fondText, sizeof master.fondText).c_str());
        out += " [";
        for (int32_t i = 0; i < axes; ++i) appendf(out, i ? " %d" : "%d", truncated(master.position[i]));
        out += "]\n";
    }
    appendf(out, "%d styles\n", int32_t{d.styleCount});
    for (int32_t s = 0; s < std::clamp<int32_t>(d.styleCount, 0, 16); ++s) {
        const MultmastStyle& style = d.styles[s];
        appendf(out, "%d %d %d [[%d %d]]\n", int32_t{style.bytes[0]}, int32_t{style.bytes[1]}, int32_t{style.axis},
                int32_t{style.points[0].design}, truncated(style.points[0].value));
    }
    appendf(out, "%d primaries\n", int32_t{d.primaryCount});
    for (int32_t p = 0; p < std::clamp<int32_t>(d.primaryCount, 0, 16); ++p) {
        const MultmastPrimary& primary = d.primaries[p];
        appendf(out, "\"%s\" [", fieldText(primary.name, sizeof primary.name).c_str());
        for (int32_t i = 0; i < axes; ++i) appendf(out, i ? " %d" : "%d", int32_t{primary.design[i]});
        appendf(out, "] [%d %d]\n", int32_t{primary.fondId}, int32_t{primary.nfntId});
    }
    out += "\n\n" + banner(kLogBannerClose);
    return out;
}

int32_t parseDesignPairs(std::string_view text, int32_t, int16_t designs[8], float values[8]) {
    const size_t outer = text.find('[');
    if (outer == std::string_view::npos) return 0;
    const size_t outerEnd = closingBracket(text, outer);
    if (outerEnd == std::string_view::npos) return 0;
    const std::string_view group = text.substr(0, outerEnd - 1);
    size_t position = outer + 1;
    int32_t count = 0;
    while (count < 8) {
        const size_t open = group.find('[', position);
        if (open == std::string_view::npos) break;
        size_t p = open + 1;
        double design = 0, value = 0;
        if (!readNumber(group, p, design) || !readNumber(group, p, value)) break;
        const size_t close = closingBracket(group, open);
        if (close == std::string_view::npos) break;
        designs[count] = truncatedShort(design);
        values[count] = static_cast<float>(value);
        ++count;
        position = close;
    }
    return count;
}

void parseMultmastDescription(std::string_view text, MultmastSettings& settings, MultmastRecord& d) {
    std::memset(&d, 0, sizeof d);
    d.format = 2;
    DescriptionLines lines(text);

    FieldLine line = lines.fields();
    line.quoted(d.familyName, 63);
    line.quoted(d.secondFamilyText, 63);
    line = lines.fields();
    const std::string_view fileName = line.quoted(d.fileName, 63);
    if (fileName.empty() || fileName.back() != '_') return fail(kLogFileName);

    const int32_t axes = lines.count("axes", 1, 4);
    if (axes < 0) return;
    d.axisCount = static_cast<int16_t>(axes);
    for (int32_t i = 0; i < axes; ++i) {
        MultmastAxis& a = d.axes[i];
        line = lines.fields();
        line.quoted(a.name, 15);
        line.quoted(a.type, 15);
        line.quoted(a.label, 15);
        int16_t designs[8];
        float values[8];
        const int32_t n = line.pairs(designs, values);
        if (n < 1) return fail(kLogAxisPairs, i + 1);
        a.pointCount = static_cast<int16_t>(n);
        for (int32_t k = 0; k < n; ++k) a.points[k] = MultmastDesignPoint{designs[k], values[k]};
        a.flags = n > 2 ? 1 : 0;
        a.minimum = designs[0];
        a.maximum = designs[n - 1];
        if (values[n - 1] != 1.0f) {
            logText(kLogMapEnd);
            logNewLine();
        }
    }

    const int32_t masters = lines.count("masters", 1, 16);
    if (masters < 0) return;
    // Master m sits at the corner whose axis j coordinate is bit j of m: 2^A masters.
    if (masters != (1 << axes)) return fail(kLogCount, "masters", masters, 1 << axes, 1 << axes);
    d.masterCount = static_cast<int16_t>(masters);
    for (int32_t m = 0; m < masters; ++m) {
        MultmastMaster& master = d.masters[m];
        line = lines.fields();
        line.quoted(master.name, 63);
        line.quoted(master.fondText, 63);
        double position[4] = {};
        if (!line.reals(position, axes)) return fail(kLogMasterPosition);
        for (int32_t j = 0; j < axes; ++j) {
            master.position[j] = static_cast<float>(position[j]);
            if (position[j] != double((m >> j) & 1)) return fail(kLogMasterCorner, m + 1, j + 1);
        }
    }

    const int32_t styles = lines.count("styles", 0, 16);
    if (styles < 0) return;
    d.styleCount = static_cast<int16_t>(styles);
    for (int32_t s = 0; s < styles; ++s) {
        MultmastStyle& style = d.styles[s];
        line = lines.fields();
        int32_t first = 0, second = 0, axis = 0;
        if (!line.integer(first) || !line.integer(second) || !line.integer(axis) || first < 0 || first > 255 ||
            second < 0 || second > 255 || axis < 0 || axis > axes)
            return fail(kLogStyleLine, s + 1);
        style.bytes[0] = static_cast<uint8_t>(first);
        style.bytes[1] = static_cast<uint8_t>(second);
        style.axis = static_cast<int16_t>(axis);
        int16_t designs[8];
        float values[8];
        const int32_t n = line.pairs(designs, values);
        if (n > 2) return fail(kLogStylePoints, s + 1);
        style.pointCount = static_cast<int16_t>(n);
        for (int32_t k = 0; k < n; ++k) style.points[k] = MultmastStylePoint{designs[k], values[k]};
    }

    const int32_t primaries = lines.count("primaries", 1, 16);
    if (primaries < 0) return;
    d.primaryCount = static_cast<int16_t>(primaries);
    int16_t fondIds[16] = {}, nfntIds[16] = {};
    for (int32_t p = 0; p < primaries; ++p) {
        MultmastPrimary& primary = d.primaries[p];
        line = lines.fields();
        line.quoted(primary.name, 63);
        double design[4] = {};
        if (!line.reals(design, axes)) return fail(kLogPrimaryDesign);
        for (int32_t i = 0; i < axes; ++i) {
            primary.design[i] = truncatedShort(design[i]);
            primary.normalised[i] = mapDesignToNormalized(d.axes[i].points, primary.design[i], d.axes[i].pointCount);
        }
        double ids[2] = {};
        if (!line.reals(ids, 2) || std::fabs(ids[0]) >= 32768 || std::fabs(ids[1]) >= 32768)
            return fail(kLogPrimaryIds);
        primary.fondId = truncatedShort(ids[0]);
        primary.nfntId = truncatedShort(ids[1]);
        if (primary.fondId == 0) {
            primary.fondId = freshId(kFondType, fondIds, p);
            logPrintf(">>>> Primary[%d]: FOND=%d", p, int32_t{primary.fondId});
            logNewLine();
        }
        if (primary.nfntId == 0) {
            primary.nfntId = freshId(kNfntType, nfntIds, p);
            logPrintf(">>>> Primary[%d]: NFNT=%d", p, int32_t{primary.nfntId});
            logNewLine();
        }
        fondIds[p] = primary.fondId;
        nfntIds[p] = primary.nfntId;
        line.quoted(primary.bitmapText, 63);
    }

    settings.flags[0] = settings.flags[1] = 0;
    std::string upper(lines.next());
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper.find("FLAGS") != std::string::npos) settings.flags[0] = settings.flags[1] = 1;
}
