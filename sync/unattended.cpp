#include "sync/unattended.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "engine/engine.h"
#include "platform/files.h"
#include "config/log.h"
#include "config/serverlist.h"
#include "sync/agreement.h"
#include "sync/controller.h"
#include "sync/protocols.h"
#include "sync/result.h"
#include "sync/query.h"
#include "config/slots.h"
#include "sync/monitor.h"

namespace pendulark {

namespace {
void logNoResponse(Engine& e) {
    if (sget(e.settings.logErrors) && !sget(e.settings.noLog)) writeLogLineWithServer(e, e.text(slot::noResponse), LogSeverity::Error);
}

bool failedQuery(Engine& e, const AfterFailure& afterFailure) {
    if (afterFailure && !afterFailure(e)) return false;
    logNoResponse(e);
    return true;
}
}  // namespace

bool waitForQuery(Engine& e, unsigned timeoutSeconds) {
    // Each query still gets its whole seconds, but a prompt answer ends the wait at once.
    Platform& p = *e.platform;
    const uint64_t deadline = p.monotonicMs() + uint64_t{timeoutSeconds} * 1000;
    for (;;) {
        if (e.op.stage.load() == stageAccepted || e.op.queryFailed.load()) break;
        const uint64_t now = p.monotonicMs();
        if (now >= deadline) {
            // Our own abort of a silent server: the walk goes on to the next one,
            // unless a stop was asked for already.
            const bool stopAsked = e.op.abortRequested.load() != 0;
            abortQuery(e);
            if (!stopAsked) e.op.abortRequested = 0;
            e.op.queryFailed = 1;
            break;
        }
        // The worker signals each stage and its outcome; the check after the reset
        // sees whatever a signal the reset takes away stood for.
        awaitWake(e, static_cast<uint32_t>(std::min<uint64_t>(deadline - now, UINT32_MAX)));
    }
    waitForWorkerEnd(e);  // the worker's last step
    return !e.op.queryFailed.load() && e.op.stage.load() == stageAccepted;
}

bool askOnce(Engine& e) {
    e.op.queryFailed = 0;
    e.op.abortRequested = 0;
    e.op.stage = stageIdle;
    e.reply.sntpOffset = 0;
    e.op.state = opActive;
    // Nothing to do meanwhile: the query runs here, rather than on a worker
    // that would first have to be scheduled.
    bool ok;
    if (runQueryHere(e, QueryRequest{}, syncTimeoutOf(e.settings) * 1000)) {
        ok = !e.op.queryFailed.load() && e.op.stage.load() == stageAccepted;
    } else {
        startQuery(e);
        ok = waitForQuery(e, syncTimeoutOf(e.settings));
    }
    setOperationIdle(e);
    return ok;
}

Walk askServers(Engine& e, const AfterFailure& afterFailure) {
    e.op.force868 = 0;
    useManualWhenListUnusable(e);
    const bool useList = serverSourceOf(e.settings) == sourceList;
    // An empty list: nothing to ask, so say so instead of asking an empty name.
    if (useList && !readServerList(e, nullptr, 0)) {
        logNoResponse(e);
        return Walk::emptyList;
    }
    firstServer(e);
    if (agreementWanted(e)) {
        beginAgreement(e, false);
        for (;;) {
            AgreeNext next = AgreeNext::decide;
            if (askOnce(e)) next = agreementAnswered(e);
            else if (failedQuery(e, afterFailure)) next = agreementFailed(e);
            if (next == AgreeNext::decide) break;
        }
        if (agreementDecide(e)) return Walk::answered;
        if (!agreementAnswers(e)) return Walk::noneAnswered;
        return e.agreement.tooFew ? Walk::tooFewAnswered : Walk::disagreed;
    }
    std::set<uint64_t> asked;
    for (;;) {
        asked.insert(walkPosition(e));
        if (askOnce(e)) return Walk::answered;
        if (!failedQuery(e, afterFailure) || !useList) return Walk::noneAnswered;
        if (!nextServer(e) || asked.count(walkPosition(e))) return Walk::noneAnswered;
    }
}

Walk askServer(Engine& e, const std::string& server, const AfterFailure& afterFailure) {
    sset(e.settings.serverSource, uint32_t{sourceList});
    e.op.force868 = 0;
    e.op.protocolToggle = 1;
    for (;;) {
        showServer(e, server);
        if (askOnce(e)) return Walk::answered;
        if (!failedQuery(e, afterFailure)) return Walk::noneAnswered;
        // Under Auto the same server once more by RFC-868, as the fail-over does.
        if (protocolOf(e.settings) != protocolAuto || e.op.protocolToggle.load() == 0 || entryFixesProtocol(server))
            return Walk::noneAnswered;
        e.op.protocolToggle = 0;
    }
}

bool runUnattended(Engine& e, Walk* walk, const AfterFailure& afterFailure) {
    e.op.setClockRequested = 1;
    Walk w = askServers(e, afterFailure);
    if (walk) *walk = w;
    if (w != Walk::answered) return false;
    applyResult(e);
    return !e.op.queryFailed.load();
}

Walk runCheck(Engine& e, const std::string* server, const AfterFailure& afterFailure) {
    e.op.setClockRequested = 0;
    Walk w = server ? askServer(e, *server, afterFailure) : askServers(e, afterFailure);
    if (w == Walk::answered) applyResult(e);  // a check: refreshes the server clock and writes the Checks line
    return w;
}

}  // namespace pendulark
