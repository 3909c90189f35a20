// Characters as PostScript procedures and drawn in their styles, on the first 600 glyphs of Nimbus
// Roman (fonts-urw-base35): writing every compact procedure beside fontTools' T2CharStringPen
// making and compiling charstrings of the same outlines (timed by
// tests/fontmodel/charprocs_oracle.py in the same run, reported as its own line); and drawing
// every character in its style on the recording canvas beside appending the same outlines to the
// device's path alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/characters/style.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/charprocs.h"
#include "fontfiles/output/fontoutput.h"
#include "geometry/editing/selection.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/containers/names.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "fontmodel/selectors.h"

namespace {

// The font that the script's output describes, shared by the benchmarks below. A character's code
// is its index in characters, and the same index finds its name in encoding, since both follow the
// order of the glyph lines. load retains font and encoding, and they stay for the life of the
// process.
struct FontData {
    bool loaded = false;
    std::string reason;
    ObjRef font = kNullObject;
    ObjRef encoding = kNullObject;
    std::vector<ObjRef> characters;
    // In seconds, from the script's reference line; stays 0 when there is no such line.
    double referenceSeconds = 0;
};

// Rounds to the nearest 1/65536 of a unit, halves away from zero: 0.3 gives 19660.8 and so the raw
// value 19661. The magnitude must stay below 32768 to fit the 32 raw bits.
Fixed toFixed(double units) { return fixedFromRaw(static_cast<int32_t>(std::lround(units * 65536.0))); }

// Reads the script's output a line at a time, keeping the current character and contour between
// lines: glyph opens a character, M starts a contour in it, L and C extend that contour and Z
// closes it. Order matters: M needs a glyph line before it, and L and C need an M.
FontData load() {
    FontData data;
    namespace fs = std::filesystem;
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "fontmodel" / "charprocs_oracle.py";
    const fs::path output = fs::temp_directory_path() / ("charprocs_bench_" + std::to_string(getpid()) + ".txt");
    const std::string command = "/usr/bin/python3 '" + script.string() + "' bench '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) {
        data.reason = "the procedure script did not run (python3-fonttools and fonts-urw-base35 needed)";
        return data;
    }
    data.font = retain(sendClass(sel::Object::New, cls::OutlineFont));
    send(sel::Object::SetFixed, data.font, tag::UnitsPerEm, 0, 125 * kFixedOne);
    std::ifstream in(output);
    std::vector<std::string> names;
    ObjRef character = kNullObject, path = kNullObject;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "glyph") {
            std::string name;
            double width;
            words >> name >> width;
            // Taken before the name is added, so the first glyph gets code 0 and the codes run on
            // without gaps.
            const int32_t code = static_cast<int32_t>(names.size());
            names.push_back(name);
            character = send(sel::GenericFont::CharacterForCode, data.font, code, nullptr, true);
            send(sel::Object::SetFixed, character, tag::Width, 0, toFixed(width));
            data.characters.push_back(character);
            // Forgets the previous glyph's contour, so a Z that comes before this glyph's first M
            // closes nothing.
            path = kNullObject;
            continue;
        }
        if (op == "reference") {
            std::string what;
            words >> what >> data.referenceSeconds;
            continue;
        }
        std::vector<double> v;
        // Extraction fails at the end of the line, which ends the loop; M and L then use two
        // values, C six and Z none.
        for (double x; words >> x;) v.push_back(x);
        if (op == "M") {
            path = sendClass(sel::Object::New, cls::CubicPath);
            send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(character)), path);
            send(sel::PointArray::AddCornerPoint, path, toFixed(v[0]), toFixed(v[1]));
        } else if (op == "L") {
            send(sel::PointArray::AddLineTo, path, toFixed(v[0]), toFixed(v[1]));
        } else if (op == "C") {
            send(sel::CubicPath::AddCurveTo, path, toFixed(v[0]), toFixed(v[1]), toFixed(v[2]), toFixed(v[3]),
                 toFixed(v[4]), toFixed(v[5]));
        } else if (op == "Z" && path != kNullObject) {
            send(sel::GenericPath::SetClosed, path, true);
        }
    }
    std::filesystem::remove(output);
    // Made only after the whole file is read, because its size is the number of glyphs.
    data.encoding = retain(sendClass(sel::Atom::NewArray, cls::PSArray, static_cast<int32_t>(names.size())));
    for (size_t i = 0; i < names.size(); ++i)
        send(sel::Atom::PutAt, data.encoding, static_cast<int32_t>(i),
             namePoolIntern(cls::MName, names[i].c_str()).id());
    // A script that succeeds but lists no glyph also counts as not loaded, so the benchmarks skip
    // instead of running over nothing.
    data.loaded = !data.characters.empty();
    return data;
}

// The script runs and the font is built on the first call only. A failed load is kept too, so
// later benchmarks skip without running the script again.
FontData& fontData() {
    static FontData data = load();
    return data;
}

bool ready(benchmark::State& state) {
    if (fontData().loaded) return true;
    state.SkipWithError(fontData().reason.c_str());
    return false;
}

void BM_WriteCompactProcedures(benchmark::State& state) {
    if (!ready(state)) return;
    FontData& f = fontData();
    setEncodingSlot(f.encoding, kFontEncodingSlot);
    FontOutputRun run;
    prepareFontOutput(run, f.font, 1000, 0);
    selectPathOperatorSet(run);
    // The heap stream grows a block of 1 KB at a time, copying what it holds: its storage is made
    // once, so that the passes measure the writer and not the stream's growth.
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    const std::vector<char> room(1 << 20, ' ');
    int32_t count = static_cast<int32_t>(room.size());
    streamWrite(stream.get(), &count, room.data());
    int64_t bytes = 0;
    for (auto _ : state) {
        streamSetPosition(stream.get(), 0);
        // The run outlives the pass, so a flag set in one pass would carry into the next; clearing
        // it starts each pass from the same state.
        run.notdefWritten = false;
        for (size_t code = 0; code < f.characters.size(); ++code)
            writeCharProcedure(run, static_cast<int32_t>(code), f.characters[code], stream.get());
        // Each pass starts again at 0, so the position is the size of one full set of procedures,
        // without the blanks that may follow it.
        bytes = streamPosition(stream.get());
    }
    // The slot outlives this function, so it is emptied for whatever runs next.
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    state.counters["glyphs"] = static_cast<double>(f.characters.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteCompactProcedures)->Unit(benchmark::kMillisecond);

// Converts nothing itself: it hands the time the script measured to the library as manual time.
// One iteration is enough, as each would report the same number.
void BM_CharStringsReference_fontTools(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) state.SetIterationTime(fontData().referenceSeconds);
    state.counters["glyphs"] = static_cast<double>(fontData().characters.size());
}
BENCHMARK(BM_CharStringsReference_fontTools)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The device on a recording canvas of 400 x 400 pixels, as the tests have it.
class RecordingDevice {
public:
    RecordingDevice() {
        gsInitStack(32);
        fCanvas = retain(newMappedCanvas(400, 400, kFixedOne, kFixedOne));
        gsSetCanvas(fCanvas);
    }
    // Sets up the graphics stack anew before giving up the canvas; the other order would drop this
    // reference while the state that gsSetCanvas changed is still in place.
    ~RecordingDevice() {
        gsInitStack(32);
        release(fCanvas);
    }
    // As a member it exists before the constructor's body makes the canvas and until after the
    // destructor's body releases it.
    CanvasRecording recording;

private:
    ObjRef fCanvas;
};

void BM_DrawCharactersInTheirStyles(benchmark::State& state) {
    if (!ready(state)) return;
    RecordingDevice device;
    for (auto _ : state) {
        for (ObjRef character : fontData().characters) {
            send(sel::ZibStyle::DrawCharacter, characterStyle(character), character, nullptr, false);
            // Starts each character with an empty path, so that no outline is added to those
            // before it.
            gsNewPath();
        }
        // Emptied after every pass, so the recording does not grow with the number of iterations.
        device.recording.clear();
    }
    state.counters["glyphs"] = static_cast<double>(fontData().characters.size());
}
BENCHMARK(BM_DrawCharactersInTheirStyles)->Unit(benchmark::kMillisecond);

// The same loop as the styled drawing, with the same path reset and clearing, so the difference
// between the two times is what drawing through the style adds.
void BM_AppendOutlinesReference(benchmark::State& state) {
    if (!ready(state)) return;
    RecordingDevice device;
    for (auto _ : state) {
        for (ObjRef character : fontData().characters) {
            appendPathToDevice(characterOutline(character), nullptr);
            gsNewPath();
        }
        device.recording.clear();
    }
    state.counters["glyphs"] = static_cast<double>(fontData().characters.size());
}
BENCHMARK(BM_AppendOutlinesReference)->Unit(benchmark::kMillisecond);

}  // namespace
