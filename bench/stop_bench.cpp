// How long the hand-overs between threads take: an abort of a query that waits for
// a silent server, and the service engine's stop (idle with its TIME server, and
// during a Check against a silent server). Median and worst of N runs, in ms.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/linux/linux_platform.h"
#include "support/servers.h"
#include "sync/query.h"
#include "system/service.h"

using namespace pendulark;
using clk = std::chrono::steady_clock;

namespace {
// The real platform, except that the clock and the zone are never set.
class SafePlatform : public LinuxPlatform {
public:
    bool setSystemTime(const SystemTime&) override { return false; }
    Outcome stepClock(int64_t) override { return Outcome::failed("not in a benchmark"); }
    bool setTimeZone(const TimeZoneInformation&, const std::string&) override { return false; }
};

double msSince(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

void print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-40s runs %zu  median %8.3f ms  worst %8.3f ms\n", what, v.size(), v[v.size() / 2], v.back());
}

bool waitForStage(Engine& e, uint32_t stage) {
    for (int i = 0; i < 5000 && e.op.stage.load() != stage; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return e.op.stage.load() == stage;
}

void prepare(Engine& e, const char* dir) {
    e.programDir = e.dataDir = dir;  // no files: nothing is logged
    e.settings.rangeEnabled = 0;
    e.settings.serverSource = sourceManualA;
    setFieldText(e.settings.manualServerA, 32, "127.0.0.1");
    e.settings.syncTimeoutSeconds = 30;
    e.settings.protocol = protocolTime;
}

double abortOnce(const test::TcpServer& silent) {
    SafePlatform p;
    Engine e(p);
    prepare(e, "/nonexistent/");
    e.worker.timePort = silent.port();
    e.op.state = opActive;
    startQueryWorker(e);
    if (!waitForStage(e, stageSent)) return -1;
    auto t0 = clk::now();
    abortQuery(e);
    return msSince(t0);
}

double stopOnce(const test::TcpServer* silent) {
    SafePlatform p;
    Engine e(p);
    prepare(e, "/nonexistent/");
    if (silent) {
        e.worker.timePort = silent->port();
        e.settings.programStartAction = startCheck;
    } else {
        e.settings.timeServerEnabled = 1;
        e.timeServer.address = "127.0.0.1";
        e.timeServer.port = test::freePort();
    }
    startServiceEngine(e);
    if (silent && !waitForStage(e, stageSent)) return -1;
    if (!silent) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // listening
    auto t0 = clk::now();
    stopServiceEngine(e);
    return msSince(t0);
}
}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 20;
    test::TcpServer silent(test::TcpServer::silent());
    std::vector<double> aborts, idleStops, busyStops;
    for (int i = 0; i < n; ++i) {
        aborts.push_back(abortOnce(silent));
        idleStops.push_back(stopOnce(nullptr));
        busyStops.push_back(stopOnce(&silent));
    }
    print("abort of a query (silent server)", aborts);
    print("service stop, idle, TIME server on", idleStops);
    print("service stop during a Check", busyStops);
    return 0;
}
