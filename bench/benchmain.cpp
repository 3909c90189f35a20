// Shared main of the benchmarks: starts the runtime like the program does, then runs them.
#include <benchmark/benchmark.h>

#include "app/startup.h"

int main(int argc, char** argv) {
    TopLevelFailureFrame top;
    startRuntime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
