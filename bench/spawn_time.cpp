// Wall time and peak memory of a command, started directly (no shell, no timer
// process in between): spawn_time RUNS COMMAND [ARG...]. Prints the median and the
// worst wall time in ms and the largest peak RSS in KiB, on one line:
//   median_ms=M worst_ms=W rss_kib=R
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: spawn_time RUNS COMMAND [ARG...]\n", stderr);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<double> ms;
    long rss = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < runs; ++i) {
        auto begin = std::chrono::steady_clock::now();
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[2], &fa, nullptr, argv + 2, environ) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        int status = 0;
        rusage use{};
        ::wait4(pid, &status, 0, &use);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        rss = std::max(rss, use.ru_maxrss);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median_ms=%.2f worst_ms=%.2f rss_kib=%ld\n", ms[ms.size() / 2], ms.back(), rss);
    return 0;
}
