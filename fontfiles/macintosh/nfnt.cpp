#include "fontfiles/macintosh/nfnt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/generationrequest.h"
#include "fontfiles/bitmap/bdfimage.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/macintosh/fond.h"
#include "fontfiles/macintosh/strikeimport.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontfiles/output/fontoutput.h"
#include "platform/drawing/tbxdraw.h"
#include "postscript/multmast/support.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "platform/base/tbxresources.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/memory.h"
#include "runtime/core/object.h"
#include "runtime/io/stream.h"

namespace {

int32_t listLength(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

constexpr int32_t kHighestCode = 0x7FFF;

// Process-wide: the class-wide scratch port of the strike copies, made once by the initialiser.
TbxPort gScratchPort = 0;

std::string taggedText(ObjRef object, int32_t tagNumber) {
    char text[256] = {};
    getTaggedString(object, tagNumber, text);
    return text;
}

int32_t roundedWhole(Fixed v) { return fixedFloorToInt(fixedRoundWhole(v)); }

struct StrikeEntry {
    ObjRef character = kNullObject;  // null for the entries of the empty strike
    int32_t imageWidth = 0;          // its inked pixels are the strike images' of its code
    int32_t advance = 0;
    int32_t kern = 0;
};

// The masters of a multiple-master primary being written and their weights at the primary.

// The blended advance of code: each master's strike of the size being written gives its width;
// a master without that strike gives its outline width scaled to the size, rounded (0 without
// the character). Nothing is made in the masters.
int32_t blendedAdvance(const MasterBlend& blend, int32_t pixels, int32_t code) {
    std::vector<float> widths;
    for (ObjRef master : blend.masters) {
        const ObjRef document = master != kNullObject ? tagObject(master, tag::Document) : kNullObject;
        const ObjRef strike = document != kNullObject
                                  ? send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, pixels, false, kStepExact)
                                  : kNullObject;
        float width = 0;
        if (strike != kNullObject) {
            const ObjRef ch = send(sel::GenericFont::CharacterForCode, strike, code, nullptr, false);
            if (ch != kNullObject) width = static_cast<float>(roundedWhole(tagFixed(ch, tag::Width)));
        } else if (master != kNullObject) {
            const ObjRef ch = send(sel::GenericFont::CharacterForCode, master, code, nullptr, false);
            const Fixed em = tagFixed(master, tag::UnitsPerEm);
            if (ch != kNullObject && em > 0)
                width = static_cast<float>(roundedWhole(fixedScale(tagFixed(ch, tag::Width), fixedRaw(fixedFromInt(pixels)), fixedRaw(em))));
        }
        widths.push_back(width);
    }
    return blendValue(blend.weights.data(), widths.data(), static_cast<int32_t>(widths.size()));
}

void setImageBit(const TbxBitMap& map, int32_t h, int32_t v, bool on) {
    if (h < map.bounds.left || h >= map.bounds.right || v < map.bounds.top || v >= map.bounds.bottom) return;
    uint8_t& byte = map.baseAddr[(v - map.bounds.top) * map.rowBytes + (h - map.bounds.left) / 8];
    const auto bit = static_cast<uint8_t>(0x80 >> ((h - map.bounds.left) % 8));
    byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// Copies a character's pixels into the strike image from column left, its baseline on the
// strike's: image row y lies at strike row ascent - 1 - y. The image is clear there. An image
// wholly inside the strike goes in a row at a time; pixels outside it are dropped.
void placeImage(const TbxBitMap& map, const StrikeGlyphImage& image, int32_t left, int32_t ascent) {
    const int32_t firstRow = ascent - image.ymax() - map.bounds.top;  // image row 0 in the map
    if (left < map.bounds.left || left + image.width > map.bounds.right || firstRow < 0 ||
        firstRow + image.height > map.bounds.bottom - map.bounds.top) {
        for (int32_t r = 0; r < image.height; ++r) {
            const int32_t y = image.ymax() - 1 - r;
            const uint8_t* row = image.rows.data() + static_cast<size_t>(r) * static_cast<size_t>(image.rowBytes);
            for (int32_t c = 0; c < image.width; ++c)
                if ((row[c >> 3] >> (7 - (c & 7))) & 1) setImageBit(map, left + c, ascent - 1 - y, true);
        }
        return;
    }
    const int32_t column = left - map.bounds.left, shift = column & 7;
    if (image.rowBytes <= 8) {
        // Rows of at most 64 pixels: each row is read as one word and moved right by the shift.
        // Its bytes are OR-ed into the strike 8 at a time, with a ninth for the pixels shifted out
        // of the word, where 9 bytes lie inside the image (the bytes past the row's pixels take
        // nothing). Nearer the image's end only the bytes the pixels reach are touched: 8 at
        // most, since they lie inside it.
        const auto n = static_cast<size_t>(image.rowBytes);
        const size_t size = image.rows.size();
        const uint64_t mask = ~uint64_t{0} << (64 - image.width);
        const size_t span = (static_cast<size_t>(shift) + static_cast<size_t>(image.width) + 7) / 8;
        uint8_t* out = map.baseAddr + static_cast<size_t>(firstRow) * static_cast<size_t>(map.rowBytes) + column / 8;
        uint8_t* const end = map.baseAddr + static_cast<size_t>(map.bounds.bottom - map.bounds.top) * static_cast<size_t>(map.rowBytes);
        for (int32_t r = 0; r < image.height; ++r, out += map.rowBytes) {
            const uint64_t v = readPixelWord(image.rows.data(), static_cast<size_t>(r) * n, n, size) & mask;
            const uint64_t high = v >> shift;
            const auto spill = static_cast<uint8_t>(shift != 0 ? v << (8 - shift) : 0);
            if (end - out >= 9) {
                uint64_t word;
                std::memcpy(&word, out, 8);
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
                word |= high;
                if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
                std::memcpy(out, &word, 8);
                out[8] |= spill;
            } else {
                for (size_t i = 0; i < span; ++i) out[i] |= static_cast<uint8_t>(high >> (56 - 8 * i));
            }
        }
        return;
    }
    for (int32_t r = 0; r < image.height; ++r) {
        const uint8_t* in = image.rows.data() + static_cast<size_t>(r) * static_cast<size_t>(image.rowBytes);
        uint8_t* out = map.baseAddr + static_cast<size_t>(firstRow + r) * static_cast<size_t>(map.rowBytes) + column / 8;
        const int32_t last = image.rowBytes - 1;
        if (shift == 0) {
            for (int32_t i = 0; i <= last; ++i) out[i] |= in[i];
            continue;
        }
        // A row has (width + 7) / 8 bytes, so every byte but the last spills pixels into the next;
        // the last does only when its pixels reach past the column it starts in.
        for (int32_t i = 0; i < last; ++i) {
            out[i] |= static_cast<uint8_t>(in[i] >> shift);
            out[i + 1] |= static_cast<uint8_t>(in[i] << (8 - shift));
        }
        out[last] |= static_cast<uint8_t>(in[last] >> shift);
        if ((last + 1) * 8 - shift < image.width) out[last + 1] |= static_cast<uint8_t>(in[last] << (8 - shift));
    }
}

std::string resourceNameOf(ObjRef stream) {
    char name[256] = {};
    const ObjRef file = readField<ObjRef>(stream, kFileStreamFileOffset);
    if (file != kNullObject) outputFileTargetName(file, name);
    for (size_t n = std::strlen(name); n > 0 && name[n - 1] == '$'; --n) name[n - 1] = '\0';
    return name;
}

void nfntGenerate(SelectorValue, ClassId, ObjRef font, ObjRef stream, void* context) {
    if (context == nullptr) {
        raiseError(kErrParameter, 0);
        return;
    }
    const auto& c = *static_cast<const NfntContext*>(context);
    writeNfntStrike(font, stream, c.strike, nullptr, c.resourceId, c.codes, c.images);
}

// A fresh 'NFNT' id that this file has not used yet.
int16_t freshNfntId(std::set<int16_t>& used) {
    int16_t id = TbxResourceUniqueId(kNfntType);
    for (int32_t tries = 0; used.count(id) != 0 && tries < 32767; ++tries) id = TbxResourceUniqueId(kNfntType);
    used.insert(id);
    return id;
}

void nfntWriteFontFile(SelectorValue, ClassId, ObjRef font, void* requestData) {
    const auto* request = static_cast<const GenerationRequest*>(requestData);
    if (request == nullptr || font == kNullObject) return;
    const ObjRef document = tagObject(font, tag::Document);
    const ObjRef strikes = document != kNullObject ? taggedObjectOf(document, doctag::BitmapFonts, cls::MList) : kNullObject;
    std::vector<ObjRef> chosen;
    for (int32_t i = 0; i < std::min<int32_t>(request->count, kMaxRequestSizes); ++i) {
        const int32_t pixels = pixelsFromPoints(request->sizes[i]);
        for (int32_t s = 0; strikes != kNullObject && s < listLength(strikes); ++s) {
            if (tagLong(objectAt(strikes, s), tag::UnitsPerEm) == pixels) {
                chosen.push_back(objectAt(strikes, s));
                break;
            }
        }
    }
    writeNfntSuitcase(font, chosen.data(), static_cast<int32_t>(chosen.size()));
}

}  // namespace

struct NfntStrikeImages {
    std::array<StrikeGlyphImage, 256> byCode;
};

void writeNfntSuitcase(ObjRef font, const ObjRef* strikes, int32_t count) {
    if (font == kNullObject) return;
    Retained file(createOutputFile(font, nullptr, kSuitcaseOutputKind, 0));
    if (!file) return;
    bool open = false;
    Retained stream;
    withFailureFrame(
        [&] {
            stream = Retained(newFileStream(cls::MResStrm, file.get()));
            if (!stream) {
                raiseError(kErrParameter, 0);
                return;
            }
            streamOpen(stream.get(), kStreamWrite);
            open = true;
            const ObjRef document = tagObject(font, tag::Document);
            const auto familyId = static_cast<int16_t>(document != kNullObject ? tagLong(document, doctag::Stamp) : 0);
            FamilyCodes codes;
            Retained family(newFondFamily(font, familyId, nullptr, &codes));
            if (!family) return;
            std::set<int16_t> used;
            auto images = std::make_unique<NfntStrikeImages>();
            for (int32_t i = 0; i < count; ++i) {
                const ObjRef strike = strikes[i];
                if (strike == kNullObject) continue;
                const int16_t id = freshNfntId(used);
                NfntContext context{strike, 0, id, &codes, images.get()};
                sendClass(sel::FontRW::Generate, cls::NFNT, font, stream.get(), &context);
                addFondAssociation(family.get(), tagLong(strike, tag::UnitsPerEm), 0, id);
            }
            // The family goes into the same resource file before it is written, once.
            const std::string name = taggedText(font, tag::FamilyName) + taggedText(font, tag::StyleName);
            writeFondResource(family.get(), font, stream.get(), name.c_str());
            open = false;
            streamClose(stream.get());
            commitOutputFile(file.get());
        },
        [&](const Failure& f) {
            if (open) tryWithFailureFrame([&] { streamClose(stream.get()); });
            discardOutputFile(file.get());
            raiseError(f.code, f.value);
        });
}

void writeNfntStrike(ObjRef font, ObjRef stream, ObjRef strike, const MultmastRecord* description, int16_t resourceId,
                     FamilyCodes* codes, NfntStrikeImages* sharedImages) {
    const std::string name = resourceNameOf(stream);
    const Fixed pixelSize = strike != kNullObject ? tagFixed(strike, tag::UnitsPerEm) : 0;
    const int32_t ascent = strike != kNullObject ? roundedWhole(tagFixed(strike, tag::MaxAscent)) : 0;
    const int32_t descent = strike != kNullObject ? roundedWhole(tagFixed(strike, tag::MaxDescent)) : 0;
    int32_t leading = strike != kNullObject ? roundedWhole(tagFixed(strike, tag::LineGap)) : 0;
    const Fixed em = tagFixed(font, tag::UnitsPerEm);
    const Fixed gap = tagFixed(font, tag::LineGap);
    if (leading == 0 && gap != 0 && em > 0) leading = roundedWhole(fixedScale(gap, fixedRaw(pixelSize), fixedRaw(em)));
    const int32_t height = std::max(ascent + descent, 0);

    // The entries of the empty strike, then the strike's characters by their target codes (0 to
    // 255, so a table indexed by code keeps them in code order).
    std::vector<std::optional<StrikeEntry>> entries(256);
    entries[0] = StrikeEntry{};
    entries[9] = StrikeEntry{kNullObject, 0, 4, 1};
    entries[13] = StrikeEntry{};
    const MasterBlend blend = masterBlendOf(font, description);
    const bool blended = blend.active();
    FamilyCodes ownCodes;
    FamilyCodes& strikeCodes = codes != nullptr ? *codes : ownCodes;
    std::unique_ptr<NfntStrikeImages> ownImages;
    if (sharedImages == nullptr) ownImages = std::make_unique<NfntStrikeImages>();
    NfntStrikeImages& images = sharedImages != nullptr ? *sharedImages : *ownImages;
    const ObjRef characters = strike != kNullObject ? taggedObjectOf(strike, tag::Characters, cls::LODict) : kNullObject;
    const int32_t count = characters != kNullObject ? send(sel::Dict::EntryCount, characters) : 0;
    // The character each strike code takes, the last of the table's codes that translate to it:
    // the table's words are read where they lie, under a lock, since most of a large font's
    // characters have no strike code.
    struct Placed {
        int32_t code = 0;
        ObjRef character = kNullObject;
    };
    std::vector<Placed> placed(256);
    if (count > 0) {
        ObjectLock lock(characters);
        const uint8_t* words = elementBase(lock.data());
        for (int32_t i = 0; i < count; ++i, words += kDictEntrySize) {
            const int32_t code = readAt<int32_t>(words);
            if (code < 1 || code > kHighestCode) continue;
            const int32_t target = strikeCodes.strikeCode(code);
            const ObjRef character{readAt<int32_t>(words + 4)};
            if (target >= 0 && character != kNullObject) placed[static_cast<size_t>(target)] = {code, character};
        }
    }
    for (int32_t target = 0; target < 256; ++target) {
        const Placed& p = placed[static_cast<size_t>(target)];
        if (p.character == kNullObject) continue;
        StrikeEntry entry;
        entry.character = p.character;
        entry.advance = blended ? blendedAdvance(blend, roundedWhole(pixelSize), p.code)
                                : roundedWhole(tagFixed(entry.character, tag::Width));
        StrikeGlyphImage& image = images.byCode[static_cast<size_t>(target)];
        readBitmapImage(tagObject(entry.character, tag::Pixels), image);
        if (!image.empty()) {
            entry.imageWidth = image.width;
            entry.kern = image.xmin;
        }
        entries[static_cast<size_t>(target)] = std::move(entry);
    }

    // Every image goes in once the record has its final size, which its block has from the
    // start: each character's columns follow the images of the codes before it.
    std::vector<StrikeCharacterSpec> specs;
    specs.reserve(entries.size() + 1);
    for (int32_t code = 0; code < static_cast<int32_t>(entries.size()); ++code)
        if (const auto& e = entries[static_cast<size_t>(code)]) specs.push_back({code, e->imageWidth, e->advance, e->kern});
    const int32_t missingAdvance = fixedRoundHalfUpToInt(pixelSize / 2);
    specs.push_back({kMissingCharacterCode, 3, missingAdvance, 1});
    TbxHandle record = newStrikeRecordFor(0, static_cast<int16_t>(height), specs.data(), specs.size());
    if (record == 0) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    bool owned = true;
    withFailureFrame(
        [&] {
            setStrikeField(record, kStrikeFontType, static_cast<int16_t>(0x9000));
            setStrikeField(record, kStrikeAscent, static_cast<int16_t>(ascent));
            setStrikeField(record, kStrikeDescent, static_cast<int16_t>(descent));
            setStrikeField(record, kStrikeLeading, static_cast<int16_t>(leading));
            addStrikeCharacters(record, specs.data(), specs.size());
            const TbxBitMap map = strikeBitMap(record);
            int32_t left = 0;
            for (size_t code = 0; code < entries.size(); ++code) {
                const auto& e = entries[code];
                if (!e) continue;
                if (e->imageWidth > 0) placeImage(map, images.byCode[code], left, ascent);
                left += e->imageWidth;
            }
            for (int32_t v = 0; v < height; ++v)
                for (int32_t h = left; h < left + 3; ++h) setImageBit(map, h, v, true);
            finishStrikeRecord(record);
            owned = false;
            send(sel::MResStrm::AddBlockAsResource, stream, static_cast<int32_t>(record), kNfntType,
                 int32_t{resourceId}, name.c_str(), int32_t{-1});
        },
        [&](const Failure& f) {
            if (owned) TbxBlockDispose(record);
            raiseError(f.code, f.value);
        });
}

void initNFNTClass(SelectorValue, ClassId) {
    if (gScratchPort != 0) return;
    const TbxPort current = TbxPortGetCurrent();
    gScratchPort = TbxPortOpen();
    if (TbxPortRecord* port = TbxPortRecordOf(gScratchPort)) TbxRegionCopy(port->clipRegion, port->visRegion);
    if (current != 0) TbxPortSetCurrent(current);
}

void installMacintoshFontWriters() {
    BitmapFontWriters& w = bitmapFontWriters();
    w.newFondBuilder = [](ObjRef font, int16_t fondId, const MultmastRecord* description) {
        return newFondFamily(font, fondId, description);
    };
    w.addStrike = [](ObjRef builder, int32_t size, int32_t style, int16_t id) {
        if (builder != kNullObject) addFondAssociation(builder, size, style, id);
    };
    w.writeFond = [](ObjRef builder, ObjRef font, ObjRef file, const char* name) {
        if (builder != kNullObject) writeFondFamily(builder, font, file, name);
    };
    w.generateNfnt = [](ObjRef font, ObjRef stream, ObjRef bitmapFont, const MultmastRecord* description, int16_t id) {
        writeNfntStrike(font, stream, bitmapFont, description, id);
    };
    w.importBitmapStrikesFromResources = [](ObjRef font, const char* text) {
        return importBitmapStrikesFromResources(font, text);
    };
}

void registerClass_NFNT(ClassBuilder& b) {
    b.method(sel::FontRW::WriteFontFile, &nfntWriteFontFile).method(sel::FontRW::Generate, &nfntGenerate);
}
