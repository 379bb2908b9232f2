// Shared helpers: temporary folders, a platform that never touches the real
// clock or zone, and a view that records what the engine writes.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/linux/linux_platform.h"
#include "support/fake_platform.h"

namespace pendulark::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }  // ends with "/"
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// A file's access and modification times, as the system keeps them (to the ns on
// Linux, to 100 ns on Windows), to be put back after a change.
struct FileTimes {
    int64_t accessed = 0, modified = 0;
};
bool readFileTimes(const std::string& path, FileTimes& out);
bool setFileTimes(const std::string& path, const FileTimes& times);
// Until the file's last change is old enough for its version to be kept (freshVersionNs).
void waitUntilSettled(const std::string& path);

// The Linux back end under the tests' clock (support/fake_clock.h): clock sets and
// steps are recorded, never made.
class TestPlatform : public FakeClock<LinuxPlatform> {
public:
    TestPlatform();
    Outcome stepClock(int64_t nanoseconds) override;
    bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) override;
    int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) override;
    bool mayManageServices() override { return manageServices; }
    // Every path is safe for root, but one with an "unsafe" folder, unless realProgramCheck.
    std::string programFileRisk(const std::string& path) override;

    std::atomic<bool> realZoneSetter{false};  // only with zone paths in a temporary tree
    std::atomic<bool> realProgramCheck{false};
    std::atomic<bool> manageServices{false};  // the right to change the service without pkexec
    std::string commandErrors;                // what each recorded command writes to stderr
    std::vector<std::vector<std::string>> commands;
    std::map<std::string, std::string> commandOutput;  // argv[1..] joined -> stdout
    int commandStatus = 0;
};

// dataDir and programDir in the folder, the default texts and settings loaded.
void prepareTestEngine(Engine& e, const TempDir& dir);

template <class P>
struct EngineOn {
    EngineOn() { prepareTestEngine(e, dir); }
    TempDir dir;
    P platform;
    Engine e{platform};
};
// An engine on the neutral fake: what every back end must give the engine.
using FakeEngine = EngineOn<FakePlatform>;
// An engine on the Linux back end, its system paths in a temporary tree.
using TestEngine = EngineOn<TestPlatform>;

class RecordingView : public View {
public:
    void setText(Target id, const std::string& text) override;
    void setTooltip(Target id, const std::string& text) override;
    void enableControl(Target id, bool enabled) override;
    void setTitle(const std::string& title) override;
    void postCommand(int command) override;
    std::string text(Target id);
    std::vector<std::string> history(Target id);
    std::string title();
    std::vector<int> posted();
    bool enabled(Target id);

private:
    std::mutex m_;
    std::map<Target, std::vector<std::string>> texts_;
    std::map<Target, std::string> tooltips_;
    std::map<Target, bool> enabled_;
    std::string title_;
    std::vector<int> posted_;
};

// A datagram socket standing in for systemd's notification socket.
struct NotifySocket {
    int fd;
    std::string path;
    explicit NotifySocket(const std::string& p);
    ~NotifySocket();
    // Collects messages until one contains want (or the time is up).
    bool waitFor(const std::string& want, std::string& all, int ms);
    // The messages that have come so far, one a line.
    std::string drain();
};

// Lines of a log file without the 47-byte stamp.
std::vector<std::string> logMessages(const std::string& path);

// An SNTP offset is off by at most half the round trip, however the delays of a
// busy machine fall on the way out and back; the last query's response time
// holds that round trip.
inline double offsetTolerance(const Engine& e, double least = 0.005) {
    return std::max(least, e.reply.responseMs.load() / 2000.0 + 0.001);
}

}  // namespace pendulark::test
