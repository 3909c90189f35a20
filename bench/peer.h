// Measuring a benchmark beside a real peer in one run: the peer is a program kept running beside
// the benchmark (Ghostscript, a Python interpreter with FreeType or FontForge) that answers one
// request a line, and the two sides are timed in turns (ours, the peer, ours, the peer ...), so
// that both see the same state of the machine. Each side is timed in CPU time: ours in this
// process, the peer by itself (it answers with the milliseconds it spent) or, where it cannot time
// itself finely enough, by the kernel's count of its CPU time around the request.
#pragma once
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace benchpeer {

// Process CPU time in milliseconds.
inline double cpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The milliseconds of CPU time work takes in this process.
template <typename Work>
double timed(Work&& work) {
    const double start = cpuMilliseconds();
    work();
    return cpuMilliseconds() - start;
}

// Wall-clock milliseconds of a steady clock.
inline double wallMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// One side's time for one turn: CPU and wall clock, in milliseconds (-1 when not known).
struct Times {
    double cpu = -1, wall = -1;
};

// The CPU and wall-clock time work takes in this process.
template <typename Work>
Times timedBoth(Work&& work) {
    const double cpu = cpuMilliseconds(), wall = wallMilliseconds();
    work();
    return {cpuMilliseconds() - cpu, wallMilliseconds() - wall};
}

// A program started with its standard input and output on pipes; its error output is discarded.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        int toPeer[2], fromPeer[2];
        if (argv.empty() || pipe(toPeer) != 0) return;
        if (pipe(fromPeer) != 0) {
            close(toPeer[0]);
            close(toPeer[1]);
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(toPeer[0], 0);
            dup2(fromPeer[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            close(toPeer[0]);
            close(toPeer[1]);
            close(fromPeer[0]);
            close(fromPeer[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(toPeer[0]);
        close(fromPeer[1]);
        if (pid < 0) {
            close(toPeer[1]);
            close(fromPeer[0]);
            return;
        }
        fPid = pid;
        fRequests = fdopen(toPeer[1], "w");
        fAnswers = fdopen(fromPeer[0], "r");
    }

    ~PeerProcess() {
        if (fRequests) std::fclose(fRequests);
        if (fAnswers) std::fclose(fAnswers);
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            int status = 0;
            waitpid(fPid, &status, 0);
        }
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends the request and a newline; answers the next line of output, "" when the peer is gone.
    std::string ask(const std::string& request) {
        if (!fRequests || !fAnswers) return {};
        std::fputs(request.c_str(), fRequests);
        std::fputc('\n', fRequests);
        std::fflush(fRequests);
        std::string line;
        for (int c; (c = std::fgetc(fAnswers)) != EOF && c != '\n';) line += static_cast<char>(c);
        return line;
    }

    // The peer's CPU time so far in milliseconds (the kernel's count, in nanoseconds); -1 when it is
    // not known.
    double cpuMilliseconds() const {
        if (fPid <= 0) return -1;
        const std::string path = "/proc/" + std::to_string(fPid) + "/schedstat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return -1;
        unsigned long long ns = 0;
        const bool read = std::fscanf(f, "%llu", &ns) == 1;
        std::fclose(f);
        return read ? static_cast<double>(ns) * 1e-6 : -1;
    }

    // The CPU time the peer spends on the request, up to its answer; -1 when it does not answer.
    double timedRequest(const std::string& request) {
        const double before = cpuMilliseconds();
        const std::string answer = ask(request);
        const double after = cpuMilliseconds();
        if (answer.empty() || before < 0 || after < 0) return -1;
        return after - before;
    }

    // The answer read as CPU and wall-clock milliseconds ("CPU WALL"); -1 for what is missing.
    Times askTimes(const std::string& request) {
        const std::string answer = ask(request);
        Times t;
        if (std::sscanf(answer.c_str(), "%lf %lf", &t.cpu, &t.wall) < 1) t.cpu = -1;
        return t;
    }

    // The answer read as milliseconds; -1 when it is not a number.
    double askMilliseconds(const std::string& request) {
        const std::string answer = ask(request);
        double ms = -1;
        if (std::sscanf(answer.c_str(), "%lf", &ms) != 1) return -1;
        return ms;
    }

private:
    pid_t fPid = -1;
    FILE* fRequests = nullptr;
    FILE* fAnswers = nullptr;
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both sides' times in ms, one of each a turn: CPU time, and wall-clock time where both sides
// gave it.
struct Turns {
    std::vector<double> ours, peer;
    std::vector<double> oursWall, peerWall;

    void add(double oursMs, double peerMs) {
        ours.push_back(oursMs);
        peer.push_back(peerMs);
    }
    void add(const Times& oursTimes, const Times& peerTimes) {
        add(oursTimes.cpu, peerTimes.cpu);
        if (oursTimes.wall >= 0 && peerTimes.wall > 0) {
            oursWall.push_back(oursTimes.wall);
            peerWall.push_back(peerTimes.wall);
        }
    }

    // Counters: ours_ms and <peer>_ms (medians), <peer>_ratio (the median of the turns' ratios of
    // ours to the peer's) with <peer>_ratio_min and _max (its spread), and the same of the
    // wall-clock times as ours_wall_ms, <peer>_wall_ms and <peer>_wall_ratio... when there are
    // any. Answers the same as text for the label.
    std::string report(benchmark::State& state, const std::string& peerName) const {
        if (ours.empty() || peer.empty()) return {};
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
            if (peer[i] > 0) ratios.push_back(ours[i] / peer[i]);
        state.counters["ours_ms"] = median(ours);
        state.counters[peerName + "_ms"] = median(peer);
        char text[300];
        if (ratios.empty()) {
            std::snprintf(text, sizeof text, "%s too fast to time", peerName.c_str());
        } else {
            const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
            state.counters[peerName + "_ratio"] = median(ratios);
            state.counters[peerName + "_ratio_min"] = *low;
            state.counters[peerName + "_ratio_max"] = *high;
            // Two decimals; ratios far below 1 keep two significant digits instead.
            if (median(ratios) >= 0.1)
                std::snprintf(text, sizeof text, "%.2fx %s (%.2f-%.2f, %zu turns)", median(ratios), peerName.c_str(),
                              *low, *high, ratios.size());
            else
                std::snprintf(text, sizeof text, "%.2gx %s (%.2g-%.2g, %zu turns)", median(ratios), peerName.c_str(),
                              *low, *high, ratios.size());
        }
        std::string out = text;
        if (!oursWall.empty()) {
            std::vector<double> wallRatios;
            for (size_t i = 0; i < oursWall.size() && i < peerWall.size(); ++i)
                wallRatios.push_back(oursWall[i] / peerWall[i]);
            const auto [low, high] = std::minmax_element(wallRatios.begin(), wallRatios.end());
            state.counters["ours_wall_ms"] = median(oursWall);
            state.counters[peerName + "_wall_ms"] = median(peerWall);
            state.counters[peerName + "_wall_ratio"] = median(wallRatios);
            state.counters[peerName + "_wall_ratio_min"] = *low;
            state.counters[peerName + "_wall_ratio_max"] = *high;
            std::snprintf(text, sizeof text, "; wall %.2fx (%.2f-%.2f)", median(wallRatios), *low, *high);
            out += text;
        }
        return out;
    }
};

// The Python peers (bench/peers.py), started once and ready before the first request is timed.
inline PeerProcess& pythonPeers() {
    static PeerProcess peer({"/usr/bin/python3", std::string(FONTDESK_SOURCE_DIR) + "/bench/peers.py"});
    static const bool ready = peer.ask("ready") == "ready";
    (void)ready;
    return peer;
}

}  // namespace benchpeer
