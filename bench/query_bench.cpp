// N SNTP and N TIME queries against in-process loopback servers whose clock runs
// +0.250000 s ahead: offset error (median, worst) and query time (median).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "support/servers.h"
#include "app/cli.h"
#include "sync/unattended.h"
#include "sync/query.h"

using namespace pendulark;
using clk = std::chrono::steady_clock;

namespace {
// Both lists get one entry per answered query, so the size of either is the number of answers.
struct Figures {
    std::vector<double> errorsMs, timesMs;
};

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 yields 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Figures run(Engine& e, int n, bool sntp) {
    Figures f;
    for (int i = 0; i < n; ++i) {
        e.op.force868 = 0;
        e.list.shownServer.set("127.0.0.1");
        auto t0 = clk::now();
        bool ok = askOnce(e);
        double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
        // A failed query adds to neither list; it shows only as answered being smaller than n.
        if (!ok) continue;
        f.timesMs.push_back(ms);
        // SNTP's offset is read from the reply, while the TIME offset is parsed out of the text
        // checkLine returns. If that text does not match, offset stays 0 and counts as a 250 ms
        // error.
        double offset = sntp ? offsetSeconds(e.reply.sntpOffset.load()) : 0;
        if (!sntp) std::sscanf(checkLine(e).c_str(), "offset=%lf", &offset);
        // The servers run 0.25 s ahead, so that is the right answer: a measured 0.2503 s is an
        // error of 0.3 ms.
        f.errorsMs.push_back(std::fabs(offset - 0.25) * 1000);
    }
    return f;
}

void print(const char* what, const Figures& f, int n) {
    double worst = f.errorsMs.empty() ? 0 : *std::max_element(f.errorsMs.begin(), f.errorsMs.end());
    std::printf("%-8s answered %zu/%d  offset error: median %.4f ms, worst %.4f ms  query time: median %.3f ms\n", what,
                f.timesMs.size(), n, median(f.errorsMs), worst, median(f.timesMs));
}
}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    Engine e;
    e.programDir = e.dataDir = "/nonexistent/";  // no files: nothing is logged
    e.settings.rangeEnabled = 0;
    e.settings.serverSource = 0;
    e.settings.syncTimeoutSeconds = 5;

    // The lead is given in nanoseconds: 250000000 is the 0.25 s that run subtracts.
    test::UdpServer udp(test::UdpServer::correct(250000000));
    e.worker.sntpPort = udp.port();
    e.settings.protocol = 1;
    print("SNTP", run(e, n, true), n);

    // The TIME server answers in whole seconds of the shifted clock.
    test::TcpServer tcp([](int fd) {
        uint32_t s, frac;
        test::ntpNow(250000000, s, frac);
        // sendSeconds returns a handler, called at once on this connection; the fraction is
        // dropped.
        test::TcpServer::sendSeconds(s)(fd);
    });
    e.worker.timePort = tcp.port();
    e.settings.protocol = 0;
    print("RFC-868", run(e, n, false), n);
    std::puts("(RFC-868 carries whole seconds: its error is up to 1 s by design)");
    return 0;
}
