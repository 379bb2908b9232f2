// The one-shot runs without a window: "/q" (correct once, then exit) and the
// command-line check.
#pragma once
#include <string>

namespace pendulark {

struct Engine;

// Waits for the running query's outcome, at most timeoutSeconds; aborts a query
// still running then. True when the reply was accepted.
bool waitForQuery(Engine& e, unsigned timeoutSeconds);
// One query of shownServer (or the manual address) within the sync time-out.
bool askOnce(Engine& e);
// Asks the list from serverIndex + 1 (each entry at most once) or the manual
// address; true when a server answered. Nothing is applied.
bool askServers(Engine& e);
// "/q": exit status 0 when the clock was corrected, 1 otherwise.
int runUnattended(Engine& e);
// "--check [SERVER]": prints one line; 0 answered, 1 none did.
int runCheck(Engine& e, const std::string* server);
// The line --check prints for the last accepted reply.
std::string checkLine(Engine& e);

}  // namespace pendulark
