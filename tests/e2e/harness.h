// Runs the built program from a temporary program folder and collects what it leaves.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace pendulark::test {

struct RunResult {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// An environment value that removes the variable from the program's environment.
inline const std::string unsetVariable(1, '\0');

class ProgramFolder {
public:
    ProgramFolder();  // a copy of the binary, its own settings and list
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& n) const { return dir_.file(n); }
    // Starts the program and waits at most limitSeconds (then kills it).
    RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
            double limitSeconds = 30);
    int start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
    // Settings written into the folder before a run.
    void settings(void (*edit)(Settings&));
    void settings(const Settings& s);
    Settings defaults();

private:
    TempDir dir_;
};

}  // namespace pendulark::test
