// CPU time of the monitor thread while the window is hidden, over an idle spell.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "engine/engine.h"
#include "sync/monitor.h"
#include "system/engine_start.h"

using namespace pendulark;

namespace {
// Reads another thread's CPU clock, which stands still while that thread sleeps or waits.
double threadCpu(pthread_t t) {
    clockid_t id;
    pthread_getcpuclockid(t, &id);
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    Engine e;
    e.programDir = e.dataDir = "/nonexistent/";
    e.windows.state = 2;  // hidden in the tray
    e.monitor.refreshInterval = 30000;
    startEngine(e, nullptr);
    // Set again so that the interval holds during the measured spell, whatever the start did to
    // it.
    e.monitor.refreshInterval = 30000;
    double start = threadCpu(e.monitor.thread.native_handle());
    ::sleep(static_cast<unsigned>(seconds));
    // Taken before shutdownEngine, while the thread's handle is still valid. Subtracting start
    // leaves out the thread's earlier work; 0.006 s used in 60 s prints as 0.01 %.
    double used = threadCpu(e.monitor.thread.native_handle()) - start;
    std::printf("monitor thread, window hidden: %.6f s CPU in %d s = %.5f %%\n", used, seconds, used / seconds * 100);
    shutdownEngine(e);
    return 0;
}
