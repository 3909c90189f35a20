// The interpreter beside Ghostscript on the same programs, in turns in the same run (Ghostscript
// kept running in its interactive mode, timed by the kernel's count of its CPU time: its own
// usertime counts in steps of 10 ms), each program run by the plain executive and by the
// graphics executives (MGXecutive, and EPSXecutive, which EPS import runs), and the lexer over 1 MB of mixed
// tokens beside the same bytes walked through the bare class and transition tables.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/peer.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/xstack.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/lexer.h"
#include "runtime/io/stream.h"

namespace {

struct Program {
    const char* name;
    const char* text;
};

// Each leaves the operand stack empty and runs without an error in both interpreters.
constexpr Program kPrograms[] = {
    {"counting loop", "0 1 1000000 { 3 mul 7 add pop } for"},
    {"stop and stopped", "1000000 { { stop } stopped pop } repeat"},
    {"stop raised through a dictionary's walk",
     "/d 1 dict def d /k 1 put 100000 { { d { pop pop stop } forall } stopped pop } repeat"},
    {"procedure calls", "/sq { dup mul } def 0 1 1000000 { sq 2 sq add pop } for"},
    {"dictionary", "/d 10 dict def 0 1 1000000 { d /k 3 -1 roll put d /k get pop } for"},
    {"array", "/a 100 array def 0 1 1000000 { a exch 63 and 7 put } for"},
    {"if and compare", "0 1 1000000 { 500000 lt { 1 } { 2 } ifelse pop } for"},
};

// Started once and asked a first time, so that its start-up is over before it is timed.
benchpeer::PeerProcess& ghostscript() {
    static benchpeer::PeerProcess peer(
        {"/usr/bin/gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dNOPAUSE", "-dNOPROMPT"});
    static const bool ready = !peer.ask("(ready) = flush").empty();
    (void)ready;
    return peer;
}

constexpr int kTurns = 5;

// The executives each program runs in: the plain one and the graphics ones.
constexpr ClassId kExecutives[] = {cls::Xecutive, cls::MGXecutive, cls::EPSXecutive};

void BM_InterpreterBesideGhostscript(benchmark::State& state) {
    const Program& program = kPrograms[state.range(0)];
    const ClassId executive = kExecutives[state.range(1)];
    Retained ex(newExecutive(executive));
    const std::string text = std::string(program.text) + "\n";
    const std::string request = std::string(program.text) + " (done) = flush";
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            Retained input(newHeapStream());
            int32_t count = static_cast<int32_t>(text.size());
            streamWrite(input.get(), &count, text.data());
            streamSetPosition(input.get(), 0);
            runInput(ex.get(), input.get());
        });
        if (operandCount(ex.get()) != 0) {
            state.SkipWithError("the program left operands or failed");
            return;
        }
        state.PauseTiming();
        const double peer = ghostscript().timedRequest(request);
        state.ResumeTiming();
        if (peer < 0) {
            state.SkipWithError("Ghostscript is not installed");
            return;
        }
        turns.add(ours, peer);
    }
    state.SetLabel(std::string(classNameOf(executive)) + ", " + program.name + ": " +
                   turns.report(state, "ghostscript"));
}
BENCHMARK(BM_InterpreterBesideGhostscript)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kPrograms)) - 1, 1),
                   benchmark::CreateDenseRange(0, static_cast<int>(std::size(kExecutives)) - 1, 1)})
    ->Iterations(kTurns)
    ->Unit(benchmark::kMillisecond);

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
