// What the benchmarks share: the process's peak memory, and the numbers they take from the Python
// scripts of tests/ (run once a benchmark, their output read from a temporary file).
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace benchsupport {

// The process's maximum resident size in megabytes.
inline double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Runs tests/SCRIPT under /usr/bin/python3 with the arguments (already quoted) and a temporary
// output file last, and adds that file's lines to lines; false when the script failed. Unless
// showErrors is set, the script's error output is discarded.
inline bool scriptLines(const std::string& script, const std::string& arguments, std::vector<std::string>& lines,
                        bool showErrors = false) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(FONTDESK_SOURCE_DIR) / "tests" / script;
    const fs::path output = fs::temp_directory_path() / ("fontdesk_bench_" + std::to_string(getpid()) + ".txt");
    std::string command = "/usr/bin/python3 '" + path.string() + "' " + arguments + " '" + output.string() + "'";
    if (!showErrors) command += " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(output);
    return true;
}

// The arguments naming each font file, quoted.
inline std::string quotedPaths(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += " '" + p + "'";
    return out;
}

}  // namespace benchsupport
