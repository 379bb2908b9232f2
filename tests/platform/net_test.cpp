#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <ctime>
#include <thread>
#include <unistd.h>

#include "platform/linux/linux_net.h"
#include "support/hung_resolver.h"
#include "support/servers.h"

namespace pendulark {
namespace {

using namespace std::chrono;

AbortSignal never;  // for the waits no abort ends

TEST(Net, LiteralsAndTheirText) {
    NetAddress a;
    ASSERT_TRUE(Net::parseLiteral("127.0.0.9", a, false));
    Net::setPort(a, 123);
    EXPECT_EQ(a.family, AF_INET);
    EXPECT_EQ(Net::addressText(a), "127.0.0.9");
    EXPECT_FALSE(Net::parseLiteral("::1", a, false));
    ASSERT_TRUE(Net::parseLiteral("::1", a, true));
    EXPECT_EQ(Net::addressText(a), "::1");
    for (const char* bad : {"", "localhost", "127.0.0.1 ", "1.2.3", "256.1.1.1"}) EXPECT_FALSE(Net::parseLiteral(bad, a, true)) << bad;
}

TEST(Net, ResolveTakesIpv4First) {
    LinuxNet net;
    net.lookUp = test::HungResolver::bothFamilies;
    AbortSignal abort;
    NetAddress a;
    ASSERT_EQ(net.resolve("dual.test", a, abort), NetStatus::ok);
    EXPECT_EQ(Net::addressText(a), "127.0.0.7");
    net.lookUp = test::HungResolver::onlyIpv6;
    ASSERT_EQ(net.resolve("six.test", a, abort), NetStatus::ok);
    EXPECT_EQ(Net::addressText(a), "::1");
    net.lookUp = test::HungResolver::noName;
    EXPECT_EQ(net.resolve("none.test", a, abort), NetStatus::notFound);
    EXPECT_EQ(net.resolve("", a, abort), NetStatus::notFound);
}

TEST(Net, AnAbortEndsAHungLookUpAtOnce) {
    test::HungResolver hung;
    LinuxNet net;
    net.lookUp = test::HungResolver::hang;
    AbortSignal abort;
    std::atomic<bool> raised{false};
    steady_clock::time_point raisedAt;
    std::thread aborter([&] {
        std::this_thread::sleep_for(milliseconds(50));
        raisedAt = steady_clock::now();
        raised = true;
        abort.raise();
    });
    NetAddress a;
    EXPECT_EQ(net.resolve("never.example", a, abort), NetStatus::aborted);
    auto returned = steady_clock::now();
    EXPECT_TRUE(raised.load());  // nothing but the abort ended the wait
    aborter.join();
    // The look-up itself never ends; a wait that watched the abort only now and
    // then would show here. The bound leaves room for a loaded machine's wake-up.
    EXPECT_LT(returned - raisedAt, milliseconds(1000));
    EXPECT_EQ(LinuxNet::pendingLookUps(), 1);  // still in the resolver; its answer will be dropped
    hung.release();
    EXPECT_TRUE(hung.waitIdle());
}

TEST(Net, HungLookUpsAreBounded) {
    test::HungResolver hung;
    LinuxNet net;
    net.lookUp = test::HungResolver::hang;
    AbortSignal abort;
    abort.raise();  // every wait ends at once
    NetAddress a;
    for (int i = 0; i < LinuxNet::maxPendingLookUps; ++i) EXPECT_EQ(net.resolve("never.example", a, abort), NetStatus::aborted);
    EXPECT_EQ(LinuxNet::pendingLookUps(), LinuxNet::maxPendingLookUps);
    auto start = steady_clock::now();
    EXPECT_EQ(net.resolve("never.example", a, abort), NetStatus::lookUpFailed);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));  // no wait for a free slot
    hung.release();
    EXPECT_TRUE(hung.waitIdle());
}

TEST(Net, ReceiveTimesOutAndAborts) {
    LinuxNet net;
    NetAddress to;
    ASSERT_TRUE(Net::parseLiteral("127.0.0.1", to, false));
    Net::setPort(to, 9);  // nothing answers: the wait ends by time or abort only
    Socket fd = net.openSocket(AF_INET, false);
    ASSERT_TRUE(fd.isOpen());
    ASSERT_EQ(net.connect(fd, to, never), NetStatus::ok);
    AbortSignal abort;
    char buf[64];
    size_t got = 1;
    auto start = steady_clock::now();
    EXPECT_EQ(net.receive(fd, buf, sizeof buf, got, abort, 60), NetStatus::timedOut);
    EXPECT_GE(steady_clock::now() - start, milliseconds(55));
    EXPECT_EQ(got, 0u);
    abort.raise();
    EXPECT_EQ(net.receive(fd, buf, sizeof buf, got, abort), NetStatus::aborted);
    fd.close();
    EXPECT_FALSE(fd.isOpen());
    fd.close();  // twice is harmless
}

// Two connected datagram sockets on loopback; b is the receiving one.
struct DatagramPair {
    LinuxNet& net;
    Socket a, b;
    explicit DatagramPair(LinuxNet& n) : net(n) {
        NetAddress any;
        Net::parseLiteral("127.0.0.1", any, false);
        b = net.openSocket(AF_INET, false);
        ::bind(descriptorOf(b), reinterpret_cast<sockaddr*>(&any.storage), any.length);
        NetAddress bAddr;
        bAddr.length = sizeof bAddr.storage;
        ::getsockname(descriptorOf(b), reinterpret_cast<sockaddr*>(&bAddr.storage), &bAddr.length);
        bAddr.family = AF_INET;
        a = net.openSocket(AF_INET, false);
        net.connect(a, bAddr, never);
    }
};

int64_t realtimeNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int refuseAll(int, int, int, const void*, socklen_t) {
    errno = ENOPROTOOPT;
    return -1;
}
int refuseTimestamping(int fd, int level, int name, const void* v, socklen_t n) {
    if (name == SO_TIMESTAMPING) return refuseAll(fd, level, name, v, n);
    return LinuxNet::systemSetOption(fd, level, name, v, n);
}

// The kernel stamps a datagram when it arrives, not when we read it: a datagram
// left waiting 30 ms is that much older than the read.
TEST(Net, KernelStampsTheArrivalOnLoopback) {
    test::KernelStampsOn on;
    struct Case {
        LinuxNet::SetOption option;
        StampSource expected;
    };
    for (Case c : {Case{&LinuxNet::systemSetOption, StampSource::timestamping},
                   Case{&refuseTimestamping, StampSource::kernelNs}, Case{&refuseAll, StampSource::user}}) {
        LinuxNet net;
        net.setOption = c.option;
        DatagramPair pair(net);
        ASSERT_TRUE(pair.b.isOpen());
        EXPECT_EQ(net.enablePacketStamps(pair.b), c.expected);
        const int64_t before = realtimeNs();
        ASSERT_EQ(net.send(pair.a, "ping", 4), NetStatus::ok);
        std::this_thread::sleep_for(milliseconds(30));
        char buf[16];
        size_t got = 0;
        PacketStamp stamp;
        ASSERT_EQ(net.receiveStamped(pair.b, buf, sizeof buf, got, stamp, never, 1000), NetStatus::ok);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(stamp.source, c.expected) << stampSourceName(c.expected);
        if (c.expected == StampSource::user) {
            EXPECT_EQ(stamp.ageNs, 0);
            EXPECT_GE(stamp.realtimeNs, before + 30000000);
        } else {
            EXPECT_GE(stamp.realtimeNs, before);
            EXPECT_LT(stamp.realtimeNs, before + 25000000);
            EXPECT_GE(stamp.ageNs, 25000000);
        }
    }
}

// The reading of a datagram leaving is the clock just before the send call
// goes in, whatever the socket options; no stamp of its leaving is asked of the
// kernel, so none waits in the error queue.
TEST(Net, SendReadsTheClockJustBeforeTheDatagramGoes) {
    test::KernelStampsOn on;
    for (bool refused : {false, true}) {
        LinuxNet net;
        if (refused) net.setOption = &refuseTimestamping;
        DatagramPair pair(net);
        net.enablePacketStamps(pair.a);
        const int64_t before = realtimeNs();
        PacketStamp stamp;
        ASSERT_EQ(net.sendStamped(pair.a, "ping", 4, stamp), NetStatus::ok);
        const int64_t after = realtimeNs();
        EXPECT_EQ(stamp.source, StampSource::user);
        EXPECT_GE(stamp.realtimeNs, before);
        EXPECT_LE(stamp.realtimeNs, after);
        EXPECT_LE(stamp.ageNs, after - stamp.realtimeNs);
        char queued[64];
        EXPECT_LT(::recv(descriptorOf(pair.a), queued, sizeof queued, MSG_ERRQUEUE | MSG_DONTWAIT), 0);
        EXPECT_EQ(errno, EAGAIN);
        char buf[8];
        size_t got = 0;
        PacketStamp arrival;
        ASSERT_EQ(net.receiveStamped(pair.b, buf, sizeof buf, got, arrival, never, 1000), NetStatus::ok);
        EXPECT_EQ(got, 4u);
    }
}

TEST(Net, StampedReceiveTimesOutAndKeepsTheWholeLength) {
    LinuxNet net;
    DatagramPair pair(net);
    net.enablePacketStamps(pair.b);
    char buf[4];
    size_t got = 1;
    PacketStamp stamp;
    EXPECT_EQ(net.receiveStamped(pair.b, buf, sizeof buf, got, stamp, never, 20), NetStatus::timedOut);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(net.send(pair.a, "0123456789", 10), NetStatus::ok);
    ASSERT_EQ(net.receiveStamped(pair.b, buf, sizeof buf, got, stamp, never, 1000), NetStatus::ok);
    EXPECT_EQ(got, 10u);  // longer than the buffer: its whole length, as receive() says
}

}  // namespace
}  // namespace pendulark
