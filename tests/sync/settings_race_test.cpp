// Settings shared between threads: one thread writes every field (as the Options
// sheet would) while the monitor cycles, queries run against a loopback server and
// the TIME server answers a client. Under ThreadSanitizer any plain access that
// meets a write on another thread fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/serverlist.h"
#include "support/servers.h"
#include "support/sockets.h"
#include "support/test_support.h"
#include "sync/controller.h"
#include "system/engine_start.h"

namespace pendulark {
namespace {

// Every field of the record, written with the value it has in `from`.
void writeEveryField(Settings& to, const Settings& from) {
#define W(f) sset(to.f, from.f)
    W(serverIndex); W(offsetDirection); W(offsetAmount); W(defaultServerOnly); W(agreementEnabled);
    W(trayEnabled); W(averageEnabled); W(onTop); W(autoSyncEnabled); W(autoSyncCount); W(autoSyncUnit);
    W(protocol); W(serverSource); W(timeServerEnabled); W(minorOnly); W(startMinimised);
    W(windowsStartAction); W(syncTimeoutSeconds); W(resident); W(rangeAutoReset); W(rangeEnabled);
    W(programStartAction); W(lockTimeZone); W(noLog); W(logSyncs); W(logChecks); W(logErrors);
    W(logServer); W(logOldTime); W(logResponse); W(logCorrection); W(autoCheckEnabled);
    W(autoCheckCount); W(autoCheckUnit); W(offsetMultiplier);
#undef W
    setFieldText(to.manualServerA, sizeof to.manualServerA, fieldText(from.manualServerA, sizeof from.manualServerA));
    setFieldText(to.manualServerB, sizeof to.manualServerB, fieldText(from.manualServerB, sizeof from.manualServerB));
    setRangeLow(to, rangeLow(from));
    setRangeHigh(to, rangeHigh(from));
    ssetWhole(to.lockedTimeZone, from.lockedTimeZone);
    ssetWhole(to.reserved0C, from.reserved0C);
    ssetWhole(to.reserved70, from.reserved70);
    ssetWhole(to.reserved190, from.reserved190);
}

TEST(SettingsRace, EveryFieldWrittenWhileTheEngineRuns) {
    test::FakeEngine t;
    Engine& e = t.e;
    test::RecordingView view;
    test::TcpServer server(test::TcpServer::sendSeconds(test::rfc868Now()));
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n127.0.0.1\r\n");
    Settings& s = e.settings;
    s.protocol = protocolTime;
    s.syncTimeoutSeconds = 5;
    s.logChecks = 1;
    s.rangeEnabled = 1;
    s.rangeAutoReset = 1;  // a Check's result rewrites the range on the monitor thread
    s.timeServerEnabled = 1;
    e.worker.timePort = server.port();
    e.timeServer.address = "127.0.0.1";
    e.timeServer.port = test::freePort();
    const Settings values = settingsSnapshot(s);

    startEngine(e, &view);
    std::atomic<bool> done{false};
    std::atomic<int> served{0};
    std::thread client([&] {
        while (!done) {
            int fd = test::connectLoopback(e.timeServer.port);
            char buf[4];
            if (fd >= 0 && test::receiveBytes(fd, buf, 4, true) == 4) ++served;
            if (fd >= 0) test::closeSocket(fd);
            test::pauseUs(2000);
        }
    });
    int started = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {  // this thread is the window's
        writeEveryField(s, values);
        if (e.op.state.load() == opIdle) {
            requestOperation(e, false);
            ++started;
        }
        e.monitor.wakeEvent.signal();
        test::pauseUs(500);
    }
    done = true;
    client.join();
    shutdownEngine(e);
    EXPECT_GT(started, 1);
    EXPECT_GT(server.connections(), 1);
    EXPECT_GT(served.load(), 0);
}

}  // namespace
}  // namespace pendulark
