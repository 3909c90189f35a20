// The resource compiler: turns the readable sources in resources/ into the program's resource
// file, and prints a resource file back as text.
//
//   rsrc compile OUTPUT SOURCE...   writes OUTPUT (replacing it) from the sources
//   rsrc dump FILE                  prints every resource of FILE
//
// Source syntax (one statement may span lines; '#' starts a comment outside quotes):
//
//   strings 'STR#' 3001 ["name"] { "text" "text" ... }   a string list: a big-endian 16-bit count,
//                                                        then each text with a length byte
//   string 'STR ' 128 ["name"] "text"                    one length-prefixed text
//   record 'MMSZ' 100 ["name"] { u16 1024 ... }          fields, big-endian: u8 i8 u16 i16 u32
//                                                        i32, each followed by a number (decimal,
//                                                        0x hex, negative) or a character 'c'
//   family 'FOND' 0 "name" {                             a font family and its strikes: each
//       strike 12 0 'NFNT' 1012 "fonts/x-12.bdf"          strike line gives the pixel size, the
//       strike 12 1 'NFNT' 1112                           style (1 bold, 2 italic ...) and the
//       outline 0 'sfnt' 1000 "X" "fonts/x.ttf"           'NFNT' id; with a BDF file (relative to
//   }                                                     the source's folder) the 'NFNT' is made
//                                                        from it, named as the family; without one
//                                                        the family shares a strike another family
//                                                        makes. An outline line gives a style and
//                                                        the 'sfnt' made of a TrueType file, named
//                                                        with the font's full name (size 0 in the
//                                                        association table); without name and
//                                                        file it shares another family's 'sfnt'
//   cursor 'CURS' 128 "name" {                            a cursor: the hot spot (column, row),
//       hotspot 7 7                                       then 16 rows of 16 characters: '#'
//       "......#........." ...                            black, 'o' white, 'x' inverted, '.'
//   }                                                     clear
//   picture 'PICT' 2000 ["name"] "pictures/x.pbm"        a picture of a one-bit PBM image (relative
//                                                        to the source's folder), drawn onto its
//                                                        frame {0, 0, height, width}
//   dialog 'DLOG' 171 ["name"] {                         a dialog: its content box (top left bottom
//       box 80 120 210 460  items 171                     right), the item list's id and, each
//       [proc 1] [visible] [goaway] [refcon 0] ["title"]  optional, the window definition (1), shown
//   }                                                     at once, a close box, reference and title
//   items 'DITL' 171 ["name"] {                           a dialog's items in item order, each a kind
//       button 100 240 120 310 "OK"                       and its box: button, check, radio, static
//       disabled static 10 20 40 320 "Sizes:"             and edit take a text; control (a 'CNTL'),
//       icon 10 20 42 52 2                                icon and picture a resource id; user none.
//       user 0 0 0 0                                      "disabled" before the kind keeps the item's
//   }                                                     clicks from being reported
//   alert 'ALRT' 210 ["name"] {                           an alert: its box, the item list's id and
//       box 100 150 210 470  items 210  stages 0x5555     the stages word (four bits a stage, the
//   }                                                     first lowest)
//
// Texts are ASCII with the escapes \" \\ \n \r \t and \xHH; each is at most 255 bytes. The file
// is written through the toolbox layer's own resource writer, so it has exactly the layout the
// program reads.
#include "buildtools/rsrc/art.h"
#include "buildtools/rsrc/bdf.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One finished resource on its way to the output. where holds the source place as file:line, so
// that an error found long after parsing, such as a duplicate id, can still point at it.
struct Resource {
    TbxFourCC type = 0;
    int16_t id = 0;
    std::string name;
    std::vector<uint8_t> data;
    std::string where;
};

// Ends the program with status 1. Callers count on it not returning: after a failed check they go
// on without an else branch. It cleans nothing up, which is why compile() removes leftovers before
// it starts to write.
[[noreturn]] void fail(const std::string& where, const std::string& message) {
    std::fprintf(stderr, "rsrc: %s: %s\n", where.c_str(), message.c_str());
    std::exit(1);
}

// ---- The lexer ----

enum class Token { End, Word, Number, Text, Code, Open, Close };

// Splits a source into tokens, one for each call of next(). token() and value() describe the
// latest token and change with the next call, so a reader copies a value it needs later. hold()
// gives one token back, which lets a statement with an optional last part look one token ahead.
class Lexer {
public:
    Lexer(std::string text, std::string file) : fText(std::move(text)), fFile(std::move(file)) {}

    std::string where() const { return fFile + ":" + std::to_string(fLine); }

    Token next() {
        // Nothing was read since hold(), so fValue still belongs to this token.
        if (fHeld) {
            fHeld = false;
            return fToken;
        }
        skipSpace();
        fValue.clear();
        // Further calls give End again, so a reader that runs out of text inside a statement meets
        // End where it looks for its closing brace.
        if (fAt >= fText.size()) return fToken = Token::End;
        char c = fText[fAt];
        if (c == '{') return ++fAt, fToken = Token::Open;
        if (c == '}') return ++fAt, fToken = Token::Close;
        if (c == '"') return readText(), fToken = Token::Text;
        if (c == '\'') return readCode(), fToken = Token::Code;
        // Takes letters along with the digits so that 0x1F is one token. Whether it is a number is
        // decided in number(), which refuses 12ab or a lone minus sign.
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            size_t start = fAt++;
            while (fAt < fText.size() && std::isalnum(static_cast<unsigned char>(fText[fAt]))) ++fAt;
            fValue = fText.substr(start, fAt - start);
            return fToken = Token::Number;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t start = fAt;
            while (fAt < fText.size() && std::isalnum(static_cast<unsigned char>(fText[fAt]))) ++fAt;
            fValue = fText.substr(start, fAt - start);
            return fToken = Token::Word;
        }
        fail(where(), std::string("unexpected character '") + c + "'");
    }

    Token token() const { return fToken; }
    // The next call of next() answers the present token again.
    void hold() { fHeld = true; }
    const std::string& value() const { return fValue; }

    // Base 0 lets the prefix choose: 0x10 is 16, and with a leading zero 010 is 8. errno is
    // cleared first because strtoll sets it on overflow but does not reset it on success. The test
    // of end refuses characters left over after the number.
    int64_t number() const {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(fValue.c_str(), &end, 0);
        if (errno != 0 || !end || *end) fail(where(), "bad number \"" + fValue + "\"");
        return v;
    }

private:
    // Stops a comment before its newline, so that the next turn of the loop counts the line.
    // Quoted contents do not pass through here, so a '#' between quotes starts no comment.
    void skipSpace() {
        while (fAt < fText.size()) {
            char c = fText[fAt];
            if (c == '\n') {
                ++fLine;
                ++fAt;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++fAt;
            } else if (c == '#') {
                while (fAt < fText.size() && fText[fAt] != '\n') ++fAt;
            } else {
                break;
            }
        }
    }

    // Collects the text into fValue with its escapes resolved. fAt stands on the opening quote at
    // the start and behind the closing one at the end.
    void readText() {
        ++fAt;
        for (;;) {
            // A text may not run over a line end, so a forgotten quote is reported near its own
            // line and does not swallow the statements after it.
            if (fAt >= fText.size() || fText[fAt] == '\n') fail(where(), "text without its closing quote");
            char c = fText[fAt++];
            if (c == '"') break;
            // Applies to bytes written directly; the \x escape below can produce each value from
            // 00 to FF.
            if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
                fail(where(), "texts are ASCII; write other bytes as \\xHH");
            if (c != '\\') {
                fValue += c;
                continue;
            }
            if (fAt >= fText.size()) fail(where(), "text ends in an escape");
            char e = fText[fAt++];
            switch (e) {
            case '"': fValue += '"'; break;
            case '\\': fValue += '\\'; break;
            case 'n': fValue += '\n'; break;
            case 'r': fValue += '\r'; break;
            case 't': fValue += '\t'; break;
            case 'x': {
                // The length test comes first, so neither digit is read past the end of the
                // source.
                if (fAt + 2 > fText.size() || !std::isxdigit(static_cast<unsigned char>(fText[fAt])) ||
                    !std::isxdigit(static_cast<unsigned char>(fText[fAt + 1])))
                    fail(where(), "\\x needs two hexadecimal digits");
                fValue += static_cast<char>(std::strtol(fText.substr(fAt, 2).c_str(), nullptr, 16));
                fAt += 2;
                break;
            }
            default: fail(where(), std::string("unknown escape \\") + e);
            }
        }
        // Counts bytes after the escapes are resolved, so \x41 is one. putText() and setPStr()
        // store the length in a single byte and depend on this limit.
        if (fValue.size() > 255) fail(where(), "a text is longer than 255 bytes");
    }

    // Escapes have no meaning here and blanks count, so 'STR ' has four characters. Shorter codes
    // pass because a record may give a single character as a value; readHead() insists on four.
    void readCode() {
        ++fAt;
        size_t end = fText.find('\'', fAt);
        if (end == std::string::npos || end - fAt > 4 || end == fAt)
            fail(where(), "a quoted code holds one to four characters");
        fValue = fText.substr(fAt, end - fAt);
        fAt = end + 1;
    }

    std::string fText, fFile, fValue;
    size_t fAt = 0;
    int fLine = 1;
    Token fToken = Token::End;
    bool fHeld = false;
};

// For a token the syntax requires. It becomes the current one, so its value can be read right
// after the call.
void expect(Lexer& lex, Token token, const char* what) {
    if (lex.next() != token) fail(lex.where(), std::string("expected ") + what);
}

// Writes the low bytes of value, the highest of them first. Signed numbers arrive cast to
// uint64_t, which keeps their two's complement: -2 in 2 bytes becomes FF FE.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The length has to fit one byte.
void putText(std::vector<uint8_t>& out, const std::string& text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The head of every statement: type, id and an optional name. Leaves the next token read.
void readHead(Lexer& lex, Resource& r) {
    expect(lex, Token::Code, "a resource type in quotes");
    if (lex.value().size() != 4) fail(lex.where(), "a resource type has four characters");
    const std::string& t = lex.value();
    // Each character goes through uint8_t first, because a plain char may be signed and a byte
    // above 7F would then set the higher bits as well. 'STR ' becomes 0x53545220.
    r.type = (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
             (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
    expect(lex, Token::Number, "a resource id");
    int64_t id = lex.number();
    if (id < -32768 || id > 32767) fail(lex.where(), "a resource id is a 16-bit number");
    r.id = static_cast<int16_t>(id);
    // Taken before the look ahead below, which may already reach a later line.
    r.where = lex.where();
    // With or without a name, the current token is now the one behind the head, so callers test
    // token() before they call next().
    if (lex.next() == Token::Text) {
        r.name = lex.value();
        lex.next();
    }
}

// The count stands in front of the texts, so they are gathered first: "Yes" "No" gives 00 02, 03
// with the letters of Yes, and 02 with those of No.
void readStrings(Lexer& lex, Resource& r) {
    readHead(lex, r);
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    std::vector<std::string> items;
    while (lex.next() == Token::Text) items.push_back(lex.value());
    if (lex.token() != Token::Close) fail(lex.where(), "expected a text or '}'");
    if (items.size() > 32767) fail(lex.where(), "too many texts in one list");
    put(r.data, items.size(), 2);
    for (const std::string& item : items) putText(r.data, item);
}

void readString(Lexer& lex, Resource& r) {
    readHead(lex, r);
    if (lex.token() != Token::Text) {
        // One text after the id is the string itself, not a name.
        if (r.name.empty()) fail(lex.where(), "expected a text");
        // readHead() took the lone text for a name and read on into the next statement. That token
        // is given back so that readSource() sees it, and the name is cleared once its text has
        // been stored.
        lex.hold();
        putText(r.data, r.name);
        r.name.clear();
        return;
    }
    putText(r.data, lex.value());
}

// Appends each field as it is read with no padding in between, so a source has to spell out the
// filler bytes a layout needs.
void readRecord(Lexer& lex, Resource& r) {
    static const std::map<std::string, std::pair<int, bool>> kFields = {
        {"u8", {1, false}},  {"i8", {1, true}},  {"u16", {2, false}},
        {"i16", {2, true}}, {"u32", {4, false}}, {"i32", {4, true}},
    };
    readHead(lex, r);
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    while (lex.next() == Token::Word) {
        auto field = kFields.find(lex.value());
        if (field == kFields.end()) fail(lex.where(), "unknown field type " + lex.value());
        int64_t value;
        Token t = lex.next();
        if (t == Token::Number) {
            value = lex.number();
        } else if (t == Token::Code && lex.value().size() == 1) {
            // The cast keeps a byte above 7F positive, so it fits u8 but is out of range for i8.
            value = static_cast<uint8_t>(lex.value()[0]);
        } else {
            fail(lex.where(), "expected a number or a character after " + field->first);
        }
        int bytes = field->second.first;
        // For i16 the limits are -32768 and 32767, for u16 0 and 65535. They are worked out in 64
        // bits because the upper limit of u32, 4294967295, does not fit an int.
        int64_t low = field->second.second ? -(int64_t(1) << (8 * bytes - 1)) : 0;
        int64_t high = field->second.second ? (int64_t(1) << (8 * bytes - 1)) - 1
                                            : (int64_t(1) << (8 * bytes)) - 1;
        if (value < low || value > high) fail(lex.where(), "a value does not fit its field");
        put(r.data, static_cast<uint64_t>(value), bytes);
    }
    if (lex.token() != Token::Close) fail(lex.where(), "expected a field type or '}'");
}

// what names the expected value in both messages. The range is checked in 64 bits, so callers can
// narrow the result without losing digits.
int64_t readNumber(Lexer& lex, const char* what, int64_t low, int64_t high) {
    if (lex.next() != Token::Number) fail(lex.where(), std::string("expected ") + what);
    const int64_t value = lex.number();
    if (value < low || value > high) fail(lex.where(), std::string(what) + " out of range");
    return value;
}

// Each of the four numbers takes two bytes, so a box adds exactly 8.
void putBox(Lexer& lex, std::vector<uint8_t>& out) {
    int64_t box[4];
    for (int64_t& v : box) v = readNumber(lex, "a box: top left bottom right", -32768, 32767);
    for (int64_t v : box) put(out, static_cast<uint64_t>(v), 2);
}

// Fields may come in any order and are gathered in locals first. The record is then written in its
// fixed order, with the box first and the title last.
void readDialog(Lexer& lex, Resource& r) {
    readHead(lex, r);
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    std::vector<uint8_t> box;
    // -100000 lies outside the range readNumber() allows, so it still means that no item list was
    // given, while 0 and -1 remain usable ids.
    int64_t items = -100000, proc = 1, refcon = 0;
    bool visible = false, goaway = false;
    std::string title;
    // At the end of the source the token is End, which fails the Word test below, so a missing
    // brace cannot keep the loop running.
    while (lex.next() != Token::Close) {
        if (lex.token() == Token::Text) {
            title = lex.value();
            continue;
        }
        if (lex.token() != Token::Word) fail(lex.where(), "expected a field of the dialog or '}'");
        const std::string field = lex.value();
        if (field == "box") putBox(lex, box);
        else if (field == "items") items = readNumber(lex, "an item list id", -32768, 32767);
        else if (field == "proc") proc = readNumber(lex, "a window definition", -32768, 32767);
        else if (field == "refcon") refcon = readNumber(lex, "a reference", INT32_MIN, INT32_MAX);
        else if (field == "visible") visible = true;
        else if (field == "goaway") goaway = true;
        else fail(lex.where(), "unknown field " + field);
    }
    if (box.empty() || items < -32768) fail(lex.where(), "a dialog needs its box and its items");
    r.data = box;
    put(r.data, static_cast<uint64_t>(proc), 2);
    put(r.data, visible ? 1 : 0, 2);
    put(r.data, goaway ? 1 : 0, 2);
    put(r.data, static_cast<uint64_t>(refcon), 4);
    put(r.data, static_cast<uint64_t>(items), 2);
    putText(r.data, title);
}

// Each item becomes 4 zero bytes, its 8-byte box, a kind byte, a length byte and its data. The
// items collect in body because the count in front of them is known only at the end.
void readItems(Lexer& lex, Resource& r) {
    static const std::map<std::string, uint8_t> kKinds = {
        {"user", 0},  {"button", 4}, {"check", 5}, {"radio", 6},    {"control", 7},
        {"static", 8}, {"edit", 16}, {"icon", 32}, {"picture", 64},
    };
    readHead(lex, r);
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    std::vector<uint8_t> body;
    int count = 0;
    while (lex.next() == Token::Word) {
        uint8_t disabled = 0;
        if (lex.value() == "disabled") {
            // The high bit lies above all the kind values: a disabled static item gets 8 + 128 =
            // 0x88.
            disabled = 0x80;
            if (lex.next() != Token::Word) fail(lex.where(), "expected an item kind after disabled");
        }
        const auto kind = kKinds.find(lex.value());
        if (kind == kKinds.end()) fail(lex.where(), "unknown item kind " + lex.value());
        put(body, 0, 4);  // the item's handle, filled in when the dialog is made
        putBox(lex, body);
        body.push_back(static_cast<uint8_t>(kind->second | disabled));
        // Looks at the kind without the disabled bit. Kind 0 has no data, kinds 7, 32 and 64 hold
        // a 2-byte resource id, and the others take a text.
        switch (kind->second) {
        case 0:
            body.push_back(0);
            break;
        case 7: case 32: case 64:
            body.push_back(2);
            put(body, static_cast<uint64_t>(readNumber(lex, "a resource id", -32768, 32767)), 2);
            break;
        default:
            if (lex.next() != Token::Text) fail(lex.where(), "expected the item's text");
            putText(body, lex.value());
            // The 14 bytes in front of the text are even, so its length alone decides: "Yes" makes
            // 17 bytes and gets one more, while its length byte still says 3.
            if (lex.value().size() % 2 == 1) body.push_back(0);  // items start on even offsets
            break;
        }
        ++count;
    }
    if (lex.token() != Token::Close) fail(lex.where(), "expected an item kind or '}'");
    if (count == 0) fail(lex.where(), "an item list needs an item");
    // Stored as the count minus one, which could not express an empty list; the check above
    // refuses that.
    put(r.data, static_cast<uint64_t>(count - 1), 2);
    r.data.insert(r.data.end(), body.begin(), body.end());
}

// Gathers the fields in any order like readDialog(), but here all three are required. The record
// is 12 bytes: the box, the item list's id and the stages word.
void readAlert(Lexer& lex, Resource& r) {
    readHead(lex, r);
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    std::vector<uint8_t> box;
    // Both start at values readNumber() would refuse, so the check after the loop can tell a
    // missing field from a given one, even a stages word of 0.
    int64_t items = -100000, stages = -1;
    while (lex.next() == Token::Word) {
        const std::string field = lex.value();
        if (field == "box") putBox(lex, box);
        else if (field == "items") items = readNumber(lex, "an item list id", -32768, 32767);
        else if (field == "stages") stages = readNumber(lex, "a stages word", 0, 0xFFFF);
        else fail(lex.where(), "unknown field " + field);
    }
    if (lex.token() != Token::Close) fail(lex.where(), "expected a field of the alert or '}'");
    if (box.empty() || items < -32768 || stages < 0) fail(lex.where(), "an alert needs its box, items and stages");
    r.data = box;
    put(r.data, static_cast<uint64_t>(items), 2);
    put(r.data, static_cast<uint64_t>(stages), 2);
}

// Takes however many rows the source gives and leaves it to art::cursorRecord() to judge their
// number and characters and to fill r.data.
void readCursor(Lexer& lex, Resource& r) {
    readHead(lex, r);
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    if (lex.next() != Token::Word || lex.value() != "hotspot") fail(lex.where(), "a cursor begins with its hotspot");
    expect(lex, Token::Number, "the hot spot's column");
    const int64_t h = lex.number();
    expect(lex, Token::Number, "the hot spot's row");
    const int64_t v = lex.number();
    std::vector<std::string> rows;
    while (lex.next() == Token::Text) rows.push_back(lex.value());
    if (lex.token() != Token::Close) fail(lex.where(), "expected a row or '}'");
    std::string error;
    // The range test comes before the casts to int, which could cut a huge number down to one that
    // looks valid. When it fails, cursorRecord() is not called and error stays empty, which
    // selects the message about the hot spot.
    if (h < 0 || h > 15 || v < 0 || v > 15 || !art::cursorRecord(rows, static_cast<int>(h), static_cast<int>(v), r.data, error))
        fail(r.where, error.empty() ? "the hot spot lies outside the cursor" : error);
}

// Binary mode keeps each byte as it is, which image and font files need. where is the place in the
// source that names the file, so the message leads there.
std::string readFile(const std::string& path, const std::string& where) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(where, path + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void readPicture(Lexer& lex, Resource& r, const std::string& folder) {
    readHead(lex, r);
    std::string file;
    if (lex.token() == Token::Text) {
        file = lex.value();
    } else {
        // One text after the id is the image, not a name.
        if (r.name.empty()) fail(lex.where(), "expected the image's file");
        // As in readString(), the token after a lone text belongs to the next statement and is
        // given back.
        lex.hold();
        file = r.name;
        r.name.clear();
    }
    // folder is empty or ends in a slash, so joining the two strings gives the path.
    const std::string bytes = readFile(folder + file, r.where);
    art::Image image;
    std::string error;
    if (!art::readPbm(bytes.data(), bytes.size(), image, error)) fail(folder + file, error);
    r.data = art::pictureRecord(image);
}

// A family statement, made into resources once every source is read (a family may share a
// strike that a later family defines).
struct Family {
    // Holds the type, id, name and place; its data stays empty until familyResources() builds the
    // record.
    Resource fond;
    struct Strike {
        int size = 0, style = 0, id = 0;  // size 0: an outline
        std::string file;  // empty: defined by another family
        std::string name;  // an outline's: its full name
        std::string where;
    };
    std::vector<Strike> strikes;
};

// Only notes what the statement says and opens no font file. r takes the head of the statement and
// is copied into the family at the end.
void readFamily(Lexer& lex, Resource& r, Family& family, const std::string& folder) {
    readHead(lex, r);
    if (r.type != tbxFourCC("FOND")) fail(r.where, "a family is a 'FOND' resource");
    if (r.name.empty()) fail(r.where, "a family needs its name");
    if (lex.token() != Token::Open) fail(lex.where(), "expected '{'");
    while (lex.next() == Token::Word) {
        if (lex.value() == "outline") {
            Family::Strike s;
            s.where = lex.where();
            expect(lex, Token::Number, "a style");
            s.style = static_cast<int>(lex.number());
            expect(lex, Token::Code, "'sfnt'");
            if (lex.value() != "sfnt") fail(lex.where(), "an outline is an 'sfnt' resource");
            expect(lex, Token::Number, "an 'sfnt' id");
            const int64_t id = lex.number();
            // Without a name and a file the family shares an 'sfnt' another family makes.
            if (lex.next() == Token::Text) {
                // The first text is the name, and after it the file is required, so an outline
                // gives both or neither.
                s.name = lex.value();
                expect(lex, Token::Text, "the TrueType file");
                s.file = folder + lex.value();
            } else {
                // The token read in search of a name is the next keyword or the closing brace, and
                // the loop above still has to see it.
                lex.hold();
            }
            if (s.style < 0 || s.style > 127 || id < -32768 || id > 32767)
                fail(s.where, "an outline has a style of 0 to 127 and a 16-bit id");
            s.id = static_cast<int>(id);
            family.strikes.push_back(std::move(s));
            continue;
        }
        if (lex.value() != "strike") fail(lex.where(), "expected strike, outline or '}'");
        Family::Strike s;
        s.where = lex.where();
        expect(lex, Token::Number, "a pixel size");
        s.size = static_cast<int>(lex.number());
        expect(lex, Token::Number, "a style");
        s.style = static_cast<int>(lex.number());
        expect(lex, Token::Code, "'NFNT'");
        if (lex.value() != "NFNT") fail(lex.where(), "a strike is an 'NFNT' resource");
        expect(lex, Token::Number, "an 'NFNT' id");
        const int64_t id = lex.number();
        if (s.size < 1 || s.size > 255 || s.style < 0 || s.style > 127 || id < -32768 || id > 32767)
            fail(s.where, "a strike has a size of 1 to 255, a style of 0 to 127 and a 16-bit id");
        s.id = static_cast<int>(id);
        // A strike without a file keeps an empty file string, which marks it as shared, and the
        // token read too far is given back.
        if (lex.next() == Token::Text) s.file = folder + lex.value();
        else lex.hold();
        family.strikes.push_back(std::move(s));
    }
    if (lex.token() != Token::Close) fail(lex.where(), "expected strike, outline or '}'");
    family.fond = r;
}

// Keeps the slash: a/b.txt gives a/, and a bare file name gives an empty string, which leaves
// paths relative to the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Each reader leaves the lexer so that the next token is the following statement's keyword.
// Finished resources are returned in source order, while families go to the list shared by all
// sources.
std::vector<Resource> readSource(const std::string& path, std::vector<Family>& families) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    Lexer lex(text.str(), path);
    std::vector<Resource> resources;
    while (lex.next() != Token::End) {
        if (lex.token() != Token::Word) fail(lex.where(), "expected strings, string, record, cursor, picture, dialog, items, alert or family");
        Resource r;
        if (lex.value() == "strings") readStrings(lex, r);
        else if (lex.value() == "string") readString(lex, r);
        else if (lex.value() == "record") readRecord(lex, r);
        else if (lex.value() == "cursor") readCursor(lex, r);
        else if (lex.value() == "picture") readPicture(lex, r, folderOf(path));
        else if (lex.value() == "dialog") readDialog(lex, r);
        else if (lex.value() == "items") readItems(lex, r);
        else if (lex.value() == "alert") readAlert(lex, r);
        else if (lex.value() == "family") {
            Family family;
            readFamily(lex, r, family, folderOf(path));
            families.push_back(std::move(family));
            continue;
        } else fail(lex.where(), "unknown statement " + lex.value());
        resources.push_back(std::move(r));
    }
    return resources;
}

// Undoes the packing of readHead(), the high byte first.
std::string codeText(TbxFourCC type) {
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(type >> shift);
    return text + "'";
}

// out needs room for text.size() + 1 bytes. compile() passes 256, enough for the 255 bytes a name
// can have.
void setPStr(TbxPStr* out, const std::string& text) {
    out[0] = static_cast<uint8_t>(text.size());
    std::memcpy(out + 1, text.data(), text.size());
}

// The 'NFNT' strikes and 'FOND' records of the families.
std::vector<Resource> familyResources(const std::vector<Family>& families) {
    // Goes over all families three times: outlines are loaded first, then strikes, and only then
    // are the family records built. By the third pass each id that any family makes is known,
    // whatever the order of the statements.
    std::vector<Resource> made;
    // Keeps the parsed strikes by 'NFNT' id for the third pass, where members point into this map.
    // A std::map does not move its values, and that pass adds none.
    std::map<int, bdf::Strike> strikes;
    std::set<int> outlines;
    for (const Family& family : families)
        for (const Family::Strike& s : family.strikes) {
            if (s.size != 0 || s.file.empty()) continue;
            // insert() reports false in second when the id was there already.
            if (!outlines.insert(s.id).second) fail(s.where, "'sfnt' " + std::to_string(s.id) + " is made twice");
            const std::string bytes = readFile(s.file, s.where);
            // A TrueType file: version 1.0 or 'true'.
            if (bytes.size() < 12 || (bytes.compare(0, 4, std::string("\0\1\0\0", 4)) != 0 && bytes.compare(0, 4, "true") != 0))
                fail(s.where, s.file + " is no TrueType file");
            Resource r;
            r.type = tbxFourCC("sfnt");
            r.id = static_cast<int16_t>(s.id);
            r.name = s.name;
            r.where = s.where;
            r.data.assign(bytes.begin(), bytes.end());
            made.push_back(std::move(r));
        }
    for (const Family& family : families)
        for (const Family::Strike& s : family.strikes) {
            // Strikes without a file only refer to one made elsewhere; the third pass checks that
            // it exists.
            if (s.file.empty() || s.size == 0) continue;
            if (strikes.count(s.id) != 0) fail(s.where, "'NFNT' " + std::to_string(s.id) + " is made twice");
            std::ifstream in(s.file, std::ios::binary);
            if (!in) fail(s.where, s.file + " cannot be read");
            std::stringstream text;
            text << in.rdbuf();
            const std::string bytes = text.str();
            bdf::Strike strike;
            std::string error;
            if (!bdf::read(bytes.data(), bytes.size(), strike, error)) fail(s.file, error);
            // The size from the source goes into the family's table, so it has to agree with the
            // one the font file states.
            if (strike.pixelSize != s.size)
                fail(s.where, s.file + " holds a strike of " + std::to_string(strike.pixelSize) + " pixels");
            Resource r;
            r.type = tbxFourCC("NFNT");
            r.id = static_cast<int16_t>(s.id);
            r.name = family.fond.name;
            r.where = s.where;
            if (!bdf::strikeRecord(strike, r.data, error)) fail(s.file, error);
            made.push_back(std::move(r));
            // Moved away only now, after strikeRecord() has used it.
            strikes[s.id] = std::move(strike);
        }
    for (const Family& family : families) {
        std::vector<bdf::Member> members;
        for (const Family::Strike& s : family.strikes) {
            if (s.size == 0) {
                if (outlines.count(s.id) == 0) fail(s.where, "no family makes 'sfnt' " + std::to_string(s.id));
                // The null strike keeps an outline out of the choice of metrics in
                // bdf::familyRecord(), and size 0 sorts it to the front of the association table.
                members.push_back({0, s.style, s.id, nullptr});
                continue;
            }
            auto found = strikes.find(s.id);
            if (found == strikes.end()) fail(s.where, "no family makes 'NFNT' " + std::to_string(s.id));
            // A shared strike may come from a family that lists it under a different size, so the
            // size is compared again here.
            if (found->second.pixelSize != s.size)
                fail(s.where, "'NFNT' " + std::to_string(s.id) + " is a strike of another size");
            members.push_back({s.size, s.style, s.id, &found->second});
        }
        Resource r = family.fond;
        r.data = bdf::familyRecord(r.id, r.name, members);
        made.push_back(std::move(r));
    }
    return made;
}

// Reads and checks all sources before it writes anything, then builds a new file beside OUTPUT and
// renames it over the old one. A failure before the rename ends the program and leaves the earlier
// OUTPUT in place.
int compile(const std::string& output, const std::vector<std::string>& sources) {
    std::vector<Resource> all;
    // Type and id together identify a resource, so 'STR ' 128 and 'DLOG' 128 do not clash. The
    // value is the place of the first definition, for the message.
    std::map<std::pair<TbxFourCC, int16_t>, std::string> seen;
    std::vector<Family> families;
    std::vector<Resource> read;
    for (const std::string& source : sources)
        for (Resource& r : readSource(source, families)) read.push_back(std::move(r));
    // Has to follow the loop over the sources, since families is complete only then.
    for (Resource& r : familyResources(families)) read.push_back(std::move(r));
    for (Resource& r : read) {
        auto key = std::make_pair(r.type, r.id);
        if (seen.count(key))
            fail(r.where, codeText(r.type) + " " + std::to_string(r.id) + " is defined at " + seen[key] + " already");
        seen[key] = r.where;
        all.push_back(std::move(r));
    }
    // An earlier run that failed may have left files under these names, and the new one must not
    // start from them.
    std::string temporary = output + ".new";
    ::unlink(temporary.c_str());
    ::unlink((temporary + ".rsrc").c_str());
    TbxFileSpec spec{};
    // The file was just removed, so kTbxNoSuchFile is an expected answer, and spec is used in that
    // case as well.
    if (int16_t result = tbxFileSpecFromHostPath(temporary.c_str(), &spec); result != kTbxNoSuchFile &&
                                                                          result != 0)
        fail(output, "the output's folder cannot be used (" + std::to_string(result) + ")");
    TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
    if (TbxResourceResult() != 0)
        fail(output, "cannot be created (" + std::to_string(TbxResourceResult()) + ")");
    int16_t file = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
    if (file < 0) fail(output, "cannot be opened (" + std::to_string(TbxResourceResult()) + ")");
    for (const Resource& r : all) {
        TbxHandle block = TbxBlockNew(static_cast<int32_t>(r.data.size()));
        if (block == 0) fail(r.where, "out of memory");
        // A record with no fields is allowed and gives an empty block, with nothing to copy.
        if (!r.data.empty()) std::memcpy(TbxBlockPointer(block), r.data.data(), r.data.size());
        // Room for the length byte and 255 characters.
        TbxPStr name[256];
        setPStr(name, r.name);
        TbxResourceAdd(block, r.type, r.id, name);
        if (TbxResourceResult() != 0)
            fail(r.where, "cannot be added (" + std::to_string(TbxResourceResult()) + ")");
    }
    // The result is checked before the rename, so that a file whose closing reported an error does
    // not take OUTPUT's place.
    TbxResourceFileClose(file);
    if (TbxResourceResult() != 0)
        fail(output, "cannot be written (" + std::to_string(TbxResourceResult()) + ")");
    if (std::rename(temporary.c_str(), output.c_str()) != 0) fail(output, "cannot be replaced");
    return 0;
}

// Writes bytes the way the lexer reads them between quotes: '"' and '\' behind a backslash, and
// bytes outside printable ASCII as \xHH, so a line feed shows as \x0A.
std::string printable(const uint8_t* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = bytes[i];
        if (c == '"' || c == '\\') text += '\\', text += static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

// Walks the types and then the resources of each type by index, both counted from 1. 'STR#' data
// is shown as its texts and other data as hexadecimal bytes.
int dump(const std::string& path) {
    TbxFileSpec spec{};
    if (tbxFileSpecFromHostPath(path.c_str(), &spec) != 0) fail(path, "cannot be named");
    int16_t file = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionRead);
    if (file < 0) fail(path, "is no resource file (" + std::to_string(TbxResourceResult()) + ")");
    // The counting and fetching calls below work on the current file, so this one is selected
    // first.
    TbxResourceFileSelect(file);
    int16_t types = TbxCountResourceTypesCurrentFile();
    for (int16_t t = 1; t <= types; ++t) {
        TbxFourCC type = TbxResourceTypeByIndexCurrentFile(t);
        int16_t count = TbxResourceCountInCurrentFile(type);
        for (int16_t i = 1; i <= count; ++i) {
            TbxHandle h = TbxResourceByIndexInCurrentFile(type, i);
            int16_t id = 0;
            TbxPStr name[256];
            TbxResourceGetInfo(h, &id, nullptr, name);
            int32_t size = TbxBlockGetSize(h);
            const uint8_t* data = TbxBlockPointer(h);
            std::printf("%s %d \"%s\" (%d bytes)\n", codeText(type).c_str(), id,
                        printable(name + 1, name[0]).c_str(), size);
            // The size test makes sure the two count bytes exist; a shorter 'STR#' is printed as
            // hexadecimal.
            bool list = type == tbxFourCC("STR#") && size >= 2;
            if (list) {
                // Items until the count or the data runs out.
                int32_t n = (data[0] << 8) | data[1], at = 2;
                for (int32_t k = 1; k <= n && at < size; ++k) {
                    int32_t length = data[at];
                    // A length byte that reaches past the end stops the listing before printable()
                    // would read there.
                    if (at + 1 + length > size) break;
                    std::printf("  %d \"%s\"\n", k, printable(data + at + 1, static_cast<size_t>(length)).c_str());
                    at += 1 + length;
                }
            } else {
                // The inner loop also stops at size, so the last line may be short: 20 bytes print
                // as 16 and 4.
                for (int32_t k = 0; k < size; k += 16) {
                    std::printf(" ");
                    for (int32_t j = k; j < size && j < k + 16; ++j) std::printf(" %02X", data[j]);
                    std::printf("\n");
                }
            }
            // data points into this resource's block, so it must not be used after this call.
            TbxResourceRelease(h);
        }
    }
    TbxResourceFileClose(file);
    return 0;
}

}  // namespace

// Returns 0 on success and 2 for a wrong command line; status 1 comes from fail().
int main(int argc, char** argv) {
    // With OUTPUT alone the list of sources is empty, and the file is written without resources.
    if (argc >= 3 && std::strcmp(argv[1], "compile") == 0)
        return compile(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return dump(argv[2]);
    std::fprintf(stderr, "usage: rsrc compile OUTPUT SOURCE... | rsrc dump FILE\n");
    return 2;
}
