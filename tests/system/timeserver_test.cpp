#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <memory>
#include <thread>

#include "config/log.h"
#include "support/servers.h"
#include "support/sockets.h"
#include "support/test_support.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "system/timeserver.h"
#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace pendulark {
namespace {

using namespace std::chrono;


// Reads everything until the server closes; empty on failure.
std::string readAll(int fd, int ms = 2000) {
    std::string out;
    char buf[16];
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    while (test::pollSockets(&p, 1, ms) > 0) {
        int n = test::receiveBytes(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The server's timed waits on the fake clock, let through one at a time: each
// blocks as it begins until the test steps it, so a test sees what the server
// did between two waits, and no real time passes.
struct WaitGate {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> begunAt;  // the fake clock as each wait began
    size_t allowed = 0;
    bool opened = false;

    explicit WaitGate(test::FakePlatform& p) : platform(p) {
        p.fakeWaits = true;
        p.onWait = [this] {
            std::unique_lock<std::mutex> lk(m);
            begunAt.push_back(platform.fakeMs.load());
            const size_t mine = begunAt.size();
            cv.notify_all();
            cv.wait(lk, [&] { return opened || allowed >= mine; });
        };
    }
    // Waits (bounded) until n waits have begun.
    bool begun(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, seconds(20), [&] { return begunAt.size() >= n; });
    }
    void step() {
        std::lock_guard<std::mutex> g(m);
        ++allowed;
        cv.notify_all();
    }
    // Every wait from now on passes at once.
    void open() {
        std::lock_guard<std::mutex> g(m);
        opened = true;
        cv.notify_all();
    }
    std::vector<uint64_t> lengths() {  // of the waits that have ended
        std::lock_guard<std::mutex> g(m);
        std::vector<uint64_t> out;
        for (size_t i = 1; i < begunAt.size(); ++i) out.push_back(begunAt[i] - begunAt[i - 1]);
        return out;
    }
    test::FakePlatform& platform;
};

struct TimeServerTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    test::RecordingView view;
    TimeServerTest() {
        e.view = &view;
        e.timeServer.address = "127.0.0.1";
        e.timeServer.port = test::freePort();
    }
    ~TimeServerTest() override {
        if (gate) gate->open();
        stopTimeServer(e);
        joinTimeServer(e);
        setReverseLookupForTests({});
    }
    std::string ask() {
        for (int i = 0; i < 100; ++i) {  // the thread may still be starting
            int fd = test::connectLoopback(e.timeServer.port);
            if (fd >= 0) {
                std::string r = readAll(fd);
                test::closeSocket(fd);
                return r;
            }
            test::pauseUs(10000);
        }
        return {};
    }
    std::vector<std::string> log() { return test::logMessages(t.dir.file("dLog.txt")); }
    // The server's timed waits from now on go through a gate (kept until the server is stopped).
    WaitGate& useWaitGate() {
        gate = std::make_unique<WaitGate>(t.platform);
        return *gate;
    }
    std::unique_ptr<WaitGate> gate;
    void waitForLog(size_t lines, int tries = 300) {
        for (int i = 0; i < tries && log().size() < lines; ++i) test::pauseUs(10000);
    }
    // Another program on the server's port; -1 when it cannot be had.
    int holdPort() {
        int fd = test::newSocket(AF_INET, SOCK_STREAM);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(e.timeServer.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 5) != 0) {
            test::closeSocket(fd);
            return -1;
        }
        return fd;
    }
};

TEST_F(TimeServerTest, AnswersFourBigEndianBytesOfTheClock) {
    startTimeServer(e);
    uint32_t before = test::rfc868Now();
    std::string r = ask();
    uint32_t after = test::rfc868Now();
    ASSERT_EQ(r.size(), 4u);
    uint32_t v = (uint32_t(uint8_t(r[0])) << 24) | (uint32_t(uint8_t(r[1])) << 16) | (uint32_t(uint8_t(r[2])) << 8) |
                 uint8_t(r[3]);
    EXPECT_GE(v, before);
    EXPECT_LE(v, after);
    waitForLog(1);
    EXPECT_EQ(log(), std::vector<std::string>{"Server Pendularked localhost"});
    EXPECT_EQ(view.text(Target::statusLine), "Server Pendularked localhost");
    EXPECT_EQ(e.monitor.messageHold.load(), holdAfterServed);
}

TEST_F(TimeServerTest, AnswersAtOnceDuringAnOperationButReportsAfterIt) {
    e.op.state = opActive;
    startTimeServer(e);
    auto start = steady_clock::now();
    EXPECT_EQ(ask().size(), 4u);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));  // the operation itself never ends
    test::pauseUs(200000);
    EXPECT_TRUE(log().empty());
    setOperationIdle(e);  // the operation ends
    waitForLog(1);
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(TimeServerTest, LoggingFollowsTheSettings) {
    sset(e.settings.logServer, 0u);
    startTimeServer(e);
    ask();
    sset(e.settings.logServer, 1u);
    sset(e.settings.noLog, 1u);
    ask();
    test::pauseUs(100000);
    EXPECT_TRUE(log().empty());
}

TEST_F(TimeServerTest, RudeClientsAndManyAtOnce) {
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    int rude = test::connectLoopback(e.timeServer.port);  // sends data and never reads
    ASSERT_GE(rude, 0);
    test::sendBytes(rude, "hello", 5);
    int reset = test::connectLoopback(e.timeServer.port);
    test::resetWhenClosed(reset);
    test::closeSocket(reset);
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) {
        int fd = test::newSocket(AF_INET, SOCK_STREAM, true);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(e.timeServer.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        clients.push_back(fd);
    }
    int answered = 0;
    for (int fd : clients) {
        if (readAll(fd, 5000).size() == 4) ++answered;
        test::closeSocket(fd);
    }
    EXPECT_EQ(answered, 200);
    test::closeSocket(rude);
    EXPECT_EQ(ask().size(), 4u);
}

TEST_F(TimeServerTest, StopFreesThePortAndAStartBindsAgain) {
    startTimeServer(e);
    EXPECT_EQ(ask().size(), 4u);
    stopTimeServer(e);
    joinTimeServer(e);
    EXPECT_LT(test::connectLoopback(e.timeServer.port), 0);  // nothing listens any more
    EXPECT_EQ(e.settings.timeServerEnabled, 1u);  // the setting keeps its value
    startTimeServer(e);
    EXPECT_EQ(ask().size(), 4u);
}

// While the port is taken the server binds once per pause, each pause twice the
// last up to a minute; it never tries in between.
TEST_F(TimeServerTest, TakenPortIsRetriedWithoutSpinning) {
    int holder = holdPort();
    ASSERT_GE(holder, 0);
    WaitGate& gate = useWaitGate();
    startTimeServer(e);
    const std::vector<uint64_t> expected = {500, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (size_t i = 1; i <= expected.size(); ++i) {
        ASSERT_TRUE(gate.begun(i));
        gate.step();
    }
    ASSERT_TRUE(gate.begun(expected.size() + 1));
    EXPECT_EQ(gate.lengths(), expected);
    test::closeSocket(holder);  // the port comes free: the next pass binds it
    gate.open();
    EXPECT_EQ(ask().size(), 4u);
}

// A port another program holds: one error line with the reason, the status line and
// the tooltip's text say so instead of "Server Active", one line once it listens.
TEST_F(TimeServerTest, TakenPortIsSaidOnceAndTheListeningToo) {
    int holder = holdPort();
    ASSERT_GE(holder, 0);
    const std::string port = std::to_string(e.timeServer.port);
#ifdef _WIN32
    const std::string problem = "TIME server cannot use port " + port + ": " + win32::errorText(WSAEADDRINUSE);
#else
    const std::string problem = "TIME server cannot use port " + port + ": Address already in use";
#endif
    EXPECT_EQ(timeServerStateText(e), "Server Active");
    WaitGate& gate = useWaitGate();
    startTimeServer(e);
    ASSERT_TRUE(gate.begun(1));  // the line comes before the first pause
    EXPECT_EQ(log(), std::vector<std::string>{problem});
    EXPECT_EQ(view.text(Target::statusLine), problem);
    EXPECT_EQ(timeServerStateText(e), problem);
    gate.step();
    gate.step();
    ASSERT_TRUE(gate.begun(3));  // tried again at 0.5 and 1.5 s: no more lines
    EXPECT_EQ(gate.lengths(), (std::vector<uint64_t>{500, 1000}));
    EXPECT_EQ(log().size(), 1u);
    test::closeSocket(holder);
    gate.open();  // the next try, at 3.5 s, binds
    waitForLog(2);
    EXPECT_EQ(log(), (std::vector<std::string>{problem, "TIME server listening on port " + port}));
    EXPECT_EQ(timeServerStateText(e), "Server Active");
    EXPECT_EQ(ask().size(), 4u);
}

// From here on the clients come from many loopback addresses, each bound before its
// connect with a Linux socket option: Linux only.
#ifndef _WIN32
// A TCP connection to the server from the loopback address `from`; -1 on failure.
// With nonBlocking the connect may still be under way.
int connectFrom(const std::string& from, uint16_t port, bool nonBlocking = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && !(nonBlocking && errno == EINPROGRESS))) {
        test::closeSocket(fd);
        return -1;
    }
    return fd;
}

// Names every client "host-" and its last two address bytes, and counts the look-ups.
struct CountingLookup {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ReverseLookup function() const {
        return [calls = calls](uint32_t a) {
            ++*calls;
            return "host-" + std::to_string((a >> 8) & 255) + "-" + std::to_string(a & 255);
        };
    }
};

// A resolver that never answers (until the test lets it go, so its threads end).
struct DeadLookup {
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ~DeadLookup() { *release = true; }
    ReverseLookup function() const {
        return [release = release, calls = calls](uint32_t) {
            ++*calls;
            for (int i = 0; i < 3000 && !*release; ++i) test::pauseUs(10000);
            return std::string("too-late");
        };
    }
};

// Connects all at once, then reads each answer; every client's time from its
// connect to its 4 bytes.
struct Burst {
    std::vector<std::string> answers;
    std::vector<double> ms;
};
Burst burst(uint16_t port, const std::vector<std::string>& from) {
    std::vector<int> fds;
    std::vector<steady_clock::time_point> started;
    for (const std::string& f : from) {
        started.push_back(steady_clock::now());
        fds.push_back(connectFrom(f, port, true));
    }
    Burst b;
    for (size_t i = 0; i < fds.size(); ++i) {
        b.answers.push_back(fds[i] < 0 ? std::string() : readAll(fds[i]));
        b.ms.push_back(duration<double, std::milli>(steady_clock::now() - started[i]).count());
        if (fds[i] >= 0) test::closeSocket(fds[i]);
    }
    return b;
}

long residentKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Clients from `threads` loopback addresses, one connection after another each,
// until `total` connections were tried or `stop` is set. Returns the answered ones.
int hammer(uint16_t port, int threads, int total, const std::atomic<bool>& stop,
           std::atomic<int>* progress = nullptr) {
    std::atomic<int> left{total}, answered{0};
    std::vector<std::thread> ts;
    ts.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            std::string from = "127.0.2." + std::to_string(t + 1);
            while (!stop && left.fetch_sub(1) > 0) {
                int fd = connectFrom(from, port);
                if (fd < 0) continue;
                if (readAll(fd).size() == 4) {
                    ++answered;
                    if (progress) ++*progress;
                }
                test::closeSocket(fd);
            }
        });
    for (auto& t : ts) t.join();
    return answered;
}

TEST_F(TimeServerTest, ClientsAreAnsweredAtOnceWhileAnOperationWaitsOnASilentServer) {
    CountingLookup names;
    setReverseLookupForTests(names.function());
    test::TcpServer silent(test::TcpServer::silent());
    e.worker.timePort = silent.port();
    e.settings.protocol = protocolTime;
    e.settings.serverSource = sourceManualA;
    e.settings.syncTimeoutSeconds = 99;
    setFieldText(e.settings.manualServerA, 32, "127.0.0.1");
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(1);
    ASSERT_EQ(log().size(), 1u);
    startOperation(e);
    ASSERT_NE(e.op.state.load(), opIdle);
    for (int i = 0; i < 100 && silent.connections() == 0; ++i) test::pauseUs(10000);
    ASSERT_EQ(silent.connections(), 1);  // the query waits on the silent server

    std::vector<std::string> from, expected{log()[0]};
    for (int i = 1; i <= 50; ++i) {
        from.push_back("127.0.1." + std::to_string(i));
        expected.push_back("Server Pendularked host-1-" + std::to_string(i));
    }
    Burst b = burst(e.timeServer.port, from);
    for (size_t i = 0; i < from.size(); ++i) {
        EXPECT_EQ(b.answers[i].size(), 4u) << from[i];
        EXPECT_LT(b.ms[i], 1000.0) << from[i];  // the silent server holds the query for 99 s
    }
    test::pauseUs(300000);
    EXPECT_EQ(log().size(), 1u);  // no line while the operation runs
    EXPECT_NE(e.op.state.load(), opIdle);
    abortOperation(e);
    waitForLog(expected.size());
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(view.text(Target::statusLine), expected.back());
}

TEST_F(TimeServerTest, AResolverThatNeverAnswersDelaysNoAnswer) {
    DeadLookup dead;
    setReverseLookupForTests(dead.function());
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    std::vector<std::string> from;
    for (int i = 1; i <= 100; ++i) from.push_back("127.0.3." + std::to_string(i));
    auto start = steady_clock::now();
    Burst b = burst(e.timeServer.port, from);
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(b.answers[i].size(), 4u) << from[i];
    // The lines come anyway, by address and in order, once the names are overdue.
    waitForLog(101);
    auto lines = log();
    ASSERT_EQ(lines.size(), 101u);
    for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(lines[i + 1], "Server Pendularked " + from[i]);
    EXPECT_GT(dead.calls->load(), 0);
    EXPECT_LE(dead.calls->load(), 8);  // look-ups in flight stay few
    start = steady_clock::now();
    stopTimeServer(e);
    joinTimeServer(e);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));  // not the name wait
}

TEST_F(TimeServerTest, AFloodKeepsMemoryBoundedAndEndsWithOneSummaryLine) {
    CountingLookup names;
    setReverseLookupForTests(names.function());
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(1);
    e.op.state = opActive;  // the lines wait, so the queue fills
    std::atomic<bool> never{false};
    std::atomic<int> progress{0}, answered{0};
    std::thread flood([&] { answered = hammer(e.timeServer.port, 8, 100000, never, &progress); });
    // The queue is full long before this; from here on nothing may grow with the clients.
    for (int i = 0; i < 12000 && progress.load() < 20000; ++i) test::pauseUs(10000);
    long before = residentKb();
    flood.join();
    long grown = residentKb() - before;
    EXPECT_GT(answered.load(), 99000);
    EXPECT_LT(grown, 2 * 1024) << "kB";
    setOperationIdle(e);  // the operation ends
    size_t queued = serverReportQueue;
    waitForLog(1 + queued + 1);
    test::pauseUs(200000);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1 + queued + 1);
    EXPECT_EQ(lines[1].rfind("Server Pendularked host-2-", 0), 0u) << lines[1];
    EXPECT_EQ(lines.back(), "Server Pendularked " + moreClientsText(static_cast<uint64_t>(answered.load()) - queued));
    EXPECT_EQ(view.text(Target::statusLine), lines.back());
    // Afterwards every client has its own line again.
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(lines.size() + 1);
    EXPECT_EQ(log().back(), "Server Pendularked host-0-1");
}

// The clients the lines count: one for a client's own line, N for "... and N more".
uint64_t clientsLogged(const std::vector<std::string>& lines, size_t* summaries = nullptr) {
    const std::string served = "Server Pendularked ", more = served + "... and ";
    uint64_t n = 0;
    for (const std::string& l : lines) {
        if (l.rfind(more, 0) == 0) {
            n += std::stoull(l.substr(more.size()));
            if (summaries) ++*summaries;
        } else if (l.rfind(served, 0) == 0) {
            ++n;
        }
    }
    return n;
}

// A flood writes a burst of lines, then a few a second and one line a second that
// sums up the rest: what the log held before it stays, nothing is rotated away.
TEST_F(TimeServerTest, AFloodIsSummedBeyondTheRateAndKeepsTheLinesBefore) {
    CountingLookup names;
    setReverseLookupForTests(names.function());
    writeLogLine(e, "Synced before the flood");
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(2);
    std::atomic<bool> never{false};
    auto start = steady_clock::now();
    int answered = hammer(e.timeServer.port, 8, 20000, never);
    stopTimeServer(e);
    joinTimeServer(e);
    const double seconds = duration<double>(steady_clock::now() - start).count();
    EXPECT_GT(answered, 19000);
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Synced before the flood");
    size_t summaries = 0;
    const uint64_t logged = clientsLogged(lines, &summaries);
    EXPECT_GE(logged, static_cast<uint64_t>(answered) + 1);  // none lost
    EXPECT_LE(logged, 20000u + 1);
    // The burst, the rate over the time it took, one summing line a second (and the stop's).
    const double bound = 2 + serverLineBurst + (seconds + 1) * (serverLinesPerSecond + 1) + 1;
    EXPECT_LE(static_cast<double>(lines.size()), bound) << seconds << " s";
    EXPECT_GE(summaries, 1u);
    EXPECT_FALSE(test::exists(t.dir.file("dLogOld.txt")));
}

// The stop writes the lines that still wait (for an operation, for their names)
// before it ends: clients within the budget by name or address, the rest counted.
TEST_F(TimeServerTest, LinesWaitingAtTheStopAreWrittenOrCounted) {
    DeadLookup dead;  // no name comes: the stop must not wait for one
    setReverseLookupForTests(dead.function());
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(1);
    e.op.state = opActive;  // the lines wait
    std::vector<std::string> from;
    for (int i = 1; i <= 200; ++i) from.push_back("127.0.6." + std::to_string(i));
    Burst b = burst(e.timeServer.port, from);
    for (const std::string& a : b.answers) ASSERT_EQ(a.size(), 4u);
    auto start = steady_clock::now();
    stopTimeServer(e);
    joinTimeServer(e);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));  // not the name wait
    auto lines = log();
    ASSERT_EQ(lines.size(), 1 + from.size());
    for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(lines[i + 1], "Server Pendularked " + from[i]);
    for (const std::string& shown : view.history(Target::statusLine))  // the line is the operation's
        EXPECT_EQ(shown.find("127.0.6."), std::string::npos) << shown;

    // A flood that overfills the queue during the operation: the rest in one line.
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    std::atomic<bool> never{false};
    int answered = hammer(e.timeServer.port, 8, 3000, never);
    stopTimeServer(e);
    joinTimeServer(e);
    auto after = log();
    ASSERT_GT(after.size(), lines.size());
    std::vector<std::string> added(after.begin() + static_cast<long>(lines.size()), after.end());
    EXPECT_GE(clientsLogged(added), static_cast<uint64_t>(answered) + 1);
    EXPECT_LE(clientsLogged(added), 3000u + 1);
    EXPECT_EQ(added.back().rfind("Server Pendularked ... and ", 0), 0u) << added.back();
}

TEST_F(TimeServerTest, StopUnderLoadEndsTheServerAndFreesThePortAtOnce) {
    DeadLookup dead;
    setReverseLookupForTests(dead.function());
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread load([&] { answered = hammer(e.timeServer.port, 8, 1 << 30, stop); });
    test::pauseUs(300000);
    auto start = steady_clock::now();
    stopTimeServer(e);
    joinTimeServer(e);
    auto took = steady_clock::now() - start;
    stop = true;
    load.join();
    // The look-ups never answer: a stop that waited for a client's name would take
    // the whole name wait (2 s). Below that, a loaded machine's slowness is no fault.
    EXPECT_LT(took, milliseconds(1500));
    EXPECT_GT(answered.load(), 0);
    EXPECT_LT(test::connectLoopback(e.timeServer.port), 0);
}

TEST_F(TimeServerTest, AClientThatComesBackSoonIsNotLookedUpAgain) {
    CountingLookup names;
    setReverseLookupForTests(names.function());
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(1);
    burst(e.timeServer.port, {"127.0.5.7"});
    waitForLog(2);
    burst(e.timeServer.port, {"127.0.5.7"});
    burst(e.timeServer.port, {"127.0.5.7"});
    waitForLog(4);
    EXPECT_EQ(log(), (std::vector<std::string>{"Server Pendularked host-0-1", "Server Pendularked host-5-7",
                                                "Server Pendularked host-5-7", "Server Pendularked host-5-7"}));
    EXPECT_EQ(names.calls->load(), 2);
}

TEST_F(TimeServerTest, NoLookupWhenTheNameGoesNowhere) {
    struct Case {
        uint32_t serviceMode, logServer, noLog;
        bool looksUp;
    };
    for (Case c : {Case{1, 0, 0, false}, Case{1, 1, 1, false}, Case{1, 1, 0, true}, Case{0, 0, 0, true},
                   Case{0, 1, 1, true}}) {
        CountingLookup names;
        setReverseLookupForTests(names.function());
        e.service.hosted = c.serviceMode;
        sset(e.settings.logServer, c.logServer);
        sset(e.settings.noLog, c.noLog);
        startTimeServer(e);
        EXPECT_EQ(ask().size(), 4u);
        Burst b = burst(e.timeServer.port, {"127.0.4.1", "127.0.4.2", "127.0.4.3"});
        for (const std::string& a : b.answers) EXPECT_EQ(a.size(), 4u);
        for (int i = 0; i < 100 && c.looksUp && names.calls->load() < 4; ++i) test::pauseUs(10000);
        test::pauseUs(c.looksUp ? 0 : 200000);
        EXPECT_EQ(names.calls->load(), c.looksUp ? 4 : 0) << c.serviceMode << c.logServer << c.noLog;
        stopTimeServer(e);
        joinTimeServer(e);
    }
}

// A client that comes while an operation runs is looked up at once, not when the
// operation ends: else a long operation would cost it its name.
TEST_F(TimeServerTest, AClientServedDuringALongOperationKeepsItsName) {
    CountingLookup names;
    setReverseLookupForTests(names.function());
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    waitForLog(1);
    e.op.state = opActive;
    Burst a = burst(e.timeServer.port, {"127.0.5.1"});
    ASSERT_EQ(a.answers[0].size(), 4u);
    test::pauseUs(500000);  // the first client's look-up is over
    Burst b = burst(e.timeServer.port, {"127.0.5.2"});
    ASSERT_EQ(b.answers[0].size(), 4u);
    test::pauseUs(2500000);  // the operation outlasts the wait for a name
    setOperationIdle(e);
    waitForLog(3);
    auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Server Pendularked host-5-1");
    EXPECT_EQ(lines[2], "Server Pendularked host-5-2");
}

#endif  // many client addresses

}  // namespace
}  // namespace pendulark
