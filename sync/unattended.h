// The one-shot runs without a window: "/q" (correct once, then exit) and the
// command-line check.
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
// Asks the list from serverIndex + 1 (each entry at most once) or the manual
// address; true when a server answered. Nothing is applied. afterFailure runs
// after each query that failed, while its outcome is still in the engine.
bool askServers(Engine& e, const std::function<void(Engine&)>& afterFailure = {});
// "/q": exit status 0 when the clock was corrected, 1 otherwise.
int runUnattended(Engine& e);
// What a check tells its user; the command line says it.
struct CheckReport {
    virtual ~CheckReport() = default;
    virtual void serverFailed(Engine& e) = 0;  // after each failed query
    virtual void noAnswer(Engine& e) = 0;      // no server answered
    virtual void answered(Engine& e) = 0;      // the accepted reply, after the check is applied
};
// "--check [SERVER]": 0 answered, 1 none did.
int checkServers(Engine& e, const std::string* server, CheckReport& report);

}  // namespace pendulark
