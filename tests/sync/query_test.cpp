#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "support/hung_resolver.h"
#include "support/servers.h"
#include "support/sockets.h"
#include "support/test_support.h"
#include "sync/controller.h"
#include "sync/failure.h"
#include "sync/query.h"

namespace pendulark {
namespace {

using namespace std::chrono;
using test::TcpServer;
using test::UdpServer;

struct QueryTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    QueryTest() {
        e.settings.rangeEnabled = 0;
        e.list.shownServer.set("127.0.0.1");
        e.worker.timePort = 1;  // nothing listens unless a test says otherwise
        e.worker.sntpPort = 1;
    }
    // Starts one query as an operation would and waits for its outcome; a query
    // still running after limitMs is aborted (aborted tells). True when the reply
    // was accepted. A query that ends by itself is given all the time a loaded
    // machine needs; only one that must be stopped gets a short limit.
    bool aborted = false;
    bool run(int limitMs = 30000, const QueryRequest& request = {}) {
        e.op.state = opActive;
        e.op.abortRequested = 0;
        e.op.force868 = 0;
        e.reply.sntpOffset = 0;
        e.op.stage = stageIdle;
        startQueryWorker(e, request);
        auto until = steady_clock::now() + milliseconds(limitMs);
        while (e.worker.running.load() && steady_clock::now() < until) test::pauseUs(1000);
        aborted = e.worker.running.load() != 0;
        if (aborted) abortQuery(e);
        return e.op.stage.load() == stageAccepted && !e.op.queryFailed.load();
    }
    void useTcp(const TcpServer& s) {
        e.settings.protocol = protocolTime;
        e.worker.timePort = s.port();
    }
    void useUdp(const UdpServer& s) {
        e.settings.protocol = protocolSntp;
        e.worker.sntpPort = s.port();
    }
    double offsetTolerance() const { return test::offsetTolerance(e); }
};

TEST_F(QueryTest, Rfc868ReadsTheFourBytes) {
    TcpServer server(TcpServer::sendSeconds(3900000123u));
    useTcp(server);
    ASSERT_TRUE(run());
    EXPECT_EQ(e.reply.serverSeconds.load(), 3900000123u);
    EXPECT_EQ(e.list.shownServerIp.get(), "127.0.0.1");
    EXPECT_EQ(e.reply.sntpOffset.load(), 0);
    EXPECT_EQ(e.op.state.load(), opActive);  // released for the next query
    EXPECT_EQ(e.worker.running.load(), 0u);
}

TEST_F(QueryTest, Rfc868BadReplies) {
    struct Case {
        const char* name;
        TcpServer::Behaviour behaviour;
        bool accepted;
        uint32_t stage;
        bool endsByItself = true;
    } cases[] = {
        {"zero", TcpServer::sendSeconds(0), false, 4},
        {"two bytes then close", TcpServer::sendBytes({0xE8, 0x77}), false, 4},
        {"reset", TcpServer::reset(), false, 0},  // at connect or at receive, by timing
        {"two pieces", TcpServer::sendBytes({0xE8, 0x77, 0x48, 0x7B}, 30, 2), true, 6},
        {"one byte at a time", TcpServer::sendBytes({0xE8, 0x77, 0x48, 0x7B}, 10, 1), true, 6},
        {"silent", TcpServer::silent(), false, 4, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpServer server(c.behaviour);
        useTcp(server);
        EXPECT_EQ(c.endsByItself ? run() : run(400), c.accepted);
        EXPECT_EQ(aborted, !c.endsByItself);
        if (c.stage) {
            EXPECT_EQ(e.op.stage.load(), c.stage);
        }
        EXPECT_EQ(e.op.queryFailed.load(), c.accepted ? 0u : 1u);
        if (c.accepted) {
            EXPECT_EQ(e.reply.serverSeconds.load(), 0xE877487Bu);
        }
    }
    e.worker.timePort = 1;  // refused
    EXPECT_FALSE(run());
    EXPECT_EQ(e.op.stage.load(), stageConnected);
}

TEST_F(QueryTest, SntpMeasuresTheOffset) {
    UdpServer server(UdpServer::correct(250000000));  // +0.25 s
    useUdp(server);
    ASSERT_TRUE(run());
    EXPECT_NEAR(offsetSeconds(e.reply.sntpOffset.load()), 0.25, offsetTolerance());
    EXPECT_NE(e.reply.serverSeconds.load(), 0u);
    EXPECT_EQ(e.monitor.serverClockValid.load(), 0u);
}

#ifndef _WIN32
int refuseEveryOption(int, int, int, const void*, socklen_t) {
    errno = ENOPROTOOPT;
    return -1;
}

// On Linux loopback T4 is the kernel's arrival stamp; where the socket option
// is refused the worker reads the clock after the receive instead.
TEST_F(QueryTest, SntpTakesTheKernelStampOrFallsBack) {
    test::KernelStampsOn stamps;
    ASSERT_TRUE(stamps.on());
    UdpServer server(UdpServer::correct(250000000));
    useUdp(server);
    ASSERT_TRUE(run());
    EXPECT_EQ(e.reply.stampSource.load(), StampSource::timestamping);
    EXPECT_NEAR(offsetSeconds(e.reply.sntpOffset.load()), 0.25, 0.05);  // the path is the point here
    EXPECT_GT(e.reply.roundTripUnits.load(), 0);
    EXPECT_GE(e.reply.roundTripUnits.load(), e.reply.delayUnits.load());

    LinuxNet refusing;
    refusing.setOption = &refuseEveryOption;
    e.worker.net = &refusing;
    ASSERT_TRUE(run());
    EXPECT_EQ(e.reply.stampSource.load(), StampSource::user);
    EXPECT_NEAR(offsetSeconds(e.reply.sntpOffset.load()), 0.25, 0.05);  // the path is the point here
    e.worker.net = &realNet();
}
#endif  // Windows gives no kernel stamps to switch on

TEST_F(QueryTest, SntpUnsafeRepliesAreDropped) {
    using Reply = std::function<std::string(const std::string&)>;
    // Header fields take a value of their own; the client's random originate is
    // changed by flipping bits, so that it can never come out right by chance.
    auto edit = [](size_t at, char value) -> Reply {
        return [at, value](const std::string& req) {
            std::string r = UdpServer::goodReply(req, 0);
            r[at] = value;
            return r;
        };
    };
    auto flip = [](size_t at, unsigned char bits) -> Reply {
        return [at, bits](const std::string& req) {
            std::string r = UdpServer::goodReply(req, 0);
            r[at] = static_cast<char>(static_cast<unsigned char>(r[at]) ^ bits);
            return r;
        };
    };
    struct Case {
        const char* name;
        Reply reply;
        bool fastFailure;  // fails by itself, without the abort
    } cases[] = {
        {"short", [](const std::string& q) { return UdpServer::goodReply(q, 0).substr(0, 47); }, false},
        {"long", [](const std::string& q) { return UdpServer::goodReply(q, 0) + "x"; }, false},
        {"client mode", edit(0, 0x23), false},
        {"leap 3", edit(0, static_cast<char>(0xE4)), false},
        {"stratum 16", edit(1, 16), false},
        {"wrong originate", flip(30, 0x55), false},
        {"zero transmit", [](const std::string& q) {
             std::string r = UdpServer::goodReply(q, 0);
             r.replace(40, 8, std::string(8, '\0'));
             return r;
         }, false},
        {"kiss of death", edit(1, 0), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpServer server([&c](const std::string& q) { return std::vector<std::string>{c.reply(q)}; });
        useUdp(server);
        EXPECT_FALSE(c.fastFailure ? run() : run(300));
        EXPECT_EQ(e.op.queryFailed.load(), 1u);
        EXPECT_EQ(e.op.stage.load(), stageSent);
        EXPECT_EQ(aborted, !c.fastFailure);
    }
}

TEST_F(QueryTest, SntpJunkFloodThenTheRealReply) {
    UdpServer server([](const std::string& q) {
        std::vector<std::string> out(40, std::string(48, '\x24'));  // mode 4, wrong originate
        out.push_back("tiny");
        out.push_back(UdpServer::goodReply(q, -100000000));
        return out;
    });
    useUdp(server);
    ASSERT_TRUE(run());
    EXPECT_NEAR(offsetSeconds(e.reply.sntpOffset.load()), -0.1, offsetTolerance());
}

TEST_F(QueryTest, TheGateReleasesOnlyTheHandle) {
    for (uint32_t state : {opIdle, opStopping}) {
        e.op.state = state;
        e.op.stage = stageIdle;
        e.monitor.wakeEvent.reset();
        startQueryWorker(e);
        while (e.worker.running.load()) test::pauseUs(1000);
        EXPECT_EQ(e.op.state.load(), state);
        EXPECT_EQ(e.op.stage.load(), stageIdle);
        EXPECT_FALSE(e.monitor.wakeEvent.isSet());
    }
}

TEST_F(QueryTest, AutoFollowsTheToggleAndForce868) {
    TcpServer tcp(TcpServer::sendSeconds(3900000000u));
    UdpServer udp(UdpServer::correct(0));
    e.worker.timePort = tcp.port();
    e.worker.sntpPort = udp.port();
    e.settings.protocol = protocolAuto;
    e.op.protocolToggle = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(udp.requests(), 1);
    e.op.protocolToggle = 0;
    ASSERT_TRUE(run());
    EXPECT_EQ(tcp.connections(), 1);
    // An implausible local clock makes it RFC-868 whatever the setting.
    t.platform.manualClock = true;
    t.platform.fixedTime = makeFileTime(0, 29871799);
    e.op.protocolToggle = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(tcp.connections(), 2);
    EXPECT_EQ(e.op.force868.load(), 1u);
}

// A request that names server and protocol is asked by them: the server source,
// the protocol setting, shownServer and force868 are neither followed nor written.
// An entry's own protocol still wins.
TEST_F(QueryTest, ARequestIsAskedAsItIsWritten) {
    TcpServer tcp(TcpServer::sendSeconds(3900000000u));
    UdpServer udp(UdpServer::correct(0));
    e.worker.timePort = tcp.port();
    e.worker.sntpPort = udp.port();
    e.worker.ntsKePort = 1;  // nothing takes key establishments
    e.settings.protocol = protocolTime;
    e.settings.serverSource = sourceManualA;
    setFieldText(e.settings.manualServerA, 32, "127.0.0.9");
    e.list.shownServer.set("the operation's server");
    QueryRequest sntp;
    sntp.server = "127.0.0.1";
    sntp.protocol = protocolSntp;
    ASSERT_TRUE(run(30000, sntp));
    EXPECT_EQ(udp.requests(), 1);
    EXPECT_EQ(tcp.connections(), 0);
    EXPECT_EQ(e.reply.protocol.load(), uint32_t{protocolSntp});
    EXPECT_EQ(e.list.shownServerIp.get(), "127.0.0.1");
    // An implausible local clock: the operation's fall-back to RFC-868 is not the request's.
    t.platform.manualClock = true;
    t.platform.fixedTime = makeFileTime(0, 29871799);
    run(30000, sntp);
    EXPECT_EQ(udp.requests(), 2);
    EXPECT_EQ(e.op.force868.load(), 0u);
    t.platform.manualClock = false;
    QueryRequest nts;
    nts.server = "nts://127.0.0.1";
    nts.protocol = protocolTime;
    EXPECT_FALSE(run(30000, nts));
    EXPECT_EQ(e.reply.protocol.load(), uint32_t{protocolNts});
    EXPECT_EQ(tcp.connections(), 0);
    EXPECT_EQ(e.list.shownServer.get(), "the operation's server");
    EXPECT_EQ(sget(e.settings.protocol), uint32_t{protocolTime});
    // Without a request the operation's choice holds as before: Manual A by RFC-868.
    setFieldText(e.settings.manualServerA, 32, "127.0.0.1");
    ASSERT_TRUE(run());
    EXPECT_EQ(tcp.connections(), 1);
    EXPECT_EQ(e.list.shownServer.get(), "127.0.0.1");
}

TEST_F(QueryTest, ManualAddressesTakeLiteralsAndHostNames) {
    TcpServer server(TcpServer::sendSeconds(3900000000u));
    useTcp(server);
    e.settings.serverSource = sourceManualA;
    setFieldText(e.settings.manualServerA, 32, "localhost");  // a host name is looked up
    EXPECT_TRUE(run());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(e.list.shownServerIp.get(), "127.0.0.1");
    setFieldText(e.settings.manualServerB, 32, "127.0.0.1");
    e.settings.serverSource = sourceManualB;
    e.list.shownServer.set("ignored.example");
    EXPECT_TRUE(run());
    EXPECT_EQ(e.list.shownServer.get(), "127.0.0.1");
    e.settings.serverSource = sourceList;
    e.list.shownServer.set("");  // an empty list entry fails before any socket
    EXPECT_FALSE(run());
    EXPECT_EQ(e.op.stage.load(), stageResolved);
}

TEST_F(QueryTest, AbortWhileConnectingAndWhileReceiving) {
    // A listener that never accepts, its queue already full: the connect hangs.
    int l = test::newSocket(AF_INET, SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(l, 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int f = test::newSocket(AF_INET, SOCK_STREAM, true);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    test::pauseUs(50000);
    e.settings.protocol = protocolTime;
    e.worker.timePort = ntohs(a.sin_port);
    auto start = steady_clock::now();
    EXPECT_FALSE(run(300));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(e.op.stage.load(), stageConnected);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));  // the abort, not a connect time-out
    for (int f : fillers) test::closeSocket(f);
    test::closeSocket(l);

    TcpServer silent(TcpServer::silent());
    useTcp(silent);
    start = steady_clock::now();
    EXPECT_FALSE(run(200));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(e.op.stage.load(), stageSent);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    abortQuery(e);  // no worker: returns at once
}

TEST_F(QueryTest, DateRangeRefusesOneUnitBeyondTheHighBound) {
    uint32_t seconds = 3900000000u;
    TcpServer server(TcpServer::sendSeconds(seconds));
    useTcp(server);
    FileTime f = fileTimeFromSeconds(seconds);
    e.settings.rangeEnabled = 1;
    setRangeLow(e.settings, makeFileTime(0, upperWord(f) - 10));
    setRangeHigh(e.settings, makeFileTime(0, upperWord(f) - 1));
    EXPECT_FALSE(run());
    EXPECT_EQ(e.op.stage.load(), stageReceived);
    setRangeHigh(e.settings, f - 3 * unitsPerSecond);  // a few seconds beyond: same unit
    if (upperWord(f - 3 * unitsPerSecond) == upperWord(f)) {
        EXPECT_TRUE(run());
    }
}

TEST_F(QueryTest, Ipv6LiteralEntries) {
    int fd = test::newSocket(AF_INET6, SOCK_DGRAM);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        test::closeSocket(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread responder([fd] {
        char buf[64];
        sockaddr_in6 from{};
        socklen_t flen = sizeof from;
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        if (test::pollSockets(&p, 1, 30000) <= 0) return;  // the shutdown below, or nothing came
        int n = static_cast<int>(::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen));
        if (n == 48) {
            std::string reply = UdpServer::goodReply(std::string(buf, 48), 0);
            ::sendto(fd, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    });
    e.settings.protocol = protocolSntp;
    e.worker.sntpPort = ntohs(a.sin6_port);
    e.list.shownServer.set("::1");
    bool ok = run();
    ::shutdown(fd, SHUT_RDWR);
    responder.join();
    test::closeSocket(fd);
    EXPECT_TRUE(ok);
    EXPECT_EQ(e.list.shownServerIp.get(), "::1");
}

TEST_F(QueryTest, EachFailureKeepsItsReason) {
    auto edit = [](size_t at, char value) {
        return [at, value](const std::string& q) {
            std::string r = UdpServer::goodReply(q, 0);
            r[at] = value;
            return std::vector<std::string>{r};
        };
    };
    {
        SCOPED_TRACE("kiss-o'-death");
        UdpServer server([](const std::string& q) {
            std::string r = UdpServer::goodReply(q, 0, 0);
            r[0] = static_cast<char>(0xE4);  // as such replies come: unsynchronised too
            r.replace(12, 4, "RATE");
            return std::vector<std::string>{r};
        });
        useUdp(server);
        EXPECT_FALSE(run());
        EXPECT_FALSE(aborted);  // it ended by itself, at once: the time-out is far
        EXPECT_EQ(e.reply.reason.load(), QueryReason::kissOfDeath);
        EXPECT_EQ(e.reply.kissCode.load(), 0x52415445u);  // "RATE"
    }
    {
        SCOPED_TRACE("only client-mode replies");
        UdpServer server(edit(0, 0x23));
        useUdp(server);
        EXPECT_FALSE(run(200));
        EXPECT_EQ(e.reply.reason.load(), QueryReason::timedOut);
        EXPECT_EQ(e.reply.droppedReason.load(), QueryReason::notServer);
    }
#ifndef _WIN32  // Wine tells a port unreachable only to a receive after a later datagram
    {
        SCOPED_TRACE("closed UDP port");
        UdpServer server(edit(0, 0x24));
        useUdp(server);
        e.worker.sntpPort = test::freePort();
        // The port-unreachable reply is ICMP, which the kernel rate-limits for the
        // whole machine: under load it may not come and the query waits until it is
        // stopped. Such a try says nothing, so it is made again.
        for (int tries = 0; tries < 5; ++tries) {
            EXPECT_FALSE(run(3000));
            if (!aborted) break;
        }
        EXPECT_FALSE(aborted);
        EXPECT_EQ(e.reply.reason.load(), QueryReason::refused);
    }
#endif
    struct Case {
        const char* name;
        TcpServer::Behaviour behaviour;
        QueryReason reason;
    } cases[] = {
        {"zero", TcpServer::sendSeconds(0), QueryReason::zeroTransmit},
        {"two bytes then close", TcpServer::sendBytes({0xE8, 0x77}), QueryReason::closed},
        {"silent", TcpServer::silent(), QueryReason::timedOut},
        {"good", TcpServer::sendSeconds(3900000123u), QueryReason::ok},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpServer server(c.behaviour);
        useTcp(server);
        c.reason == QueryReason::timedOut ? run(300) : run();
        EXPECT_EQ(e.reply.reason.load(), c.reason);
        EXPECT_EQ(e.reply.protocol.load(), protocolTime);
    }
    e.worker.timePort = test::freePort();
    EXPECT_FALSE(run());
    EXPECT_EQ(e.reply.reason.load(), QueryReason::refused);
    {
        TcpServer server(TcpServer::sendSeconds(3900000000u));
        useTcp(server);
        FileTime f = fileTimeFromSeconds(3900000000u);
        e.settings.rangeEnabled = 1;
        setRangeLow(e.settings, makeFileTime(0, upperWord(f) - 10));
        setRangeHigh(e.settings, makeFileTime(0, upperWord(f) - 1));
        EXPECT_FALSE(run());
        EXPECT_EQ(e.reply.reason.load(), QueryReason::outsideRange);
        e.settings.rangeEnabled = 0;
    }
    e.settings.serverSource = sourceManualA;
    setFieldText(e.settings.manualServerA, 32, "");
    EXPECT_FALSE(run());
    EXPECT_EQ(e.reply.reason.load(), QueryReason::noAddress);
    e.settings.serverSource = sourceList;
    test::SystemNet noNames;
    noNames.lookUp = test::HungResolver::noName;
    e.worker.net = &noNames;
    e.list.shownServer.set("none.example");
    EXPECT_FALSE(run());
    EXPECT_EQ(e.reply.reason.load(), QueryReason::nameNotFound);
    EXPECT_EQ(e.op.stage.load(), stageResolved);
    e.worker.net = &realNet();
}

// A flood of datagrams that are all dropped ends the query before its time-out;
// the reason says so, not that nothing came.
TEST_F(QueryTest, SntpJunkFloodSaysTooManyBadReplies) {
    UdpServer server([](const std::string& q) {
        std::string r = UdpServer::goodReply(q, 0);
        r[0] = static_cast<char>(r[0] ^ 0x07);  // mode 4 becomes 3: a client's packet
        return std::vector<std::string>(150, r);
    });
    useUdp(server);
    auto start = steady_clock::now();
    EXPECT_FALSE(run(3000));
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
    EXPECT_EQ(e.reply.reason.load(), QueryReason::tooManyBadReplies);
    EXPECT_EQ(e.reply.droppedReason.load(), QueryReason::notServer);
    EXPECT_EQ(failureText(e), "too many bad replies; the last: reply not from a server (mode)");
}

TEST_F(QueryTest, SntpTwentyDaysOffIsExactAndStaysSntp) {
    UdpServer server(UdpServer::correct(1728000250000000LL));  // +20 days and 0.25 s
    useUdp(server);
    ASSERT_TRUE(run());
    EXPECT_EQ(e.reply.protocol.load(), protocolSntp);
    EXPECT_NEAR(static_cast<double>(e.reply.offsetUnits.load()) / 1e7, 1728000.25, offsetTolerance());
    EXPECT_NEAR(offsetSeconds(e.reply.sntpOffset.load()), 1728000.25, offsetTolerance());
}

TEST_F(QueryTest, SntpReplySixtyEightYearsOffIsRefusedCleanly) {
    // 68.25 years ahead: beyond what the fixed-point offset holds. Under the
    // sanitizer build a conversion overflow here would stop the test.
    UdpServer server(UdpServer::correct(static_cast<int64_t>(68.25 * 31556952) * 1000000000LL));
    useUdp(server);
    EXPECT_FALSE(run());
    EXPECT_EQ(e.reply.reason.load(), QueryReason::offsetTooLarge);
    EXPECT_EQ(e.op.stage.load(), stageReceived);
    EXPECT_EQ(e.reply.sntpOffset.load(), 0);
}

TEST_F(QueryTest, AbortEndsAHungNameLookUpAtOnce) {
    test::HungResolver hung;
    test::SystemNet net;
    net.lookUp = test::HungResolver::hang;
    e.worker.net = &net;
    e.settings.protocol = protocolSntp;
    e.list.shownServer.set("never.example");
    e.op.state = opActive;
    e.op.abortRequested = 0;
    e.op.stage = stageIdle;
    startQueryWorker(e);
    while (e.op.stage.load() < stageResolved) test::pauseUs(1000);
    test::pauseUs(50000);  // well inside the look-up
    ASSERT_NE(e.worker.running.load(), 0u);
    auto start = steady_clock::now();
    abortQuery(e);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));  // the look-up never ends; room for a loaded machine
    EXPECT_EQ(e.worker.running.load(), 0u);
    EXPECT_EQ(e.op.queryFailed.load(), 1u);
    EXPECT_EQ(e.op.stage.load(), stageResolved);
    EXPECT_EQ(e.reply.reason.load(), QueryReason::lookUpTimedOut);
    // The late answer is dropped; a new query does not wait for it.
    net.lookUp = test::HungResolver::loopback;
    UdpServer server(UdpServer::correct(0));
    e.worker.sntpPort = server.port();
    EXPECT_TRUE(run());
    EXPECT_EQ(e.list.shownServerIp.get(), "127.0.0.1");
    hung.release();
    EXPECT_TRUE(hung.waitIdle());
    e.worker.net = &realNet();
}

// A receive that does not hear the abort: the worker ends when the test lets it.
class DeafNet : public test::SystemNet {
public:
    NetStatus receive(Socket&, void*, size_t, size_t&, const AbortSignal&, int) override {
        entered.signal();
        released.wait(20000);  // bounded, so that no test can leave it for good
        return NetStatus::timedOut;
    }
    WakeEvent entered, released;
};

// Three threads wait for one worker's end (an abort, a plain wait, the start of the
// next query): none returns before the worker has ended, and each returns once it has,
// however the end falls between their checks and their waits.
TEST_F(QueryTest, EveryWaiterReturnsOnceTheWorkerHasEnded) {
    TcpServer silent(TcpServer::silent());
    useTcp(silent);
    DeafNet net;
    e.worker.net = &net;
    for (int round = 0; round < 30; ++round) {
        net.entered.reset();
        net.released.reset();
        e.op.state = opActive;
        e.op.abortRequested = 0;
        startQueryWorker(e);
        ASSERT_TRUE(net.entered.wait(20000));
        std::atomic<int> returned{0};
        std::vector<std::thread> waiters;
        waiters.emplace_back([&] { abortQuery(e); ++returned; });
        waiters.emplace_back([&] { waitForWorkerEnd(e); ++returned; });
        waiters.emplace_back([&] { startQueryWorker(e); ++returned; });
        if (round == 0) {
            test::pauseUs(200000);
            EXPECT_EQ(returned.load(), 0);
            EXPECT_NE(e.worker.running.load(), 0u);
        } else {
            test::pauseUs(static_cast<long>(round % 3) * 1000);
        }
        const auto release = steady_clock::now();
        net.released.signal();
        for (int i = 0; i < 20000 && returned.load() < 3; ++i) test::pauseUs(1000);
        EXPECT_LT(steady_clock::now() - release, seconds(2)) << "round " << round;
        ASSERT_EQ(returned.load(), 3) << "round " << round;
        for (std::thread& w : waiters) w.join();
        stopQueries(e);  // the query the third one started
        EXPECT_EQ(e.worker.running.load(), 0u);
    }
    e.worker.net = &realNet();
}

}  // namespace
}  // namespace pendulark
