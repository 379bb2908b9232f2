// The server scan's hold on the engine. While the scan window is open the scan,
// not the monitor, drives the queries: one at a time, each with a request of its
// own, so the user's server and protocol settings are never borrowed.
#pragma once
#include <cstdint>
#include <string>

#include "sync/query.h"
#include "timeproto/reply.h"

namespace pendulark {

struct Engine;

// The window opens: windows.scanOpen, and the operation held active, so that the monitor,
// the automatic timers and the TIME server leave the engine to the scan.
void beginScan(Engine& e);
// The scan window is open: it, not the monitor, drives the queries.
bool scanOpen(const Engine& e);
// No further query: the engine is free again while the window stays open.
void finishScan(Engine& e);
// The window closes: a running query is abandoned and the engine is idle.
void endScan(Engine& e);

// One query of the scan; the address an earlier one reached is forgotten first.
void startScanQuery(Engine& e, const QueryRequest& r);
bool scanQueryRunning(const Engine& e);
// Abandons the running query and waits for its worker; the next query runs normally.
void abortScanQuery(Engine& e);

// How the last query ended.
struct QueryOutcome {
    bool failed = false;
    QueryReason reason = QueryReason::none;
    uint32_t responseMs = 0;
    std::string address;  // the address it reached; empty when it got none
};
QueryOutcome lastQueryOutcome(const Engine& e);

}  // namespace pendulark
