// Runs one of the fontTools oracle scripts beside these tests with Debian's own Python and hands
// back the lines it wrote. The scripts answer with a non-zero status and one line on standard
// error when fontTools or the fonts are missing; the tests then skip with that reason.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace oracletesting {

// folder: the test folder that holds the script.
inline bool runOracleScript(const std::string& scriptName, const std::string& mode,
                            std::vector<std::string>& lines, std::string& reason,
                            const std::string& folder = "geometry") {
    namespace fs = std::filesystem;
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / folder / scriptName;
    // Tests of one file run as separate processes at once: the output is named per process.
    const fs::path output = fs::temp_directory_path() /
                            (fs::path(scriptName).stem().string() + "_" + mode + "_" + std::to_string(getpid()) + ".txt");
    fs::path errors = output;
    errors += ".err";
    std::string command = "/usr/bin/python3 '" + script.string() + "' ";
    if (!mode.empty()) command += mode + " ";
    command.append("'").append(output.string()).append("' 2>'").append(errors.string()).append("'");
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream err(errors);
        std::getline(err, reason);
        if (reason.empty()) reason = "the oracle script did not run (status " + std::to_string(status) + ")";
    } else {
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    fs::remove(output);
    fs::remove(errors);
    return status == 0;
}

}  // namespace oracletesting
