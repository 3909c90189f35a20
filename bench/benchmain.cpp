// Shared main of the benchmarks: starts the runtime like the program does, runs them and reports
// the peak memory of the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "app/startup.h"

int main(int argc, char** argv) {
    TopLevelFailureFrame top;
    const auto start = std::chrono::steady_clock::now();
    startRuntime();
    const double startup = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("start-up (class initialisation with the encodings and tag names): %.1f ms\n", startup);
    std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
