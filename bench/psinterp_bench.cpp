// The interpreter beside references measured in the same run: a counted loop of arithmetic
// against Ghostscript running the same loop (timed inside Ghostscript with usertime), and the
// lexer over 1 MB of mixed tokens against the same bytes walked through the bare class and
// transition tables.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/lexer.h"
#include "runtime/io/stream.h"

namespace {

constexpr const char* kLoop = "0 1 1000000 { 3 mul 7 add pop } for\n";

void BM_InterpreterForLoop(benchmark::State& state) {
    Retained ex(newExecutive(cls::Xecutive));
    for (auto _ : state) {
        Retained input(newHeapStream());
        int32_t count = static_cast<int32_t>(std::strlen(kLoop));
        streamWrite(input.get(), &count, kLoop);
        streamSetPosition(input.get(), 0);
        runInput(ex.get(), input.get());
    }
}
BENCHMARK(BM_InterpreterForLoop)->Unit(benchmark::kMillisecond);

void BM_GhostscriptForLoop(benchmark::State& state) {
    const char* command =
        "/usr/bin/gs -q -dNODISPLAY -dSAFER -dBATCH -dNOPAUSE -c "
        "'usertime 0 1 1000000 { 3 mul 7 add pop } for usertime exch sub = quit' 2>/dev/null";
    for (auto _ : state) {
        FILE* pipe = popen(command, "r");
        double ms = -1;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
            pclose(pipe);
        }
        if (ms < 0) {
            state.SkipWithError("Ghostscript is not installed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_GhostscriptForLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::string mixedTokens() {
    std::string text;
    const char* pieces[] = {"123 ", "-4.5e2 ", "/name ", "moveto ", "(a string\\n) ", "<48656C6C6F> ",
                            "[ 1 2 ] ", "{ dup mul } ", "16#FF ", "% comment\n", "== "};
    for (size_t i = 0; text.size() < 1024 * 1024; ++i) text += pieces[i % (sizeof pieces / sizeof *pieces)];
    return text;
}

int32_t countToken(PSLexToken*, void* data) {
    ++*static_cast<int64_t*>(data);
    return 0;
}

void BM_LexerMixedTokens(benchmark::State& state) {
    const std::string text = mixedTokens();
    Retained lexer(newPSLex());
    int64_t tokens = 0;
    for (auto _ : state) {
        psLexReset(lexer.get(), &countToken, &tokens);
        psLexWrite(lexer.get(), text.data(), static_cast<int32_t>(text.size()));
    }
    benchmark::DoNotOptimize(tokens);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LexerMixedTokens)->Unit(benchmark::kMillisecond);

// The floor: one class look-up and one transition per byte, no actions.
void BM_BareLexerTables(benchmark::State& state) {
    const std::string text = mixedTokens();
    for (auto _ : state) {
        int32_t lexState = 0;
        int64_t emits = 0;
        for (unsigned char c : text) {
            const int32_t entry = psLexTransition(lexState == 14 ? 0 : lexState, psLexClassOf(c));
            lexState = entry & 0xFF;
            emits += (entry & kLexEmit) != 0;
        }
        benchmark::DoNotOptimize(emits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BareLexerTables)->Unit(benchmark::kMillisecond);

}  // namespace
