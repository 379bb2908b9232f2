// The service host: "/x" runs the engine without a window under systemd (or in the
// foreground), and the operations on the service's entry.
#pragma once
#include <string>

#include "platform/platform.h"

namespace pendulark {

struct Engine;

void installService(Engine& e);
// Done when the service's file is gone; else the system's reason.
Outcome removeService(Engine& e);
void runService(Engine& e);
void stopService(Engine& e);
void queryService(Engine& e);
// What the last queryService found.
bool serviceInstalled(const Engine& e);
bool serviceRunning(const Engine& e);

// "/x": returns when the service has stopped.
int serviceMain(Engine& e);
// The service's start (the engine without a window) and its stop work, as
// serviceMain runs them around the wait for the stop control.
void startServiceEngine(Engine& e);
void stopServiceEngine(Engine& e);
// What the service manager shows while the service runs: "Running", and the TIME
// server's state when it is on. report tells the manager anew (the service only).
std::string serviceStatusText(Engine& e);
void reportServiceStatus(Engine& e);
// "/z": removes the service when it is installed; shows nothing.
void removeServiceCommand(Engine& e);

// The program the unit runs: the installed copy when this one runs from elsewhere
// (a build tree, a home folder) and the installed one is there.
std::string serviceProgram(Engine& e);

enum class Install { done, noServiceManager, unusablePath, unsafeProgram, notWritten };
struct InstallOutcome {
    Install result = Install::notWritten;
    std::string program;  // what the unit runs (or would have)
    std::string risk;     // unsafeProgram: the part of the path others may change
    std::string reason;   // notWritten: the system's reason, when it gave one
};
// "--install-service": writes and enables the unit; the command line reports it.
// A program that anyone but root may change is refused: root would run it at boot.
InstallOutcome installServiceCommand(Engine& e);

}  // namespace pendulark
