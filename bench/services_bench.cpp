// The application services beside references measured in the same run:
//   BM_ProgressStepNoRefresh: stepProgress plus pollProgress on a shown window with no redraw due,
//     against BM_EmptyCall, an empty call through a function pointer (ratio within 3x).
//   BM_ProgressDueRefresh: a due redraw of the bar with its cancel poll on the headless screen
//     (under 100 us).
//   BM_MenuUpdate/1: MMenu::UpdateItems over 45 menus of 20 items, every entry changed (under
//     0.5 ms); /0: nothing changed (under 1 us).
//   BM_PostingsFourContexts: a posting through four contexts to a key the globals observe, against
//     BM_OODictSetValue, the dictionary store alone (ratio within 3x).
//   BM_PreferencesLoad / BM_PreferencesSave against BM_PlainRead4840 / BM_PlainWriteRename4840
//     (ratios within 2x).
// Each reports the process's peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "framework/blackboard/blackboard.h"
#include "framework/menus/mmenu.h"
#include "framework/preferences/preferencefile.h"
#include "framework/preferences/preferences.h"
#include "framework/progress/progress.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/hosts/headless.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/interaction/tbxscreen.h"
#include "postscript/values.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"
#include "tests/support/runtimetesting.h"

namespace {

// Times progress steps, menu updates, blackboard postings and preference files, most of them next
// to a bare reference that does only the unavoidable part of the work. Fixtures build a headless
// screen or a resource file in their constructors and undo it in their destructors, so setup stays
// outside the timed loops. The host, the context stack, the application globals and the
// preferences are shared by the whole process, which is why the benchmarks put back or reset what
// they change. The preference benchmarks share one temporary folder.
void peak(benchmark::State& state) { state.counters["peak_MB"] = benchsupport::peakMegabytes(); }

// ---- Progress ----

__attribute__((noinline)) void emptyCall(int32_t, int32_t) { benchmark::ClobberMemory(); }
// A volatile pointer is read again for every call, so the compiler cannot tell the target and call
// it directly or drop the call.
void (*volatile gEmpty)(int32_t, int32_t) = &emptyCall;

void BM_EmptyCall(benchmark::State& state) {
    for (auto _ : state) gEmpty(0, 1);
    peak(state);
}
BENCHMARK(BM_EmptyCall);

// A shown progress window on a headless screen whose clock the benchmark sets.
struct ShownProgress {
    TbxHeadlessHost host{TbxHeadlessClock::Frozen};
    ShownProgress() {
        // The host has to be in place before the screen opens on it.
        TbxHostInstall(&host);
        TbxScreenOpen(640, 400, "bench");
        host.setTicks(1000);
        beginProgress(146, 1, 1000000, 2, 100, 0, 0);
        // The clock is moved on by 100 ticks, from 1000 to 1100, before the poll, so that the
        // window is up before timing starts.
        host.setTicks(1100);
        pollProgress();
    }
    ~ShownProgress() {
        // Undoes the constructor in reverse. The host is a member and is destroyed only after this
        // body, so it is still alive while the window and screen close, and is uninstalled before
        // it goes.
        endProgress();
        TbxScreenClose();
        TbxHostInstall(nullptr);
    }
};

void BM_ProgressStepNoRefresh(benchmark::State& state) {
    ShownProgress p;
    // The clock stays at 1100 throughout, so no pass ever finds a redraw due.
    for (auto _ : state) {
        stepProgress(0, 1);
        pollProgress();
    }
    peak(state);
}
BENCHMARK(BM_ProgressStepNoRefresh);

void BM_ProgressDueRefresh(benchmark::State& state) {
    ShownProgress p;
    uint32_t ticks = 1100;
    for (auto _ : state) {
        // Each pass moves the clock 31 ticks on, to 1131, 1162 and so forth, which makes a redraw
        // due every time. The step itself brings it about, without a separate poll.
        ticks += 31;
        p.host.setTicks(ticks);
        stepProgress(0, 1);
    }
    peak(state);
}
BENCHMARK(BM_ProgressDueRefresh)->Unit(benchmark::kMicrosecond);

// ---- Menus ----

void put16(std::vector<uint8_t>& out, uint16_t v) {
    // High byte first, as resource data is big-endian: 900, or 0x0384, goes out as 03 84.
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// 45 menus (ids 10 to 54) of 20 check items each, in a resource file of their own.
struct ManyMenus {
    // Stays 0 when no folder could be made, and the destructor then closes nothing.
    int16_t file = 0;
    Retained menus;
    ManyMenus() {
        char folder[] = "/tmp/menubenchXXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        const std::string path = std::string(folder) + "/Menus";
        TbxFileSpec spec{};
        tbxFileSpecFromHostPath(path.c_str(), &spec);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        file = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
        std::vector<uint8_t> layout;
        for (int16_t m = 0; m < 45; ++m) {
            const int16_t id = static_cast<int16_t>(10 + m);
            std::vector<uint8_t> menu;
            put16(menu, static_cast<uint16_t>(id));
            put16(menu, 0);
            put16(menu, 0);
            menu.insert(menu.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 'M'});
            // Item titles carry their length in front and differ in the last letter, from "Ia" to
            // "It".
            for (int i = 0; i < 20; ++i) menu.insert(menu.end(), {2, 'I', static_cast<uint8_t>('a' + i), 0, 0, 0, 0});
            menu.push_back(0);
            add(tbxFourCC("MENU"), id, menu);
            for (uint16_t v : {uint16_t(0), uint16_t(5), uint16_t(0), uint16_t(id)}) put16(layout, v);
            // Items are numbered through all menus from 1000: menu 0 has 1000 to 1019, and the
            // last item of the last menu is 1000 + 44 * 20 + 19 = 1899. BM_MenuUpdate loops over
            // exactly this range.
            for (int i = 0; i < 20; ++i)
                for (uint16_t v : {uint16_t(1000 + m * 20 + i), uint16_t(2), uint16_t(id), uint16_t(1)}) put16(layout, v);
        }
        // The layout has to be in the file under 900 before Create asks for that number below.
        add(tbxFourCC("MML3"), 900, layout);
        menus = Retained(sendClass(sel::MMenu::Create, cls::MMenu, 900));
        send(sel::MMenu::Install, menus.get());
        // A first update here gets the initial work done, so that the run without changes measures
        // only updates that find nothing to do.
        send(sel::MMenu::UpdateItems, menus.get());
    }
    ~ManyMenus() {
        // Released by hand, because a member would otherwise go only after this body, when the
        // menus are cleared and the file they came from is closed.
        menus = Retained();
        TbxMenuClearAll();
        if (file > 0) TbxResourceFileClose(file);
    }
    void add(TbxFourCC type, int16_t id, const std::vector<uint8_t>& bytes) {
        // New resources go to the current file, so ours is selected before each addition.
        TbxResourceFileSelect(file);
        const TbxHandle data = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(data), bytes.data(), bytes.size());
        // A name in this form starts with its length, so a single zero byte is an empty name.
        const uint8_t noName[1] = {0};
        TbxResourceAdd(data, type, id, noName);
    }
};

void BM_MenuUpdate(benchmark::State& state) {
    ManyMenus many;
    const bool changed = state.range(0) != 0;
    int32_t value = 0;
    for (auto _ : state) {
        if (changed) {
            // The 900 value changes are kept out of the timing; only the update that follows them
            // counts.
            state.PauseTiming();
            // Alternates between 1 and 0, so every item differs from what the previous pass set.
            value ^= 1;
            for (int32_t n = 1000; n < 1900; ++n) send(sel::MMenu::SetItemValue, many.menus.get(), n, value);
            state.ResumeTiming();
        }
        send(sel::MMenu::UpdateItems, many.menus.get());
    }
    peak(state);
}
BENCHMARK(BM_MenuUpdate)->Arg(1)->Arg(0);

// ---- Postings ----

void heard(SelectorValue, ObjRef, int32_t, int32_t) { benchmark::ClobberMemory(); }

void BM_OODictSetValue(benchmark::State& state) {
    Retained dict(sendClass(sel::Object::New, cls::OODict));
    Retained key(internName("BenchKey", cls::MName));
    Retained value(newXInteger(7));
    // Only the first pass adds the key; later ones replace its value, so the dictionary does not
    // grow during the run.
    for (auto _ : state) send(sel::OODict::SetValueForKey, dict.get(), key.get(), value.get());
    peak(state);
}
BENCHMARK(BM_OODictSetValue);

void BM_PostingsFourContexts(benchmark::State& state) {
    // Borrows the AddRange slot of MEItem for a handler that does next to nothing, so the time
    // measured is that of the posting and not of the observer. The observer below is registered
    // with the same selector.
    SlotPatch patch{cls::MEItem, sel::MEItem::AddRange.value, reinterpret_cast<Method>(&heard)};
    Retained key(internName("BenchKey", cls::MName));
    Retained value(newXInteger(7));
    Retained observer(sendClass(sel::Object::New, cls::MEItem));
    addBlackboardObserver(key.get(), observer.get(), sel::MEItem::AddRange.value);
    std::vector<Retained> contexts;
    // Three pushed contexts and the globals beneath them make the four. The vector holds the
    // contexts for as long as they are on the stack.
    for (int i = 0; i < 3; ++i) {
        contexts.emplace_back(sendClass(sel::Object::New, cls::BlackBoard));
        pushContext(contexts.back().get());
    }
    for (auto _ : state) postValue(key.get(), value.get());
    // As many pops as pushes, done before the vector lets the contexts go. The observer and the
    // key are then removed too, since the globals outlive this function.
    for (int i = 0; i < 3; ++i) popContext();
    removeBlackboardObserver(kNullObject, observer.get());
    send(sel::OODict::RemoveKey, applicationGlobals(), key.get());
    peak(state);
}
BENCHMARK(BM_PostingsFourContexts);

// ---- Preferences ----

std::string benchFolder() {
    static const std::string folder = [] {
        // mkdtemp replaces the X's in place, so the array must be writable. If it fails, /tmp
        // itself is used.
        char made[] = "/tmp/prefsbenchXXXXXX";
        return std::string(mkdtemp(made) != nullptr ? made : "/tmp");
    }();
    return folder;
}

void BM_PreferencesLoad(benchmark::State& state) {
    resetPreferences();
    // Writes the file first, so that loading finds one even when this benchmark runs alone.
    savePreferencesTo(benchFolder());
    for (auto _ : state) benchmark::DoNotOptimize(loadPreferencesFrom(benchFolder()));
    peak(state);
}
BENCHMARK(BM_PreferencesLoad)->Unit(benchmark::kMicrosecond);

void BM_PlainRead4840(benchmark::State& state) {
    resetPreferences();
    savePreferencesTo(benchFolder());
    const std::string path = preferenceFilePath(benchFolder());
    std::vector<uint8_t> buffer(kPreferenceBlockSize);
    for (auto _ : state) {
        // Opening and closing are part of each pass, as a load by folder must also find its file
        // anew.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
        std::fclose(f);
    }
    peak(state);
}
BENCHMARK(BM_PlainRead4840)->Unit(benchmark::kMicrosecond);

void BM_PreferencesSave(benchmark::State& state) {
    resetPreferences();
    for (auto _ : state) benchmark::DoNotOptimize(savePreferencesTo(benchFolder()));
    peak(state);
}
BENCHMARK(BM_PreferencesSave)->Unit(benchmark::kMicrosecond);

// The same bytes written to a temporary file, flushed to the disk and renamed over the target,
// as a save must do to leave no partial file.
void BM_PlainWriteRename4840(benchmark::State& state) {
    const std::string path = benchFolder() + "/plain";
    const std::vector<uint8_t> bytes(kPreferenceBlockSize, 0x5A);
    for (auto _ : state) {
        // The temporary file lies beside its target, which keeps the rename within one file
        // system, where it replaces the target in a single step.
        std::FILE* f = std::fopen((path + ".new").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // The order matters: fflush hands the buffered bytes to the system and fsync then forces
        // them to disk. The other way round, fsync would miss what is still in the buffer.
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
        std::rename((path + ".new").c_str(), path.c_str());
    }
    peak(state);
}
BENCHMARK(BM_PlainWriteRename4840)->Unit(benchmark::kMicrosecond);

}  // namespace
