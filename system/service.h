// The service host: "/x" runs the engine without a window under systemd (or in the
// foreground), and the operations on the service's entry.
#pragma once

namespace pendulark {

struct Engine;

void installService(Engine& e);
void removeService(Engine& e);
void runService(Engine& e);
void stopService(Engine& e);
void queryService(Engine& e);

// "/x": returns when the service has stopped.
int serviceMain(Engine& e);
// "/z": removes the service when it is installed; shows nothing.
void removeServiceCommand(Engine& e);
// "--install-service": 0 when the unit was written and enabled.
int installServiceCommand(Engine& e);

}  // namespace pendulark
