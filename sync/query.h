// One query against one time server, by one protocol of sync/protocols (RFC-868,
// SNTP or NTS), on a short-lived thread (or the caller's). Progress goes to op.stage and monitor.wakeEvent;
// the result to the reply group, or op.queryFailed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "engine/states.h"

namespace pendulark {

struct Engine;

// What one query asks. An operation leaves both to the worker, which resolves
// them as it starts; the server scan names both.
struct QueryRequest {
    // The entry as written in the server list; none: the operation's server
    // (Manual A or B by the setting, else shownServer).
    std::optional<std::string> server;
    // The protocol to speak; none: as queryProtocol chooses (and force868 may
    // follow from the plausibility of the clock). An entry's own protocol always wins.
    std::optional<Protocol> protocol;
};

// Stops the running query and returns once the worker has published its outcome.
void abortQuery(Engine& e);
// Returns once no worker runs (its outcome is published by then).
void waitForWorkerEnd(Engine& e);
// A tenth of a second of the running query's time-out has gone (the monitor's
// cycle): true when that was the last of it.
bool queryTimeRunsOut(Engine& e);
// Aborts a running query and joins the worker's thread.
void stopQueryWorker(Engine& e);
// Waits for the previous worker to end, then starts a new one.
void startQueryWorker(Engine& e, const QueryRequest& r = {});
// The worker's body (runs on its own thread).
void queryWorker(Engine& e, const QueryRequest& r);
// The same query on the calling thread, for a caller that would only wait for
// the worker: no thread to start and be scheduled. Its waits end after timeoutMs
// (a failed query then counts as aborted) or at abortQuery. False, with nothing
// done, when the system cannot time the waits: the caller starts a worker instead.
bool runQueryHere(Engine& e, const QueryRequest& r, uint32_t timeoutMs);
// The protocol the setting and Auto's toggle choose: RFC-868 or RFC-2030.
uint32_t effectiveProtocol(const Engine& e);
// The protocol a query of this entry speaks: the entry's own, else RFC-868
// under force868, else the effective one.
uint32_t queryProtocol(const Engine& e, const std::string& entry);

}  // namespace pendulark
