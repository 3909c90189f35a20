// Fuzz entry point over the PostScript font reader: hostile font programs and charstrings read
// into a font, under a small step budget, and end cleanly (a font or a failure), never a crash, a
// hang or a huge allocation.
//
// The first byte picks how the bytes reach the reader:
//   0xF1  a PFA font file: the rest as it is;
//   0xF2  a PFB font file: the rest as one clear-text segment;
//   0xF3  charstrings of a fixed font: the rest split at each 0x0F byte (a byte no command uses), the first piece the
//         glyph "A" (code 65), the others Subrs 0, 1, ..., each encrypted with four lead bytes;
//   else  the bytes themselves as the file.
#include "fuzz/fuzzsupport.h"
#include "postscript/selectors.h"
#include "postscript/type1/type1filters.h"
#include "postscript/type1read/fontreader.h"
#include "postscript/multmast/instance.h"

#include <string>
#include <vector>

namespace type1read_fuzz {

inline constexpr uint8_t kPfaMode = 0xF1;
inline constexpr uint8_t kPfbMode = 0xF2;
inline constexpr uint8_t kCharStringMode = 0xF3;

inline std::string hexCharString(std::string bytes) {
    bytes.insert(0, 4, '\0');
    uint16_t key = kCharstringKey;
    key = kCharstringKey;
    eexecEncrypt(key, bytes.data(), static_cast<int32_t>(bytes.size()));
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex + ">";
}

// The fixed font whose glyph and Subrs come from the input.
inline std::string charStringFont(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x0F) pieces.emplace_back();
        else pieces.back() += static_cast<char>(data[i]);
    }
    std::string p = "%!PS-AdobeFont-1.0: Fuzz\n20 dict begin /FontName /Fuzz def /FontType 1 def "
                    "/FontMatrix [0.001 0 0 0.001 0 0] def /Encoding StandardEncoding def "
                    "/Private 10 dict dup begin /Subrs " +
                    std::to_string(pieces.size() - 1) + " array";
    for (size_t i = 1; i < pieces.size(); ++i)
        p += " dup " + std::to_string(i - 1) + " " + hexCharString(pieces[i]) + " put";
    p += " def end def /CharStrings 3 dict dup begin /.notdef <> def /A " + hexCharString(pieces[0]) +
         " def /Aacute " + hexCharString(pieces[0]) + " def end def currentdict end dup /FontName get exch definefont pop\n";
    return p;
}

inline std::string fileFor(const uint8_t* data, size_t size) {
    if (size == 0) return std::string();
    const char* rest = reinterpret_cast<const char*>(data) + 1;
    switch (data[0]) {
    case kPfaMode: return std::string(rest, size - 1);
    case kPfbMode: {
        const auto n = static_cast<uint32_t>(size - 1);
        return std::string{char(0x80), char(1), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} +
               std::string(rest, size - 1) + std::string{char(0x80), char(3)};
    }
    case kCharStringMode: return charStringFont(data + 1, size - 1);
    default: return std::string(reinterpret_cast<const char*>(data), size);
    }
}

}  // namespace type1read_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    const fuzzsupport::InterpreterBudget budget;
    const std::string file = type1read_fuzz::fileFor(data, size);
    tryWithFailureFrame([&] {
        Retained stream(fuzzsupport::heapStreamWith(file.data(), file.size()));
        Retained font(readPostScriptFont(stream.get(), &runMultmastInstanceDialog));
    });
    return 0;
}
