// Fonts for the metrics tests: an outline font at the internal em of 125 with a user em of 1000
// (one user unit is 1/8 internal unit), its own 256-entry encoding named by the test, characters
// with widths given in user units, kerning pairs, and temporary folders for generated files.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fontmodel/encodings/encodings.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/values/units.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/runtimetesting.h"

namespace metricstesting {

inline Fixed user(double units) { return doubleToFixed(units / 8.0); }
inline double toUser(Fixed internal) { return fixedToDouble(internal) * 8.0; }

class MetricsFont {
public:
    // into: the font to set up (a document's) in place of a new one.
    explicit MetricsFont(int32_t encodingSize = 256, ObjRef into = kNullObject) {
        setInternalUnitsPerEm(fixedFromInt(125));
        setUserUnitsPerEm(fixedFromInt(1000));
        font = Retained(into != kNullObject ? into : fonttesting::newOutlineFont());
        putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(125));
        putFixed(font.get(), tag::UserUnitsPerEm, 0, fixedFromInt(1000));
        putFixed(font.get(), tag::Ascent, 0, user(800));
        putFixed(font.get(), tag::Descent, 0, user(200));
        setTaggedString(font.get(), tag::FontName, 0, "Sans-Bold");
        setTaggedString(font.get(), tag::FamilyName, 0, "Sans");
        names = Retained(sendClass(sel::Atom::NewArray, cls::PSArray, encodingSize));
        for (int32_t code = 0; code < encodingSize; ++code) name(code, ".notdef");
        send(sel::Object::SetObject, font.get(), tag::Encoding, 0, names.get());
        setEncodingSlot(names.get(), kFontEncodingSlot);
    }
    ~MetricsFont() { setEncodingSlot(kNullObject, kFontEncodingSlot); }
    MetricsFont(const MetricsFont&) = delete;
    MetricsFont& operator=(const MetricsFont&) = delete;

    void name(int32_t code, const char* glyph) {
        send(sel::Atom::PutAt, names.get(), code, namePoolIntern(cls::MName, glyph).id());
    }
    // The character of code (named when a name is given) with a width in user units.
    ObjRef width(int32_t code, double units, const char* glyph = nullptr) {
        if (glyph != nullptr) name(code, glyph);
        ObjRef ch = fonttesting::characterOf(font.get(), code);
        putFixed(ch, tag::Width, 0, user(units));
        return ch;
    }
    ObjRef kerning() {
        ObjRef k = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
        if (k == kNullObject) {
            putNewObject(font.get(), tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
            k = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
        }
        return k;
    }
    void kern(int32_t left, int32_t right, double units) {
        send(sel::Kerning::SetKernValue, kerning(), left, right, user(units));
    }
    // The width of code in internal units, or -1.0 when the font has no such character.
    Fixed widthOf(int32_t code) const {
        ObjRef ch = fonttesting::characterOf(font.get(), code, false);
        return ch == kNullObject ? -kFixedOne : tagFixed(ch, tag::Width);
    }
    Fixed pairOf(int32_t left, int32_t right) {
        ObjRef k = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
        return k == kNullObject ? 0 : send(sel::Kerning::KernValue, k, left, right);
    }
    int32_t pairCount() {
        ObjRef k = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
        return k == kNullObject ? 0 : send(sel::Dict::EntryCount, k);
    }
    int32_t characterCount() const {
        ObjRef table = taggedObjectOf(font.get(), tag::Characters, cls::LODict);
        return table == kNullObject ? 0 : send(sel::Dict::EntryCount, table);
    }

    Retained font;
    Retained names;
};

// A folder of its own under the system's temporary folder, removed afterwards.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& tag) {
        path = std::filesystem::temp_directory_path() /
               ("fontdesk_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path / name, std::ios::binary);
        out << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names of the files in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path path;

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// Keeps the text line-end mode and the current encoding slot of a test.
class OutputModes {
public:
    OutputModes() : fLineEnd(getLineEndMode()), fSlot(getCurrentEncoding()) { setLineEndMode(kLineEndCR); }
    ~OutputModes() {
        setLineEndMode(fLineEnd);
        setCurrentEncodingSlot(fSlot);
    }

private:
    int32_t fLineEnd;
    int32_t fSlot;
};

}  // namespace metricstesting
