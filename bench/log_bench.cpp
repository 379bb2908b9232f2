// Log lines per second: one process, several processes on one log, and a log whose
// old copy cannot be saved (it stays above the rotation size). Run by hand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/log.h"
#include "engine/engine.h"

using namespace pendulark;

namespace {
// The writers run at the same time: all are forked before the first is waited for, and the clock
// is read only after the last has exited, so process start and engine construction count too. The
// argument lines is per process; 8 processes with 2500 lines each are rated as 20000 lines.
double linesPerSecond(const std::string& dir, int processes, int lines) {
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        // The child has to end inside this block: _exit keeps it from forking further writers and
        // from flushing its copy of the parent's buffered printf output.
        if (pid == 0) {
            Engine e;
            e.dataDir = dir;
            for (int n = 0; n < lines; ++n) writeLogLine(e, "Server Pendularked 127.0.0." + std::to_string(p));
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return processes * lines / s;
}

std::string freshDir() {
    // A writable array, because mkdtemp fills in the X's in place.
    char tmpl[] = "/tmp/pendulark-logbench-XXXXXX";
    return std::string(::mkdtemp(tmpl)) + "/";
}
}  // namespace

int main() {
    const int lines = 20000;
    for (int processes : {1, 8}) {
        std::string dir = freshDir();
        double rate = linesPerSecond(dir, processes, lines / processes);
        std::printf("%d process%s: %.0f lines/s (dLog.txt %jd bytes)\n", processes, processes == 1 ? "" : "es", rate,
                    static_cast<intmax_t>(std::filesystem::file_size(dir + logFileName)));
        std::filesystem::remove_all(dir);
    }
    std::string dir = freshDir();
    ::mkdir((dir + oldLogFileName).c_str(), 0755);  // cannot be replaced
    {
        Engine e;
        e.dataDir = dir;
        std::string line(100, 'x');
        // Brings the log above the rotation size before the timing starts. The exists test comes
        // first because file_size throws when there is no file yet.
        while (std::filesystem::exists(dir + logFileName) == false ||
               std::filesystem::file_size(dir + logFileName) <= static_cast<uintmax_t>(logRotateAbove))
            writeLogLine(e, line);
    }
    double rate = linesPerSecond(dir, 8, 200000 / 8);
    std::printf("8 processes, dLogOld.txt cannot be saved: %.0f lines/s, dLog.txt ends at %jd bytes (cap %ld)\n", rate,
                static_cast<intmax_t>(std::filesystem::file_size(dir + logFileName)), logCapBytes);
    std::filesystem::remove_all(dir);
    return 0;
}
