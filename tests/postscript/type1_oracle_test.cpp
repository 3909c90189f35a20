// Type 1 font files against fontTools and t1utils (type1_oracle.py makes the packagings and the
// expected readings). Every URW font and a few Latin Modern fonts, in every packaging (the file
// itself, PFB from t1binary also in 256-byte segments, hexadecimal PFA from t1ascii, PFB and PFA
// that t1asm rebuilds from t1disasm's text):
//   - the eexec section read through the filters equals fontTools' decryption of its cipher bytes;
//   - a plain executive runs the program to its definefont, and the font it defined holds the
//     glyphs and Subrs t1disasm shows, each charstring decrypting (4330, lenIV lead bytes dropped)
//     to the numbers and operators t1disasm prints.
// Writing: the section's text written through an EexecFilter is fontTools' encryption of four 1
// bytes and the text, and a PFB made with it disassembles as the original does.
// Without the tools or the fonts the test skips, except under CI, where it fails.
#include <gtest/gtest.h>

#include "interpretertesting.h"
#include "postscript/type1/type1filters.h"
#include "runtime/containers/names.h"
#include "runtime/io/filter.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/sanitizers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using pstest::Interpreter;

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stack a font program is read through: a plain filter over the file, or over a segment
// reader for a PFB file.
ObjRef fontProgramStream(const std::string& bytes) {
    Retained file(streamWith(bytes));
    if (!bytes.empty() && uint8_t(bytes[0]) == 0x80) {
        Retained segments(newFilterOnStream(cls::PCFontFilter, file.get()));
        return newFilterOnStream(cls::Filter, segments.get());
    }
    return newFilterOnStream(cls::Filter, file.get());
}

// Reads the clear text up to "eexec" and the one delimiter after it, as the lexer does, then the
// next count bytes through an eexec filter pushed beneath.
std::string eexecSection(const std::string& bytes, size_t count) {
    Retained stream(fontProgramStream(bytes));
    std::string seen;
    char byte = 0;
    for (;;) {
        int32_t n = 1;
        streamRead(stream.get(), &n, &byte);
        if (n != 1) return "";
        seen += byte;
        if (seen.size() > 5 && seen.compare(seen.size() - 6, 5, "eexec") == 0) break;
    }
    send(sel::Filter::PushFilter, stream.get(), cls::EexecFilter);
    std::string out(count, '\0');
    int32_t n = int32_t(count);
    streamRead(stream.get(), &n, out.data());
    out.resize(size_t(std::max(n, 0)));
    return out;
}

ObjRef valueFor(ObjRef dict, const char* key) {
    Retained name(internName(key, cls::MName));
    if (dict == kNullObject || !isKindOf(dict, cls::OODict) || !send(sel::OODict::HasKey, dict, name.get()))
        return kNullObject;
    return send(sel::OODict::ValueForKey, dict, name.get());
}

std::string stringBytes(ObjRef view) {
    std::string s(size_t(sharedLength(view)), '\0');
    for (int32_t i = 0; i < sharedLength(view); ++i) s[size_t(i)] = char(send(sel::Atom::CharAt, view, i));
    return s;
}

// A charstring's numbers and operators, decrypted with 4330 and its lead bytes dropped.
std::string decodeCharstring(std::string bytes, int lenIV) {
    if (lenIV >= 0) {
        uint16_t key = kCharstringKey;
        eexecDecrypt(key, bytes.data(), int32_t(bytes.size()));
        bytes.erase(0, std::min(bytes.size(), size_t(lenIV)));
    }
    std::string out;
    auto at = [&](size_t i) { return i < bytes.size() ? int32_t(uint8_t(bytes[i])) : 0; };
    for (size_t i = 0; i < bytes.size();) {
        const int32_t v = at(i);
        std::string token;
        if (v >= 32 && v <= 246) {
            token = std::to_string(v - 139);
            i += 1;
        } else if (v >= 247 && v <= 250) {
            token = std::to_string((v - 247) * 256 + at(i + 1) + 108);
            i += 2;
        } else if (v >= 251 && v <= 254) {
            token = std::to_string(-(v - 251) * 256 - at(i + 1) - 108);
            i += 2;
        } else if (v == 255) {
            token = std::to_string(int32_t(uint32_t(at(i + 1)) << 24 | uint32_t(at(i + 2)) << 16 |
                                           uint32_t(at(i + 3)) << 8 | uint32_t(at(i + 4))));
            i += 5;
        } else if (v == 12) {
            token = "op12." + std::to_string(at(i + 1));
            i += 2;
        } else {
            token = "op" + std::to_string(v);
            i += 1;
        }
        out += (out.empty() ? "" : " ") + token;
    }
    return out;
}

struct Glyphs {
    std::map<std::string, std::string>* out;
    int lenIV;
};

int32_t collectGlyph(int32_t key, int32_t value, void* data, ObjRef) {
    auto* glyphs = static_cast<Glyphs*>(data);
    char name[kValueTextCapacity];
    formatValueText(ObjRef{key}, false, name);
    const ObjRef v{value};
    (*glyphs->out)["G " + std::string(name)] =
        isKindOf(v, cls::SharedString) ? decodeCharstring(stringBytes(v), glyphs->lenIV) : "not a string";
    return 0;
}

// Runs the program; answers the charstrings of the font it defined, keyed as in the .strings
// files, and the Subrs and glyph counts.
std::map<std::string, std::string> runToDefinefont(const std::string& bytes, int lenIV, int& glyphs, int& subrs,
                                                   std::string& problem) {
    std::map<std::string, std::string> strings;
    glyphs = subrs = -1;
    Interpreter in;
    Retained stream(fontProgramStream(bytes));
    Failure failure{};
    if (!tryWithFailureFrame([&] { runInput(in.get(), stream.get()); }, &failure)) {
        problem = "the run ended with " + std::to_string(failure.code);
        return strings;
    }
    const ObjRef directory = valueFor(executiveSystemDict(in.get()), "FontDirectory");
    ObjRef key = valueFor(directory, "My_Font_Name");
    if (key != kNullObject && isMemberOf(key, cls::XLiteral)) key = send(sel::XLiteral::GetName, key);
    const ObjRef font = directory != kNullObject && key != kNullObject && send(sel::OODict::HasKey, directory, key)
                            ? send(sel::OODict::ValueForKey, directory, key)
                            : kNullObject;
    const ObjRef charStrings = valueFor(font, "CharStrings");
    const ObjRef subrArray = valueFor(valueFor(font, "Private"), "Subrs");
    if (charStrings == kNullObject || subrArray == kNullObject) {
        problem = "no font with CharStrings and Subrs was defined";
        return strings;
    }
    Glyphs context{&strings, lenIV};
    send(sel::OODict::ForEach, charStrings, &collectGlyph, &context, true);
    glyphs = send(sel::Dict::EntryCount, charStrings);
    subrs = sharedLength(subrArray);
    for (int32_t i = 0; i < subrs; ++i) {
        const ObjRef s{send(sel::Atom::GetAt, subrArray, i)};
        if (s != kNullObject && isKindOf(s, cls::SharedString))
            strings["S " + std::to_string(i)] = decodeCharstring(stringBytes(s), lenIV);
    }
    return strings;
}

std::string segment(int type, const std::string& data) {
    const auto n = uint32_t(data.size());
    return std::string{char(0x80), char(type), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + data;
}

std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

TEST(Type1Oracle, FontProgramsReadAndWriteAsTheToolsDo) {
    // The sanitizer build checks the first font in three packagings (the file itself, PFB in
    // 256-byte segments, hexadecimal PFA): the block-moving stress copies the whole file on each
    // allocation while the program runs, so all of them would take many minutes there.
    const std::string fontStep = kSanitizerBuild ? "40" : "1";
    const size_t leastFonts = kSanitizerBuild ? 1 : 36;
    const auto checked = [](const std::string& form) {
        return !kSanitizerBuild || form == "t1" || form == "pfb256" || form == "pfa";
    };
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("type1_oracle.py", fontStep, lines, reason, "postscript")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    ASSERT_GE(lines.size(), leastFonts);
    std::filesystem::path folder;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string name, stem;
        int lenIV = 0, glyphs = 0, subrs = 0;
        fields >> name >> stem >> lenIV >> glyphs >> subrs;
        SCOPED_TRACE(name);
        std::vector<std::pair<std::string, std::string>> files;
        for (std::string item; fields >> item;) {
            const size_t eq = item.find('=');
            files.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        folder = std::filesystem::path(stem).parent_path();
        const std::string plain = fileBytes(stem + ".plain");
        std::map<std::string, std::string> expected;
        {
            std::ifstream in(stem + ".strings");
            for (std::string l; std::getline(in, l);) {
                const size_t second = l.find(' ', 2);
                expected[l.substr(0, second)] = second == std::string::npos ? "" : l.substr(second + 1);
            }
        }
        ASSERT_FALSE(plain.empty());
        for (const auto& [form, path] : files) {
            if (!checked(form)) continue;
            SCOPED_TRACE(form);
            const std::string bytes = fileBytes(path);
            EXPECT_TRUE(eexecSection(bytes, plain.size()) == plain);
            int gotGlyphs = 0, gotSubrs = 0;
            std::string problem;
            const auto strings = runToDefinefont(bytes, lenIV, gotGlyphs, gotSubrs, problem);
            if (glyphs < 0) continue;  // damaged: the run only has to end
            EXPECT_EQ(problem, "");
            EXPECT_EQ(gotGlyphs, glyphs);
            EXPECT_EQ(gotSubrs, subrs);
            int mismatches = 0;
            for (const auto& [key, tokens] : expected) {
                auto found = strings.find(key);
                if (found == strings.end() || found->second != tokens) {
                    if (++mismatches <= 3)
                        ADD_FAILURE() << key << ": " << (found == strings.end() ? "missing" : found->second)
                                      << " instead of " << tokens;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }

        // Writing: the whole section's text through an EexecFilter, then a PFB made with it.
        const std::string whole = fileBytes(stem + ".whole");
        Retained out(newHeapStream());
        Retained filter(newEexecFilter(out.get(), kEexecLeadBytes, false));
        const size_t half = whole.size() / 2;
        for (const std::string& piece : {whole.substr(0, half), whole.substr(half)}) {
            int32_t n = int32_t(piece.size());
            streamWrite(filter.get(), &n, piece.data());
        }
        const std::string cipher = contents(out.get());
        EXPECT_TRUE(cipher == fileBytes(stem + ".cipher"));
        const std::string made = stem + ".made.pfb";
        {
            std::ofstream pfb(made, std::ios::binary);
            pfb << segment(1, fileBytes(stem + ".clear")) << segment(2, cipher)
                << segment(1, fileBytes(stem + ".trailer")) << std::string{char(0x80), char(3)};
        }
        if (glyphs >= 0) {
            EXPECT_TRUE(commandOutput("/usr/bin/t1disasm '" + made + "'") == fileBytes(stem + ".disasm"));
        }
    }
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

}  // namespace
