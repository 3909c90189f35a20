/*
 * Builds the names under which generated files are saved, with the type and creator codes that
 * belong to a naming mode and file kind, and also splits a font name into family and style.
 * makeOutputFileName looks the pair up in constant tables, hands mode 2 to makePCFileName, and in
 * the other modes shortens or cuts the cleaned base name so that the extension and a closing "$"
 * still fit. makeUniqueFileName is a separate, later step that alters a finished name until the
 * folder has no file called that. These functions keep no state between calls, but
 * reconcileFontNameParts changes the font it is given.
 */
#include "fontmodel/naming/outputnames.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fontmodel/model/tags.h"
#include "platform/base/tbxresources.h"
#include "platform/base/tbxtypes.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/textutil.h"
#include "runtime/io/resources.h"
#include "fontmodel/selectors.h"

namespace {

// One row of a naming table, found by kind alone because the mode has already picked the table. A
// kind without an extension holds an empty text, not null: the name makers look at its first
// character without testing the pointer.
struct FileKindEntry {
    int32_t kind;
    const char* extension;  // without the "."; empty for none
    bool extensionRequired;
    TbxFourCC creator;
    TbxFourCC type;  // the code written
};

// Mode 0, the platform's own naming.
constexpr FileKindEntry kMode0Kinds[] = {
    {0, "", false, tbxFourCC("QRp1"), tbxFourCC("LWFN")},  {1, "", false, tbxFourCC("QRP3"), tbxFourCC("LWFN")},
    {23, "abs", true, tbxFourCC("QRP3"), tbxFourCC("TEXT")}, {3, "suit", false, tbxFourCC("DMOV"), tbxFourCC("FFIL")},
    {4, "afm", true, tbxFourCC("ttxt"), tbxFourCC("TEXT")},  {5, "eps", false, tbxFourCC("ARTY"), tbxFourCC("TEXT")},
    {6, "pict", false, tbxFourCC("ttxt"), tbxFourCC("PICT")}, {7, "zib", false, tbxFourCC("qRa2"), tbxFourCC("qRf2")},
    {8, "zib", false, tbxFourCC("Zib4"), tbxFourCC("Zbdb")},  {22, "log", true, tbxFourCC("ttxt"), tbxFourCC("TEXT")},
    {12, "bmap", false, tbxFourCC("DMOV"), tbxFourCC("FFIL")}, {21, "mmbm", false, tbxFourCC("DMOV"), tbxFourCC("FFIL")},
    {13, "met", true, tbxFourCC("ttxt"), tbxFourCC("TEXT")},  {14, "meq", true, tbxFourCC("ttxt"), tbxFourCC("TEXT")},
    {15, "keq", true, tbxFourCC("ttxt"), tbxFourCC("TEXT")},  {16, "suit", false, tbxFourCC("DMOV"), tbxFourCC("FFIL")},
    {17, "", false, tbxFourCC("MACS"), tbxFourCC("zsys")},    {18, "", false, tbxFourCC("Zib4"), tbxFourCC("Pref")},
    {19, "bass", false, tbxFourCC("bass"), tbxFourCC("sfnt")}, {25, "bdf", false, tbxFourCC("ttxt"), tbxFourCC("TEXT")},
    {26, "ai", false, tbxFourCC("ARTY"), tbxFourCC("TEXT")},
};

// Mode 1 and mode 3, the two other platforms, and mode 2, the PC.
constexpr FileKindEntry kMode1Kinds[] = {
    {0, "next", false, tbxFourCC("Zib4"), tbxFourCC("txEn")},
    {4, "afm", true, tbxFourCC("Zib4"), tbxFourCC("txEn")},
    {25, "", false, tbxFourCC("Zib4"), tbxFourCC("txEn")},
};
constexpr FileKindEntry kMode3Kinds[] = {
    {0, "ps", false, tbxFourCC("Zib4"), tbxFourCC("SunF")},  {9, "f3a", false, tbxFourCC("Zib4"), tbxFourCC("SunF")},
    {10, "f3b", false, tbxFourCC("Zib4"), tbxFourCC("SunF")}, {11, "map", false, tbxFourCC("Zib4"), tbxFourCC("SunF")},
    {4, "afm", true, tbxFourCC("Zib4"), tbxFourCC("SunF")},   {25, "", false, tbxFourCC("Zib4"), tbxFourCC("SunF")},
};
// Extensions here have three letters or none, so a PC name comes out as twelve characters, the
// point included, or as eight.
constexpr FileKindEntry kMode2Kinds[] = {
    {0, "PFB", true, tbxFourCC("mdos"), tbxFourCC("BINA")},  {1, "PFA", true, tbxFourCC("mdos"), tbxFourCC("TEXT")},
    {23, "ABS", true, tbxFourCC("mdos"), tbxFourCC("TEXT")}, {2, "PFM", true, tbxFourCC("mdos"), tbxFourCC("BINA")},
    {3, "TTF", true, tbxFourCC("mdos"), tbxFourCC("BINA")},  {4, "AFM", true, tbxFourCC("mdos"), tbxFourCC("TEXT")},
    {19, "BAS", false, tbxFourCC("bass"), tbxFourCC("sfnt")}, {20, "INF", true, tbxFourCC("mdos"), tbxFourCC("TEXT")},
    {24, "FON", false, tbxFourCC("mdos"), tbxFourCC("BINA")}, {25, "", false, tbxFourCC("mdos"), tbxFourCC("BINA")},
};

// Taking the array by reference lets tables of different lengths share one loop. No kind occurs
// twice in a table, so the order of rows is free; a kind without a row gives null, which the
// callers turn into zero codes and no extension.
template <size_t N>
const FileKindEntry* findIn(const FileKindEntry (&table)[N], int32_t kind) {
    for (const FileKindEntry& e : table)
        if (e.kind == kind) return &e;
    return nullptr;
}

// Mode 6 would end in the null default here, which is why makeOutputFileName changes it to 0
// before asking.
const FileKindEntry* findEntry(int32_t mode, int32_t kind) {
    switch (mode) {
    case 0:
        return findIn(kMode0Kinds, kind);
    case 1:
        return findIn(kMode1Kinds, kind);
    case 2:
        return findIn(kMode2Kinds, kind);
    case 3:
        return findIn(kMode3Kinds, kind);
    default:
        return nullptr;
    }
}

// The abbreviations of words in PC names: 'StrN' 1024 (words) and 2048 (abbreviations), runs of
// zero-terminated texts ended by an empty one, walked in step; without them "BLACK" is "BL".
std::vector<std::pair<std::string, std::string>> abbreviations() {
    std::vector<std::pair<std::string, std::string>> table;
    const TbxHandle words = loadResource("StrN", 1024);
    const TbxHandle shorts = words != 0 ? loadResource("StrN", 2048) : 0;
    if (words != 0 && shorts != 0) {
        const int32_t wordSize = TbxResourceSize(words), shortSize = TbxResourceSize(shorts);
        const char* w = reinterpret_cast<const char*>(resourceData(words));
        const char* a = reinterpret_cast<const char*>(resourceData(shorts));
        int32_t i = 0, j = 0;
        // Both offsets move past a text and its zero: after "BLACK" the word offset goes from 0 to
        // 6. Only an empty word ends the lists early; an empty abbreviation is taken as it is. The
        // bounded length keeps a last text without its zero inside the resource.
        while (i < wordSize && j < shortSize && w[i] != '\0') {
            const std::string word(w + i, strnlen(w + i, static_cast<size_t>(wordSize - i)));
            const std::string abbreviation(a + j, strnlen(a + j, static_cast<size_t>(shortSize - j)));
            table.emplace_back(word, abbreviation);
            i += static_cast<int32_t>(word.size()) + 1;
            j += static_cast<int32_t>(abbreviation.size()) + 1;
        }
    }
    // The table holds copies of the texts, so it does not depend on the resources after this. The
    // two are unlocked separately because the words can be there without the abbreviations.
    if (words != 0) unlockResource(words);
    if (shorts != 0) unlockResource(shorts);
    if (table.empty()) table.emplace_back("BLACK", "BL");
    return table;
}

std::string upper(std::string text) {
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 must not reach
    // it as a negative char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The base name as a plain file name: folder separators and control characters become '_'.
std::string plainName(const char* base) {
    std::string name = base ? base : "";
    // One byte replaces one byte, so the length stays the same: "A/B:C" becomes "A_B_C". A null
    // base has already become an empty name.
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return name;
}

// The 5:3:3 rule never lengthens a name, so a buffer of the name's size plus a zero is enough; the
// string is then cut back to what was written.
std::string shortFontName(const std::string& fontName) {
    std::string out(fontName.size() + 1, '\0');
    makeShortFontFileName(fontName.c_str(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// "Helvetica-BoldOblique" gives "HelveBolObl": "H" and four more, then three from each capital,
// with the hyphen dropped.
void makeShortFontFileName(const char* fontName, char* name) {
    const char* p = fontName;
    if (std::strncmp(p, "ITC-", 4) == 0) p += 4;
    size_t n = 0;
    // The first character is taken before the loop, so it uses up none of the allowance, and even
    // a blank or hyphen is kept here.
    if (*p != '\0' && *p != '.') name[n++] = *p++;
    int32_t allowance = 4;
    for (; *p != '\0' && *p != '.'; ++p) {
        if (*p == ' ' || *p == '-') continue;
        // The capital must renew the allowance before the test below, or a part starting after a
        // used-up one would be dropped whole.
        if (*p >= 'A' && *p <= 'Z') allowance = 3;
        if (allowance <= 0) continue;
        name[n++] = *p;
        --allowance;
    }
    name[n] = '\0';
}

// With only the built-in abbreviation, "Helvetica-BoldOblique" of kind 0 runs as follows: "HELV"
// from the front, "B" for BOLD, "O" for OBLIQUE, two "_" as padding, then the extension, giving
// "HELVBO__.PFB".
void makePCFileName(const char* base, int32_t kind, char* name, uint32_t* type, uint32_t* creator) {
    const FileKindEntry* entry = findEntry(2, kind);
    if (type) *type = entry ? entry->type : 0;
    if (creator) *creator = entry ? entry->creator : 0;
    std::vector<char> buffer(plainName(base).size() + 1);
    std::strcpy(buffer.data(), plainName(base).c_str());
    stripControlsAndSpaces(buffer.data());
    std::string text = buffer.data();
    if (text.size() > 8) {
        // Words start at capitals from position 4 on; a run of capitals is one word.
        std::vector<size_t> starts;
        for (size_t i = 4; i < text.size() && starts.size() < 128; ++i) {
            const bool capital = text[i] >= 'A' && text[i] <= 'Z';
            // Position 4 has no predecessor as far as this test goes, so a capital there starts a
            // word even when the one before it is a capital too.
            const bool afterCapital = i > 4 && text[i - 1] >= 'A' && text[i - 1] <= 'Z';
            if (capital && !afterCapital) starts.push_back(i);
        }
        const std::string all = upper(text);
        if (starts.empty()) {
            text = all;
        } else {
            // The word starts were found in the full text, so the letters taken here do not shift
            // them: "NewCenturySchlbk-Bold" begins as "NCEN" and goes on with the words at "S" and
            // "B".
            std::string result = all.compare(0, 3, "NEW") == 0 ? std::string("N").append(all, 3, 3) : all.substr(0, 4);
            const auto table = abbreviations();
            for (size_t w = 0; w < starts.size() && result.size() < 8; ++w) {
                const size_t end = w + 1 < starts.size() ? starts[w + 1] : all.size();
                const std::string word = all.substr(starts[w], end - starts[w]);
                std::string piece = word.substr(0, 1);
                // A word matches when it is the beginning of a listed one, so "BLA" also finds
                // "BLACK" and yields "BL", while a word longer than the listed one does not match.
                // The first match wins, which makes the order of the list matter.
                for (const auto& [full, abbreviation] : table)
                    if (full.size() >= word.size() && full.compare(0, word.size(), word) == 0) {
                        piece = abbreviation;
                        break;
                    }
                result += piece;
            }
            text = result;
        }
    }
    // Padding and cutting together make exactly eight characters. The cut is needed because the
    // last abbreviation may run past eight, and because a long name without word starts arrives
    // here whole.
    if (text.size() < 8) text.append(8 - text.size(), '_');
    text.resize(8);
    if (entry && entry->extension[0]) text += std::string(".") + entry->extension;
    text = upper(text);
    if (name) std::memcpy(name, text.c_str(), text.size() + 1);
}

// In mode 0 "Helvetica-Bold" becomes "HelveBol$" for kind 0, "Helvetica-Bold.suit$" for kind 3 and
// "Helvetica-Bold.afm" for kind 4.
void makeOutputFileName(const char* base, int32_t mode, int32_t kind, char* name, uint32_t* type,
                        uint32_t* creator) {
    if (mode == kNamingModeDefault) mode = 0;
    if (mode == 2) {
        makePCFileName(base, kind, name, type, creator);
        return;
    }
    const FileKindEntry* entry = findEntry(mode, kind);
    if (type) *type = entry ? entry->type : 0;
    if (creator) *creator = entry ? entry->creator : 0;
    const std::string extension = entry && entry->extension[0] ? std::string(".") + entry->extension : "";
    const size_t room = kOutputNameLimit - extension.size();
    std::string text = plainName(base);
    // The "$" goes after the extension, so its place is reserved before the base is cut. For kind
    // 3 that leaves 31 - 5 - 1 = 25 characters for the base.
    const bool dollar = mode == 0 && (kind == 0 || kind == 1 || kind == 21 || kind == 3);
    const size_t limit = dollar ? room - 1 : room;
    // The multiple-master suitcase's base is a family name as a description file gives it:
    // compacted first, so punctuation neither stops nor enters the short name.
    if (mode == 0 && kind == kFileKindMultmastSuitcase) {
        std::string compacted = text;
        compactFontName(compacted.data());
        // The compacting works in place and does not change the string's own size, so the text is
        // read again up to its zero.
        text = compacted.c_str();
    }
    // Kinds 0, 1 and 21 are shortened even when they would fit; the other mode 0 kinds only when
    // they are too long. Modes 1 and 3 are simply cut below.
    if (mode == 0 && (kind == 0 || kind == 1 || kind == 21)) text = shortFontName(text);
    else if (mode == 0 && text.size() > limit) text = shortFontName(text);
    if (text.size() > limit) text.resize(limit);
    text += extension;
    if (dollar) text += '$';
    if (name) std::memcpy(name, text.c_str(), text.size() + 1);
}

// "Font" is tried as "Font", "Font$", "Font$$" and so on. Once 31 characters are reached, each "$"
// put in front pushes the last character out, until the name is all "$" and repeats itself; that
// repeat is what ends the search with an error.
void makeUniqueFileName(const char* name, ObjRef folder, char* out) {
    std::string current = name;
    if (current.size() > kOutputNameLimit) current.resize(kOutputNameLimit);
    std::set<std::string> tried;
    for (;;) {
        Retained file(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, current.c_str(), folder));
        if (!file || !send(sel::MFile::Exists, file.get())) break;
        // A folder full of the names this rule makes would otherwise keep it turning.
        if (!tried.insert(current).second) {
            std::memcpy(out, name, std::strlen(name) + 1);
            raiseError(kErrDuplicateName, 0);
            return;
        }
        if (current.size() < static_cast<size_t>(kOutputNameLimit)) current += '$';
        else current = "$" + current.substr(0, kOutputNameLimit - 1);
    }
    std::memcpy(out, current.c_str(), current.size() + 1);
}

// Whichever branch is taken, the new family and style joined together give the font name exactly,
// and any hyphen between them belongs to the style.
void reconcileFontNameParts(ObjRef font) {
    char fontName[kTaggedStringCapacity], family[kTaggedStringCapacity], style[kTaggedStringCapacity];
    getTaggedString(font, tag::FontName, fontName);
    getTaggedString(font, tag::FamilyName, family);
    getTaggedString(font, tag::StyleName, style);
    const std::string n = fontName, f = family, s = style;
    if (!f.empty() && f + s == n) return;
    std::string newFamily = f, newStyle = s;
    if (n.compare(0, f.size(), f) == 0) {
        newStyle = n.substr(f.size());
    } else if (!s.empty() && s.size() < n.size() && n.compare(n.size() - s.size(), s.size(), s) == 0) {
        // With the name "Times-Bold" and the style "Bold" the cut falls at 6, then moves back over
        // the hyphen: "Times" and "-Bold".
        size_t cut = n.size() - s.size();
        newFamily = n.substr(0, cut);
        if (cut > 0 && n[cut - 1] == '-') {
            newFamily = n.substr(0, cut - 1);
            newStyle = n.substr(cut - 1);
        }
    } else {
        size_t split = n.find('-');
        for (int16_t item = 1; split == std::string::npos; ++item) {
            char word[256];
            getIndexedString(word, 1350, item);
            // An empty word ends the list, and it has to be caught before the search, since an
            // empty text is found at position 0 of any name. The words are tried in list order, so
            // an earlier entry wins over one that stands further left in the name.
            if (word[0] == '\0') break;
            split = n.find(word);
        }
        if (split == std::string::npos) {
            // The last resort splits after the leading run of letters, the first character
            // counting whatever it is: "Univers55" becomes "Univers" and "55".
            split = n.empty() ? 0 : 1;
            while (split < n.size() && ((n[split] >= 'A' && n[split] <= 'Z') || (n[split] >= 'a' && n[split] <= 'z')))
                ++split;
        }
        newFamily = n.substr(0, split);
        newStyle = n.substr(split);
    }
    setTaggedString(font, tag::FamilyName, 0, newFamily.c_str());
    setTaggedString(font, tag::StyleName, 0, newStyle.c_str());
    setTaggedString(font, tag::FontName, 0, fontName);
}
