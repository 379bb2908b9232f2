// The internal TIME server: answers per second and p99 latency with 1, 8 and 64
// concurrent loopback clients, with the default logging and with logging off.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/engine.h"
#include "support/servers.h"
#include "config/strings.h"
#include "config/resources.h"
#include "system/timeserver.h"

using namespace pendulark;
using clk = std::chrono::steady_clock;

namespace {

double askOnce(uint16_t port) {
    auto t0 = clk::now();
    int fd = test::connectLoopback(port);
    if (fd < 0) return -1;
    char buf[8];
    size_t got = 0;
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got += static_cast<size_t>(n);
    ::close(fd);
    if (got != 4) return -1;
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

void measure(uint16_t port, int clients, int total, const char* label) {
    std::atomic<int> left{total}, failed{0};
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    auto t0 = clk::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            while (left.fetch_sub(1) > 0) {
                double ms = askOnce(port);
                if (ms < 0) ++failed;
                else lat[static_cast<size_t>(c)].push_back(ms);
            }
        });
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    std::printf("%-12s %2d clients: %8.0f answers/s  p99 %7.3f ms  failed %d of %d\n", label, clients,
                static_cast<double>(all.size()) / secs, p99, failed.load(), total);
}
}  // namespace

int main(int argc, char** argv) {
    int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    char tmpl[] = "/tmp/pendulark-bench-XXXXXX";
    std::string dir = std::string(::mkdtemp(tmpl)) + "/";
    for (bool logging : {true, false}) {
        Engine e;
        e.programDir = e.dataDir = dir;
        parseStringTable(std::string(defaultStringsFile()), stringSlots, e.strings);
        e.settings.logServer = logging ? 1 : 0;
        e.timeServerAddress = "127.0.0.1";
        e.timeServerPort = test::freePort();
        startTimeServer(e);
        while (askOnce(e.timeServerPort) < 0) ::usleep(1000);
        for (int clients : {1, 8, 64}) measure(e.timeServerPort, clients, total, logging ? "logging" : "no logging");
        stopTimeServer(e);
        joinTimeServer(e);
        ::unlink((dir + "dLog.txt").c_str());
        ::unlink((dir + "dLogOld.txt").c_str());
    }
    ::rmdir(dir.c_str());
    return 0;
}
