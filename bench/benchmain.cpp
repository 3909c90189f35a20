// Shared main of the benchmarks: starts the runtime like the program does, runs them and reports
// the peak memory of the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "app/startup.h"

int main(int argc, char** argv) {
    TopLevelFailureFrame top;
    startRuntime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
