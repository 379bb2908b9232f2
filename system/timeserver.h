// The internal TIME server (RFC-868): every connection gets the machine's UTC
// time as 4 bytes at once; the display and the log line follow afterwards.
#pragma once

namespace pendulark {

struct Engine;

void startTimeServer(Engine& e);
// Asks the server to stop; it closes its socket and ends without another pass.
void stopTimeServer(Engine& e);
// Waits for a stopped server's thread (the port is free afterwards).
void joinTimeServer(Engine& e);

}  // namespace pendulark
