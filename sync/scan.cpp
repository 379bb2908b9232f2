/*
 * Lets the scan window take over the engine, run queries one after another through the ordinary
 * query worker and read how each ended, with scanOpen and the operation state marking the
 * takeover.
 */
#include "sync/scan.h"

#include "engine/engine.h"
#include "sync/controller.h"
#include "config/serverlist.h"
#include "sync/monitor.h"

namespace pendulark {

void beginScan(Engine& e) {
    e.windows.scanOpen = 1;
    e.op.state = opActive;
}

bool scanOpen(const Engine& e) { return e.windows.scanOpen.load() != 0; }

void finishScan(Engine& e) { setOperationIdle(e); }

void endScan(Engine& e) {
    // The worker must be done before the state turns idle, or its late outcome would land in a
    // free engine.
    if (scanQueryRunning(e)) abortScanQuery(e);
    setOperationIdle(e);
    setStage(e, stageIdle);
    e.windows.scanOpen = 0;
    // The scan's notice goes: the next idle cycle says "Ready" again.
    holdStatus(e, holdShowReady);
    wakeMonitor(e);
}

void startScanQuery(Engine& e, const QueryRequest& r) {
    showServerAddress(e, std::string());  // a name that does not resolve has no address
    startQuery(e, r);
}

bool scanQueryRunning(const Engine& e) { return e.worker.running.load() != 0; }

void abortScanQuery(Engine& e) {
    abortQuery(e);
    // Cleared only once abortQuery has returned, so the stop reaches the running query but not the
    // next one.
    e.op.abortRequested = 0;
}

QueryOutcome lastQueryOutcome(const Engine& e) {
    QueryOutcome o;
    o.failed = e.op.queryFailed.load() != 0;
    o.reason = e.reply.reason.load();
    o.responseMs = e.reply.responseMs.load();
    o.address = e.list.shownServerIp.get();
    return o;
}

}  // namespace pendulark
