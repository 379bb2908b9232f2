// The one-shot runs without a window: "/q" (correct once, then exit) and the
// command-line check. They walk the servers as an operation's fail-over does and
// print nothing: the command line (app/) says what happened.
#pragma once
#include <functional>
#include <string>

namespace pendulark {

struct Engine;

// Waits for the running query's outcome, at most timeoutSeconds; aborts a query
// still running then. True when the reply was accepted.
bool waitForQuery(Engine& e, unsigned timeoutSeconds);
// One query of shownServer (or the manual address) within the sync time-out.
bool askOnce(Engine& e);

enum class Walk { answered, noneAnswered, emptyList, disagreed, tooFewAnswered };
// Called after each failed query; false ends the walk at once, and the failure
// is not logged (the caller reports it its own way).
using AfterFailure = std::function<bool(Engine&)>;

// The fail-over walk of an operation from entry serverIndex + 1 (or the manual
// address), until a server answers or the walk comes back to a server and
// protocol it already asked. Nothing is applied. With agreement (sync/agreement),
// up to three servers answer and the agreed answer stands as the walk's one.
Walk askServers(Engine& e, const AfterFailure& afterFailure = {});
// One named server; under Auto by RFC-2030, then by RFC-868.
Walk askServer(Engine& e, const std::string& server, const AfterFailure& afterFailure = {});
// "/q": corrects the clock from the walk's answer. True when it was corrected.
bool runUnattended(Engine& e, Walk* walk = nullptr, const AfterFailure& afterFailure = {});
// "--check [SERVER]": the walk (or the one server), then the answer applied as a
// check (server clock, Checks log line).
Walk runCheck(Engine& e, const std::string* server, const AfterFailure& afterFailure = {});

}  // namespace pendulark
