#include "system/service.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "config/log.h"
#include "system/engine_start.h"
#include "system/timeserver.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/query.h"
#include "config/slots.h"

namespace pendulark {

namespace {
constexpr uint64_t stopWaitMs = 5000;   // for the monitor, then for the TIME server
constexpr uint64_t stopNoticeMs = 500;  // each notice extends the manager's time-out by a second

std::string programPath(const Engine& e) { return e.programFile(); }
}  // namespace

std::string serviceProgram(Engine& e) {
    std::string running = programPath(e), installed = e.platform->installedProgram();
    if (installed.empty() || installed == running || Platform::sameFile(installed, running)) return running;
    if (!isExecutable(installed)) return running;
    return installed;
}

void queryService(Engine& e) {
    if (!e.platform->haveServiceManager()) return;  // both flags keep their values
    if (!e.platform->serviceInstalled()) {
        e.service.installed = 0;
        e.service.running = 0;
        return;
    }
    e.service.installed = 1;
    e.service.running = e.platform->serviceActive() ? 1 : 0;
}

void installService(Engine& e) {
    if (!e.platform->haveServiceManager()) return;
    std::string program = serviceProgram(e);
    if (!e.platform->programFileRisk(program).empty()) return;
    e.platform->registerService(program);
}

Outcome removeService(Engine& e) {
    if (!e.platform->haveServiceManager()) return Outcome::done();
    if (e.service.running.load()) {
        stopService(e);
        e.platform->sleepMs(1000);
    }
    return e.platform->unregisterService();
}

void runService(Engine& e) {
    if (e.platform->haveServiceManager()) e.platform->startService();
}

void stopService(Engine& e) {
    if (e.platform->haveServiceManager()) e.platform->stopService();
}

void removeServiceCommand(Engine& e) {
    queryService(e);
    if (e.service.installed.load()) removeService(e);
}

InstallOutcome installServiceCommand(Engine& e) {
    InstallOutcome out;
    out.program = serviceProgram(e);
    if (!e.platform->haveServiceManager()) {
        out.result = Install::noServiceManager;
    } else if (!e.platform->serviceCanRun(out.program)) {
        out.result = Install::unusablePath;
    } else if (!(out.risk = e.platform->programFileRisk(out.program)).empty()) {
        out.result = Install::unsafeProgram;
    } else {
        Outcome written = e.platform->registerService(out.program);
        out.reason = written.reason;
        queryService(e);
        out.result = written.ok && e.service.installed.load() ? Install::done : Install::notWritten;
    }
    return out;
}

bool serviceInstalled(const Engine& e) { return e.service.installed.load() != 0; }

bool serviceRunning(const Engine& e) { return e.service.running.load() != 0; }

void startServiceEngine(Engine& e) {
    e.service.hosted = 1;
    prepareServiceMonitor(e);
    startEngine(e, nullptr);
}

void stopServiceEngine(Engine& e) {
    // The monitor ends within one cycle; a stop that takes longer than 5 s goes on
    // without it (the process ends after this). The service manager hears every
    // half second that the stop goes on.
    Platform& p = *e.platform;
    askMonitorToEnd(e);
    const uint64_t start = p.monotonicMs();
    bool monitorEnded = false;
    for (uint64_t notice = start; !monitorEnded && notice < start + stopWaitMs; notice += stopNoticeMs) {
        p.notifyServiceManager(Platform::ServiceState::stopping, "Stopping", 1000);
        monitorEnded = p.waitUntil(e.monitor.ended, notice + stopNoticeMs);
    }
    // The monitor has ended: its thread is joined (one still stuck is left to the
    // process's end), then a query it left running is stopped and joined.
    if (monitorEnded) joinEndedMonitor(e);
    stopQueries(e);
    // The TIME server stops before the last line, so that no client's line follows it.
    stopTimeServer(e);
    if (e.timeServer.running.load()) p.waitUntil(e.timeServer.ended, p.monotonicMs() + stopWaitMs);
    if (!e.timeServer.running.load()) joinTimeServer(e);
    logRepeatedFailures(e, true);  // an outage's count is not lost with the service
    writeLogLine(e, e.text(slot::serviceStopped));
}

std::string serviceStatusText(Engine& e) {
    std::string text = "Running";
    if (sget(e.settings.timeServerEnabled)) text += ", " + timeServerStateText(e);
    return text;
}

void reportServiceStatus(Engine& e) {
    if (e.service.hosted.load()) e.platform->notifyServiceManager(Platform::ServiceState::running, serviceStatusText(e));
}

int serviceMain(Engine& e) {
    return e.platform->runService({[&e] { startServiceEngine(e); }, [&e] { stopServiceEngine(e); },
                                   [&e] { return serviceStatusText(e); }});
}

}  // namespace pendulark
