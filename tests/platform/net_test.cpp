#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "platform/net.h"
#include "support/hung_resolver.h"

namespace pendulark {
namespace {

using namespace std::chrono;

struct Abort {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Abort() { ::close(fd); }
    void raise() {
        uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
};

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
    Abort abort;
    NetAddress a;
    ASSERT_EQ(net.resolve("dual.test", a, abort.fd), NetStatus::ok);
    EXPECT_EQ(Net::addressText(a), "127.0.0.7");
    net.lookUp = test::HungResolver::onlyIpv6;
    ASSERT_EQ(net.resolve("six.test", a, abort.fd), NetStatus::ok);
    EXPECT_EQ(Net::addressText(a), "::1");
    net.lookUp = test::HungResolver::noName;
    EXPECT_EQ(net.resolve("none.test", a, abort.fd), NetStatus::notFound);
    EXPECT_EQ(net.resolve("", a, abort.fd), NetStatus::notFound);
}

TEST(Net, AnAbortEndsAHungLookUpAtOnce) {
    test::HungResolver hung;
    LinuxNet net;
    net.lookUp = test::HungResolver::hang;
    Abort abort;
    std::atomic<bool> raised{false};
    steady_clock::time_point raisedAt;
    std::thread aborter([&] {
        std::this_thread::sleep_for(milliseconds(50));
        raisedAt = steady_clock::now();
        raised = true;
        abort.raise();
    });
    NetAddress a;
    EXPECT_EQ(net.resolve("never.example", a, abort.fd), NetStatus::aborted);
    auto returned = steady_clock::now();
    EXPECT_TRUE(raised.load());  // nothing but the abort ended the wait
    aborter.join();
    EXPECT_LT(returned - raisedAt, milliseconds(100));
    EXPECT_EQ(LinuxNet::pendingLookUps(), 1);  // still in the resolver; its answer will be dropped
    hung.release();
    EXPECT_TRUE(hung.waitIdle());
}

TEST(Net, HungLookUpsAreBounded) {
    test::HungResolver hung;
    LinuxNet net;
    net.lookUp = test::HungResolver::hang;
    Abort abort;
    abort.raise();  // every wait ends at once
    NetAddress a;
    for (int i = 0; i < LinuxNet::maxPendingLookUps; ++i) EXPECT_EQ(net.resolve("never.example", a, abort.fd), NetStatus::aborted);
    EXPECT_EQ(LinuxNet::pendingLookUps(), LinuxNet::maxPendingLookUps);
    auto start = steady_clock::now();
    EXPECT_EQ(net.resolve("never.example", a, abort.fd), NetStatus::lookUpFailed);
    EXPECT_LT(steady_clock::now() - start, milliseconds(50));
    hung.release();
    EXPECT_TRUE(hung.waitIdle());
}

TEST(Net, ReceiveTimesOutAndAborts) {
    LinuxNet net;
    NetAddress to;
    ASSERT_TRUE(Net::parseLiteral("127.0.0.1", to, false));
    Net::setPort(to, 9);  // nothing answers: the wait ends by time or abort only
    int fd = net.openSocket(AF_INET, false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(net.connect(fd, to, -1), NetStatus::ok);
    Abort abort;
    char buf[64];
    size_t got = 1;
    auto start = steady_clock::now();
    EXPECT_EQ(net.receive(fd, buf, sizeof buf, got, abort.fd, 60), NetStatus::timedOut);
    EXPECT_GE(steady_clock::now() - start, milliseconds(55));
    EXPECT_EQ(got, 0u);
    abort.raise();
    EXPECT_EQ(net.receive(fd, buf, sizeof buf, got, abort.fd), NetStatus::aborted);
    net.closeSocket(fd);
}

}  // namespace
}  // namespace pendulark
