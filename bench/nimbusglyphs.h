// NimbusSans-Regular (fonts-urw-base35) read into the database once, with its outlined characters
// of codes 33-255: the glyphs the drawing and device benchmarks fill and stroke.
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "postscript/multmast/instance.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"

namespace benchsupport {

struct OutlineGlyphs {
    Retained font;
    std::vector<ObjRef> characters;
};

// Empty when the font is missing or cannot be read.
inline OutlineGlyphs readNimbusSansGlyphs() {
    OutlineGlyphs out;
    std::ifstream in("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return out;
    Retained stream(newHeapStream());
    int32_t count = static_cast<int32_t>(bytes.size());
    streamWrite(stream.get(), &count, bytes.data());
    streamSetPosition(stream.get(), 0);
    ObjRef font = kNullObject;
    if (!tryWithFailureFrame([&] { font = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); })) return out;
    out.font = Retained(font);
    for (int32_t code = 33; code < 256; ++code) {
        const ObjRef ch = characterForCode(font, code);
        if (ch != kNullObject && characterOutline(ch) != kNullObject) out.characters.push_back(ch);
    }
    return out;
}

}  // namespace benchsupport
