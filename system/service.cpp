#include "system/service.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "engine/engine.h"
#include "config/files.h"
#include "platform/systemd.h"
#include "sync/monitor.h"

namespace pendulark {

namespace {
int systemctl(Engine& e, std::initializer_list<const char*> args, std::string* out = nullptr) {
    std::vector<std::string> argv{e.platform->systemctlPath};
    for (const char* a : args) argv.emplace_back(a);
    return e.platform->runProgram(argv, out);
}

std::string programPath(const Engine& e) { return e.programDir + "pendulark"; }
}  // namespace

void queryService(Engine& e) {
    if (!haveServiceManager(*e.platform)) return;  // both flags keep their values
    if (!canOpenForReading(unitPath(*e.platform))) {
        e.serviceInstalled = 0;
        e.serviceRunning = 0;
        return;
    }
    e.serviceInstalled = 1;
    std::string out;
    systemctl(e, {"is-active", serviceUnit}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    e.serviceRunning = out == "active" ? 1 : 0;
}

void installService(Engine& e) {
    if (!haveServiceManager(*e.platform)) return;
    std::string text = unitText(programPath(e));
    if (text.empty()) return;  // a path the unit file cannot hold exactly
    if (!writeWholeFile(unitPath(*e.platform), text, true, 0644)) return;
    systemctl(e, {"daemon-reload"});
    systemctl(e, {"enable", serviceUnit});
}

void removeService(Engine& e) {
    if (!haveServiceManager(*e.platform)) return;
    if (e.serviceRunning.load()) {
        stopService(e);
        e.platform->sleepMs(1000);
    }
    systemctl(e, {"disable", serviceUnit});
    ::unlink(unitPath(*e.platform).c_str());
    systemctl(e, {"daemon-reload"});
}

void runService(Engine& e) {
    if (haveServiceManager(*e.platform)) systemctl(e, {"start", serviceUnit});
}

void stopService(Engine& e) {
    if (haveServiceManager(*e.platform)) systemctl(e, {"stop", serviceUnit});
}

void removeServiceCommand(Engine& e) {
    queryService(e);
    if (e.serviceInstalled.load()) removeService(e);
}

int installServiceCommand(Engine& e) {
    if (!haveServiceManager(*e.platform)) {
        std::fputs("pendulark: systemctl not found; the service needs systemd\n", stderr);
        return 1;
    }
    if (unitText(programPath(e)).empty()) {
        std::fputs("pendulark: systemd cannot run a program path with quotes, backslashes or control "
                   "characters; move the program elsewhere\n",
                   stderr);
        return 1;
    }
    installService(e);
    queryService(e);
    if (!e.serviceInstalled.load()) {
        std::fprintf(stderr, "pendulark: could not write %s (root is needed)\n", unitPath(*e.platform).c_str());
        return 1;
    }
    std::printf("installed %s; start it with: systemctl start %s\n", unitPath(*e.platform).c_str(), serviceUnit);
    return 0;
}

int serviceMain(Engine& e) {
    // Signals are the service controls; every thread started later inherits the mask.
    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGINT);
    sigaddset(&controls, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);

    sd_notify(0, "STATUS=Starting");
    e.serviceMode = 1;
    e.windowState = windowService;
    e.messageHold = holdService;
    e.timerLength = 0;
    startEngine(e, nullptr);
    sd_notify(0, "READY=1\nSTATUS=Running");

    for (;;) {
        int sig = 0;
        if (sigwait(&controls, &sig) != 0) continue;
        if (sig == SIGHUP) {  // any other control: still running
            sd_notify(0, "STATUS=Running");
            continue;
        }
        break;
    }
    // The stop control: reported at once, then while the monitor does its stop work.
    e.syncStage = stageShutdown;
    sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
    e.wakeEvent.signal();
    for (int i = 0; e.syncStage.load() == stageShutdown && i < 10; ++i) {
        sd_notify(0, "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=1000000");
        e.platform->sleepMs(500);
    }
    return 0;
}

}  // namespace pendulark
