#include "sync/scan.h"

#include "engine/engine.h"
#include "sync/controller.h"

namespace pendulark {

void beginScan(Engine& e) {
    e.scanOpen = 1;
    e.operationState = opActive;
}

void finishScan(Engine& e) { e.operationState = opIdle; }

void endScan(Engine& e) {
    if (scanQueryRunning(e)) abortScanQuery(e);
    e.operationState = opIdle;
    setStage(e, stageIdle);
    e.scanOpen = 0;
}

void startScanQuery(Engine& e, const QueryRequest& r) {
    e.shownServerIp.set(std::string());  // a name that does not resolve has no address
    startQuery(e, r);
}

bool scanQueryRunning(const Engine& e) { return e.workerThread.load() != 0; }

void abortScanQuery(Engine& e) {
    abortQuery(e);
    e.abortRequested = 0;
}

QueryOutcome lastQueryOutcome(const Engine& e) {
    QueryOutcome o;
    o.failed = e.queryFailed.load() != 0;
    o.reason = e.queryReason.load();
    o.responseMs = e.responseMs.load();
    o.address = e.shownServerIp.get();
    return o;
}

}  // namespace pendulark
