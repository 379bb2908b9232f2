// Operations (a Check or a Correct) from request to end: start, fail-over and
// the Auto alternation, averaging, abort, end. The walk over the servers and the
// start of a query are here once, for the window's operations and the one-shots.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "sync/query.h"

namespace pendulark {

struct Engine;

// The status line (NullView in service and unattended mode).
void showStatus(Engine& e, const std::string& text);

// A failed query's log line. The first failure of a server in an outage is
// logged at once; its repeats are counted and summed up in one line.
void logQueryFailure(Engine& e);
// The summing-up lines of the repeats counted so far; forget: the outage is over.
void logRepeatedFailures(Engine& e, bool forget);
// A whole pass without an answer: the walk waits before the next one, longer
// after each further pass.
void pauseBeforeNextPass(Engine& e);
// The walk goes on after its pause when that is due (the monitor calls it).
void resumeAfterPause(Engine& e);

void startOperation(Engine& e);
// No operation runs (nor the scan's hold): a new one may start.
bool operationIdle(const Engine& e);
// A query has begun its stages (or the engine is shutting down).
bool queryUnderWay(const Engine& e);
// The engine is free again: an operation, a one-shot's query or the scan's hold
// has ended. Every end goes through here, so whoever waits for it hears it at once.
void setOperationIdle(Engine& e);
// tell is called whenever the engine becomes free, on the thread that freed it,
// until the id it returns is removed; it must not block. Once
// removeOperationIdleListener has returned, tell runs no more.
int onOperationIdle(Engine& e, std::function<void()> tell);
void removeOperationIdleListener(Engine& e, int id);
void endOperation(Engine& e);
void nextQuery(Engine& e);
void averageStep(Engine& e);
// The Abort command (button 1 while an operation runs).
void abortOperation(Engine& e);
// A requester: Check (correct = false) or Correct.
void requestOperation(Engine& e, bool correct);
// The window's commands. A Check starts only when no operation runs (the window's
// button aborts a running one instead). A Correct also makes a running operation
// set the clock when it is accepted.
void requestCheck(Engine& e);
void requestCorrect(Engine& e);
// A Check whose answer a privileged one-shot then steps the clock by: the server
// clock shown so far is forgotten first, so serverClockValid says whether an answer came.
void requestMeasuringCheck(Engine& e);
// The session ends: no operation or query starts any more; a query that runs ends as it will.
void stopAfterOperation(Engine& e);

// The operation's fields as its drivers move them (the monitor's steps, the
// one-shots, the result, the agreement, AutoSync's timer, the scan's hold):
// the drivers ask, the owner writes.
void setQueryFailed(Engine& e, bool failed);
// The abort asked so far is forgotten: our own abort of a silent server, or the
// scan's, is no stop of the walk.
void clearAbortRequest(Engine& e);
// The engine is taken by a query that no operation starts (a one-shot's, or the scan's hold).
void claimOperation(Engine& e);
// The running operation ends after the current step (a time-out with nowhere to fail over).
void setOperationStopping(Engine& e);
void setClockRequest(Engine& e, bool set);
// The next queries speak RFC-868 whatever the protocol setting (a far SNTP offset).
void setForceTime(Engine& e, bool force);
// Auto's turn: 1 when the next query of a server speaks SNTP.
void setProtocolTurn(Engine& e, uint32_t turn);
void setAgreementActive(Engine& e, bool active);
// The stage, plainly: unlike setStage these also leave or enter the shut-down.
void resetStage(Engine& e);
void markShutdownStage(Engine& e);

// The fail-over walk. The first server of a walk is entry serverIndex + 1
// (whether it exists is not tested: entry 0 leaves shownServer as it was).
void firstServer(Engine& e);
// The next step after a failure: under Auto the same server once more by
// RFC-868, else the next entry, from the last back to the first. False when the
// list has no entry at all.
bool nextServer(Engine& e);
// Where the walk stands: the entry and, under Auto, the protocol's turn.
uint64_t walkPosition(const Engine& e);

// Starts the query worker for shownServer, or for what the request names
// (op.state must be opActive). Every query starts here; the engine's shut-down
// then also stops the worker.
void startQuery(Engine& e, const QueryRequest& r = {});
// Aborts a running query and waits for the worker's thread.
void stopQueries(Engine& e);

}  // namespace pendulark
