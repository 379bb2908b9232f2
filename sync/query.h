// One query against one time server, by RFC-868 (TCP) or SNTP (UDP), on a
// short-lived thread. Progress goes to syncStage and wakeEvent; the result to
// serverSeconds, sntpOffset, responseMs, replyTick, or queryFailed.
#pragma once
#include <cstdint>

namespace pendulark {

struct Engine;

int startNetwork(Engine& e);
void stopNetwork(Engine& e);
// Stops the running query and returns once the worker has published its outcome.
void abortQuery(Engine& e);
// Waits for the previous worker to end, then starts a new one.
void startQueryWorker(Engine& e);
// The worker's body (runs on its own thread).
void queryWorker(Engine& e);
// Effective protocol: 0 RFC-868, 1 RFC-2030.
uint32_t effectiveProtocol(const Engine& e);

}  // namespace pendulark
