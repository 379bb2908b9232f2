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
// The service's start (the engine without a window) and its stop work, as
// serviceMain runs them around the wait for the stop control.
void startServiceEngine(Engine& e);
void stopServiceEngine(Engine& e);
// "/z": removes the service when it is installed; shows nothing.
void removeServiceCommand(Engine& e);

enum class Install { done, noServiceManager, unusablePath, notWritten };
// "--install-service": writes and enables the unit; the command line reports it.
Install installServiceCommand(Engine& e);

}  // namespace pendulark
