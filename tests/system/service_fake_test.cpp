// The service host against the neutral fake: what any back end's service manager
// must give it, without a unit file or a program of this system.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "system/service.h"

namespace pendulark {
namespace {

TEST(ServiceOnAnyBackEnd, InstallRunStopAndRemoveThroughTheNeutralCalls) {
    test::FakeEngine t;
    Engine& e = t.e;
    t.platform.serviceManager = true;
    e.programDir = "/opt/Pendulark/";
    InstallOutcome r = installServiceCommand(e);
    EXPECT_EQ(r.result, Install::done);
    EXPECT_EQ(t.platform.registeredProgram, Platform::joinPath("/opt/Pendulark/", Platform::programFileName()));
    EXPECT_TRUE(serviceInstalled(e));
    EXPECT_FALSE(serviceRunning(e));
    runService(e);
    queryService(e);
    EXPECT_TRUE(serviceRunning(e));
    stopService(e);
    queryService(e);
    EXPECT_FALSE(serviceRunning(e));
    EXPECT_TRUE(removeService(e).ok);
    queryService(e);
    EXPECT_FALSE(serviceInstalled(e));
}

TEST(ServiceOnAnyBackEnd, ARefusalCarriesTheSystemsWords) {
    test::FakeEngine t;
    t.platform.serviceManager = true;
    t.platform.refuseRegistration = "no room for the entry";
    InstallOutcome r = installServiceCommand(t.e);
    EXPECT_EQ(r.result, Install::notWritten);
    EXPECT_EQ(r.reason, "no room for the entry");
    EXPECT_FALSE(serviceInstalled(t.e));
    // A program others may change is refused before the manager is asked.
    t.platform.refuseRegistration.clear();
    t.e.programDir = "/home/unsafe/";
    EXPECT_EQ(installServiceCommand(t.e).result, Install::unsafeProgram);
    EXPECT_FALSE(t.platform.registered);
}

}  // namespace
}  // namespace pendulark
