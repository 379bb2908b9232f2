// The internal TIME server (RFC-868): every connection gets the machine's UTC
// time as 4 bytes at once. Naming the client, the status line and the log line
// happen on a thread of their own, after any running operation, in client order.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace pendulark {

struct Engine;

void startTimeServer(Engine& e);
// Asks the server to stop; it closes its socket and ends without another pass.
void stopTimeServer(Engine& e);
// Waits for a stopped server's threads (the port is free afterwards).
void joinTimeServer(Engine& e);

// Clients waiting for their line at most; beyond it they are summed up in one line.
inline constexpr size_t serverReportQueue = 1024;
// Client lines: a burst of this many, then this many a second; the clients beyond
// are summed up in one line a second, so that a flood cannot rotate the log's
// other lines out of both files.
inline constexpr uint32_t serverLineBurst = 1024;
inline constexpr uint32_t serverLinesPerSecond = 10;
inline constexpr uint32_t serverSummaryMs = 1000;
// The line for clients beyond the queue or the rate, after string slot 110.
std::string moreClientsText(uint64_t count);

// Tests: replaces the reverse look-up of client addresses (IPv4, host order) in
// this process; an empty result means no name. An empty function restores the real one.
using ReverseLookup = std::function<std::string(uint32_t address)>;
void setReverseLookupForTests(ReverseLookup lookup);

}  // namespace pendulark
