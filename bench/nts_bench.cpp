// By hand, from bench/nts_bench.sh (which starts chronyd's NTS server on 127.0.0.1
// in a private network namespace): the time of an NTS query with its key
// establishment (a fresh engine each), of one with kept cookies, and of a plain
// SNTP query of the same server, in one process.
// Usage: nts_bench RUNS DATA_DIR   (DATA_DIR holds NtsTrust.pem)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/tls.h"
#include "sync/unattended.h"

using namespace pendulark;
using Clock = std::chrono::steady_clock;

namespace {
std::unique_ptr<Engine> engine(const std::string& dataDir) {
    auto e = std::make_unique<Engine>();
    e->dataDir = dataDir;
    sset(e->settings.syncTimeoutSeconds, 5u);
    sset(e->settings.serverSource, uint32_t{sourceList});
    sset(e->settings.protocol, uint32_t{protocolSntp});
    sset(e->settings.noLog, 1u);
    return e;
}

double timedAsk(Engine& e, const std::string& server) {
    e.list.shownServer.set(server);
    auto a = Clock::now();
    bool ok = askOnce(e);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
    if (!ok) {
        std::fprintf(stderr, "nts_bench: %s failed (reason %u)\n", server.c_str(),
                     static_cast<unsigned>(e.reply.reason.load()));
        std::exit(1);
    }
    return ms;
}

void report(const char* label, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    std::printf("%-34s median %7.3f ms  p90 %7.3f ms  worst %7.3f ms  (%zu runs)\n", label, t[t.size() / 2],
                t[t.size() * 9 / 10], t.back(), t.size());
}
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    setTlsModuleFolder(PENDULARK_TLS_MODULE_DIR);
    std::string dir = argc > 2 ? argv[2] : ".";
    if (dir.back() != '/') dir += '/';
    std::vector<double> first, kept, plain;
    for (int i = 0; i < runs; ++i) first.push_back(timedAsk(*engine(dir), "nts://127.0.0.1"));
    auto e = engine(dir);
    timedAsk(*e, "nts://127.0.0.1");
    for (int i = 0; i < runs; ++i) kept.push_back(timedAsk(*e, "nts://127.0.0.1"));
    auto p = engine(dir);
    for (int i = 0; i < runs; ++i) plain.push_back(timedAsk(*p, "127.0.0.1"));
    report("NTS, key establishment + query", first);
    report("NTS, kept cookies (query only)", kept);
    report("SNTP, same server", plain);
    std::sort(first.begin(), first.end());
    std::sort(kept.begin(), kept.end());
    std::printf("%-34s median %7.3f ms\n", "key establishment (difference)", first[first.size() / 2] - kept[kept.size() / 2]);
    return 0;
}
