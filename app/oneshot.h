// The privileged one-shots. The window runs them as root through pkexec, so each
// checks its arguments strictly, writes no data files, and says on stderr what it
// did. Exit 0: done; 1: failed; 2: bad usage.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pendulark {

struct Engine;

// "[+|-]D{1,10}[.D{1,9}]" with a size of at most 4000000000 seconds, in nanoseconds.
bool parseStepSeconds(const std::string& text, int64_t& nanoseconds);
// True when argument 1 names a one-shot ("/z" by the switch rule).
bool isOneShot(const std::string& arg1);
// args are argv[1..]; e.programDir must be set. Returns the exit status.
int runOneShot(Engine& e, const std::vector<std::string>& args);
// The process side: programDir from the program file, nothing loaded, nothing written.
int oneShotMain(int argc, char** argv);

// The service one-shots' work, for the window's buttons too: the exit status and
// the one line that says what was done or why not (empty: nothing to say).
enum class ServiceChange { install, remove, start, stop };
struct ServiceOutcome {
    int status = 0;
    std::string message;
};
ServiceOutcome changeService(Engine& e, ServiceChange change);

}  // namespace pendulark
